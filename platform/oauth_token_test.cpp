#include "platform/oauth_token.h"

#include <gtest/gtest.h>

#include "platform/token_test_support.h"
#include "tests/support/cpp/test_server.h"

namespace tabulon {
namespace {

using testkeys::script_of;
using testkeys::token_rule;
using testkit::TestServer;

// The form pairs of a body, decoded names only (values checked where they matter).
std::vector<std::string> pair_names(const std::string& body) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= body.size()) {
    const std::size_t end = std::min(body.find('&', start), body.size());
    const std::string pair = body.substr(start, end - start);
    names.push_back(pair.substr(0, pair.find('=')));
    start = end + 1;
  }
  return names;
}

std::string pair_value(const std::string& body, const std::string& name) {
  const std::size_t at = ("&" + body).find("&" + name + "=");
  if (at == std::string::npos) return "<absent>";
  const std::size_t start = at + name.size() + 1;
  return body.substr(start, body.find('&', start) - start);
}

class TokenRequest : public testkeys::LoopbackSuite {
 protected:

  std::shared_ptr<PrivateKeyJwtProvider> provider(bool scopes = true, bool resource = false) {
    auto settings = testkeys::settings_for(server_->base_url() + "/oauth/token", clock_);
    if (scopes) settings.scopes = std::vector<std::string>{"records:read", "records:write"};
    if (resource) settings.resource = "urn:tabulon:engine";
    auto built = build_private_key_jwt_provider(std::move(settings));
    EXPECT_TRUE(built) << (built ? "" : built.error().message());
    return *built;
  }

  std::expected<TokenIssue, TokenProviderError> request(const std::string& script,
                                                        bool exchange = false) {
    server_->script(script);
    auto p = provider(true, true);
    if (exchange) return prepare_token_exchange_grant(p->client(), "subject.jwt.x", *clock_);
    return request_oauth_token(p->client(), {}, clock_->monotonic_now(), 1'700'000'000);
  }

  std::shared_ptr<testkeys::FakeClock> clock_ = std::make_shared<testkeys::FakeClock>();
};

TEST_F(TokenRequest, ClientCredentialsForm) {
  server_->script(script_of({token_rule(200, R"({"access_token":"tok-1","token_type":"Bearer"})")}));
  auto p = provider(true, false);
  auto issue = request_oauth_token(p->client(), {}, clock_->monotonic_now(), 1'700'000'000);
  ASSERT_TRUE(issue) << issue.error().message();
  EXPECT_EQ(issue->token.view(), "tok-1");
  EXPECT_FALSE(issue->expiry);
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/oauth/token");
  EXPECT_EQ(r.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.header("accept"), "application/json");
  EXPECT_FALSE(r.header("authorization"));
  EXPECT_EQ(pair_names(r.body), (std::vector<std::string>{"grant_type", "client_id",
                                                          "client_assertion_type",
                                                          "client_assertion", "scope"}));
  EXPECT_EQ(pair_value(r.body, "scope"), "records%3Aread+records%3Awrite");
  EXPECT_EQ(pair_value(r.body, "grant_type"), "client_credentials");
  EXPECT_EQ(pair_value(r.body, "client_assertion_type"),
            "urn%3Aietf%3Aparams%3Aoauth%3Aclient-assertion-type%3Ajwt-bearer");
}

TEST_F(TokenRequest, TokenExchangeForm) {
  auto issue = request(script_of({token_rule(
                           200, R"({"access_token":"tok-2","token_type":"bearer",)"
                                R"("issued_token_type":"urn:ietf:params:oauth:token-type:access_token"})")}),
                       true);
  ASSERT_TRUE(issue) << issue.error().message();
  const auto r = server_->requests().at(0);
  EXPECT_EQ(pair_names(r.body),
            (std::vector<std::string>{"grant_type", "client_id", "client_assertion_type",
                                      "client_assertion", "subject_token", "subject_token_type",
                                      "requested_token_type", "scope", "resource"}));
  EXPECT_EQ(pair_value(r.body, "subject_token"), "subject.jwt.x");
}

TEST_F(TokenRequest, ExchangeChecksBeforeSending) {
  server_->script(script_of({token_rule(200, "{}")}));
  auto no_resource = provider(true, false);
  EXPECT_EQ(prepare_token_exchange_grant(no_resource->client(), "s", *clock_).error(),
            TokenProviderError::configuration(
                "token exchange requires a configured resource and scopes"));
  auto p = provider(true, true);
  const auto invalid = TokenProviderError::invalid_credential(
      "the subject assertion must be bounded non-empty visible ASCII");
  for (const std::string& subject : {std::string(), std::string(32769, 'a'), std::string("a b")}) {
    EXPECT_EQ(prepare_token_exchange_grant(p->client(), subject, *clock_).error(), invalid);
  }
  EXPECT_TRUE(server_->requests().empty());
  // 32,768 visible bytes are sent (the answer is a protocol failure, which shows it was).
  EXPECT_EQ(prepare_token_exchange_grant(p->client(), std::string(32768, 'a'), *clock_).error(),
            TokenProviderError::protocol(200));
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(TokenRequest, AnswerTable) {
  const std::string ok = R"({"access_token":"tok","token_type":"Bearer"})";
  const auto protocol = [](std::uint16_t s) { return TokenProviderError::protocol(s); };
  const struct {
    std::string script;
    std::optional<TokenProviderError> error;
  } cases[] = {
      {script_of({token_rule(200, ok, 0, "Application/Json ; charset=utf-8")}), std::nullopt},
      {script_of({token_rule(200, ok, 0, "text/json")}), protocol(200)},
      {script_of({token_rule(200, ok, 0, "")}), protocol(200)},
      {script_of({token_rule(200, R"({"access_token":"tok","token_type":"bearer "})")}),
       protocol(200)},
      {script_of({token_rule(200, R"({"access_token":"tok","token_type":"bearer","expires_in":60.0})")}),
       protocol(200)},
      {script_of({token_rule(200, R"({"access_token":"tok","token_type":"bearer","scope":"records:read"})")}),
       TokenProviderError::scope_narrowed()},
      {script_of({token_rule(200, R"({"access_token":"tok","token_type":"bearer","scope":"records:read  records:write"})")}),
       protocol(200)},
      {script_of({token_rule(200, R"({"access_token":"t o k","token_type":"bearer"})")}),
       TokenProviderError::invalid_credential(kBearerCredentialCharsMessage)},
      {script_of({token_rule(200, R"({"access_token":"","token_type":"bearer"})")}),
       TokenProviderError::invalid_credential(kBearerCredentialLengthMessage)},
      {script_of({token_rule(400, R"({"error":"invalid_grant","error_uri":"x"})")}),
       TokenProviderError::refused(OAuthErrorCode::InvalidGrant)},
      {script_of({token_rule(400, R"({"error":"invalid_grant"})", 0, "text/plain")}), protocol(400)},
      {script_of({token_rule(403, R"({"error":"invalid_grant"})")}), protocol(403)},
      {script_of({token_rule(500, "{}")}), protocol(500)},
      {script_of({token_rule(302, "{}")}), protocol(302)},
      {script_of({R"({"respond": {"status": 204}})"}), protocol(204)},
      {script_of({token_rule(200, "{\"access_token\":\"" + std::string(16344, 'a') +
                                      "\",\"token_type\":\"bearer\"}")}),
       TokenProviderError::transport(http::TransportFailureKind::ResponseTooLarge)},
      {script_of({token_rule(400, std::string(16385, ' ') + R"({"error":"invalid_grant"})")}),
       protocol(400)},
  };
  for (const auto& c : cases) {
    auto issue = request(c.script);
    if (!c.error) {
      EXPECT_TRUE(issue) << c.script.substr(0, 120);
    } else {
      ASSERT_FALSE(issue) << c.script.substr(0, 120);
      EXPECT_EQ(issue.error(), *c.error) << c.script.substr(0, 120) << " gave " << issue.error().message();
    }
  }
}

TEST_F(TokenRequest, ExpiryFromStartInstant) {
  const MonotonicInstant start = clock_->monotonic_now();
  const struct {
    std::string expires_in;
    std::optional<std::chrono::seconds> lifetime;
  } cases[] = {
      {"3600", std::chrono::seconds(3600)}, {"100000", std::chrono::seconds(86400)},
      {"0", std::nullopt}, {"-5", std::nullopt}, {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    server_->script(script_of({token_rule(
        200, R"({"access_token":"tok","token_type":"bearer","expires_in":)" + c.expires_in + "}")}));
    auto p = provider();
    auto issue = request_oauth_token(p->client(), {}, start, 0);
    ASSERT_TRUE(issue) << c.expires_in;
    EXPECT_TRUE(issue->expires_in_present);
    if (c.lifetime) {
      EXPECT_EQ(issue->expiry, start + *c.lifetime);
    } else {
      EXPECT_FALSE(issue->expiry) << c.expires_in;
    }
  }
}

TEST(TokenRequestTransport, ConnectFailureAndTls) {
  auto settings = testkeys::settings_for(
      "http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/token");
  auto provider = build_private_key_jwt_provider(std::move(settings));
  ASSERT_TRUE(provider);
  EXPECT_EQ((*provider)->bearer_token().error(),
            TokenProviderError::transport(http::TransportFailureKind::Connect));

  auto server = TestServer::start(true);
  server->script(script_of({token_rule(200, R"({"access_token":"tls-tok","token_type":"bearer"})")}));
  auto tls = testkeys::settings_for(server->base_url() + "/token");
  tls.trusted_roots = SecretBytes(server->ca_pem());
  auto tls_provider = build_private_key_jwt_provider(std::move(tls));
  ASSERT_TRUE(tls_provider);
  auto token = (*tls_provider)->bearer_token();
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token->view(), "tls-tok");
  EXPECT_TRUE(server->requests().at(0).tls);
  // Not trusting the server's CA: a connect failure.
  auto foreign = testkeys::settings_for(server->base_url() + "/token");
  foreign.trusted_roots = SecretBytes(server->foreign_ca_pem());
  EXPECT_EQ((*build_private_key_jwt_provider(std::move(foreign)))->bearer_token().error(),
            TokenProviderError::transport(http::TransportFailureKind::Connect));
}

}  // namespace
}  // namespace tabulon
