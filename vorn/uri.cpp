/*
 * Builds request URIs and checks the small identifier grammars. percent_encode_query_value writes
 * the query text. build_request_uri joins path segments onto the client's base URL and appends
 * that query under a total length bound. check_access_profile_id turns a valid profile into the
 * query pair build_request_uri takes, and check_operation_path splits a path into the segments it
 * takes. The grammar checks compare byte by byte against ASCII ranges, so any non-ASCII byte fails
 * them.
 */
#include "vorn/uri.h"

#include "platform/url.h"
#include "platform/uuid.h"
#include "vorn/config.h"

namespace tabulon::vorn {
namespace {

constexpr std::size_t kMaxEntityRouteBytes = 64;
constexpr std::size_t kMaxAccessProfileBytes = 128;
constexpr std::size_t kMaxOperationPathBytes = 2048;
constexpr std::size_t kMaxOperationSegmentBytes = 128;

constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// The RFC 3986 unreserved set; every other byte, including space, '&', '=' and '+', is
// percent-encoded.
constexpr bool is_query_unreserved(char c) {
  return is_lower(c) || is_upper(c) || is_digit(c) || c == '-' || c == '.' || c == '_' ||
         c == '~';
}

constexpr char kHexUpper[] = "0123456789ABCDEF";

}  // namespace

std::string percent_encode_query_value(std::span<const QueryPair> pairs) {
  std::string query;
  for (const auto& [name, value] : pairs) {
    // The separator goes before every pair except the first, and names are appended without
    // encoding.
    if (!query.empty()) query.push_back('&');
    query.append(name).push_back('=');
    for (char c : value) {
      if (is_query_unreserved(c)) {
        query.push_back(c);
      } else {
        // Converted through unsigned char so that a byte like 0xC3 gives indices 12 and 3, that is
        // "%C3".
        const auto b = static_cast<unsigned char>(c);
        query.push_back('%');
        query.push_back(kHexUpper[b >> 4]);
        query.push_back(kHexUpper[b & 0x0F]);
      }
    }
  }
  return query;
}

std::expected<std::string, EngineClientError> build_request_uri(
    const EngineClient& client, std::span<const std::string_view> segments,
    std::span<const QueryPair> query) {
  auto joined = join_url_path_segments(client.base_url(), segments);
  // Every join failure maps to this one configuration error.
  if (!joined) return std::unexpected(EngineClientError::configuration(kRouteCannotBeEncoded));
  // The base URL carries no query or fragment, so the query is appended to the serialisation.
  std::string uri = joined->str();
  if (!query.empty()) {
    uri.push_back('?');
    uri.append(percent_encode_query_value(query));
  }
  // Measured after encoding and joining; the bound is inclusive, so a URI of exactly 16384 bytes
  // passes.
  if (uri.size() > kMaxRequestUriBytes) {
    return std::unexpected(EngineClientError::invalid_request(kRequestUriTooLong));
  }
  return uri;
}

bool is_entity_route(std::string_view text) noexcept {
  // Checking for empty text first keeps text[0] in range.
  if (text.empty() || text.size() > kMaxEntityRouteBytes || !is_lower(text[0])) return false;
  for (char c : text.substr(1)) {
    if (!is_lower(c) && !is_digit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool is_access_profile_id(std::string_view text) noexcept {
  if (text.empty() || text.size() > kMaxAccessProfileBytes) return false;
  if (!is_lower(text[0]) && text[0] != '_') return false;
  for (char c : text.substr(1)) {
    if (!is_lower(c) && !is_digit(c) && c != '-' && c != '.' && c != '_') return false;
  }
  return true;
}

std::expected<std::vector<QueryPair>, EngineClientError> check_access_profile_id(
    const std::optional<std::string_view>& profile) {
  std::vector<QueryPair> pairs;
  // An absent profile is not an error: the empty vector means no query.
  if (!profile) return pairs;
  if (!is_access_profile_id(*profile)) {
    return std::unexpected(EngineClientError::invalid_request(kAccessProfileInvalid));
  }
  pairs.emplace_back("accessProfile", std::string(*profile));
  return pairs;
}

std::expected<std::vector<std::string_view>, EngineClientError> check_operation_path(
    std::string_view path) {
  const auto refused = std::unexpected(EngineClientError::invalid_request(kOperationPathInvalid));
  // A length of at least 2 is needed because "/" alone has no segment.
  if (path.size() < 2 || path.size() > kMaxOperationPathBytes) return refused;
  if (path.front() != '/' || path.back() == '/') return refused;
  std::vector<std::string_view> segments;
  std::string_view rest = path.substr(1);
  while (true) {
    // For the last segment slash is npos, so substr takes the rest and the loop ends after pushing
    // it.
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    // An empty segment here means "//" inside the path; a trailing "/" was already refused above.
    if (segment.empty() || segment.size() > kMaxOperationSegmentBytes) return refused;
    for (char c : segment) {
      // Also keeps out "#", "%", "?", "\" and dots.
      if (!is_lower(c) && !is_digit(c) && c != '_' && c != '-') return refused;
    }
    // These are views into `path`, so the caller must keep the path alive while using the
    // segments.
    segments.push_back(segment);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return segments;
}

JsonValue format_record_uuid(const std::array<std::uint8_t, 16>& uuid) {
  return JsonValue::string(format_uuid(uuid));
}

}  // namespace tabulon::vorn
