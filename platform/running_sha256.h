// SHA-256 (FIPS 180-4) over OpenSSL's EVP interface: a running state that absorbs bytes in
// pieces and can be read at any time without ending the accumulation, and the one-shot digest
// of one text. Digests are rendered as 64 lowercase hexadecimal digits.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace tabulon {

using Sha256Bytes = std::array<std::uint8_t, 32>;

// "e3b0...b855": the digest of no bytes at all.
inline constexpr std::string_view kEmptySha256Hex =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The 64 lowercase hexadecimal digits of a digest, appended to `out`.
void append_lowercase_hex(const Sha256Bytes& digest, std::string& out);

// The digest of `bytes` as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// A running SHA-256. Construction throws std::bad_alloc when OpenSSL cannot make a context.
class RunningSha256 {
 public:
  RunningSha256();
  ~RunningSha256();
  RunningSha256(const RunningSha256&) = delete;
  RunningSha256& operator=(const RunningSha256&) = delete;

  // Absorbs the next bytes, in order; empty input changes nothing.
  void update(std::span<const unsigned char> bytes);
  void update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  }
  // The digest of everything absorbed so far, finished on a copy of the state: the running
  // state is unchanged and later updates continue the same input.
  Sha256Bytes digest() const;
  std::string hex_digest() const;

 private:
  EVP_MD_CTX* context_;
};

}  // namespace tabulon
