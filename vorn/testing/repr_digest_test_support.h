// Test-only: the `repr-digest` value an engine sends for a body ("sha-256=:", the standard
// base64 of the body's SHA-256, ":"), made with OpenSSL independently of the client's reader.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace tabulon::vorn::testing {

// The standard base64 text (with padding) of the body's SHA-256: 44 characters.
inline std::string sha256_base64(std::string_view body) {
  unsigned char hash[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(body.data(), body.size(), hash, &length, EVP_sha256(), nullptr);
  unsigned char text[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(text, hash, static_cast<int>(length));
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
}

inline std::string repr_digest_of(std::string_view body) {
  return "sha-256=:" + sha256_base64(body) + ":";
}

}  // namespace tabulon::vorn::testing
