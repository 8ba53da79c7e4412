/*
 * Validates trace identifiers. A lookup table and a branch-free scan check fixed-length lowercase
 * hex that is not all zeros, and TraceId::parse applies this to 32 digits. find_traceparent_header
 * takes the single traceparent header, splits it at hyphens into four parts and checks each,
 * handing the second to TraceId::parse. parse_trace_id does the same for a JSON string member.
 */
#include "platform/trace_context.h"

#include <array>
#include <cstring>

namespace tabulon {

namespace {

// Built at compile time; every byte outside '0'-'9' and 'a'-'f', including those above 127, maps
// to false because lookups cast to unsigned char first.
constexpr std::array<bool, 256> kLowerHex = [] {
  std::array<bool, 256> set{};
  for (unsigned char c = '0'; c <= '9'; ++c) set[c] = true;
  for (unsigned char c = 'a'; c <= 'f'; ++c) set[c] = true;
  return set;
}();

bool is_lower_hex(char c) noexcept { return kLowerHex[static_cast<unsigned char>(c)]; }

// Exactly `n` lowercase hexadecimal digits, not all "0". Identifiers are random digits, so the
// loop decides nothing per digit: a branch on each would be mispredicted half the time.
bool is_nonzero_lower_hex(std::string_view s, std::size_t n) noexcept {
  // The length is checked first, so only exactly n digits are scanned. "0000" with n of 4 passes
  // the hex test but fails nonzero.
  if (s.size() != n) return false;
  bool hex = true;
  bool nonzero = false;
  for (const char c : s) {
    hex &= is_lower_hex(c);
    nonzero |= c != '0';
  }
  return hex && nonzero;
}

}  // namespace

std::optional<TraceId> TraceId::parse(std::string_view text) noexcept {
  if (!is_nonzero_lower_hex(text, 32)) return std::nullopt;
  TraceId id;
  std::memcpy(id.text_.data(), text.data(), id.text_.size());
  return id;
}

std::string_view traceparent_error_text(TraceparentError error) noexcept {
  switch (error) {
    case TraceparentError::Absent:
      return "the traceparent header is absent";
    case TraceparentError::Repeated:
      return "the traceparent header is repeated";
    case TraceparentError::Malformed:
      return "the traceparent header is not canonical";
  }
  // Reached only for a value outside the enumeration, which gets the Malformed text.
  return "the traceparent header is not canonical";
}

std::expected<TraceId, TraceparentError> find_traceparent_header(
    std::span<const http::Header> headers) noexcept {
  const http::HeaderValues found = http::find_header(headers, "traceparent");
  // An absent header and a repeated one each get their own error before the value is examined.
  if (found.count == 0) return std::unexpected(TraceparentError::Absent);
  if (found.count > 1) return std::unexpected(TraceparentError::Repeated);
  const std::string_view value = *found.first;
  if (!http::is_visible_header_text(value)) return std::unexpected(TraceparentError::Malformed);
  // Four parts split at every hyphen: version, trace identifier, parent identifier, flags.
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t hyphen = value.find('-', start);
    // The check comes before storing, so a fifth part makes the header malformed instead of
    // overflowing the array. This includes the empty part after a trailing hyphen.
    if (count == parts.size()) return std::unexpected(TraceparentError::Malformed);
    parts[count++] =
        value.substr(start, hyphen == std::string_view::npos ? hyphen : hyphen - start);
    if (hyphen == std::string_view::npos) break;
    start = hyphen + 1;
  }
  // The version must be exactly "00", the parent identifier 16 digits not all zero, and the flags
  // any two lowercase hex digits. For "00-<32 digits>-<16 digits>-01" all four parts pass, and the
  // second goes to TraceId::parse.
  if (count != 4 || parts[0] != "00" || !is_nonzero_lower_hex(parts[2], 16) ||
      parts[3].size() != 2 || !is_lower_hex(parts[3][0]) || !is_lower_hex(parts[3][1]))
    return std::unexpected(TraceparentError::Malformed);
  auto id = TraceId::parse(parts[1]);
  if (!id) return std::unexpected(TraceparentError::Malformed);
  return *id;
}

std::expected<TraceId, std::string_view> parse_trace_id(const JsonValue& member) {
  // A non-string member and a string that fails TraceId::parse get different fixed error texts.
  if (!member.is_string()) return std::unexpected(kTraceIdNotString);
  auto id = TraceId::parse(member.as_string());
  if (!id) return std::unexpected(kTraceIdInvalid);
  return *id;
}

}  // namespace tabulon
