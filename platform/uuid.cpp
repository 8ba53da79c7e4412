#include "platform/uuid.h"

namespace tabulon {
namespace {

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 digits, with hyphens after digits 8, 12, 16 and 20 when `hyphenated`.
std::optional<Uuid> read_digits(std::string_view text, bool hyphenated) noexcept {
  if (text.size() != (hyphenated ? 36u : 32u)) return std::nullopt;
  Uuid out{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_value(text[i]);
    if (v < 0) return std::nullopt;
    out[digit / 2] = static_cast<std::uint8_t>(digit % 2 == 0 ? v << 4 : out[digit / 2] | v);
    ++digit;
  }
  return out;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) noexcept {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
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
      if (!starts_with_ignoring_case(text, "urn:uuid:")) return std::nullopt;
      return read_digits(text.substr(9), true);
    default:
      return std::nullopt;
  }
}

std::optional<Uuid> parse_canonical_uuid(std::string_view text) noexcept {
  auto uuid = read_digits(text, true);
  if (!uuid || format_uuid(*uuid) != text) return std::nullopt;
  return uuid;
}

std::array<char, 36> uuid_text(const Uuid& uuid) noexcept {
  static constexpr char kHex[] = "0123456789abcdef";
  std::array<char, 36> out{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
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
