#include "platform/pem_bundle.h"

#include <array>

namespace tabulon::http {
namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with padding; whitespace has been removed already.
bool base64_decode(std::string_view text, SecretBytes& out) {
  if (text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  const std::size_t digits = text.size() - padding;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    const int v = base64_digit(text[i]);
    if (v < 0) return false;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  secure_wipe(&acc, sizeof acc);
  return true;
}

}  // namespace

std::expected<std::vector<SecretBytes>, PemBundleError> read_pem_certificates(
    std::string_view bundle, std::size_t max_certificates) {
  std::vector<SecretBytes> certificates;
  bool inside = false;
  std::string_view label;
  SecretBytes body;
  std::size_t pos = 0;
  while (pos < bundle.size()) {
    std::size_t end = bundle.find('\n', pos);
    if (end == std::string_view::npos) end = bundle.size();
    const std::string_view line = trim(bundle.substr(pos, end - pos));
    pos = end + 1;
    if (!inside) {
      if (line.starts_with(kBegin) && line.ends_with(kDashes) &&
          line.size() >= kBegin.size() + kDashes.size()) {
        label = line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size());
        inside = true;
        body.clear();
      }
      continue;
    }
    if (line.starts_with(kEnd)) {
      if (!line.ends_with(kDashes) || line.size() < kEnd.size() + kDashes.size() ||
          line.substr(kEnd.size(), line.size() - kEnd.size() - kDashes.size()) != label) {
        return std::unexpected(PemBundleError::NotPem);
      }
      SecretBytes der;
      if (!base64_decode(body.view(), der)) return std::unexpected(PemBundleError::NotPem);
      if (label == "CERTIFICATE") certificates.push_back(std::move(der));
      inside = false;
      continue;
    }
    for (char c : line) {
      if (c != ' ' && c != '\t') body.push_back(c);
    }
  }
  if (inside) return std::unexpected(PemBundleError::NotPem);
  if (certificates.empty()) return std::unexpected(PemBundleError::NoCertificate);
  if (certificates.size() > max_certificates) {
    return std::unexpected(PemBundleError::TooManyCertificates);
  }
  return certificates;
}

}  // namespace tabulon::http
