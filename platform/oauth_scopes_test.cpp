/*
 * Checks the scope rules, the strict reading of issued-token answers and the mapping of declined
 * answers, each through tables of inputs with the result they must give. Each request through
 * `validate_scopes` must come out as "ok" or as the exact text of the first rule it breaks; a
 * granted-scope text is read or refused, then compared with the requested list; a token answer is
 * accepted only with the right member types and number forms; a declined answer becomes Refused or
 * Protocol.
 */
#include <gtest/gtest.h>

#include "platform/oauth_token.h"

namespace tabulon {
namespace {

// Maps success to "ok", so both outcomes compare as one string in the table below.
std::string_view scope_error(const std::vector<std::string>& scopes) {
  auto result = validate_scopes(scopes);
  return result ? std::string_view("ok") : result.error().text();
}

// The boundary cases sit on each side of a limit: 32 scopes pass and 33 fail, and 256 bytes pass
// while 257 fail.
TEST(RequestedScopes, Rules) {
  std::vector<std::string> many;
  for (int i = 0; i < 33; ++i) many.push_back("s" + std::to_string(i));
  std::vector<std::string> thirty_two(many.begin(), many.begin() + 32);
  const std::vector<std::string> wide(17, std::string(240, 'a'));
  std::vector<std::string> distinct_wide;
  // Each of the 17 scopes is 240 bytes, and a distinct last byte keeps them from repeating; joined
  // with 16 spaces that is 17 × 240 + 16 = 4096 bytes, exactly the limit.
  for (int i = 0; i < 17; ++i) distinct_wide.push_back(std::string(239, 'a') + char('a' + i));
  std::vector<std::string> too_wide = distinct_wide;
  // One more byte gives 4097 bytes joined, so only the length rule can fail.
  too_wide.back().push_back('z');
  const struct {
    std::vector<std::string> scopes;
    std::string_view result;
  } cases[] = {
      {{}, "the requested scopes must state at least one scope"},
      {thirty_two, "ok"},
      {many, "the requested scopes must be at most 32 values"},
      {{std::string(256, 'x')}, "ok"},
      {{std::string(257, 'x')}, "the requested scopes must be 1..=256 byte RFC 6749 scope-tokens"},
      {{"a b"}, "the requested scopes must be 1..=256 byte RFC 6749 scope-tokens"},
      {{"a\"b"}, "the requested scopes must be 1..=256 byte RFC 6749 scope-tokens"},
      {{"a\\b"}, "the requested scopes must be 1..=256 byte RFC 6749 scope-tokens"},
      {{""}, "the requested scopes must be 1..=256 byte RFC 6749 scope-tokens"},
      {{"Read", "read"}, "ok"},
      {{"a", "a", "b c"}, "the requested scopes must not repeat a value"},
      {distinct_wide, "ok"},
      {too_wide, "the requested scopes must encode within 4096 bytes"},
  };
  // The scope count streamed after a failure tells which row broke. In the row {"a", "a", "b c"}
  // the repeat is reported, because scopes are checked in order and the second "a" fails before "b
  // c" is reached.
  for (const auto& c : cases) EXPECT_EQ(scope_error(c.scopes), c.result) << c.scopes.size();
  EXPECT_EQ(join_scopes(std::vector<std::string>{"a", "b"}), "a b");
}

TEST(GrantedScopes, ReadingAndCoverage) {
  // An empty scope text is a valid, empty grant, not a refusal.
  EXPECT_EQ(parse_granted_scopes("")->size(), 0u);
  // Each of these has an empty piece between, before or after a space, or a double quote; either
  // refuses the whole text.
  for (const char* bad : {"a ", " ", " a", "a  b", "a\"b"}) {
    EXPECT_FALSE(parse_granted_scopes(bad)) << bad;
  }
  EXPECT_FALSE(parse_granted_scopes(std::string(4097, 'a')));
  const std::vector<std::string> requested{"read", "write"};
  // Extra and repeated granted scopes are accepted; only a missing requested scope counts as
  // narrowing.
  const auto granted = *parse_granted_scopes("write extra read read");
  EXPECT_FALSE(scopes_narrowed(requested, granted));
  EXPECT_TRUE(scopes_narrowed(requested, *parse_granted_scopes("read")));
  EXPECT_TRUE(scopes_narrowed(requested, *parse_granted_scopes("")));
  EXPECT_FALSE(scopes_narrowed({}, *parse_granted_scopes("")));
  // Scope comparison is byte-exact, so an uppercase grant does not cover a lowercase request.
  EXPECT_TRUE(scopes_narrowed(requested, *parse_granted_scopes("READ WRITE")));
}

TEST(TokenAnswers, IssuedTokenReading) {
  auto ok = deserialize_issued_token(
      R"({"access_token":"t","token_type":"Bearer","expires_in":-3,"scope":null,)"
      R"("id_token":null,"extra":{"deep":[[[1e400]]]}})");
  EXPECT_FALSE(ok);  // a number beyond a double is not JSON we can read
  ok = deserialize_issued_token(
      R"({"access_token":"t","token_type":"Bearer","expires_in":-3,"scope":null,)"
      R"("id_token":null,"extra":{"deep":[[[1.5,"x"]]]}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->access_token.view(), "t");
  // A negative lifetime is read as given; it only gives no expiry later, in `read_token_answer`.
  EXPECT_EQ(ok->expires_in, -3);
  // A null `scope` reads as absent.
  EXPECT_FALSE(ok->scope);
  const auto null_expiry = deserialize_issued_token(
      R"({"access_token":"t","token_type":"bearer","expires_in":null})");
  ASSERT_TRUE(null_expiry);
  // A null `expires_in` still counts as present, but carries no value.
  EXPECT_TRUE(null_expiry->expires_in_present);
  EXPECT_FALSE(null_expiry->expires_in);
  // In order: a fraction, an exponent, one past INT64_MAX, a repeated key, a null or missing
  // access token, non-string `scope` and `id_token`, trailing text, and a non-object document.
  for (const char* bad : {
           R"({"access_token":"t","token_type":"bearer","expires_in":60.0})",
           R"({"access_token":"t","token_type":"bearer","expires_in":6e1})",
           R"({"access_token":"t","token_type":"bearer","expires_in":9223372036854775808})",
           R"({"access_token":"t","access_token":"u","token_type":"bearer"})",
           R"({"access_token":null,"token_type":"bearer"})",
           R"({"token_type":"bearer"})",
           R"({"access_token":"t","token_type":"bearer","scope":1})",
           R"({"access_token":"t","token_type":"bearer","id_token":{}})",
           R"({"access_token":"t","token_type":"bearer"} x)",
           R"(["access_token"])",
       }) {
    EXPECT_FALSE(deserialize_issued_token(bad)) << bad;
  }
  // The token type is compared in any ASCII case, but with no trimming.
  EXPECT_TRUE(is_bearer_token_type("bEaReR"));
  EXPECT_FALSE(is_bearer_token_type("bearer "));
}

TEST(TokenAnswers, DeclinedTokenReading) {
  using Code = OAuthErrorCode;
  // The media type matches in any ASCII case, with parameters after ";" ignored.
  const auto json = std::optional<std::string_view>("Application/JSON; charset=utf-8");
  const struct {
    std::uint16_t status;
    std::optional<std::string_view> content_type;
    std::string_view body;
    TokenProviderError error;
  } cases[] = {
      {400, json, R"({"error":"invalid_grant","error_description":"x"})",
       TokenProviderError::refused(Code::InvalidGrant)},
      {401, json, R"({"error":"invalid_client"})", TokenProviderError::refused(Code::InvalidClient)},
      {400, json, R"({"error":"Invalid_Grant"})", TokenProviderError::refused(Code::Unregistered)},
      {400, json, R"({"error":"slow_down"})", TokenProviderError::refused(Code::Unregistered)},
      {400, "text/plain", R"({"error":"invalid_grant"})", TokenProviderError::protocol(400)},
      {400, std::nullopt, R"({"error":"invalid_grant"})", TokenProviderError::protocol(400)},
      {400, json, R"({"error":null})", TokenProviderError::protocol(400)},
      {400, json, R"({"error":"a","error":"b"})", TokenProviderError::protocol(400)},
      {403, json, R"({"error":"invalid_grant"})", TokenProviderError::protocol(403)},
      {500, json, R"({"error":"invalid_grant"})", TokenProviderError::protocol(500)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_token_error(c.status, c.content_type, c.body), c.error) << c.body;
  }
}

}  // namespace
}  // namespace tabulon
