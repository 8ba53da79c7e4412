/*
 * Tests the JWK layer from end to end: strict base64url decoding, parsing private JWK texts,
 * signing, deriving the public half, checking a signature against that half, and probing a key.
 * Test keys start as string maps from testkeys. Tests edit them with with/without, render them
 * with jwk_text and parse the result. For deterministic algorithms, RFC example signatures pin the
 * output byte for byte, while ES256 output can only be checked by verifying it. Refusals are
 * matched on JwkError kind, and also on its text where the case gives one.
 */
#include "platform/jwk.h"

#include <gtest/gtest.h>

#include "platform/base64url.h"
#include "platform/jwk_test_keys.h"

namespace tabulon {
namespace {

using testkeys::jwk_text;
using Kind = JwkError::Kind;

// Views the characters of s as unsigned bytes without copying, so the span is only usable while
// s's storage lives; callers pass literals and string_view constants.
std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

// Turns signature bytes back into base64url text so they can be compared with the RFC's encoded
// signatures.
std::string encoded(const SecretBytes& bytes) {
  std::string out;
  append_base64url(bytes.bytes(), out);
  return out;
}

// On a parse failure this records a failure showing the text, then returns a default PrivateJwk so
// the test carries on instead of dereferencing an empty result.
PrivateJwk parse_ok(const std::string& text) {
  auto key = parse_private_jwk(text);
  EXPECT_TRUE(key.has_value()) << text;
  return key ? std::move(*key) : PrivateJwk{};
}

// Both helpers take the map by value, so shared constants such as kRfc7515Ec stay unchanged and
// calls can nest, as in with(without(m, "a"), "b", "c").
template <class Map>
Map with(Map m, const std::string& name, const std::string& value) {
  m[name] = value;
  return m;
}
template <class Map>
Map without(Map m, const std::string& name) {
  m.erase(name);
  return m;
}

// "-_8" shows the URL alphabet's '-' and '_'. Among the refusals, "A" is one character and cannot
// hold a byte. "AR" and "AQB" leave nonzero bits after the last whole byte (R is 17, so 0001 is
// left over), so only canonical encodings pass.
TEST(Base64Url, StrictDecoding) {
  EXPECT_EQ(decode_base64url("AQAB")->view(), std::string_view("\x01\x00\x01", 3));
  EXPECT_EQ(decode_base64url("-_8")->view(), "\xfb\xff");
  EXPECT_EQ(decode_base64url("")->size(), 0u);
  for (const char* bad : {"AQAB=", "AQ==", "A", "AQA+", "AQ/B", "AQ B", "AR", "AQB"}) {
    EXPECT_FALSE(decode_base64url(bad).has_value()) << bad;
  }
}

// RS256 signing has no randomness, so the output must equal the RFC's signature text exactly, and
// the derived public half must then accept it. The RFC key has no alg, so one is added.
TEST(JoseExamples, Rfc7515Rs256SignatureIsByteExact) {
  PrivateJwk key = parse_ok(jwk_text(with(testkeys::kRfc7515Rsa, "alg", "RS256")));
  auto signature = sign_with_private_jwk(bytes_of(testkeys::kRfc7515Rs256Input), key);
  ASSERT_TRUE(signature);
  EXPECT_EQ(encoded(*signature), testkeys::kRfc7515Rs256Signature);
  EXPECT_TRUE(check_jwk_key_halves(bytes_of(testkeys::kRfc7515Rs256Input), signature->bytes(),
                                   public_jwk_from_private(key)));
}

// The Ed25519 key has no alg member, yet it resolves to EdDSA, so OKP keys take their algorithm
// from the key itself.
TEST(JoseExamples, Rfc8037Ed25519SignatureIsByteExact) {
  PrivateJwk key = parse_ok(jwk_text(testkeys::kRfc8037Ed25519));
  EXPECT_EQ(jwk_signing_algorithm(key), JwsAlgorithm::EdDSA);
  auto signature = sign_with_private_jwk(bytes_of(testkeys::kRfc8037Input), key);
  ASSERT_TRUE(signature);
  EXPECT_EQ(encoded(*signature), testkeys::kRfc8037Signature);
}

// ECDSA draws a fresh nonce for each signature, so the RFC signature can only be verified, and two
// signatures made here must differ while both still verify.
TEST(JoseExamples, Rfc7515Es256SignatureVerifiesAndOursDiffer) {
  PrivateJwk key = parse_ok(jwk_text(with(testkeys::kRfc7515Ec, "alg", "ES256")));
  const PublicJwk pub = public_jwk_from_private(key);
  const auto example = decode_base64url(testkeys::kRfc7515Es256Signature);
  ASSERT_TRUE(example);
  EXPECT_TRUE(check_jwk_key_halves(bytes_of(testkeys::kRfc7515Es256Input), example->bytes(), pub));
  auto a = sign_with_private_jwk(bytes_of(testkeys::kRfc7515Es256Input), key);
  auto b = sign_with_private_jwk(bytes_of(testkeys::kRfc7515Es256Input), key);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);  // fixed width, not DER
  EXPECT_NE(a->view(), b->view());
  EXPECT_TRUE(check_jwk_key_halves(bytes_of(testkeys::kRfc7515Es256Input), a->bytes(), pub));
  // A signature one octet too long, and an altered message, do not verify.
  SecretBytes longer(a->view());
  // The 65-octet signature is reported as SignatureMismatch rather than as a member error.
  longer.push_back('\0');
  EXPECT_EQ(check_jwk_key_halves(bytes_of(testkeys::kRfc7515Es256Input), longer.bytes(), pub)
                .error()
                .kind,
            Kind::SignatureMismatch);
  EXPECT_FALSE(check_jwk_key_halves(bytes_of("other"), a->bytes(), pub));
}

// An ES384 signature is two 48-octet halves, 96 in all, matching P-384's coordinate width.
TEST(Signing, Es384IsNinetySixOctetsAndEdDsaAndRsaAreDeterministic) {
  PrivateJwk es384 = parse_ok(jwk_text(with(testkeys::make_ec("P-384"), "alg", "ES384")));
  auto s = sign_with_private_jwk(bytes_of("m"), es384);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->size(), 96u);
  EXPECT_TRUE(check_jwk_key_halves(bytes_of("m"), s->bytes(), public_jwk_from_private(es384)));

  // Ed25519 and RSA PKCS#1 v1.5 signing are deterministic, so signing the same message twice must
  // give identical bytes.
  for (auto members : {testkeys::make_ed25519(),
                       with(testkeys::make_rsa(2048), "alg", "RS384")}) {
    PrivateJwk key = parse_ok(jwk_text(members));
    auto a = sign_with_private_jwk(bytes_of("m"), key);
    auto b = sign_with_private_jwk(bytes_of("m"), key);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->view(), b->view());
    EXPECT_TRUE(check_jwk_key_halves(bytes_of("m"), a->bytes(), public_jwk_from_private(key)));
  }
}

// The spaces go in right after '{', where JSON allows whitespace, so the text is exactly
// kMaxKeyTextBytes long and is accepted; one byte more gives KeyTextTooLarge, so the bound is
// inclusive.
TEST(ParsePrivateJwk, SizeBound) {
  const std::string base = jwk_text(testkeys::kRfc8037Ed25519);
  std::string at_bound = base;
  at_bound.insert(1, kMaxKeyTextBytes - base.size(), ' ');
  EXPECT_TRUE(parse_private_jwk(at_bound));
  at_bound.insert(1, " ");
  EXPECT_EQ(parse_private_jwk(at_bound).error().kind, Kind::KeyTextTooLarge);
}

// An empty detail means only the kind is checked.
struct Refusal {
  std::string text;
  Kind kind;
  std::string_view detail;
};

TEST(ParsePrivateJwk, Refusals) {
  const auto ed = testkeys::kRfc8037Ed25519;
  const auto ec = with(testkeys::kRfc7515Ec, "alg", "ES256");
  const auto rsa = with(testkeys::kRfc7515Rsa, "alg", "RS256");
  // Shows that EC and RSA keys need an alg, matched case-sensitively, and that a crv which
  // disagrees with the alg is a member error. Other cases: a 31-octet d where P-256 needs 32, a
  // padded x, an empty qi, a missing dp, and oth/k members. The raw extra "crv" repeats a member
  // already present, so duplicate names fail the strict-JSON check, as does trailing text.
  const std::vector<Refusal> cases{
      {jwk_text(with(ed, "crv", "Ed448")), Kind::UnsupportedAlgorithm, ""},
      {jwk_text(without(ec, "alg")), Kind::UnsupportedAlgorithm, ""},
      {jwk_text(without(rsa, "alg")), Kind::UnsupportedAlgorithm, ""},
      {jwk_text(with(ec, "alg", "es256")), Kind::UnsupportedAlgorithm, ""},
      {jwk_text(with(ec, "alg", "ES512")), Kind::UnsupportedAlgorithm, ""},
      {jwk_text(with(ec, "crv", "P-384")), Kind::InvalidKeyMember,
       "ES256 keys must be EC/P-256"},
      {jwk_text(without(ec, "crv")), Kind::InvalidKeyMember, "ES256 keys must be EC/P-256"},
      {jwk_text(with(ec, "d", testkeys::b64(std::vector<unsigned char>(31, 7)))),
       Kind::InvalidKeyMember, "d"},
      {jwk_text(without(ec, "y")), Kind::InvalidKeyMember, "y"},
      {jwk_text(with(ec, "x", ec.at("x") + "=")), Kind::InvalidKeyMember, "x"},
      {jwk_text(with(rsa, "qi", "")), Kind::InvalidKeyMember, "qi"},
      {jwk_text(without(rsa, "dp")), Kind::InvalidKeyMember, "dp"},
      {jwk_text(ed, "\"oth\":[]"), Kind::InvalidKeyMember, "unsupported private JWK material"},
      {jwk_text(ed, "\"k\":\"AQAB\""), Kind::InvalidKeyMember, "unsupported private JWK material"},
      {jwk_text(ed, "\"kid\":7"), Kind::KeyDocumentInvalid, ""},
      {jwk_text(without(ed, "kty")), Kind::KeyDocumentInvalid, ""},
      {"[1]", Kind::KeyDocumentInvalid, ""},
      {jwk_text(ed, "\"crv\":\"Ed25519\""), Kind::KeyTextNotStrictJson, ""},
      {jwk_text(ed) + " x", Kind::KeyTextNotStrictJson, ""},
  };
  // ASSERT_FALSE stops this test before .error() would be read from a successful result.
  for (const Refusal& c : cases) {
    auto key = parse_private_jwk(c.text);
    ASSERT_FALSE(key) << c.text;
    EXPECT_EQ(key.error().kind, c.kind) << c.text;
    if (!c.detail.empty()) {
      EXPECT_EQ(key.error().text, c.detail) << c.text;
    }
  }
}

TEST(ParsePrivateJwk, Acceptances) {
  // An RSA key with a crv, and public-key use and certificate members, are accepted; a null
  // kid is no key identifier.
  const auto rsa = with(testkeys::kRfc7515Rsa, "alg", "RS256");
  EXPECT_TRUE(parse_private_jwk(jwk_text(with(rsa, "crv", "P-256"))));
  PrivateJwk key = parse_ok(
      jwk_text(testkeys::kRfc8037Ed25519, "\"use\":\"sig\",\"x5c\":[\"AA\"],\"kid\":null"));
  // A JSON null kid leaves kid empty rather than failing the parse.
  EXPECT_FALSE(key.kid.has_value());
  // The stored d equals the member's base64url text, not its decoded bytes.
  EXPECT_EQ(key.d->view(), testkeys::kRfc8037Ed25519.at("d"));
}

TEST(KeyProbe, MismatchedHalves) {
  // Ed25519 public key of another seed: signs, then fails verification.
  auto ed = testkeys::kRfc8037Ed25519;
  // Keeps the RFC seed d but takes x from a fresh key, so signing works and only verification
  // exposes the mismatch.
  ed["x"] = testkeys::make_ed25519().at("x");
  EXPECT_EQ(probe_private_jwk(parse_ok(jwk_text(ed)), "p").error(),
            KeyProbeFailure::HalvesDisagree);
  // ES256 point of another key pair: signing already refuses it.
  auto ec = with(testkeys::kRfc7515Ec, "alg", "ES256");
  const auto other = testkeys::make_ec("P-256");
  ec["x"] = other.at("x");
  ec["y"] = other.at("y");
  PrivateJwk key = parse_ok(jwk_text(ec));
  EXPECT_EQ(sign_with_private_jwk(bytes_of("p"), key).error(),
            (JwkError{Kind::KeyRejected, "invalid ES256 private key"}));
  // A probe of a key that cannot sign reports CannotSign, not HalvesDisagree.
  EXPECT_EQ(probe_private_jwk(key, "p").error(), KeyProbeFailure::CannotSign);
  // RSA: another key's modulus with these private members cannot be checked as one key.
  auto rsa = with(testkeys::kRfc7515Rsa, "alg", "RS256");
  // Swapping in a fresh 2048-bit modulus leaves e, d, p, q and the CRT members from the RFC key.
  rsa["n"] = testkeys::make_rsa(2048).at("n");
  EXPECT_EQ(probe_private_jwk(parse_ok(jwk_text(rsa)), "p").error(), KeyProbeFailure::CannotSign);
  // All good.
  EXPECT_TRUE(probe_private_jwk(parse_ok(jwk_text(testkeys::kRfc8037Ed25519)), "p"));
}

TEST(Signing, RsaBoundsAndLeadingZero) {
  auto small = with(testkeys::make_rsa(1024), "alg", "RS256");
  // A 1024-bit RSA key parses but is refused when it signs.
  EXPECT_EQ(sign_with_private_jwk(bytes_of("m"), parse_ok(jwk_text(small))).error(),
            (JwkError{Kind::KeyRejected, "invalid RSA private key components"}));
  // One leading zero octet on n: the key still signs; the public half is not minimal.
  auto rsa = with(testkeys::kRfc7515Rsa, "alg", "RS256");
  auto n = decode_base64url(rsa["n"]);
  // The explicit length of 1 keeps the NUL octet, which a plain C string would drop.
  SecretBytes padded(std::string_view("\0", 1));
  padded.append(n->view());
  rsa["n"] = encoded(padded);
  PrivateJwk key = parse_ok(jwk_text(rsa));
  auto signature = sign_with_private_jwk(bytes_of("m"), key);
  ASSERT_TRUE(signature);
  // The error kind is SignatureMismatch, not a member error.
  EXPECT_EQ(check_jwk_key_halves(bytes_of("m"), signature->bytes(), public_jwk_from_private(key))
                .error()
                .kind,
            Kind::SignatureMismatch);
}

TEST(PublicHalf, ShapeRefusals) {
  // A 31-octet Ed25519 x is refused as member "x" before the 64-octet signature is looked at.
  PublicJwk ed{"OKP", "k", std::nullopt, "Ed25519", testkeys::b64(std::vector<unsigned char>(31, 1)),
               std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(check_jwk_key_halves(bytes_of("m"), bytes_of(std::string(64, 'a')), ed).error(),
            (JwkError{Kind::InvalidKeyMember, "x"}));
  auto ec = testkeys::make_ec("P-384");
  // Pairs a real P-384 x with a y of 48 octets of 0x01; that point is rejected as an ES384 public
  // point before any signature check.
  PublicJwk off_curve{"EC", "k", "ES384", "P-384", ec.at("x"),
                      testkeys::b64(std::vector<unsigned char>(48, 1)), std::nullopt, std::nullopt};
  EXPECT_EQ(check_jwk_key_halves(bytes_of("m"), bytes_of(std::string(96, 'a')), off_curve).error(),
            (JwkError{Kind::InvalidKeyMember, "ES384 public point"}));
  PublicJwk good = public_jwk_from_private(parse_ok(jwk_text(testkeys::kRfc8037Ed25519)));
  // A 63-octet signature for a valid Ed25519 key fails as SignatureMismatch.
  EXPECT_EQ(check_jwk_key_halves(bytes_of("m"), bytes_of(std::string(63, 'a')), good).error().kind,
            Kind::SignatureMismatch);
}

}  // namespace
}  // namespace tabulon
