// Signing with private JSON Web Keys and verifying with their public halves: Ed25519 through
// libsodium (its verify is the strict one: canonical S, no small-order key or R), ECDSA and
// RSA through OpenSSL 3.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <memory>
#include <mutex>

#include "platform/base64url.h"
#include "platform/jwk.h"
#include "platform/try.h"

namespace tabulon {

namespace {

// Deleters that let unique_ptr release each OpenSSL object on every early return below.
struct PkeyFree {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const noexcept { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const noexcept { EVP_MD_CTX_free(p); }
};
struct ParamBldFree {
  void operator()(OSSL_PARAM_BLD* p) const noexcept { OSSL_PARAM_BLD_free(p); }
};
struct ParamsClearFree {
  // The private scalar is a secure BIGNUM, so the builder puts it in the block that
  // OSSL_PARAM_free clears before freeing.
  void operator()(OSSL_PARAM* p) const noexcept { OSSL_PARAM_free(p); }
};
struct BnClearFree {
  // BN_clear_free zeroes the number before freeing it, which matters for the secure private
  // scalar.
  void operator()(BIGNUM* p) const noexcept { BN_clear_free(p); }
};
struct EcdsaSigFree {
  void operator()(ECDSA_SIG* p) const noexcept { ECDSA_SIG_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, ParamBldFree>;
using Params = std::unique_ptr<OSSL_PARAM, ParamsClearFree>;
using Bn = std::unique_ptr<BIGNUM, BnClearFree>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, EcdsaSigFree>;

// A local copy for this translation unit; the rule text must be static because JwkError keeps only
// a view.
JwkError member_error(std::string_view name) {
  return JwkError{JwkError::Kind::InvalidKeyMember, name};
}
// KeyRejected with a static failure text; mismatch carries no text.
JwkError rejected(std::string_view text) { return JwkError{JwkError::Kind::KeyRejected, text}; }
JwkError mismatch() { return JwkError{JwkError::Kind::SignatureMismatch, {}}; }

// The pointer is valid only while `s` lives and is not changed.
const unsigned char* bytes_of(const SecretBytes& s) { return s.bytes().data(); }


bool sodium_ready() {
  // A function-local static runs sodium_init once per process, also under concurrent first calls.
  // sodium_init returns 0 on first success and 1 when already set up, so any non-negative result
  // is ready; a failure is cached too.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// group is the OpenSSL curve name and size the byte width of each coordinate, scalar and signature
// half.
struct Curve {
  const char* group;
  const char* digest;
  std::size_t size;
  std::string_view point_text;    // InvalidKeyMember when the public point is refused
  std::string_view invalid_text;  // KeyRejected texts
  std::string_view failed_text;
};

// Anything but ES256 gets P-384; callers pass only ES256 or ES384.
Curve curve_of(JwsAlgorithm algorithm) {
  if (algorithm == JwsAlgorithm::ES256)
    return {"prime256v1", "SHA256", 32, "ES256 public point", "invalid ES256 private key",
            "ES256 signing failed"};
  return {"secp384r1", "SHA384", 48, "ES384 public point", "invalid ES384 private key",
          "ES384 signing failed"};
}

// The uncompressed point 0x04 || x || y.
std::expected<SecretBytes, JwkError> ec_point(const std::optional<std::string>& x,
                                              const std::optional<std::string>& y,
                                              std::size_t size) {
  // Both coordinates must decode to exactly `size` bytes, so the point is 65 bytes for P-256 and
  // 97 for P-384.
  TABULON_TRY_ASSIGN(auto xb, decode_jwk_member(member_text(x), size, "x"));
  TABULON_TRY_ASSIGN(auto yb, decode_jwk_member(member_text(y), size, "y"));
  SecretBytes point;
  point.reserve(1 + 2 * size);
  point.push_back('\x04');
  point.append(xb.view());
  point.append(yb.view());
  return point;
}

// An EC key from fromdata parameters; `selection` says whether the private scalar is present.
Pkey ec_key_from(const Curve& curve, const SecretBytes& point, const SecretBytes* scalar) {
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld) return nullptr;
  Bn priv;
  if (scalar != nullptr) {
    // A secure BIGNUM, which ParamsClearFree relies on so that the parameter block holding the
    // scalar is cleared.
    priv.reset(BN_secure_new());
    // BN_bin2bn reads the scalar as big-endian bytes.
    if (!priv || BN_bin2bn(bytes_of(*scalar), static_cast<int>(scalar->size()), priv.get()) ==
                     nullptr)
      return nullptr;
  }
  // The group name and public point are always pushed; the private scalar only when given. Any
  // push failure yields a null key.
  if (!OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve.group, 0) ||
      !OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(),
                                        point.size()) ||
      (priv && !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, priv.get())))
    return nullptr;
  // The parameter block is built from the builder's contents, so the builder and priv may be freed
  // at scope end while params is used.
  Params params(OSSL_PARAM_BLD_to_param(bld.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) return nullptr;
  EVP_PKEY* raw = nullptr;
  // With a scalar the key is imported as a full key pair, otherwise as a public key only.
  const int selection = scalar != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
  if (EVP_PKEY_fromdata(ctx.get(), &raw, selection, params.get()) <= 0) return nullptr;
  return Pkey(raw);
}

bool key_checks(EVP_PKEY* key, bool pair) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx) return false;
  // A pair must pass OpenSSL's pairwise check, so a private scalar that does not match the public
  // member is refused; a public-only key gets OpenSSL's public key check.
  if (pair) return EVP_PKEY_pairwise_check(ctx.get()) == 1;
  return EVP_PKEY_public_check(ctx.get()) == 1;
}

std::expected<SecretBytes, JwkError> digest_sign(EVP_PKEY* key, const char* digest,
                                                 std::span<const unsigned char> input,
                                                 std::string_view failed) {
  MdCtx md(EVP_MD_CTX_new());
  std::size_t length = 0;
  // The first EVP_DigestSign with a null buffer only reports the largest signature length.
  if (!md || EVP_DigestSignInit_ex(md.get(), nullptr, digest, nullptr, nullptr, key, nullptr) != 1 ||
      EVP_DigestSign(md.get(), nullptr, &length, input.data(), input.size()) != 1)
    return std::unexpected(rejected(failed));
  SecretBytes signature;
  signature.reserve(length);
  // Zero bytes give the buffer its full length so data() can be written to; the second call then
  // sets length to the size it wrote.
  std::string zeros(length, '\0');
  signature.append(zeros);
  if (EVP_DigestSign(md.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     input.data(), input.size()) != 1)
    return std::unexpected(rejected(failed));
  // An ECDSA DER signature can come out shorter than the first estimate, so only the written
  // prefix is kept, in a fresh SecretBytes.
  SecretBytes exact(signature.view().substr(0, length));
  return exact;
}

bool digest_verify(EVP_PKEY* key, const char* digest, std::span<const unsigned char> message,
                   std::span<const unsigned char> signature) {
  MdCtx md(EVP_MD_CTX_new());
  // True only when every step succeeds and EVP_DigestVerify returns 1, which it does only for a
  // valid signature.
  return md &&
         EVP_DigestVerifyInit_ex(md.get(), nullptr, digest, nullptr, nullptr, key, nullptr) == 1 &&
         EVP_DigestVerify(md.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

std::expected<SecretBytes, JwkError> sign_ed25519(std::span<const unsigned char> input,
                                                  const PrivateJwk& key) {
  TABULON_TRY_ASSIGN(auto seed, decode_jwk_member(member_text(key.d), 0, "d"));
  // The seed must be exactly crypto_sign_SEEDBYTES long.
  if (seed.size() != crypto_sign_SEEDBYTES) return std::unexpected(member_error("d length"));
  if (!sodium_ready()) return std::unexpected(rejected("EdDSA signing failed"));
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  unsigned char sig[crypto_sign_BYTES];
  // The key pair is derived from the seed alone, so the same d always gives the same signature for
  // the same input.
  crypto_sign_seed_keypair(pk, sk, bytes_of(seed));
  crypto_sign_detached(sig, nullptr, input.data(), input.size(), sk);
  // The expanded secret key is zeroed as soon as the signature is made.
  sodium_memzero(sk, sizeof sk);
  SecretBytes signature(std::span<const unsigned char>(sig, sizeof sig));
  return signature;
}

std::expected<SecretBytes, JwkError> sign_ecdsa(std::span<const unsigned char> input,
                                                const PrivateJwk& key, JwsAlgorithm algorithm) {
  const Curve curve = curve_of(algorithm);
  TABULON_TRY_ASSIGN(auto d, decode_jwk_member(member_text(key.d), 0, "d"));
  // The scalar must be exactly the curve width, 32 bytes for ES256 or 48 for ES384.
  if (d.size() != curve.size) return std::unexpected(member_error("d length"));
  TABULON_TRY_ASSIGN(auto point, ec_point(key.x, key.y, curve.size));
  Pkey pkey = ec_key_from(curve, point, &d);
  // The pair is built with both halves and must pass the pairwise check before any signing.
  if (!pkey || !key_checks(pkey.get(), true)) return std::unexpected(rejected(curve.invalid_text));
  TABULON_TRY_ASSIGN(auto der, digest_sign(pkey.get(), curve.digest, input, curve.failed_text));
  // DER (SEQUENCE of r and s) to the fixed-width JOSE form.
  const unsigned char* p = bytes_of(der);
  // d2i_ECDSA_SIG reads the DER SEQUENCE of r and s; it advances p, which is why a copy of the
  // pointer is passed.
  EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  if (!sig) return std::unexpected(rejected(curve.failed_text));
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(sig.get(), &r, &s);
  // 96 bytes hold the widest form, two 48-byte halves for ES384.
  unsigned char out[96];
  // BN_bn2binpad left-pads each number with zeros to the fixed width, so a 31-byte r on P-256
  // gains one leading zero byte; it fails when the number does not fit.
  if (BN_bn2binpad(r, out, static_cast<int>(curve.size)) < 0 ||
      BN_bn2binpad(s, out + curve.size, static_cast<int>(curve.size)) < 0)
    return std::unexpected(rejected(curve.failed_text));
  return SecretBytes(std::span<const unsigned char>(out, 2 * curve.size));
}

// Appends a DER length.
void der_length(std::size_t n, SecretBytes& out) {
  // Short form for lengths below 128: a single byte holding the length.
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
    return;
  }
  unsigned char bytes[sizeof(std::size_t)];
  int count = 0;
  // Long form: the bytes are gathered least significant first, then written back most significant
  // first after 0x80 ORed with their count; 300 gives 82 01 2C.
  for (std::size_t v = n; v != 0; v >>= 8) bytes[count++] = static_cast<unsigned char>(v & 0xFF);
  out.push_back(static_cast<char>(0x80 | count));
  while (count > 0) out.push_back(static_cast<char>(bytes[--count]));
}

// A non-negative DER INTEGER from big-endian octets, leading zeros removed (one kept).
void der_integer(std::string_view octets, SecretBytes& out) {
  std::size_t start = 0;
  while (start + 1 < octets.size() && octets[start] == '\0') ++start;
  const std::string_view v = octets.substr(start);
  // A set top bit would read as negative, so a zero byte is put in front: 80 becomes 02 02 00 80.
  const bool pad = (static_cast<unsigned char>(v.front()) & 0x80) != 0;
  out.push_back('\x02');
  der_length(v.size() + (pad ? 1 : 0), out);
  if (pad) out.push_back('\0');
  out.append(v);
}

// Inclusive modulus size bounds, checked for both signing and verification.
constexpr std::size_t kMinRsaBits = 2048;
constexpr std::size_t kMaxRsaBits = 8192;

bool rsa_bits_within(EVP_PKEY* key) {
  const int bits = EVP_PKEY_get_bits(key);
  return bits >= static_cast<int>(kMinRsaBits) && bits <= static_cast<int>(kMaxRsaBits);
}

}  // namespace

// The RSA key of a JWK written as PKCS#1 RSAPrivateKey, then signed with.
std::expected<SecretBytes, JwkError> rsa_key_from_components(std::span<const unsigned char> input,
                                                             const PrivateJwk& key,
                                                             const char* digest,
                                                             std::string_view failed) {
  // Listed in RSAPrivateKey field order after the version: modulus, public exponent, private
  // exponent, the two primes, the two CRT exponents, then the coefficient.
  const std::array<std::pair<std::string_view, std::optional<std::string_view>>, 8> members{{
      {"n", member_text(key.n)}, {"e", member_text(key.e)}, {"d", member_text(key.d)},
      {"p", member_text(key.p)}, {"q", member_text(key.q)}, {"dp", member_text(key.dp)},
      {"dq", member_text(key.dq)}, {"qi", member_text(key.qi)},
  }};
  SecretBytes body;
  // INTEGER tag, length one, value zero.
  body.append(std::string_view("\x02\x01\x00", 3));  // version 0
  for (const auto& [name, text] : members) {
    TABULON_TRY_ASSIGN(auto decoded, decode_jwk_member(text, 0, name));
    // A member that is missing, does not decode or decodes to nothing stops the build before any
    // key is parsed.
    der_integer(decoded.view(), body);
  }
  SecretBytes der;
  der.reserve(body.size() + 8);
  // The body is wrapped in a SEQUENCE: tag 0x30, its DER length, then the integers.
  der.push_back('\x30');
  der_length(body.size(), der);
  der.append(body.view());
  const unsigned char* p = bytes_of(der);
  // EVP_PKEY_RSA makes d2i_PrivateKey read the bytes as a PKCS#1 RSAPrivateKey; the key must then
  // be within the size bounds and pass the pairwise check.
  Pkey pkey(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())));
  if (!pkey || !rsa_bits_within(pkey.get()) || !key_checks(pkey.get(), true))
    return std::unexpected(rejected("invalid RSA private key components"));
  return digest_sign(pkey.get(), digest, input, failed);
}

std::expected<SecretBytes, JwkError> sign_with_private_jwk(std::span<const unsigned char> input,
                                                           const PrivateJwk& key) {
  // check_jwk_key_type itself fails when no algorithm can be chosen, so the dereference below
  // always finds a value.
  TABULON_TRY(check_jwk_key_type(key));
  const auto algorithm = jwk_signing_algorithm(key);
  switch (*algorithm) {
    case JwsAlgorithm::EdDSA:
      return sign_ed25519(input, key);
    case JwsAlgorithm::ES256:
    case JwsAlgorithm::ES384:
      return sign_ecdsa(input, key, *algorithm);
    case JwsAlgorithm::RS256:
      return rsa_key_from_components(input, key, "SHA256", "RS256 signing failed");
    case JwsAlgorithm::RS384:
      return rsa_key_from_components(input, key, "SHA384", "RS384 signing failed");
  }
  // Only reached for a value outside the five enumerators.
  return std::unexpected(JwkError{JwkError::Kind::UnsupportedAlgorithm, {}});
}

std::expected<void, JwkError> check_jwk_key_halves(std::span<const unsigned char> message,
                                                   std::span<const unsigned char> signature,
                                                   const PublicJwk& key) {
  // The public half has no shape check of its own, so each branch checks kty, crv and the member
  // lengths again.
  TABULON_TRY_ASSIGN(const auto algorithm, jwk_signing_algorithm(key.alg, key.kty, key.crv));
  switch (algorithm) {
    case JwsAlgorithm::EdDSA: {
      if (key.kty != "OKP" || !key.crv || *key.crv != "Ed25519")
        return std::unexpected(member_error("EdDSA keys must be OKP/Ed25519"));
      TABULON_TRY_ASSIGN(auto x, decode_jwk_member(member_text(key.x), 32, "x"));
      // The signature must be exactly crypto_sign_BYTES long; crypto_sign_verify_detached returns
      // 0 only on success.
      if (!sodium_ready() || signature.size() != crypto_sign_BYTES ||
          crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                      bytes_of(x)) != 0)
        return std::unexpected(mismatch());
      return {};
    }
    case JwsAlgorithm::ES256:
    case JwsAlgorithm::ES384: {
      const Curve curve = curve_of(algorithm);
      const std::string_view crv = algorithm == JwsAlgorithm::ES256 ? "P-256" : "P-384";
      if (key.kty != "EC" || !key.crv || *key.crv != crv)
        return std::unexpected(member_error(algorithm == JwsAlgorithm::ES256
                                                ? "ES256 keys must be EC/P-256"
                                                : "ES384 keys must be EC/P-384"));
      TABULON_TRY_ASSIGN(auto point, ec_point(key.x, key.y, curve.size));
      Pkey pkey = ec_key_from(curve, point, nullptr);
      // A point refused by the public key check is reported as a bad member, not as a mismatch.
      if (!pkey || !key_checks(pkey.get(), false))
        return std::unexpected(member_error(curve.point_text));
      // The JOSE form is exactly two halves of the curve width: 64 bytes for ES256, 96 for ES384.
      if (signature.size() != 2 * curve.size) return std::unexpected(mismatch());
      // Fixed-width r||s to DER; r and s outside 1..n-1 fail verification.
      EcdsaSig sig(ECDSA_SIG_new());
      // Each half is read as a big-endian number.
      BIGNUM* r = BN_bin2bn(signature.data(), static_cast<int>(curve.size), nullptr);
      BIGNUM* s = BN_bin2bn(signature.data() + curve.size, static_cast<int>(curve.size), nullptr);
      // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds, so they are freed here on
      // failure; BN_free does nothing with a null pointer.
      if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
        BN_free(r);
        BN_free(s);
        return std::unexpected(mismatch());
      }
      unsigned char* der = nullptr;
      // With a null output pointer, i2d_ECDSA_SIG allocates the DER buffer, which is released with
      // OPENSSL_free once verification is done.
      const int length = i2d_ECDSA_SIG(sig.get(), &der);
      if (length <= 0) return std::unexpected(mismatch());
      const bool ok = digest_verify(pkey.get(), curve.digest, message,
                                    {der, static_cast<std::size_t>(length)});
      OPENSSL_free(der);
      if (!ok) return std::unexpected(mismatch());
      return {};
    }
    case JwsAlgorithm::RS256:
    case JwsAlgorithm::RS384: {
      if (key.kty != "RSA")
        return std::unexpected(member_error(algorithm == JwsAlgorithm::RS256
                                                ? "RS256 keys must be RSA"
                                                : "RS384 keys must be RSA"));
      // Both must decode to at least one byte, so front() below always has a byte to read.
      TABULON_TRY_ASSIGN(auto n, decode_jwk_member(member_text(key.n), 0, "n"));
      TABULON_TRY_ASSIGN(auto e, decode_jwk_member(member_text(key.e), 0, "e"));
      // The minimal unsigned form: no leading zero octet.
      if (n.view().front() == '\0' || e.view().front() == '\0')
        return std::unexpected(mismatch());
      // Both read as big-endian unsigned numbers.
      Bn bn_n(BN_bin2bn(bytes_of(n), static_cast<int>(n.size()), nullptr));
      Bn bn_e(BN_bin2bn(bytes_of(e), static_cast<int>(e.size()), nullptr));
      ParamBld bld(OSSL_PARAM_BLD_new());
      if (!bn_n || !bn_e || !bld ||
          !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) ||
          !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()))
        return std::unexpected(mismatch());
      // The parameter block takes its values from the builder, so the BIGNUMs and builder may be
      // freed at scope end.
      Params params(OSSL_PARAM_BLD_to_param(bld.get()));
      PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
      EVP_PKEY* raw = nullptr;
      if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
          EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return std::unexpected(mismatch());
      Pkey pkey(raw);
      const char* digest = algorithm == JwsAlgorithm::RS256 ? "SHA256" : "SHA384";
      // A public modulus outside 2048 to 8192 bits counts as a mismatch even when the signature
      // would verify.
      if (!rsa_bits_within(pkey.get()) || !digest_verify(pkey.get(), digest, message, signature))
        return std::unexpected(mismatch());
      return {};
    }
  }
  // Only reached for a value outside the five enumerators.
  return std::unexpected(mismatch());
}

std::expected<void, KeyProbeFailure> probe_private_jwk(const PrivateJwk& key,
                                                       std::string_view probe) {
  // The probe's characters are viewed as bytes, with no copy.
  const std::span<const unsigned char> input(reinterpret_cast<const unsigned char*>(probe.data()),
                                             probe.size());
  // Any signing failure, including a refused member or key, counts as CannotSign.
  auto signature = sign_with_private_jwk(input, key);
  if (!signature) return std::unexpected(KeyProbeFailure::CannotSign);
  // The public half is rebuilt from the same key, so verification fails when x, y, n or e do not
  // belong to the private members; any error from check_jwk_key_halves is reported as
  // HalvesDisagree.
  if (!check_jwk_key_halves(input, signature->bytes(), public_jwk_from_private(key)))
    return std::unexpected(KeyProbeFailure::HalvesDisagree);
  return {};
}

}  // namespace tabulon
