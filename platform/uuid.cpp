/*
 * Reads UUID text in four shapes and writes the lowercase hyphenated one. parse_uuid picks the
 * shape by its length, strips any braces or "urn:uuid:" prefix, and hands the rest to read_digits.
 * read_digits decodes digit pairs at fixed offsets through a lookup table. parse_canonical_uuid
 * reads the hyphenated shape and then requires the text to equal what format_uuid writes.
 */
#include "platform/uuid.h"

namespace tabulon {
namespace {

// The value of each byte as a hexadecimal digit, or -1.
constexpr std::array<int, 256> kHexValue = [] {
  // Every one of the 256 byte values gets an entry, so any char, once cast to unsigned char,
  // indexes the table.
  std::array<int, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[static_cast<std::size_t>(c)] = c >= '0' && c <= '9'   ? c - '0'
                                         : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                : -1;
  }
  return table;
}();

// Where each byte's pair of digits begins, with and without hyphens.
constexpr std::array<std::uint8_t, 16> kHyphenatedPairs{0,  2,  4,  6,  9,  11, 14, 16,
                                                        19, 21, 24, 26, 28, 30, 32, 34};
// The plain offsets are every second position. The hyphenated ones move one place further after
// each hyphen at 8, 13, 18 and 23, so byte 4 starts at 9, not 8.
constexpr std::array<std::uint8_t, 16> kPlainPairs{0,  2,  4,  6,  8,  10, 12, 14,
                                                   16, 18, 20, 22, 24, 26, 28, 30};

// 32 digits, with hyphens after digits 8, 12, 16 and 20 when `hyphenated`.
std::optional<Uuid> read_digits(std::string_view text, bool hyphenated) noexcept {
  // The length check keeps every offset read below, up to 35, inside the text.
  if (text.size() != (hyphenated ? 36u : 32u)) return std::nullopt;
  if (hyphenated &&
      (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')) {
    return std::nullopt;
  }
  const auto& pairs = hyphenated ? kHyphenatedPairs : kPlainPairs;
  const auto value = [&text](std::size_t at) {
    return kHexValue[static_cast<unsigned char>(text[at])];
  };
  Uuid out{};
  int refused = 0;  // negative once any byte is no digit
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = value(pairs[i]);
    const int low = value(pairs[i] + 1u);
    refused |= high | low;
    // A -1 from a non-digit is masked to 0xF so the shift stays defined. That result is thrown
    // away below.
    out[i] = static_cast<std::uint8_t>(((high & 0xF) << 4) | (low & 0xF));
  }
  if (refused < 0) return std::nullopt;
  return out;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    // Only the text is folded to lower case, so the prefix must be written in lower case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<Uuid> parse_uuid(std::string_view text) noexcept {
  switch (text.size()) {
    case 32:
      return read_digits(text, false);
    case 36:
      return read_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return read_digits(text.substr(1, 36), true);
    case 45:
      // The 9 characters of "urn:uuid:" plus the 36-character form make 45.
      if (!starts_with_ignoring_case(text, "urn:uuid:")) return std::nullopt;
      return read_digits(text.substr(9), true);
    default:
      return std::nullopt;
  }
}

std::optional<Uuid> parse_canonical_uuid(std::string_view text) noexcept {
  auto uuid = read_digits(text, true);
  // read_digits takes either case, so comparing with the lowercase output refuses upper-case
  // digits.
  if (!uuid || format_uuid(*uuid) != text) return std::nullopt;
  return uuid;
}

std::array<char, 36> uuid_text(const Uuid& uuid) noexcept {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<char, 36> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, which puts them at positions 8, 13, 18 and 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
    out[at++] = kHex[uuid[i] >> 4];
    out[at++] = kHex[uuid[i] & 0xF];
  }
  return out;
}

std::string format_uuid(const Uuid& uuid) {
  const std::array<char, 36> text = uuid_text(uuid);
  return std::string(text.data(), text.size());
}

}  // namespace tabulon
