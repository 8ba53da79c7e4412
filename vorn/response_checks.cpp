/*
 * Validates the headers of an engine HTTP response. Each header reader looks one header up by name
 * and requires a single occurrence in visible text. It then applies that header's own format and
 * returns the value, or no value when the header is absent. A failure becomes a protocol
 * EngineClientError carrying the status, a failure kind and the trace id. The check steps wrap
 * these readers over a shared ResponseCheckState and store what they read there, and
 * run_response_checks runs a list of them in order. check_trace_context fills state.trace_id,
 * which later steps put into their errors, so it belongs before them.
 */
#include "vorn/response_checks.h"

#include <algorithm>
#include <vector>

#include "platform/trace_context.h"
#include "platform/try.h"
#include "vorn/uri.h"

namespace tabulon::vorn {
namespace {

// These bounds cover the whole tag, both quotes included; the shortest possible tag, the prefix
// plus one character and the closing quote, is 8 bytes.
constexpr std::size_t kMinStrongTagBytes = 8;
constexpr std::size_t kMaxStrongTagBytes = 256;
constexpr std::string_view kStrongTagPrefix = "\"vorn-";
constexpr std::size_t kMaxEngineVersionBytes = 64;
// A representation digest is this prefix, 44 base64 characters and a closing colon, 54 bytes in
// all.
constexpr std::string_view kReprDigestPrefix = "sha-256=:";
constexpr std::size_t kReprDigestBase64Chars = 44;

// Header names are given here in lower case and passed to find_header as they stand.
constexpr std::string_view kEtag = "etag";
constexpr std::string_view kLink = "link";
constexpr std::string_view kLocation = "location";
constexpr std::string_view kContentType = "content-type";
constexpr std::string_view kEngineVersion = "tabulon-engine-version";
constexpr std::string_view kReprDigest = "repr-digest";

// Only ASCII letters, digits, '+', '-' and '.' are allowed in the engine version header.
constexpr bool is_engine_version_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Wraps the error in std::unexpected so that readers can return it directly as their failure.
std::unexpected<EngineClientError> protocol(std::uint16_t status, ProtocolFailureKind kind,
                                            const TraceIdText& trace_id) {
  return std::unexpected(EngineClientError::protocol(status, kind, trace_id));
}

// Standard base64 with canonical padding and no trailing bits: decodes, then requires that
// encoding the bytes again gives the same text.
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for any character outside the 64-character alphabet, '=' included; the decoder deals
// with '=' before it calls this.
int base64_value(char c) noexcept {
  const std::size_t i = kBase64Alphabet.find(c);
  return i == std::string_view::npos ? -1 : static_cast<int>(i);
}

// Each group of up to 3 bytes becomes 4 characters: n bytes fill n + 1 characters and the rest are
// '='. For 2 bytes, 16 bits span three 6-bit characters and one '=' follows.
std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    // The group is left-aligned in 24 bits, so absent bytes read as zero bits in the last data
    // character.
    std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) group |= bytes[i + 2];
    for (std::size_t k = 0; k < 4; ++k) {
      out.push_back(k <= n ? kBase64Alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=');
    }
  }
  return out;
}

// Refuses any length that is not a multiple of 4. It takes 6 bits per character and emits a byte
// whenever 8 bits are held; leftover bits below a byte are dropped here and judged by the
// re-encoding check.
std::optional<std::vector<std::uint8_t>> base64_decode_canonical(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t group = 0;
  std::size_t bits = 0;
  std::size_t padding = 0;
  for (char c : text) {
    if (c == '=') {
      // Padding is only counted here; a data character after any '=' is refused on the next check,
      // which keeps padding at the end.
      ++padding;
      continue;
    }
    const int v = base64_value(c);
    if (v < 0 || padding > 0) return std::nullopt;
    group = (group << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((group >> bits) & 0xFF));
    }
  }
  // A 4-character group carries at least one byte, so more than two '=' can never be canonical.
  if (padding > 2) return std::nullopt;
  // Re-encoding catches what the loop lets through, such as nonzero dropped bits. Two data
  // characters carry 12 bits; one byte is kept, and the other 4 bits must be zero, or re-encoding
  // gives a different last character.
  if (base64_encode(out) != text) return std::nullopt;
  return out;
}

}  // namespace

// Checks a whole entity tag with its quotes: 8 to 256 bytes, opening with "\"vorn-" and ending
// with '"'.
bool is_strong_engine_tag(std::string_view text) noexcept {
  if (text.size() < kMinStrongTagBytes || text.size() > kMaxStrongTagBytes) return false;
  if (!text.starts_with(kStrongTagPrefix) || text.back() != '"') return false;
  // The checked range is everything between the two quotes, including the letters of "vorn-".
  for (char ch : text.substr(1, text.size() - 2)) {
    const auto c = static_cast<unsigned char>(ch);
    // Allows '!' and '#' through '~', so an inner quote, a space, a control byte or a non-ASCII
    // byte fails.
    if (c != 0x21 && (c < 0x23 || c > 0x7E)) return false;
  }
  return true;
}

std::optional<std::string> parse_strong_etag(std::string_view text) {
  if (!is_strong_engine_tag(text)) return std::nullopt;
  return std::string(text);
}

std::expected<std::optional<std::string>, EngineClientError> read_entity_tag_header(
    std::uint16_t status, std::span<const http::Header> headers, const TraceIdText& trace_id) {
  const HeaderValues etag = find_header(headers, kEtag);
  // An absent tag is not a failure here; check_entity_tag decides whether the tag was needed.
  if (etag.count == 0) return std::nullopt;
  const std::string* value = etag.single();
  // A null from single(), invisible text and a malformed tag all fail with the same EntityTag
  // kind.
  if (value == nullptr || !is_visible_header_text(*value) || !is_strong_engine_tag(*value)) {
    return protocol(status, ProtocolFailureKind::EntityTag, trace_id);
  }
  return *value;
}

std::expected<std::optional<std::string>, EngineClientError> read_link_header(
    std::uint16_t status, std::span<const http::Header> headers, const TraceIdText& trace_id) {
  const HeaderValues link = find_header(headers, kLink);
  if (link.count == 0) return std::nullopt;
  const std::string* value = link.single();
  // Only occurrence and visibility are checked; the link text itself is returned as given.
  if (value == nullptr || !is_visible_header_text(*value)) {
    return protocol(status, ProtocolFailureKind::ProfileLink, trace_id);
  }
  return *value;
}

std::expected<std::optional<std::string>, EngineClientError> read_location_header(
    std::uint16_t status, std::span<const http::Header> headers, const TraceIdText& trace_id) {
  const HeaderValues location = find_header(headers, kLocation);
  if (location.count == 0) return std::nullopt;
  const std::string* value = location.single();
  // The location must also pass check_operation_path, and any failure is reported as the Location
  // kind.
  if (value == nullptr || !is_visible_header_text(*value) || !check_operation_path(*value)) {
    return protocol(status, ProtocolFailureKind::Location, trace_id);
  }
  return *value;
}

// Never fails: a null from single(), an empty value, a value over 64 bytes, or one with a
// disallowed character all yield no value.
std::optional<std::string> read_engine_version_header(std::span<const http::Header> headers) {
  const std::string* value = find_header(headers, kEngineVersion).single();
  if (value == nullptr || value->empty() || value->size() > kMaxEngineVersionBytes) {
    return std::nullopt;
  }
  for (char c : *value) {
    if (!is_engine_version_char(c)) return std::nullopt;
  }
  return *value;
}

// An unusable content type yields no value rather than an error; check_media_type is the strict
// form.
std::optional<std::string> read_content_type_header(std::span<const http::Header> headers) {
  const std::string* value = find_header(headers, kContentType).single();
  if (value == nullptr || !is_visible_header_text(*value)) return std::nullopt;
  return *value;
}

// Compares the header text byte for byte with the expected value and fails with the kind the
// caller gives.
std::expected<void, EngineClientError> require_header_value(
    std::uint16_t status, std::span<const http::Header> headers, std::string_view name,
    std::string_view expected, ProtocolFailureKind kind, const TraceIdText& trace_id) {
  const std::string* value = find_header(headers, name).single();
  if (value == nullptr || !is_visible_header_text(*value) || *value != expected) {
    return protocol(status, kind, trace_id);
  }
  return {};
}

std::expected<std::optional<ReprDigest>, EngineClientError> read_repr_digest_header(
    std::uint16_t status, std::span<const http::Header> headers, const TraceIdText& trace_id,
    bool required) {
  const auto refused = [&] {
    return protocol(status, ProtocolFailureKind::RepresentationDigest, trace_id);
  };
  const HeaderValues digest = find_header(headers, kReprDigest);
  // Absence is refused only when the caller requires the digest.
  if (digest.count == 0) {
    if (required) return refused();
    return std::nullopt;
  }
  const std::string* value = digest.single();
  if (value == nullptr || !is_visible_header_text(*value)) return refused();
  std::string_view text = *value;
  // Requires exactly 9 + 44 + 1 = 54 bytes, with the prefix first and a colon last.
  if (text.size() != kReprDigestPrefix.size() + kReprDigestBase64Chars + 1 ||
      !text.starts_with(kReprDigestPrefix) || text.back() != ':') {
    return refused();
  }
  // Only the 44 characters between the prefix and the final colon are decoded. With canonical
  // padding they give 33 bytes with no '=', 32 with one and 31 with two, and the count must then
  // equal result.sha256.size().
  const auto bytes = base64_decode_canonical(
      text.substr(kReprDigestPrefix.size(), kReprDigestBase64Chars));
  ReprDigest result;
  if (!bytes || bytes->size() != result.sha256.size()) return refused();
  std::copy(bytes->begin(), bytes->end(), result.sha256.begin());
  // Keeps the full header text, prefix and colons included, next to the decoded bytes.
  result.text = *value;
  return result;
}

// ---- check steps --------------------------------------------------------------------------

std::expected<void, EngineClientError> check_trace_context(ResponseCheckState& state) {
  // This failure carries no trace id, since none has been read yet.
  auto trace = find_traceparent_header(state.headers);
  if (!trace) {
    return std::unexpected(
        EngineClientError::protocol(state.status, ProtocolFailureKind::TraceContext));
  }
  // Later steps report failures with this trace id.
  state.trace_id = std::string(trace->text());
  return {};
}

// Checks each fixed header in order, and any failure is passed up through TABULON_TRY.
std::expected<void, EngineClientError> check_fixed_headers(ResponseCheckState& state) {
  for (const FixedHeader& fixed : state.fixed_headers) {
    TABULON_TRY(require_header_value(state.status, state.headers, fixed.name, fixed.value,
                                     fixed.kind, state.trace_id));
  }
  return {};
}

std::expected<void, EngineClientError> check_media_type(ResponseCheckState& state) {
  return require_header_value(state.status, state.headers, kContentType, state.media_type,
                              ProtocolFailureKind::MediaType, state.trace_id);
}

namespace {

// Any rule other than Forbidden and Required never breaks.
bool breaks_rule(HeaderRule rule, bool present) noexcept {
  return (rule == HeaderRule::Forbidden && present) || (rule == HeaderRule::Required && !present);
}

}  // namespace

std::expected<void, EngineClientError> check_entity_tag(ResponseCheckState& state) {
  // A malformed tag fails inside the reader before the rule is checked, so both cases report the
  // EntityTag kind.
  TABULON_TRY_ASSIGN(auto tag, read_entity_tag_header(state.status, state.headers, state.trace_id));
  if (breaks_rule(state.entity_tag, tag.has_value())) {
    return protocol(state.status, ProtocolFailureKind::EntityTag, state.trace_id);
  }
  state.entity_tag_value = std::move(tag);
  return {};
}

std::expected<void, EngineClientError> check_link(ResponseCheckState& state) {
  // The link has no presence rule; only a malformed header fails this step.
  TABULON_TRY_ASSIGN(auto link, read_link_header(state.status, state.headers, state.trace_id));
  state.link = std::move(link);
  return {};
}

std::expected<void, EngineClientError> check_location(ResponseCheckState& state) {
  TABULON_TRY_ASSIGN(auto location,
                     read_location_header(state.status, state.headers, state.trace_id));
  // The Location kind covers both a malformed value from the reader and a presence rule broken
  // here.
  if (breaks_rule(state.location, location.has_value())) {
    return protocol(state.status, ProtocolFailureKind::Location, state.trace_id);
  }
  state.location_value = std::move(location);
  return {};
}

std::expected<void, EngineClientError> check_engine_version(ResponseCheckState& state) {
  // Never fails; an invalid or absent engine version only leaves state.engine_version empty.
  state.engine_version = read_engine_version_header(state.headers);
  return {};
}

std::expected<void, EngineClientError> run_response_checks(std::span<const ResponseCheck> steps,
                                                           ResponseCheckState& state) {
  // Steps run in span order, and each one sees the state the earlier steps left behind.
  for (ResponseCheck step : steps) {
    TABULON_TRY(step(state));
  }
  return {};
}

}  // namespace tabulon::vorn
