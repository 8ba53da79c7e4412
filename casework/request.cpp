/*
 * Builds outgoing casework HTTP requests and refuses bad input before anything is sent. A caller
 * starts with prepare_request, or with prepare_versioned_request, which first checks the revision
 * and idempotency key and builds the route URL. Headers then come from casework_request_headers or
 * bearer_only_headers, mutations add precondition headers, and set_json_body adds the body. URLs
 * are route segments joined onto the client's base URL once characters the joiner would drop are
 * refused. Each failure is an invalid_request error naming the rule; the remaining functions check
 * texts such as action routes, revisions and identifier records.
 */
#include "casework/request.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>
#include <vector>

#include "casework/problem.h"
#include "platform/try.h"
#include "platform/utf8.h"

namespace tabulon::casework {
namespace {

// 2^20 bytes, one mebibyte, is the most a declared success length may preallocate.
constexpr std::uint64_t kReservedAnswerBytes = std::uint64_t{1} << 20;
// Room for the headers of most requests: credentials, profiles, accept, and a change's two.
constexpr std::size_t kUsualRequestHeaders = 6;

// Values are stored as SecretBytes. Nothing checks for an existing header of that name, so adding
// the same header twice sends it twice.
void add_header(PreparedRequest& request, std::string_view name, std::string_view value) {
  request.request.headers.push_back(http::RequestHeader{std::string(name), SecretBytes(value)});
}


}  // namespace

// Accepts 1 to kMaxProfileBytes bytes of ASCII letters, digits, '-', '.', ':' and '_'. The empty
// text and any other byte, including every non-ASCII byte, fail.
bool is_profile_text(std::string_view text) noexcept {
  if (text.empty() || text.size() > kMaxProfileBytes) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == ':' || c == '_';
  });
}

// Strips leading slashes, then cuts at every slash and keeps empty segments. For example
// "/v1/a//b/" gives "v1", "a", "", "b", "", and an empty route gives one empty segment. The views
// point into route's text, which must outlive the vector.
std::vector<std::string_view> split_route(std::string_view route) {
  while (route.starts_with('/')) route.remove_prefix(1);
  std::vector<std::string_view> segments;
  for (;;) {
    const std::size_t slash = route.find('/');
    segments.push_back(route.substr(0, slash));
    if (slash == std::string_view::npos) break;
    route.remove_prefix(slash + 1);
  }
  return segments;
}

std::expected<void, CaseworkError> check_source_profile_rule(SourceProfileRule rule,
                                                             const CaseworkCallContext& context) {
  // Required needs a source profile, and Refused and NotTaken must have none; no other rule is
  // checked here.
  if (rule == SourceProfileRule::Required && !context.source_profile) {
    return std::unexpected(CaseworkError::invalid_request(kSourceProfileRequired));
  }
  if ((rule == SourceProfileRule::Refused || rule == SourceProfileRule::NotTaken) &&
      context.source_profile) {
    return std::unexpected(CaseworkError::invalid_request(kSourceProfileRefused));
  }
  return {};
}

PreparedRequest prepare_request(const CaseworkClient& client, std::string_view method,
                                std::string url) {
  PreparedRequest prepared;
  prepared.client = &client;
  // Reserving covers the usual header count without regrowth; more headers still fit.
  prepared.request.headers.reserve(kUsualRequestHeaders);
  prepared.request.method = std::string(method);
  prepared.request.url = std::move(url);
  prepared.request.max_body_bytes = client.max_response_bytes();
  // Error answers are bounded by kMaxProblemBodyBytes rather than by the client's success limit.
  prepared.request.max_error_body_bytes = kMaxProblemBodyBytes;
  // A success answer that declares its length gets its buffer once instead of growing it
  // (each step copying and wiping the bytes so far), up to a size a silent peer may cost.
  prepared.request.reserve_declared_up_to =
      std::min(client.max_response_bytes(), kReservedAnswerBytes);
  return prepared;
}

// Replaces any earlier body. content-type is added only when no header has that name. The
// comparison lowers ASCII capitals in the stored name, so "Content-Type" counts as present and the
// caller's value is kept.
void set_json_body(PreparedRequest& request, std::string body) {
  request.body = std::move(body);
  request.has_body = true;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  const bool has_content_type = std::any_of(
      request.request.headers.begin(), request.request.headers.end(),
      [&](const http::RequestHeader& h) {
        return std::ranges::equal(h.name, std::string_view("content-type"),
                                  [&](char a, char b) { return lower(a) == b; });
      });
  if (!has_content_type) add_header(request, "content-type", "application/json");
}

std::expected<void, CaseworkError> casework_request_headers(PreparedRequest& request,
                                                            const CaseworkCallContext& context) {
  // A bad profile is found before any header is added, leaving the request unchanged. A bad source
  // profile is found only after the authorization, profile and accept headers were appended, and
  // those stay.
  if (!is_profile_text(context.profile)) {
    return std::unexpected(CaseworkError::invalid_request(kProfileInvalid));
  }
  request.request.headers.push_back(authorization_header(context.token));
  add_header(request, "tabulon-casework-profile", context.profile);
  add_header(request, "accept", "application/json");
  if (context.source_profile) {
    if (!is_profile_text(*context.source_profile)) {
      return std::unexpected(CaseworkError::invalid_request(kSourceProfileInvalid));
    }
    add_header(request, "tabulon-source-profile", *context.source_profile);
  }
  return {};
}

// For calls that carry only the token: no profile headers are sent.
void bearer_only_headers(PreparedRequest& request, const BearerToken& token) {
  request.request.headers.push_back(authorization_header(token));
  add_header(request, "accept", "application/json");
}

std::expected<void, CaseworkError> check_expected_revision(std::int64_t revision) {
  // Zero is allowed; only negative revisions are refused.
  if (revision < 0) return std::unexpected(CaseworkError::invalid_request(kRevisionInvalid));
  return {};
}

std::expected<void, CaseworkError> check_idempotency_key(std::string_view key) {
  // The key must be 1 to kMaxIdempotencyKeyBytes bytes of visible ASCII, 0x21 to 0x7E, so a space
  // or any non-ASCII byte refuses it.
  const bool valid = !key.empty() && key.size() <= kMaxIdempotencyKeyBytes &&
                     std::all_of(key.begin(), key.end(), [](char ch) {
                       const auto c = static_cast<unsigned char>(ch);
                       return c >= 0x21 && c <= 0x7E;
                     });
  if (!valid) return std::unexpected(CaseworkError::invalid_request(kIdempotencyKeyInvalid));
  return {};
}

std::expected<void, CaseworkError> mutation_precondition_headers(PreparedRequest& request,
                                                                 std::string_view if_match,
                                                                 std::string_view key) {
  // Both values are checked before either header is added, so a refusal leaves the headers as they
  // were.
  if (!http::is_sendable_header_value(if_match)) {
    return std::unexpected(CaseworkError::invalid_request(kItemRevisionInvalid));
  }
  if (!http::is_sendable_header_value(key)) {
    return std::unexpected(CaseworkError::invalid_request(kIdempotencyKeyInvalid));
  }
  add_header(request, "if-match", if_match);
  add_header(request, "idempotency-key", key);
  return {};
}

// Adds the key without the checks that mutation_precondition_headers makes.
void idempotency_key_header(PreparedRequest& request, std::string_view key) {
  add_header(request, "idempotency-key", key);
}

std::expected<void, CaseworkError> revision_mutation_headers(PreparedRequest& request,
                                                             std::int64_t revision,
                                                             std::string_view key) {
  // Writes the revision as a quoted decimal, for example 4 becomes "\"4\"", three bytes. to_chars
  // gets 22 bytes after the opening quote, enough for a sign and 19 digits, with the closing quote
  // written right after them.
  std::array<char, 24> text{};
  text[0] = '"';
  const auto end = std::to_chars(text.data() + 1, text.data() + text.size() - 1, revision).ptr;
  *end = '"';
  return mutation_precondition_headers(
      request, std::string_view(text.data(), static_cast<std::size_t>(end + 1 - text.data())),
      key);
}

std::expected<PreparedRequest, CaseworkError> prepare_versioned_request(
    const CaseworkClient& client, std::string_view method,
    std::span<const std::string_view> segments, std::int64_t revision, std::string_view key) {
  // Revision and key are checked before the URL is built, so their errors come first, and any
  // failed step ends the call with its error.
  TABULON_TRY(check_expected_revision(revision));
  TABULON_TRY(check_idempotency_key(key));
  TABULON_TRY_ASSIGN(std::string url, route_url(client, segments));
  return prepare_request(client, method, std::move(url));
}

std::expected<void, CaseworkError> versioned_request_headers(PreparedRequest& request,
                                                             const CaseworkCallContext& context,
                                                             std::int64_t revision,
                                                             std::string_view key) {
  TABULON_TRY(casework_request_headers(request, context));
  // The casework headers go first; if they fail, no if-match or idempotency-key header is added.
  return revision_mutation_headers(request, revision, key);
}

std::expected<std::string, CaseworkError> route_url(const CaseworkClient& client,
                                                    std::span<const std::string_view> segments) {
  // The joiner drops these characters, so the segment would address another resource.
  bool dropped_character = false;
  for (const std::string_view segment : segments) {
    // Checks every character of every segment, and any single dropped character refuses the whole
    // route.
    for (const char c : segment) dropped_character |= is_dropped_from_url_segment(c);
  }
  if (dropped_character) {
    return std::unexpected(CaseworkError::invalid_request(kRouteIdentifierInvalid));
  }
  auto url = join_url_path_segments_text(client.base_url(), segments);
  // A refusal by the joiner itself is reported as the same invalid route identifier.
  if (!url) return std::unexpected(CaseworkError::invalid_request(kRouteIdentifierInvalid));
  return std::move(*url);
}

std::expected<std::string, CaseworkError> static_route_url(const CaseworkClient& client,
                                                           std::string_view route) {
  // segments are views into route, and route_url returns an owned string built from them.
  const std::vector<std::string_view> segments = split_route(route);
  return route_url(client, segments);
}

std::expected<std::string, CaseworkError> task_assertion_url(const CaseworkClient& client,
                                                             const Uuid& grant_id) {
  // segments holds a view of id, which lives until this function returns.
  const std::string id = format_uuid(grant_id);
  const std::array<std::string_view, 4> segments{"v1", "task-grants", id, "assertion"};
  return route_url(client, segments);
}

std::expected<std::array<std::string_view, 4>, CaseworkError> validate_action_route(
    std::string_view href, std::string_view expected_segment) {
  // Accepts an absolute path with no query or fragment and exactly four segments. For example,
  // "/v1/work-items/<uuid>/approve" passes when expected_segment is "approve".
  const auto refused = std::unexpected(CaseworkError::invalid_request(kActionRouteInvalid));
  if (href.empty() || href.front() != '/') return refused;
  if (href.find_first_of("?#") != std::string_view::npos) return refused;
  const std::vector<std::string_view> segments = split_route(href);
  // A braced identifier reads as a UUID, but the joiner would send its braces percent-encoded,
  // so the service would see another segment than the one it offered.
  if (segments.size() != 4 || segments[0] != "v1" || segments[1] != "work-items" ||
      !parse_uuid(segments[2]) || segments[2].starts_with('{') ||
      segments[3] != expected_segment) {
    return refused;
  }
  // The views point into href, so the caller's text must outlive the returned array.
  return std::array<std::string_view, 4>{segments[0], segments[1], segments[2], segments[3]};
}

std::expected<void, CaseworkError> validate_action_revision(std::string_view if_match) {
  const auto refused = std::unexpected(CaseworkError::invalid_request(kActionRevisionInvalid));
  // Needs at least one character between two double quotes: "\"7\"" passes, while "7" and "\"\""
  // fail.
  if (if_match.size() < 3 || if_match.front() != '"' || if_match.back() != '"') return refused;
  std::string_view digits = if_match.substr(1, if_match.size() - 2);
  bool negative = false;
  // One leading sign is allowed, so "\"+5\"" is read as 5.
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return refused;
  }
  // The magnitude must fit a signed 64-bit value of its sign; only zero may be negative.
  std::uint64_t magnitude = 0;
  // from_chars refuses a magnitude above 2^64 − 1 before the signed limit is compared.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return refused;
  const std::uint64_t limit = negative
                                  ? std::uint64_t{1} << 63
                                  : static_cast<std::uint64_t>(
                                        std::numeric_limits<std::int64_t>::max());
  // For example "\"-0\"" and "\"9223372036854775807\"" pass, while "\"-1\"" and
  // "\"9223372036854775808\"" fail.
  if (magnitude > limit || (negative && magnitude != 0)) return refused;
  return {};
}

// Refuses text over max_bytes, ASCII control bytes and DEL, invalid UTF-8 and control code points.
// It also needs at least one non-white-space character, so empty or blank text is false: " a "
// passes and "  " fails.
bool is_visible_text(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() > max_bytes) return false;
  bool visible = false;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {  // ASCII: its white space but the space is control characters
      if (byte < 0x20 || byte == 0x7F) return false;
      visible = visible || byte != ' ';
      ++at;
      continue;
    }
    // Past ASCII, at moves only through next_code_point, and a decoding failure refuses the text.
    const auto c = next_code_point(text, at);
    if (!c || is_control_code_point(*c)) return false;
    visible = visible || !is_white_space_code_point(*c);
  }
  return visible;
}

bool validate_identifier_record(const IdentifierRecordView& record) noexcept {
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const std::string_view id = record.policy_id;
  // The policy id is 1 to 64 bytes: a lowercase letter first, then lowercase letters, digits and
  // hyphens.
  if (id.empty() || id.size() > 64 || !lower(id.front()) ||
      !std::all_of(id.begin(), id.end(),
                   [&](char c) { return lower(c) || digit(c) || c == '-'; })) {
    return false;
  }
  const std::string_view version = record.policy_version;
  // The version is 1 to 64 bytes of letters in either case, digits, '-', '.' and '_', with no rule
  // on its first character.
  if (version.empty() || version.size() > 64 ||
      !std::all_of(version.begin(), version.end(), [&](char c) {
        return lower(c) || (c >= 'A' && c <= 'Z') || digit(c) || c == '-' || c == '.' || c == '_';
      })) {
    return false;
  }
  // An outcome must be present exactly when the decision is not "approve": an approval with an
  // outcome fails, and so does any other decision without one.
  if (record.outcome.has_value() == (record.decision == "approve")) return false;
  if (record.outcome && !is_visible_text(*record.outcome, 128)) return false;
  // A label needs an outcome beside it and is bounded at 120 bytes, against the outcome's 128.
  if (record.outcome_label &&
      (!record.outcome || !is_visible_text(*record.outcome_label, 120))) {
    return false;
  }
  return true;
}

}  // namespace tabulon::casework
