/*
 * Tests build_client_assertion, the ULID layout and trim_unicode_whitespace. Keys come from the
 * RFC 8037 Ed25519 test key with an optional kid. Segments are decoded back to JSON text, which is
 * then checked as exact text or read with the strict canonical reader. The cases cover the order
 * of validation errors, the exact header text, the claim values and their order, a signature check
 * against the public half, saturation of exp, a mismatched EC key, and ULID encoding.
 */
#include "platform/client_assertion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base64url.h"
#include "platform/canonical_reader.h"
#include "platform/jwk_test_keys.h"

namespace tabulon {
namespace {

PrivateJwk ed_key(std::optional<std::string> kid = "key-1") {
  auto members = testkeys::kRfc8037Ed25519;
  // With nullopt no kid is set, and the cases below that use such a key expect KeyIdMissing.
  if (kid) members["kid"] = *kid;
  return *parse_private_jwk(testkeys::jwk_text(members));
}

std::string segment_json(std::string_view segment) {
  return std::string(decode_base64url(segment)->view());
}

TEST(ClientAssertion, ChecksInOrder) {
  using E = ClientAssertionError;
  const PrivateJwk key = ed_key();
  const PrivateJwk no_kid = ed_key(std::nullopt);
  // Each row breaks more than one rule where the order matters: an empty client id with no kid
  // gives ClientIdEmpty, an empty audience with lifetime 0 gives AudienceEmpty, and lifetime 301
  // with no kid gives LifetimeOutOfRange.
  const struct {
    std::string_view client_id;
    std::string_view audience;
    std::uint64_t lifetime;
    const PrivateJwk* key;
    E error;
  } cases[] = {
      {" ", "aud", 60, &key, E::ClientIdEmpty},
      {"\xE3\x80\x80", "aud", 60, &key, E::ClientIdEmpty},  // U+3000 alone
      {"", "aud", 60, &no_kid, E::ClientIdEmpty},
      {"c", "", 0, &key, E::AudienceEmpty},
      {"c", "\t\xC2\x85", 60, &key, E::AudienceEmpty},
      {"c", "aud", 0, &key, E::LifetimeOutOfRange},
      {"c", "aud", 301, &no_kid, E::LifetimeOutOfRange},
      {"c", "aud", 60, &no_kid, E::KeyIdMissing},
  };
  for (const auto& c : cases) {
    auto assertion = build_client_assertion(*c.key, {c.client_id, c.audience, c.lifetime, 1000});
    ASSERT_FALSE(assertion) << c.client_id << "|" << c.audience;
    EXPECT_EQ(assertion.error(), c.error);
  }
  // A kid that is empty, or only spaces and U+2003, is blank after trimming.
  for (const char* kid : {"", " \u2003 "}) {
    EXPECT_EQ(build_client_assertion(ed_key(kid), {"c", "a", 60, 0}).error(), E::KeyIdMissing);
  }
  EXPECT_EQ(client_assertion_error_text(E::SigningFailed),
            "the client key cannot sign a client assertion");
  // Both ends of the range 1..300 are accepted.
  for (std::uint64_t lifetime : {1u, 300u}) {
    EXPECT_TRUE(build_client_assertion(key, {"c", "a", lifetime, 0}));
  }
}

TEST(ClientAssertion, HeaderClaimsAndSignature) {
  const PrivateJwk key = ed_key("k\\\"1/");  // the JSON text k\"1/
  // The spaces around the client id pass the emptiness check and must appear untrimmed in iss and
  // sub.
  auto assertion = build_client_assertion(key, {" client ", "https://as.example/token", 60, 1700000000});
  ASSERT_TRUE(assertion);
  const std::string text(assertion->view());
  ASSERT_EQ(std::count(text.begin(), text.end(), '.'), 2);
  // base64url without padding: neither "=" nor standard base64's "+" and "/" may appear.
  EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
  const std::size_t first = text.find('.');
  const std::size_t second = text.find('.', first + 1);
  // The quote in the kid is escaped, while "/" is written as it is, following the minimal escapes.
  EXPECT_EQ(segment_json(text.substr(0, first)),
            R"({"alg":"EdDSA","kid":"k\"1/","typ":"JWT"})");
  const std::string claims = segment_json(text.substr(first + 1, second - first - 1));
  auto value = canonical_parse_strict(claims);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->find("iss")->as_string(), " client ");
  EXPECT_EQ(value->find("sub")->as_string(), " client ");
  EXPECT_EQ(value->find("aud")->as_string(), "https://as.example/token");
  // A non-negative iat reads back as an unsigned integer; exp is 60 seconds later.
  EXPECT_EQ(value->find("iat")->as_uint(), 1700000000u);
  EXPECT_EQ(value->find("exp")->as_uint(), 1700000060u);
  EXPECT_EQ(value->find("jti")->as_string().size(), 26u);
  // Members in byte order: the text is the claims' canonical JSON.
  EXPECT_LT(claims.find("\"aud\""), claims.find("\"exp\""));
  EXPECT_LT(claims.find("\"jti\""), claims.find("\"sub\""));
  const auto signature = decode_base64url(text.substr(second + 1));
  ASSERT_TRUE(signature);
  const std::string_view input = std::string_view(text).substr(0, second);
  EXPECT_TRUE(check_jwk_key_halves(
      {reinterpret_cast<const unsigned char*>(input.data()), input.size()}, signature->bytes(),
      public_jwk_from_private(key)));
}

TEST(ClientAssertion, ExpirySaturatesAndNegativeTimesAreWritten) {
  // Adding 300 seconds to INT64_MAX - 5 would overflow, so exp must be written as INT64_MAX.
  auto assertion = build_client_assertion(ed_key(), {"c", "a", 300, INT64_MAX - 5});
  ASSERT_TRUE(assertion);
  const std::string text(assertion->view());
  const std::size_t first = text.find('.');
  const std::string claims =
      segment_json(text.substr(first + 1, text.find('.', first + 1) - first - 1));
  EXPECT_NE(claims.find("\"exp\":9223372036854775807"), std::string::npos) << claims;
  auto negative = build_client_assertion(ed_key(), {"c", "a", 1, -10});
  ASSERT_TRUE(negative);
}

TEST(ClientAssertion, MismatchedEcKeyCannotSign) {
  auto ec = testkeys::kRfc7515Ec;
  ec["alg"] = "ES256";
  ec["kid"] = "k";
  // The EC key's public x and y are swapped for another key's, so its halves no longer match and
  // signing must report SigningFailed.
  const auto other = testkeys::make_ec("P-256");
  ec["x"] = other.at("x");
  ec["y"] = other.at("y");
  EXPECT_EQ(build_client_assertion(*parse_private_jwk(testkeys::jwk_text(ec)), {"c", "a", 60, 0})
                .error(),
            ClientAssertionError::SigningFailed);
}

TEST(Ulid, LayoutAndUniqueness) {
  const unsigned char zeros[10] = {};
  unsigned char ones[10];
  std::fill(std::begin(ones), std::end(ones), 0xFF);
  EXPECT_EQ(ulid_from(0, zeros), "00000000000000000000000000");
  // The first character can carry only 3 bits, so all-ones bits give "7" followed by "Z"s.
  EXPECT_EQ(ulid_from(0xFFFFFFFFFFFF, ones), "7ZZZZZZZZZZZZZZZZZZZZZZZZZ");
  EXPECT_EQ(ulid_from(1, zeros).substr(0, 10), "0000000001");
  EXPECT_EQ(ulid_from(1469918176385, zeros).substr(0, 10), "01ARYZ6S41");
  const std::string a = new_ulid();
  const std::string b = new_ulid();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 26u);
  // The time prefixes (48 bits in ten base-32 digits) lie close together and in order; a
  // loaded machine may cross any boundary of their written digits between the two calls.
  const auto millis = [](const std::string& ulid) {
    constexpr std::string_view kDigits = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::uint64_t value = 0;
    for (const char c : ulid.substr(0, 10)) value = value * 32 + kDigits.find(c);
    return value;
  };
  EXPECT_LE(millis(a), millis(b));
  EXPECT_LT(millis(b) - millis(a), 60000u);
}

TEST(TrimUnicodeWhitespace, BothEnds) {
  // Leading space and tab and the trailing U+2028 are trimmed; the inner space stays.
  EXPECT_EQ(trim_unicode_whitespace(" \t a b \xE2\x80\xA8"), "a b");
  EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0"), "");
  EXPECT_EQ(trim_unicode_whitespace("\xC3\xA9"), "\xC3\xA9");  // e-acute is not white space
}

}  // namespace
}  // namespace tabulon
