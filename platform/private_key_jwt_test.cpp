/*
 * Tests the private-key JWT token provider in two parts: building it from settings, and its token
 * cache. For building, each setting fault maps to a fixed error text, and when several faults are
 * present the first in check order wins. The cache tests run against a scripted loopback server
 * and a fake clock. They move the clock around the refresh margin and count server requests to
 * show when a cached bearer token is reused and when a new request goes out. Other tests cover
 * answers without a usable expiry, refused refreshes, concurrent callers sharing one refresh, and
 * token exchange bypassing the cache.
 */
#include "platform/private_key_jwt.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/token_test_support.h"
#include "tests/support/cpp/test_server.h"

namespace tabulon {
namespace {

using namespace std::chrono_literals;
using testkeys::script_of;
using testkeys::settings_for;
using testkeys::token_rule;
using testkit::TestServer;

// Folds a build result into one comparable text, "ok" on success or the error's text otherwise, so
// one table can list successes and failures side by side.
std::string_view build_error(PrivateKeyJwtSettings settings) {
  auto built = build_private_key_jwt_provider(std::move(settings));
  return built ? std::string_view("ok") : built.error().text();
}

TEST(PrivateKeyJwtBuild, ChecksInOrder) {
  const std::string endpoint = "https://as.example/oauth/token";
  // base returns fresh settings on every call, so each row starts from the same valid settings and
  // carries only its own change.
  const auto base = [&] { return settings_for(endpoint); };
  const auto edit = [&](auto change) {
    auto s = base();
    change(s);
    return s;
  };
  // The RSA key keeps the sample key's other fields but takes the modulus of a newly made 2048-bit
  // key, so its halves also disagree. Its expected error is still "cannot sign", which means the
  // signing check runs before the key-pair check.
  auto rsa = testkeys::kRfc7515Rsa;
  rsa["alg"] = "RS256";
  rsa["kid"] = "r";
  rsa["n"] = testkeys::make_rsa(2048).at("n");
  // The Ed25519 key keeps the sample private half but takes the public x of another key, which
  // gives the "different key pairs" error.
  auto ed_other_x = testkeys::kRfc8037Ed25519;
  ed_other_x["kid"] = "k";
  ed_other_x["x"] = testkeys::make_ed25519().at("x");
  // Each row pairs a settings value with its expected text; "ok" marks a build that must succeed.
  // A whitespace-only client identifier counts as empty.
  const struct {
    PrivateKeyJwtSettings settings;
    std::string_view error;
  } cases[] = {
      {base(), "ok"},
      {edit([](auto& s) { s.client_id = " \t"; }), "the client identifier must not be empty"},
      {edit([](auto& s) { s.audience = "\xE3\x80\x80"; }), "the assertion audience must not be empty"},
      {edit([](auto& s) { s.token_endpoint = *parse_url("https://u:p@as.example/t"); }),
       "the token endpoint must carry no credentials or fragment"},
      {edit([](auto& s) { s.token_endpoint = *parse_url("https://as.example/t#"); }),
       "the token endpoint must carry no credentials or fragment"},
      {edit([](auto& s) { s.token_endpoint = *parse_url("http://as.example/t"); }),
       "the token endpoint must use HTTPS, or HTTP with a loopback host"},
      {edit([](auto& s) { s.client_key.kid.reset(); }), "the client key must carry a key identifier"},
      {edit([&](auto& s) { s.client_key = *parse_private_jwk(testkeys::jwk_text(rsa)); }),
       "the client key cannot sign a client assertion"},
      {edit([&](auto& s) { s.client_key = *parse_private_jwk(testkeys::jwk_text(ed_other_x)); }),
       "the client key's halves belong to different key pairs"},
      {edit([](auto& s) { s.assertion_lifetime_seconds = 0; }),
       "the assertion lifetime must be within 1..=300 seconds"},
      {edit([](auto& s) { s.assertion_lifetime_seconds = 301; }),
       "the assertion lifetime must be within 1..=300 seconds"},
      {edit([](auto& s) { s.refresh_margin_seconds = -1; }), "the refresh margin must not be negative"},
      {edit([](auto& s) { s.connect_timeout = 0ns; }), "the timeouts must be greater than zero"},
      {edit([](auto& s) { s.resource = "urn:tabulon:engine"; }), "ok"},
      {edit([](auto& s) { s.resource = "https://rs.example/a b"; }),
       "the resource must be one absolute URI without a fragment or userinfo"},
      {edit([](auto& s) { s.resource = "https://rs.example/#f"; }),
       "the resource must be one absolute URI without a fragment or userinfo"},
      {edit([](auto& s) { s.resource = "https://u@rs.example/"; }),
       "the resource must be one absolute URI without a fragment or userinfo"},
      {edit([](auto& s) { s.resource = "/relative"; }),
       "the resource must be one absolute URI without a fragment or userinfo"},
      {edit([](auto& s) { s.scopes = std::vector<std::string>{}; }),
       "the requested scopes must state at least one scope"},
      {edit([](auto& s) { s.trusted_roots = SecretBytes(std::string_view("not pem")); }),
       http::http_client_build_error_text(http::HttpClientBuildError::NoCertificate)},
      // Several faults: the first in the list wins.
      {edit([](auto& s) {
         // Three faults at once. The key identifier error is expected, so the key check runs
         // before the lifetime and margin checks.
         s.assertion_lifetime_seconds = 0;
         s.refresh_margin_seconds = -1;
         s.client_key.kid.reset();
       }),
       "the client key must carry a key identifier"},
  };
  // The table is const and the build consumes its settings by move, so each row is copied first.
  for (const auto& c : cases) {
    PrivateKeyJwtSettings copy = c.settings;
    EXPECT_EQ(build_error(std::move(copy)), c.error);
  }
  // Without an audience, the endpoint's normalised text is the audience.
  auto built = build_private_key_jwt_provider(settings_for("https://AS.Example:443/t"));
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->client().audience, "https://as.example/t");
}

// Builds each provider against the suite's loopback server at /token and the fixture's shared fake
// clock, so tests move time with clock_->advance.
class ProviderCache : public testkeys::LoopbackSuite {
 protected:

  // Installs the server script before building, then sets only the refresh margin. The build
  // result is dereferenced directly, so these settings must build.
  std::shared_ptr<PrivateKeyJwtProvider> provider(std::int64_t margin, const std::string& script) {
    server_->script(script);
    auto settings = settings_for(server_->base_url() + "/token", clock_);
    settings.refresh_margin_seconds = margin;
    return *build_private_key_jwt_provider(std::move(settings));
  }
  // Each call bumps counter_, so every scripted token is a distinct "tok-N" and a reused token can
  // be told from a new one. expires_in is pasted raw, so "null" or "-1" reach the provider as
  // JSON.
  static std::string answer(const std::string& expires_in) {
    return R"({"access_token":"tok-)" + std::to_string(++counter_) +
           R"(","token_type":"Bearer","expires_in":)" + expires_in + "}";
  }
  std::size_t requests() { return server_->requests().size(); }

  // Shared by all tests and never reset; only the distinctness of tokens matters.
  static int counter_;
  std::shared_ptr<testkeys::FakeClock> clock_ = std::make_shared<testkeys::FakeClock>();
};
int ProviderCache::counter_ = 0;

// The first token is fetched at time 0. With lifetime 3600 and margin 30 it goes stale at 3570 s,
// so one nanosecond earlier it is reused, and at 3570 s a second request is made.
TEST_F(ProviderCache, ReusedUntilTheMargin) {
  // Margin 30 s, lifetime 3600 s: reused below 3570 s after the refresh began; stale at it.
  auto p = provider(30, script_of({token_rule(200, answer("3600"), 1),
                                   token_rule(200, answer("3600"))}));
  const auto first = p->bearer_token();
  ASSERT_TRUE(first);
  clock_->advance(3570s - 1ns);
  EXPECT_EQ(p->bearer_token()->view(), first->view());
  EXPECT_EQ(requests(), 1u);
  clock_->advance(1ns);
  const auto second = p->bearer_token();
  ASSERT_TRUE(second);
  EXPECT_NE(second->view(), first->view());
  EXPECT_EQ(requests(), 2u);
}

// With margin 0 the token is reused up to the last nanosecond before 60 s and refreshed at exactly
// 60 s.
TEST_F(ProviderCache, MarginZeroReusesUntilExpiry) {
  auto p = provider(0, script_of({token_rule(200, answer("60"), 1), token_rule(200, answer("60"))}));
  const auto first = p->bearer_token();
  clock_->advance(60s - 1ns);
  EXPECT_EQ(p->bearer_token()->view(), first->view());
  clock_->advance(1ns);
  EXPECT_NE(p->bearer_token()->view(), first->view());
  EXPECT_EQ(requests(), 2u);
}

// Expiries 20 (already inside the 30 s margin), 0, -1 and null are not cached: both calls reach
// the server and nothing is left to read. server_->clear() resets the request count for each
// round.
TEST_F(ProviderCache, NoReuseWithoutAFreshExpiry) {
  for (const std::string expires_in : {"20", "0", "-1", "null"}) {
    server_->clear();
    auto p = provider(30, script_of({token_rule(200, answer(expires_in))}));
    ASSERT_TRUE(p->bearer_token());
    ASSERT_TRUE(p->bearer_token());
    EXPECT_EQ(requests(), 2u) << expires_in;
    EXPECT_FALSE(p->read_cached_token(clock_->monotonic_now()));
  }
  // A token without expiry empties a cache that held a stale entry.
  server_->clear();
  // The first token is cached for 3600 s. At 4000 s it is stale, and the refresh answer has no
  // expires_in. Turning the clock back, where the old entry would be fresh again, shows the cache
  // was emptied rather than kept.
  auto p = provider(30, script_of({token_rule(200, answer("3600"), 1),
                                   token_rule(200, R"({"access_token":"x","token_type":"bearer"})")}));
  ASSERT_TRUE(p->bearer_token());
  clock_->advance(4000s);
  EXPECT_EQ(p->bearer_token()->view(), "x");
  clock_->advance(-4000s);
  EXPECT_FALSE(p->read_cached_token(clock_->monotonic_now()));
}

// Lifetime 100 s with margin 30 goes stale from 70 s. The refusal at 80 s leaves the old entry
// readable once the clock is turned back. The next call makes a third request, so the refusal was
// not cached.
TEST_F(ProviderCache, FailureLeavesTheCacheAndIsNotCached) {
  auto p = provider(30, script_of({token_rule(200, answer("100"), 1),
                                   token_rule(400, R"({"error":"invalid_client"})", 1),
                                   token_rule(200, answer("100"))}));
  const auto first = p->bearer_token();
  ASSERT_TRUE(first);
  clock_->advance(80s);  // stale: remaining 20 s is within the margin
  EXPECT_EQ(p->bearer_token().error(), TokenProviderError::refused(OAuthErrorCode::InvalidClient));
  clock_->advance(-80s);
  EXPECT_EQ(p->read_cached_token(clock_->monotonic_now())->view(), first->view());
  clock_->advance(80s);
  EXPECT_TRUE(p->bearer_token());
  EXPECT_EQ(requests(), 3u);
}

// Both threads miss the empty cache, but only one request reaches the server and both get the same
// token.
TEST_F(ProviderCache, ConcurrentMissesMakeOneRequest) {
  // The answer is delayed so that the second caller waits behind the first refresh.
  auto p = provider(30, script_of({token_rule(200, answer("3600"), 0, "application/json", 300)}));
  // Both results start as failures, so a thread that never assigned would fail the assertion.
  std::expected<BearerToken, TokenProviderError> a = std::unexpected(TokenProviderError::unavailable());
  std::expected<BearerToken, TokenProviderError> b = a;
  std::thread first([&] { a = p->bearer_token(); });
  std::thread second([&] { b = p->bearer_token(); });
  first.join();
  second.join();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->view(), b->view());
  EXPECT_EQ(requests(), 1u);
}

// The second caller starts 100 ms into the first caller's delayed, refused refresh. It does not
// inherit the refusal: it waits, then makes its own request, which succeeds.
TEST_F(ProviderCache, RefusedRefreshThenWaiterMakesItsOwn) {
  auto p = provider(30, script_of({token_rule(400, R"({"error":"invalid_grant"})", 1, "application/json", 300),
                                   token_rule(200, answer("3600"))}));
  std::expected<BearerToken, TokenProviderError> a = std::unexpected(TokenProviderError::unavailable());
  std::expected<BearerToken, TokenProviderError> b = a;
  std::thread first([&] { a = p->bearer_token(); });
  std::this_thread::sleep_for(100ms);
  std::thread second([&] { b = p->bearer_token(); });
  first.join();
  second.join();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), TokenProviderError::refused(OAuthErrorCode::InvalidGrant));
  EXPECT_TRUE(b);
  EXPECT_EQ(requests(), 2u);
}

// The exchange answer carries a 3600 s expiry, yet the cache stays empty afterwards.
TEST_F(ProviderCache, ExchangeNeitherReadsNorFillsTheCache) {
  server_->script(script_of({token_rule(
      200, R"({"access_token":"ex","token_type":"bearer","expires_in":3600,)"
           R"("issued_token_type":"urn:ietf:params:oauth:token-type:access_token"})")}));
  auto settings = settings_for(server_->base_url() + "/token", clock_);
  settings.resource = "urn:r";
  settings.scopes = std::vector<std::string>{"s"};
  auto p = *build_private_key_jwt_provider(std::move(settings));
  EXPECT_EQ(p->exchange("subject")->view(), "ex");
  EXPECT_FALSE(p->read_cached_token(clock_->monotonic_now()));
}

}  // namespace
}  // namespace tabulon
