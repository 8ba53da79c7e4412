// Private JSON Web Keys (RFC 7517, key types of RFC 7518 and RFC 8037) for client assertions:
// reading the key text, choosing the signing algorithm, the shape rules, the public half, and
// signing and verifying in the JOSE forms.
//
// The private members (d, p, q, dp, dq, qi) and every decoded copy of a private or RSA member
// live in wiped storage.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/canonical_reader.h"
#include "platform/secret.h"

namespace tabulon {

enum class JwsAlgorithm : std::uint8_t { EdDSA, ES256, RS256, ES384, RS384 };
// "EdDSA", "ES256", "RS256", "ES384", "RS384".
std::string_view jws_algorithm_name(JwsAlgorithm algorithm) noexcept;

inline constexpr std::size_t kMaxKeyTextBytes = 65536;

struct JwkError {
  enum class Kind : std::uint8_t {
    KeyTextTooLarge,
    KeyTextNotStrictJson,
    KeyDocumentInvalid,
    InvalidKeyMember,
    UnsupportedAlgorithm,
    SignatureMismatch,
    KeyRejected,
  };
  Kind kind;
  // InvalidKeyMember: a member name or rule text; KeyRejected: the failure text;
  // KeyDocumentInvalid: the reader's message. Static texts.
  std::string_view text;
  CanonicalParseError json{};  // KeyTextNotStrictJson

  friend bool operator==(const JwkError& a, const JwkError& b) noexcept {
    return a.kind == b.kind && a.text == b.text;
  }
};

struct PrivateJwk {
  std::string kty;
  std::optional<std::string> kid, alg, crv;
  std::optional<SecretBytes> d;
  std::optional<std::string> x, y, n, e;
  std::optional<SecretBytes> p, q, dp, dq, qi;
};

struct PublicJwk {
  std::string kty;
  std::optional<std::string> kid, alg, crv, x, y, n, e;
};

// The text of an optional key member, none when absent.
inline std::optional<std::string_view> member_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}
inline std::optional<std::string_view> member_text(const std::optional<SecretBytes>& text) {
  if (!text) return std::nullopt;
  return text->view();
}

// The five readers of this file. A member text given as `std::string` or `SecretBytes`.
std::expected<PrivateJwk, JwkError> parse_private_jwk(std::string_view text);
std::expected<JwsAlgorithm, JwkError> jwk_signing_algorithm(const std::optional<std::string>& alg,
                                                            std::string_view kty,
                                                            const std::optional<std::string>& crv);
std::expected<JwsAlgorithm, JwkError> jwk_signing_algorithm(const PrivateJwk& key);
std::expected<void, JwkError> check_jwk_key_type(const PrivateJwk& key);
std::expected<void, JwkError> check_rsa_members(const PrivateJwk& key);
PublicJwk public_jwk_from_private(const PrivateJwk& key);

// Length rule of decode_jwk_member: an exact decoded length, or 0 for "not empty".
std::expected<SecretBytes, JwkError> decode_jwk_member(std::optional<std::string_view> text,
                                                       std::size_t exact_length,
                                                       std::string_view name);

// The JWS signature of `input` (fixed-width r||s for ECDSA).
std::expected<SecretBytes, JwkError> sign_with_private_jwk(std::span<const unsigned char> input,
                                                           const PrivateJwk& key);
// The RSA signing path of sign_with_private_jwk: the members written as a PKCS#1
// RSAPrivateKey, checked (modulus of 2048 to 8192 bits, consistent components) and signed with
// RSASSA-PKCS1-v1_5 and `digest` ("SHA256", "SHA384"); `failed` is the signing failure text.
std::expected<SecretBytes, JwkError> rsa_key_from_components(std::span<const unsigned char> input,
                                                             const PrivateJwk& key,
                                                             const char* digest,
                                                             std::string_view failed);
// Success when `signature` verifies over `message` with the public half.
std::expected<void, JwkError> check_jwk_key_halves(std::span<const unsigned char> message,
                                                   std::span<const unsigned char> signature,
                                                   const PublicJwk& key);

// Signs `probe` and verifies the signature with the key's public half: CannotSign when signing
// fails, HalvesDisagree when the signature does not verify.
enum class KeyProbeFailure : std::uint8_t { CannotSign, HalvesDisagree };
std::expected<void, KeyProbeFailure> probe_private_jwk(const PrivateJwk& key,
                                                       std::string_view probe);

}  // namespace tabulon
