/*
 * Tests the exchange authorization checks directly, with a fake clock and no network. Each table
 * or case list starts from a passing input, changes one thing, and compares either "ok" or the
 * error text. The cases cover the verified-context check, the bounded-assertion check, the
 * validation of an authority assertion's header and claims against a context and a client, and the
 * first-party key and attribute checks. The last test feeds a first-party source's own assertions
 * back through the authority validation. Errors of kind Unavailable are compared as the word
 * "unavailable", so their text is never part of the expectation.
 */
#include "platform/exchange_authorization.h"

#include <gtest/gtest.h>

#include "platform/base64url.h"
#include "platform/canonical_reader.h"
#include "platform/token_test_support.h"

namespace tabulon {
namespace {

using testkeys::FakeClock;

// The context checks treat this as the fake clock's current unix second: a deadline of kNow fails
// and kNow + 1 passes.
constexpr std::int64_t kNow = 1'700'000'000;

// Base64url text of the bytes of `text`, used to build each JWT segment by hand.
std::string b64(std::string_view text) {
  std::string out;
  append_base64url({reinterpret_cast<const unsigned char*>(text.data()), text.size()}, out);
  return out;
}

// Joins the encoded header and claims with a signature segment. The cases below pass with the
// default placeholder, so these checks look at whether a signature is present, not at its value;
// an empty one fails.
std::string jwt(const std::string& header, const std::string& claims, const std::string& sig = "c2ln") {
  return b64(header) + "." + b64(claims) + "." + sig;
}

// Records a test failure that names the text when strict parsing fails, and returns a default
// value so the test can go on.
JsonValue json(const std::string& text) {
  auto value = canonical_parse_strict(text);
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : JsonValue();
}

// Flattens an error for comparison: the Unavailable kind becomes "unavailable", and any other kind
// becomes its text.
std::string error_text(const TokenProviderError& error) {
  return error.kind() == TokenProviderError::Kind::Unavailable ? "unavailable"
                                                               : std::string(error.text());
}

struct Exchange : ::testing::Test {
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  // Builds a provider from the test key settings with a fixed resource. The dereference assumes
  // that building succeeds. The default scopes {"a","b"} are what the claims' "b a" must match as
  // a set.
  std::shared_ptr<PrivateKeyJwtProvider> client(std::vector<std::string> scopes = {"a", "b"}) {
    auto settings = testkeys::settings_for("https://as.example/token", clock);
    settings.resource = "urn:tabulon:engine";
    settings.scopes = std::move(scopes);
    return *build_private_key_jwt_provider(std::move(settings));
  }
  // A context whose deadline is an hour past kNow, with no grant unless asked for. "grant-9" is
  // the identifier that agent_claims carries as tabulon_grant_id.
  VerifiedContext context(bool grant) {
    VerifiedContext c{"https://issuer", "user-1", "https://as", "g1", std::nullopt, kNow + 3600};
    if (grant) c.grant_id = "grant-9";
    return c;
  }
};

TEST_F(Exchange, ContextChecks) {
  const std::string expired = "the verified exchange context is incomplete or expired";
  // Applies one change to a granted context and runs the check at the fake clock's time.
  const auto with = [&](auto change) {
    VerifiedContext c = context(true);
    change(c);
    auto checked = check_exchange_context(std::move(c), *clock);
    return checked ? std::string("ok") : error_text(checked.error());
  };
  // Text members are bounded at 512 bytes: 512 passes and 513 fails.
  EXPECT_EQ(with([](auto& c) { c.issuer = std::string(512, 'i'); }), "ok");
  EXPECT_EQ(with([](auto& c) { c.issuer = std::string(513, 'i'); }), expired);
  // An empty member, a line feed, the C1 control U+0085 in UTF-8, and DEL each fail the same way.
  EXPECT_EQ(with([](auto& c) { c.issuer.clear(); }), expired);
  EXPECT_EQ(with([](auto& c) { c.subject = "a\nb"; }), expired);
  EXPECT_EQ(with([](auto& c) { c.audience = "a\xC2\x85"; }), expired);  // U+0085
  EXPECT_EQ(with([](auto& c) { c.generation = "\x7F"; }), expired);
  // An empty grant identifier is refused, while an absent one passes.
  EXPECT_EQ(with([](auto& c) { c.grant_id = ""; }), expired);
  EXPECT_EQ(with([](auto& c) { c.grant_id.reset(); }), "ok");
  // The deadline must lie strictly after the clock's current second.
  EXPECT_EQ(with([](auto& c) { c.deadline = kNow; }), expired);
  EXPECT_EQ(with([](auto& c) { c.deadline = kNow + 1; }), "ok");
  // When the clock reports a negative unix time, the check answers Unavailable instead of a
  // context error.
  clock->unix_ = -1;
  EXPECT_EQ(with([](auto&) {}), "unavailable");
}

TEST_F(Exchange, BoundedAssertion) {
  // 32768 bytes is the largest length accepted. Empty text, one byte more, or text with a space is
  // refused as an invalid credential.
  EXPECT_TRUE(check_bounded_assertion(SecretBytes(std::string(32768, 'a')), 1));
  for (const std::string& bad : {std::string(), std::string(32769, 'a'), std::string("a b")}) {
    EXPECT_EQ(check_bounded_assertion(SecretBytes(bad), 1).error(),
              TokenProviderError::invalid_credential("the exchange assertion is not a bounded JWT"));
  }
}

// The claims of an assertion that passes for a context with a grant, as JSON members.
std::string agent_claims(const std::string& extra = "", std::int64_t exp = kNow + 60) {
  // The scope "b a" is in the reverse order of the client's scopes. iat is ten seconds before
  // kNow, and the grant expiry equals the context deadline. `extra` goes in before the closing
  // brace, so it must start with a comma.
  return R"({"iss":"https://issuer","sub":"user-1","aud":"https://as","exp":)" +
         std::to_string(exp) + R"(,"iat":)" + std::to_string(kNow - 10) +
         R"(,"jti":"j-1","scope":"b a","tabulon_actor_kind":"agent","tabulon_grant_id":"grant-9",)"
         R"("tabulon_grant_client":"client-7","tabulon_grant_resource":"urn:tabulon:engine",)"
         R"("tabulon_grant_exp":)" + std::to_string(kNow + 3600) + extra + "}";
}
// The only header form that passes: alg exactly "ES256", a non-empty kid, and typ exactly "JWT".
const std::string kHeader = R"({"alg":"ES256","kid":"k1","typ":"JWT"})";

TEST_F(Exchange, AuthorityAssertionChecks) {
  auto c = client();
  const std::string not_compact = "the authority assertion is not a compact JWT";
  const std::string expired = "the authority assertion is expired or extends its context";
  const std::string header_malformed = "the authority assertion header is malformed";
  const std::string unsupported = "the authority assertion header is not supported";
  const std::string claims_malformed = "the authority assertion claims are malformed";
  const std::string no_scope = "the authority assertion does not state the requested scopes";
  const std::string mismatch = "the authority assertion does not match the verified exchange context";
  const auto replace = [](std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  // Every case changes one part of this passing token and is validated at kNow.
  const std::string good = jwt(kHeader, agent_claims());
  // expires_at is the expiry stated beside the token. Against an exp of kNow + 60, both kNow and
  // kNow + 61 fail, and so does a missing signature segment. Header cases: a padded segment or a
  // truncated object is malformed. A different or lower-case alg, an empty or absent kid, a
  // lower-case typ, or a header that is not an object is unsupported.
  const struct {
    std::string text;
    std::int64_t expires_at;
    bool grant;
    std::string result;
  } cases[] = {
      {good, kNow + 60, true, "ok"},
      {"a.b", kNow + 60, true, not_compact},
      {good + ".x", kNow + 60, true, not_compact},
      {jwt(kHeader, agent_claims(), ""), kNow + 60, true, expired},
      {good, kNow, true, expired},
      {good, kNow + 61, true, expired},
      {b64(kHeader) + "=." + b64(agent_claims()) + ".s", kNow + 60, true, header_malformed},
      {b64("{\"alg\":") + "." + b64(agent_claims()) + ".s", kNow + 60, true, header_malformed},
      {jwt(R"({"alg":"HS256","kid":"k1","typ":"JWT"})", agent_claims()), kNow + 60, true, unsupported},
      {jwt(R"({"alg":"none","kid":"k1","typ":"JWT"})", agent_claims()), kNow + 60, true, unsupported},
      {jwt(R"({"alg":"es256","kid":"k1","typ":"JWT"})", agent_claims()), kNow + 60, true, unsupported},
      {jwt(R"({"alg":"ES256","kid":"","typ":"JWT"})", agent_claims()), kNow + 60, true, unsupported},
      {jwt(R"({"alg":"ES256","typ":"JWT"})", agent_claims()), kNow + 60, true, unsupported},
      {jwt(R"({"alg":"ES256","kid":"k1","typ":"jwt"})", agent_claims()), kNow + 60, true, unsupported},
      {jwt("[1]", agent_claims()), kNow + 60, true, unsupported},
      // A repeated header member keeps its last value.
      {jwt(R"({"alg":"HS256","alg":"ES256","kid":"k1","typ":"JWT"})", agent_claims()), kNow + 60,
       true, "ok"},
      {jwt(kHeader, "{"), kNow + 60, true, claims_malformed},
      {jwt(kHeader, replace(agent_claims(), R"("scope":"b a",)", "")), kNow + 60, true, no_scope},
      {jwt(kHeader, replace(agent_claims(), R"("scope":"b a")", R"("scope":["a","b"])")), kNow + 60,
       true, no_scope},
      {jwt(kHeader, replace(agent_claims(), R"("b a")", R"("a b b")")), kNow + 60, true, mismatch},
      {jwt(kHeader, replace(agent_claims(), R"("b a")", R"("a")")), kNow + 60, true, mismatch},
      {jwt(kHeader, replace(agent_claims(), R"("b a")", R"("a  b")")), kNow + 60, true, mismatch},
      {jwt(kHeader, replace(agent_claims(), R"("aud":"https://as")", R"("aud":["https://as"])")),
       kNow + 60, true, mismatch},
      {jwt(kHeader, replace(agent_claims(), std::to_string(kNow + 60), std::to_string(kNow + 60) + ".0")),
       kNow + 60, true, mismatch},
      {jwt(kHeader, replace(agent_claims(), std::to_string(kNow - 10), std::to_string(kNow - 61))),
       kNow + 60, true, mismatch},
      {jwt(kHeader, replace(agent_claims(), std::to_string(kNow - 10), std::to_string(kNow - 60))),
       kNow + 60, true, "ok"},
      {jwt(kHeader, replace(agent_claims(), std::to_string(kNow - 10), std::to_string(kNow + 1))),
       kNow + 60, true, mismatch},
      {jwt(kHeader, agent_claims(",\"nbf\":" + std::to_string(kNow + 1))), kNow + 60, true, mismatch},
      {jwt(kHeader, agent_claims(",\"nbf\":" + std::to_string(kNow))), kNow + 60, true, "ok"},
      {jwt(kHeader, replace(agent_claims(), R"("agent")", R"("human")")), kNow + 60, true, mismatch},
      {jwt(kHeader, replace(agent_claims(), std::to_string(kNow + 3600), std::to_string(kNow + 3601))),
       kNow + 60, true, mismatch},
      {jwt(kHeader, replace(agent_claims(), R"("tabulon_grant_client":"client-7",)", "")), kNow + 60,
       true, mismatch},
      // The later of two members decides.
      {jwt(kHeader, replace(agent_claims(), R"("iss":"https://issuer",)",
                            R"("iss":"https://issuer","iss":"https://other",)")),
       kNow + 60, true, mismatch},
      {jwt(kHeader, replace(agent_claims(), R"("iss":"https://issuer",)",
                            R"("iss":"https://other","iss":"https://issuer",)")),
       kNow + 60, true, "ok"},
  };
  // Claims cases: scope must be a string naming each requested scope once, with single spaces. aud
  // must be a string, not an array. exp must be an integer. iat may be up to 60 s old but not in
  // the future. nbf may equal now but not pass it. The actor kind, the grant expiry and the grant
  // client must match the context.
  for (const auto& k : cases) {
    VerifiedContext ctx = context(k.grant);
    auto result = validate_authority_assertion(c->client(), ctx,
                                               SubjectAssertion{SecretBytes(k.text), k.expires_at}, kNow);
    EXPECT_EQ(result ? std::string("ok") : error_text(result.error()), k.result) << k.text;
  }
  // The context deadline bounds expiresAt; without a grant the actor is human and a text grant
  // identifier is refused, a number is not.
  VerifiedContext near = context(true);
  near.deadline = kNow + 30;
  EXPECT_EQ(error_text(validate_authority_assertion(c->client(), near,
                                                    SubjectAssertion{SecretBytes(good), kNow + 31}, kNow)
                           .error()),
            expired);
  // Claims for a context without a grant: the actor is human, iat is exactly kNow, and there are
  // no grant members. The object is left open so that each extra below closes it.
  const std::string human = R"({"iss":"https://issuer","sub":"user-1","aud":"https://as","exp":)" +
                            std::to_string(kNow + 60) + R"(,"iat":)" + std::to_string(kNow) +
                            R"(,"jti":"j","scope":"a b","tabulon_actor_kind":"human")";
  for (const auto& [extra, expected] : std::vector<std::pair<std::string, std::string>>{
           {"}", "ok"}, {R"(,"tabulon_grant_id":7})", "ok"}, {R"(,"tabulon_grant_id":"g"})", mismatch}}) {
    auto result = validate_authority_assertion(
        c->client(), context(false), SubjectAssertion{SecretBytes(jwt(kHeader, human + extra)), kNow + 60},
        kNow);
    EXPECT_EQ(result ? std::string("ok") : error_text(result.error()), expected) << extra;
  }
}

TEST_F(Exchange, FirstPartyKeyChecks) {
  const std::string not_human = "the first-party assertion attributes are not a bounded human context";
  const std::string bound = "the first-party assertion attributes exceed the structure bound";
  // The Ed25519 test key with its kid set. With nullopt its members are left as they are, which
  // the last case shows is not a usable key.
  const auto key = [](std::optional<std::string> kid) {
    auto m = testkeys::kRfc8037Ed25519;
    if (kid) m["kid"] = *kid;
    return *parse_private_jwk(testkeys::jwk_text(m));
  };
  // Runs the first-party check with one scope and kid "fp" by default, and reports "ok" or the
  // error.
  const auto build = [&](const std::string& attributes, std::vector<std::string> scopes = {"a"},
                         std::optional<std::string> kid = "fp") {
    auto source = check_first_party_key(key(kid), json(attributes), std::move(scopes), clock);
    return source ? std::string("ok") : error_text(source.error());
  };
  // Counting the attributes object itself, deep8 nests eight levels and deep9 nests nine, so
  // nesting is bounded at eight.
  const std::string deep8 = R"({"tabulon_actor_kind":"human","x":[[[[[[[1]]]]]]]})";
  const std::string deep9 = R"({"tabulon_actor_kind":"human","x":[[[[[[[[1]]]]]]]]})";
  // An attributes object whose array holds n ones; 126 items pass and 127 exceed the bound.
  const auto wide = [](int n) {
    std::string items;
    for (int i = 0; i < n; ++i) items += (i ? ",1" : "1");
    return R"({"tabulon_actor_kind":"human","x":[)" + items + "]}";
  };
  EXPECT_EQ(build(R"({"tabulon_actor_kind":"human"})"), "ok");
  EXPECT_EQ(build(R"({"tabulon_actor_kind":"agent"})"), not_human);
  // The member "exp", any member starting with the grant prefix, and an empty member name are
  // refused, as is a missing actor kind.
  EXPECT_EQ(build(R"({"tabulon_actor_kind":"human","exp":1})"), not_human);
  EXPECT_EQ(build(R"({"tabulon_actor_kind":"human","tabulon_grant_x":1})"), not_human);
  EXPECT_EQ(build(R"({"tabulon_actor_kind":"human","":1})"), not_human);
  EXPECT_EQ(build("{}"), not_human);
  // With 4059 characters the attributes text is 35 + 4059 + 2 = 4096 bytes and passes. One more
  // character reaches 4097 and is refused as not bounded, not as over the structure bound.
  EXPECT_EQ(build(R"({"tabulon_actor_kind":"human","p":")" + std::string(4059, 'x') + "\"}"),
            "ok");
  EXPECT_EQ(build(R"({"tabulon_actor_kind":"human","p":")" + std::string(4060, 'x') + "\"}"),
            not_human);
  EXPECT_EQ(build(deep8), "ok");
  EXPECT_EQ(build(deep9), bound);
  EXPECT_EQ(build(wide(126)), "ok");
  EXPECT_EQ(build(wide(127)), bound);
  // The scope list must be non-empty, and no scope may contain a space or a double quote.
  EXPECT_EQ(build(R"({"tabulon_actor_kind":"human"})", {}), "the first-party assertion scopes are invalid");
  EXPECT_EQ(build(R"({"tabulon_actor_kind":"human"})", {"a b"}), "the first-party assertion scopes are invalid");
  EXPECT_EQ(build(R"({"tabulon_actor_kind":"human"})", {"a\"b"}), "the first-party assertion scopes are invalid");
  EXPECT_EQ(build(R"({"tabulon_actor_kind":"human"})", {"a"}, std::nullopt),
            "the first-party assertion key is not usable");
}

TEST_F(Exchange, FirstPartyAssertionsPassTheAuthorityChecks) {
  // Uses the same scopes as the source, so that the source's assertions state exactly what the
  // client requests.
  auto c = client({"a", "b"});
  auto source = *check_first_party_key(
      *parse_private_jwk(testkeys::jwk_text(testkeys::with_kid(testkeys::kRfc8037Ed25519, "fp"))),
      json(R"({"tabulon_actor_kind":"human","team":{"z":1,"a":[true,null]}})"), {"a", "b"}, clock);
  VerifiedContext ctx = context(false);
  // The assertion expires at the earlier of the context deadline and kNow + 60. The 20 s deadline
  // caps it, and the 120 s one leaves the 60 s lifetime.
  for (const std::int64_t before : {20, 120}) {
    ctx.deadline = kNow + before;
    auto assertion = source->assertion(ctx);
    ASSERT_TRUE(assertion);
    EXPECT_EQ(assertion->expires_at, before == 20 ? kNow + 20 : kNow + 60);
    EXPECT_TRUE(validate_authority_assertion(c->client(), ctx, *assertion, kNow));
    const std::string text(assertion->text.view());
    // The claims are the segment between the first and last dot, decoded from base64url.
    const std::string claims(decode_base64url(text.substr(text.find('.') + 1,
                                                          text.rfind('.') - text.find('.') - 1))
                                 ->view());
    // Members in byte order at every level, attributes carried unchanged.
    EXPECT_NE(claims.find(R"("team":{"a":[true,null],"z":1})"), std::string::npos) << claims;
    // Top-level members are in byte order too, so "aud" comes before "exp".
    EXPECT_LT(claims.find("\"aud\""), claims.find("\"exp\""));
    EXPECT_EQ(json(claims).find("jti")->as_string().size(), 36u);
  }
  // A source built for a human context refuses a context that gains a grant.
  ctx.grant_id = "g";
  EXPECT_EQ(error_text(source->assertion(ctx).error()),
            "first-party assertions cannot carry task grants");
  ctx.grant_id.reset();
  // At a deadline equal to the clock's second the source answers Unavailable, not a context error.
  ctx.deadline = kNow;
  EXPECT_EQ(error_text(source->assertion(ctx).error()), "unavailable");
}

}  // namespace
}  // namespace tabulon
