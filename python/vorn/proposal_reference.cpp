/*
 * Parses a UUID from its common text forms into 16 bytes. parse_uuid_text picks the form from the
 * text's length, and read_digits folds the hex digits into bytes, two per byte.
 */
#include "python/vorn/proposal_reference.h"

namespace tabulon::vorn_py {

namespace {

// Returns 0 through 15 for a hex digit in either case and -1 for anything else, which read_digits
// treats as a refusal.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 hex digits, with hyphens exactly where `hyphenated` puts them.
std::optional<Uuid> read_digits(std::string_view text, bool hyphenated) noexcept {
  // out starts zeroed because each nibble is ORed in. Worked example: for "ab", nibble 0 is 10, so
  // out[0] becomes 0xa0; nibble 1 is 11, so out[0] becomes 0xab.
  Uuid out{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_here = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_here) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_value(text[i]);
    if (v < 0) return std::nullopt;
    out[nibble / 2] = static_cast<std::uint8_t>(out[nibble / 2] | (nibble % 2 == 0 ? v << 4 : v));
    ++nibble;
  }
  return nibble == 32 ? std::optional(out) : std::nullopt;
}

// Only a is folded to lower case, so b must already be lower case, as "urn:uuid:" is.
bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<Uuid> parse_uuid_text(std::string_view text) noexcept {
  // 32 is bare digits; 36 is 32 digits and 4 hyphens; 38 adds braces; 45 is the 9-character urn
  // prefix plus the 36-character form.
  switch (text.size()) {
    case 32:
      return read_digits(text, false);
    case 36:
      return read_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return read_digits(text.substr(1, 36), true);
    case 45:
      if (!equals_ignoring_case(text.substr(0, 9), "urn:uuid:")) return std::nullopt;
      return read_digits(text.substr(9), true);
    default:
      return std::nullopt;
  }
}

}  // namespace tabulon::vorn_py
