/*
 * Tests parse_exchange_config from JSON text, and the providers it builds, against a scripted
 * loopback HTTP server. Helpers assemble a config from a KeyClient document, a context, and either
 * a firstParty or a remote section. The ExchangeProvider fixture scripts the answers for /token
 * and /assert, moves a fake clock and counts requests. The cases cover reading refusals and
 * checks, the size bound, caching by expires_in and by the context deadline, the refresh margin,
 * shared concurrent calls, and the refusal of remote answers.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/base64url.h"
#include "platform/canonical_reader.h"
#include "platform/exchange_authorization.h"
#include "platform/token_test_support.h"

namespace tabulon {
namespace {

using namespace std::chrono_literals;
using testkeys::FakeClock;
using testkeys::script_of;
using testkeys::token_rule;

// Deadlines are built relative to this time, which matches the fake clock's starting unix second
// in these tests.
constexpr std::int64_t kNow = 1'700'000'000;
const std::string kMalformed(kExchangeMalformed);

std::string b64(std::string_view text) {
  std::string out;
  append_base64url({reinterpret_cast<const unsigned char*>(text.data()), text.size()}, out);
  return out;
}

// The Ed25519 test key with its kid replaced.
std::string key_json(const std::string& kid) {
  auto members = testkeys::kRfc8037Ed25519;
  members["kid"] = kid;
  return testkeys::jwk_text(members);
}

// Mixes the client_id alias with camelCase names, so that both spellings are read in one document.
// `extra` is appended inside the object and must start with a comma.
std::string key_client(const std::string& endpoint, const std::string& resource,
                       const std::string& scopes, const std::string& extra = "") {
  return R"({"tokenEndpoint":")" + endpoint + R"(","client_id":"client-7","clientKey":)" +
         key_json("k1") + R"(,"resource":")" + resource + R"(","scopes":)" + scopes + extra + "}";
}

// The grant, when asked for, is given under its alias grant_id. `extra` must start with a comma.
std::string context_json(std::int64_t deadline, bool grant, const std::string& extra = "") {
  return R"({"issuer":"https://issuer","subject":"user-1","audience":"https://as",)"
         R"("generation":"g1","deadlineSeconds":)" + std::to_string(deadline) +
         (grant ? R"(,"grant_id":"grant-9")" : "") + extra + "}";
}

// A first-party config with a context that has no grant and a human actor. `extra` goes at the top
// level.
std::string first_party_config(const std::string& endpoint, std::int64_t deadline,
                               const std::string& extra = "") {
  return R"({"client":)" + key_client(endpoint, "urn:tabulon:engine", R"(["a"])") +
         R"(,"context":)" + context_json(deadline, false) + R"(,"firstParty":{"key":)" +
         key_json("fp") + R"(,"attributes":{"tabulon_actor_kind":"human"}})" + extra + "}";
}

// The client and the bootstrap share the server's /token path, and the assertion endpoint is
// /assert. The context has a grant. `remote_extra` lands inside the remote object, before the two
// closing braces.
std::string remote_config(const std::string& base, std::int64_t deadline,
                          const std::string& remote_extra = "") {
  return R"({"client":)" + key_client(base + "/token", "urn:tabulon:engine", R"(["a"])") +
         R"(,"context":)" + context_json(deadline, true) + R"(,"remote":{"endpoint":")" + base +
         R"(/assert","bootstrap":)" + key_client(base + "/token", "urn:boot", R"(["assert"])") +
         R"(,"bootstrapResource":"urn:boot","bootstrapScope":"assert")" + remote_extra + "}}";
}

// Strict parsing failures are recorded, and a default value is then passed on so that the config
// call still runs.
std::expected<std::shared_ptr<ExchangeTokenProvider>, TokenProviderError> parse(
    const std::string& text, std::shared_ptr<FakeClock> clock) {
  auto value = canonical_parse_strict(text);
  EXPECT_TRUE(value) << text;
  return parse_exchange_config(value ? *value : JsonValue(), std::move(clock));
}

// "ok", "unavailable" for the Unavailable kind, or the error text.
std::string outcome(const std::expected<std::shared_ptr<ExchangeTokenProvider>, TokenProviderError>& p) {
  if (p) return "ok";
  return p.error().kind() == TokenProviderError::Kind::Unavailable ? "unavailable"
                                                                   : std::string(p.error().text());
}

// Reading failures all give kMalformed, while check failures keep their own text. A deadline of -5
// reads as a valid Signed value and so reaches the context check as expired. A deadline of 1.5 or
// 2^63 fails reading instead.
TEST(ExchangeConfig, ReadingRefusalsAndChecks) {
  auto clock = std::make_shared<FakeClock>();
  const std::string as = "https://as.example/token";
  const std::int64_t deadline = kNow + 3600;
  const std::string expired = "the verified exchange context is incomplete or expired";
  const std::string base_fp = first_party_config(as, deadline);
  const auto swap = [](std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  const struct {
    std::string config;
    std::string result;
  } cases[] = {
      {base_fp, "ok"},
      {swap(base_fp, "\"firstParty\"", "\"first_party\""), "ok"},
      {"[]", kMalformed},
      {swap(base_fp, "\"deadlineSeconds\":", "\"deadline_seconds\":1,\"deadlineSeconds\":"), kMalformed},
      {swap(base_fp, "\"generation\":", "\"color\":1,\"generation\":"), kMalformed},
      {swap(base_fp, std::to_string(deadline), "1.5"), kMalformed},
      {swap(base_fp, std::to_string(deadline), "9223372036854775808"), kMalformed},
      {swap(base_fp, std::to_string(deadline), "-5"), expired},
      {swap(base_fp, "\"issuer\":\"https://issuer\"", "\"issuer\":\"" + std::string(513, 'i') + "\""),
       expired},
      {swap(base_fp, "\"client_id\":", "\"clientId\":\"x\",\"client_id\":"), kMalformed},
      {swap(base_fp, "\"scopes\":", "\"scope\":[\"a\"],\"scopes\":"), kMalformed},
      {swap(base_fp, ",\"resource\":\"urn:tabulon:engine\"", ""), kMalformed},
      {swap(base_fp, "\"scopes\":[\"a\"]", "\"scopes\":[\"a\"],\"assertionLifetimeSeconds\":60.0"),
       kMalformed},
      {swap(base_fp, "\"scopes\":[\"a\"]",
            "\"scopes\":[\"a\"],\"requestTimeoutSeconds\":1,\"requestTimeoutMilliseconds\":1000"),
       kMalformed},
      {swap(base_fp, "\"scopes\":[\"a\"]", "\"scopes\":[\"a\"],\"connectTimeoutSeconds\":-1"), kMalformed},
      {swap(base_fp, "\"scopes\":[\"a\"]", "\"scopes\":[\"a\"],\"refreshMarginSeconds\":-5"),
       "the refresh margin must not be negative"},
      {swap(base_fp, "\"key\":" + key_json("fp"), "\"key\":\"" + std::string("{}") + "\""), kMalformed},
      {first_party_config(as, deadline, ",\"remote\":{}"), kMalformed},
      {swap(base_fp, ",\"firstParty\"", ",\"x\":0,\"firstParty\""), kMalformed},
      {R"({"client":)" + key_client(as, "urn:tabulon:engine", R"(["a"])") + R"(,"context":)" +
           context_json(deadline, false) + "}",
       kMalformed},
      {swap(base_fp, "\"attributes\":{\"tabulon_actor_kind\":\"human\"}",
            "\"attributes\":{\"tabulon_actor_kind\":\"agent\"}"),
       "the first-party assertion attributes are not a bounded human context"},
      {R"({"client":)" + key_client(as, "urn:tabulon:engine", R"(["a"])") + R"(,"context":)" +
           context_json(deadline, true) + R"(,"firstParty":{"key":)" + key_json("fp") +
           R"(,"attributes":{"tabulon_actor_kind":"human"}}})",
       "a first-party context cannot contain a grant"},
      // Remote sources.
      {remote_config("http://127.0.0.1:9", deadline), "ok"},
      {remote_config("http://engine.example", deadline),
       "the token endpoint must use HTTPS, or HTTP with a loopback host"},
      {remote_config("http://127.0.0.1:9", deadline,
                     ",\"requestTimeoutMilliseconds\":1500,\"requestTimeoutSeconds\":1.5"),
       kMalformed},
      {remote_config("http://127.0.0.1:9", deadline, ",\"requestTimeoutSeconds\":-1"), kMalformed},
      {remote_config("http://127.0.0.1:9", deadline, ",\"requestTimeoutMilliseconds\":0"), "ok"},
      {swap(remote_config("http://127.0.0.1:9", deadline), "/assert", "/assert?x=1"),
       "the remote assertion endpoint is not a protected fixed destination"},
      {swap(remote_config("http://127.0.0.1:9", deadline), "[\"assert\"]", "[\"assert\",\"b\"]"),
       "the remote assertion bootstrap does not match its approved resource and scope"},
      {remote_config("http://127.0.0.1:9", deadline, ",\"trustedRootCertificates\":\"x\""),
       "the remote assertion HTTP options are unusable"},
      {swap(remote_config("http://127.0.0.1:9", deadline), ",\"grant_id\":\"grant-9\"", ""),
       "an authority source requires a grant context"},
  };
  // Every case is parsed with one shared clock, and the streamed text names the failing config.
  for (const auto& c : cases) EXPECT_EQ(outcome(parse(c.config, clock)), c.result) << c.config;
}

TEST(ExchangeConfig, SizeBound) {
  auto clock = std::make_shared<FakeClock>();
  // Padding in ignored members of the two keys brings the compact text to the bound.
  const auto padded = [&](std::size_t total) {
    std::string config = first_party_config("https://as.example/token", kNow + 3600);
    // Each pad adds nine bytes of its own (the seven of "use":" plus the closing quote and comma)
    // beyond its n characters. For example, a 1000-byte config brought to 1500 splits the
    // remaining 482 bytes into 241 and 241.
    const std::size_t half = (total - config.size() - 2 * 9) / 2;
    const std::size_t rest = total - config.size() - 2 * 9 - half;
    const auto pad = [](std::size_t n) { return "\"use\":\"" + std::string(n, 'u') + "\","; };
    // One pad goes before the first "crv", in the client key, and one before the last, in the
    // first-party key. The text stays compact, so its length is the measured size.
    config.insert(config.find("\"crv\""), pad(half));
    config.insert(config.rfind("\"crv\""), pad(rest));
    EXPECT_EQ(config.size(), total);
    return config;
  };
  // Exactly kMaxExchangeConfigBytes passes, and one byte more is malformed.
  EXPECT_EQ(outcome(parse(padded(kMaxExchangeConfigBytes), clock)), "ok");
  EXPECT_EQ(outcome(parse(padded(kMaxExchangeConfigBytes + 1), clock)), kMalformed);
}

// A remote authority's assertion that passes the checks at the fake clock's time.
std::string authority_assertion(std::int64_t deadline, std::int64_t exp = kNow + 60,
                                const std::string& scope = "a") {
  // Passes the authority checks when the fake clock's unix time is kNow. The scope "a" matches the
  // client's scopes, and the grant expiry equals the deadline passed in.
  const std::string claims =
      R"({"iss":"https://issuer","sub":"user-1","aud":"https://as","exp":)" +
      std::to_string(exp) + R"(,"iat":)" + std::to_string(kNow) +
      R"(,"jti":"j-1","scope":")" + scope +
      R"(","tabulon_actor_kind":"agent","tabulon_grant_id":"grant-9","tabulon_grant_client":"client-7",)"
      R"("tabulon_grant_resource":"urn:tabulon:engine","tabulon_grant_exp":)" +
      std::to_string(deadline) + "}";
  return b64(R"({"alg":"ES256","kid":"remote","typ":"JWT"})") + "." + b64(claims) + ".c2ln";
}

// Escapes double quotes and backslashes so the body can sit inside the rule's JSON string. The
// rule matches only the /assert path.
std::string remote_rule(const std::string& body, const std::string& content_type = "application/json",
                        int status = 200) {
  std::string escaped;
  for (const char c : body) {
    if (c == '"' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return R"({"match": {"path": "/assert"}, "respond": {"status": )" + std::to_string(status) +
         R"(, "body": ")" + escaped + R"(", "headers": [["Content-Type", ")" + content_type + "\"]]}}";
}

// An empty expires_in leaves the member out. Any other text is inserted raw, so "null" and "0"
// reach the parser as JSON values.
std::string exchange_answer(const std::string& expires_in) {
  return R"({"access_token":"ex-tok","token_type":"Bearer","issued_token_type":)"
         R"("urn:ietf:params:oauth:token-type:access_token")" +
         (expires_in.empty() ? std::string() : ",\"expires_in\":" + expires_in) + "}";
}

// Drops the opening brace of token_rule's object and puts a /token path match in its place. The
// delay and the answer count pass through unchanged.
std::string token_rule_at(const std::string& body, int delay_ms = 0, int times = 0) {
  std::string rule = token_rule(200, body, times, "application/json", delay_ms);
  return R"({"match": {"path": "/token"}, )" + rule.substr(1);
}

class ExchangeProvider : public testkeys::LoopbackSuite {
 protected:
  // Moves both the clock's elapsed time and its unix seconds. The tests that call advance alone
  // keep unix time at kNow, so the iat of the scripted assertions stays valid.
  void pass(std::chrono::seconds s) {
    clock_->advance(s);
    clock_->unix_ += s.count();
  }
  // Requests to a path; for /token, only token exchanges.
  std::size_t count(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server_->requests()) {
      if (r.path != path) continue;
      if (path == "/token" && r.body.find("token-exchange") == std::string::npos) continue;
      ++n;
    }
    return n;
  }
  // Scripts the server, then parses a first-party config that points at it; the test fails if the
  // config is refused.
  std::shared_ptr<ExchangeTokenProvider> first_party(std::int64_t deadline, const std::string& script) {
    server_->script(script);
    auto p = parse(first_party_config(server_->base_url() + "/token", deadline), clock_);
    EXPECT_TRUE(p) << outcome(p);
    return *p;
  }
  std::shared_ptr<ExchangeTokenProvider> authority(std::int64_t deadline, const std::string& script) {
    server_->script(script);
    auto p = parse(remote_config(server_->base_url(), deadline), clock_);
    EXPECT_TRUE(p) << outcome(p);
    return *p;
  }
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

// With expires_in 100 the token is served until exactly 100 s have passed. After that the provider
// answers Unavailable without a second exchange.
TEST_F(ExchangeProvider, FirstPartyExchangesOnce) {
  auto p = first_party(kNow + 3600, script_of({token_rule_at(exchange_answer("100"))}));
  ASSERT_TRUE(p->bearer_token());
  EXPECT_EQ(count("/token"), 1u);
  const auto request = server_->requests().back();
  // The subject token is sent as a compact JWT, whose encoded header object starts with "ey".
  EXPECT_NE(request.body.find("subject_token=ey"), std::string::npos);
  pass(99s);
  clock_->advance(999'999'999ns);
  EXPECT_EQ(p->bearer_token()->view(), "ex-tok");  // 1 ns before its expiry
  clock_->advance(1ns);
  EXPECT_EQ(p->bearer_token().error(), TokenProviderError::unavailable());
  EXPECT_EQ(count("/token"), 1u);
}

// The first answer is refused as a protocol error. The later call gets Unavailable without sending
// a request, although the script would answer it.
TEST_F(ExchangeProvider, FirstPartyFailureIsFinal) {
  auto p = first_party(kNow + 3600, script_of({token_rule_at(R"({"error":"x"})", 0, 1),
                                               token_rule_at(exchange_answer("100"))}));
  EXPECT_EQ(p->bearer_token().error(), TokenProviderError::protocol(200));
  EXPECT_EQ(p->bearer_token().error(), TokenProviderError::unavailable());
  EXPECT_EQ(count("/token"), 1u);
}

TEST_F(ExchangeProvider, FirstPartyCachingByExpiry) {
  // No expires_in: cached until the cap (the deadline here); null or 0: not cached.
  auto p = first_party(kNow + 50, script_of({token_rule_at(exchange_answer(""))}));
  ASSERT_TRUE(p->bearer_token());
  pass(49s);
  EXPECT_TRUE(p->bearer_token());
  pass(1s);
  EXPECT_EQ(p->bearer_token().error(), TokenProviderError::unavailable());  // the deadline
  // A null or zero expires_in serves the first token once; the next call is Unavailable.
  for (const std::string expires_in : {"null", "0"}) {
    server_->clear();
    // The deadline is taken from the current unix time, since pass has moved it.
    auto q = first_party(clock_->unix_ + 3600, script_of({token_rule_at(exchange_answer(expires_in))}));
    ASSERT_TRUE(q->bearer_token());
    EXPECT_EQ(q->bearer_token().error(), TokenProviderError::unavailable()) << expires_in;
  }
}

// expires_in 100 with the 5 s refresh margin: at 94 s six seconds remain and the cached token is
// used; at 95 s a new assertion and a new exchange are made.
TEST_F(ExchangeProvider, AuthorityRefreshesAtTheMarginAndCapsAtTheDeadline) {
  const std::int64_t deadline = kNow + 3600;
  auto p = authority(deadline,
                     script_of({token_rule_at(exchange_answer("100")),
                                remote_rule(R"({"assertion":")" + authority_assertion(deadline) +
                                            R"(","expiresAt":)" + std::to_string(kNow + 60) +
                                            R"(,"grantExpiresAt":)" + std::to_string(deadline) + "}")}));
  ASSERT_TRUE(p->bearer_token()) << p->bearer_token().error().message();
  EXPECT_EQ(count("/assert"), 1u);
  EXPECT_EQ(server_->requests().at(1).header("authorization").value_or("").rfind("Bearer ", 0), 0u);
  clock_->advance(94s);  // 6 s left: cached
  EXPECT_TRUE(p->bearer_token());
  EXPECT_EQ(count("/token"), 1u);
  clock_->advance(1s);  // 5 s left: within the margin, a new exchange (whose assertion iat is
                        // still at the unix time the test keeps)
  EXPECT_TRUE(p->bearer_token());
  EXPECT_EQ(count("/token"), 2u);
  EXPECT_EQ(count("/assert"), 2u);
}

TEST_F(ExchangeProvider, AuthorityCachesUntilTheNearDeadline) {
  // Deadline 30 s away, expires_in 3600: cached for the 30 s (less the 5 s margin).
  const std::int64_t deadline = kNow + 30;
  auto p = authority(deadline,
                     script_of({token_rule_at(exchange_answer("3600")),
                                remote_rule(R"({"assertion":")" +
                                            authority_assertion(deadline, deadline) +
                                            R"(","expiresAt":)" + std::to_string(deadline) +
                                            R"(,"grantExpiresAt":)" + std::to_string(deadline) + "}")}));
  ASSERT_TRUE(p->bearer_token()) << p->bearer_token().error().message();
  // Six seconds before the deadline the cached token is served; at five seconds the margin
  // triggers one more exchange.
  pass(24s);
  EXPECT_TRUE(p->bearer_token());
  EXPECT_EQ(count("/token"), 1u);
  pass(1s);
  EXPECT_TRUE(p->bearer_token());
  EXPECT_EQ(count("/token"), 2u);
  pass(5s);  // the deadline: nothing is handed out, cached or not
  EXPECT_EQ(p->bearer_token().error(), TokenProviderError::unavailable());
  EXPECT_EQ(count("/token"), 2u);
}

// Without expires_in, every call exchanges again. The second part delays the token answer by 300
// ms so the two threads overlap, and both get one shared exchange built on one assertion.
TEST_F(ExchangeProvider, AuthorityWithoutExpiryIsNotCachedAndConcurrentCallsShareOne) {
  const std::int64_t deadline = kNow + 3600;
  const std::string assert_rule =
      remote_rule(R"({"assertion":")" + authority_assertion(deadline) + R"(","expiresAt":)" +
                  std::to_string(kNow + 60) + R"(,"grantExpiresAt":)" + std::to_string(deadline) + "}");
  auto p = authority(deadline, script_of({token_rule_at(exchange_answer("")), assert_rule}));
  ASSERT_TRUE(p->bearer_token());
  ASSERT_TRUE(p->bearer_token());
  EXPECT_EQ(count("/token"), 2u);

  server_->clear();
  auto q = authority(deadline, script_of({token_rule_at(exchange_answer("3600"), 300), assert_rule}));
  // Both start as an error, so the assertion below can only pass if each thread stored a token.
  std::expected<BearerToken, TokenProviderError> a = std::unexpected(TokenProviderError::unavailable());
  auto b = a;
  std::thread first([&] { a = q->bearer_token(); });
  std::thread second([&] { b = q->bearer_token(); });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(count("/token"), 1u);
  EXPECT_EQ(count("/assert"), 1u);
}

// Each remote answer is refused before any token exchange is sent. The refused answers are a
// content type with parameters, an extra member, a non-integer expiresAt, status 201, a changed
// grant deadline, an assertion that is not a JWT, and a padded answer that is too large.
TEST_F(ExchangeProvider, RemoteAnswerTable) {
  const std::int64_t deadline = kNow + 3600;
  const std::string good_assertion = authority_assertion(deadline);
  const auto answer = [&](const std::string& assertion, const std::string& expires,
                          const std::string& grant_expires, const std::string& extra = "") {
    return R"({"assertion":")" + assertion + R"(","expiresAt":)" + expires + R"(,"grantExpiresAt":)" +
           grant_expires + extra + "}";
  };
  const std::string now60 = std::to_string(kNow + 60);
  const std::string dl = std::to_string(deadline);
  const struct {
    std::string rule;
    TokenProviderError error;
  } cases[] = {
      {remote_rule(answer(good_assertion, now60, dl), "application/json; charset=utf-8"),
       TokenProviderError::protocol(200)},
      {remote_rule(answer(good_assertion, now60, dl, ",\"x\":1")), TokenProviderError::protocol(200)},
      {remote_rule(answer(good_assertion, "1.0e9", dl)), TokenProviderError::protocol(200)},
      {remote_rule(answer(good_assertion, now60, dl), "application/json", 201),
       TokenProviderError::protocol(201)},
      {remote_rule(answer(good_assertion, now60, std::to_string(deadline + 1))),
       TokenProviderError::invalid_credential("the remote authority changed the grant deadline")},
      {remote_rule(answer("a b", now60, dl)),
       TokenProviderError::invalid_credential("the exchange assertion is not a bounded JWT")},
      {remote_rule(answer(good_assertion, now60, dl, ",\"pad\":\"" + std::string(40961, 'p') + "\"")),
       TokenProviderError::transport(http::TransportFailureKind::ResponseTooLarge)},
  };
  for (const auto& c : cases) {
    server_->clear();
    auto p = authority(deadline, script_of({token_rule_at(exchange_answer("100")), c.rule}));
    const auto token = p->bearer_token();
    ASSERT_FALSE(token) << c.rule.substr(0, 200);
    EXPECT_EQ(token.error(), c.error) << token.error().message();
    // No exchange request follows a refused remote answer.
    EXPECT_EQ(count("/token"), 0u);
  }
}

}  // namespace
}  // namespace tabulon
