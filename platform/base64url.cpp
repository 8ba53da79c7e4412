#include "platform/base64url.h"

#include <array>
#include <cstdint>

namespace tabulon {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> make_values() {
  std::array<std::int8_t, 256> values{};
  for (auto& v : values) v = -1;
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return values;
}
constexpr std::array<std::int8_t, 256> kValues = make_values();

template <class Out>
void append_encoded(std::span<const unsigned char> bytes, Out& out) {
  char quad[4];
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            bytes[i + 2];
    for (int k = 0; k < 4; ++k) quad[k] = kAlphabet[(v >> (18 - 6 * k)) & 63];
    out.append(std::string_view(quad, 4));
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  std::uint32_t v = std::uint32_t{bytes[i]} << 16;
  if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
  for (std::size_t k = 0; k < rest + 1; ++k) quad[k] = kAlphabet[(v >> (18 - 6 * k)) & 63];
  out.append(std::string_view(quad, rest + 1));
  secure_wipe(quad, sizeof quad);
}

}  // namespace

std::optional<SecretBytes> decode_base64url(std::string_view text) {
  if (text.size() % 4 == 1) return std::nullopt;
  SecretBytes out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (const char c : text) {
    const std::int8_t v = kValues[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // The unused low bits of the last character must be zero.
  const bool clean = (acc & ((1u << bits) - 1)) == 0;
  acc = 0;
  if (!clean) return std::nullopt;
  return out;
}

void append_base64url(std::span<const unsigned char> bytes, std::string& out) {
  append_encoded(bytes, out);
}
void append_base64url(std::span<const unsigned char> bytes, SecretBytes& out) {
  append_encoded(bytes, out);
}

}  // namespace tabulon
