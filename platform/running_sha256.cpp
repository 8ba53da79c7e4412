/*
 * Implements SHA-256 on OpenSSL's EVP interface, sharing one fetched SHA256 method between the
 * one-shot digest and the running context. The running digest is finished on a copy, so the live
 * context can keep absorbing. Every OpenSSL failure is reported as std::bad_alloc.
 */
#include "platform/running_sha256.h"

#include <openssl/evp.h>

#include <new>

namespace tabulon {

namespace {

// Fetched once: an implicit lookup by EVP_sha256() on every init costs a provider search.
const EVP_MD* sha256_method() {
  // A function-local static is initialised once and never freed. If the fetch fails, the null is
  // kept and every later call throws.
  static EVP_MD* method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (method == nullptr) throw std::bad_alloc();
  return method;
}

// Frees the copied context on every exit, including the throw in digest().
struct ContextGuard {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~ContextGuard() { EVP_MD_CTX_free(context); }
};

}  // namespace

void append_lowercase_hex(const Sha256Bytes& digest, std::string& out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const std::uint8_t byte : digest) {
    // The high nibble comes first, so the byte 0xA5 becomes "a5".
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
  }
}

std::string sha256_hex(std::string_view bytes) {
  Sha256Bytes digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256_method(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::bad_alloc();
  }
  std::string out;
  out.reserve(64);
  append_lowercase_hex(digest, out);
  return out;
}

RunningSha256::RunningSha256() : context_(EVP_MD_CTX_new()) {
  if (context_ == nullptr) throw std::bad_alloc();
  // The destructor does not run when a constructor throws, so the context is freed here.
  if (EVP_DigestInit_ex(context_, sha256_method(), nullptr) != 1) {
    EVP_MD_CTX_free(context_);
    throw std::bad_alloc();
  }
}

RunningSha256::~RunningSha256() { EVP_MD_CTX_free(context_); }

void RunningSha256::update(std::span<const unsigned char> bytes) {
  if (bytes.empty()) return;
  // SHA-256 in OpenSSL's default provider cannot fail on an initialised context.
  if (EVP_DigestUpdate(context_, bytes.data(), bytes.size()) != 1) throw std::bad_alloc();
}

Sha256Bytes RunningSha256::digest() const {
  ContextGuard copy;
  Sha256Bytes out{};
  unsigned int length = 0;
  // Only the copy is finalised, so context_ stays open for further updates.
  if (copy.context == nullptr || EVP_MD_CTX_copy_ex(copy.context, context_) != 1 ||
      EVP_DigestFinal_ex(copy.context, out.data(), &length) != 1 || length != out.size()) {
    throw std::bad_alloc();
  }
  return out;
}

std::string RunningSha256::hex_digest() const {
  std::string out;
  out.reserve(64);
  append_lowercase_hex(digest(), out);
  return out;
}

}  // namespace tabulon
