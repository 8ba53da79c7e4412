/*
 * Tests validate_client_config. A valid configuration must be accepted with its base URL
 * normalised and its bounds and token provider kept, and loopback HTTP hosts must pass. Each
 * refused setting must yield its exact sentence, with the earliest failing check winning. An HTTP
 * client builder failure must keep the builder's sentence without echoing the certificate text.
 */
#include "vorn/config.h"

#include <gtest/gtest.h>

#include "vorn/testing/test_answers.h"

namespace tabulon::vorn {
namespace {

// Every check passes for this config; max_response_bytes must be set because its default of 0 is
// refused.
EngineClientConfig valid_config(std::string_view base = "https://engine.example/api/") {
  EngineClientConfig config;
  config.base_url = *parse_url(base);
  config.max_response_bytes = 1024;
  return config;
}

// Returns nullopt on success, so EXPECT_FALSE on it asserts acceptance and EXPECT_EQ compares
// against the expected error.
std::optional<EngineClientError> failure_of(EngineClientConfig config) {
  auto client = validate_client_config(std::move(config));
  if (client) return std::nullopt;
  return client.error();
}

TEST(ValidateClientConfigTest, AcceptsAndNormalises) {
  // An uppercase scheme and host with the default port 443 must come back in lower case with the
  // port dropped, as the source check below shows.
  auto config = valid_config("HTTPS://Engine.Example:443/api/");
  config.max_mutation_retries = 0;
  config.token_provider = testing::static_provider("tok");
  auto client = validate_client_config(std::move(config));
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_EQ(client->source(), "https://engine.example/api/");
  EXPECT_EQ(client->max_response_bytes(), 1024u);
  EXPECT_EQ(client->max_mutation_retries(), 0);
  EXPECT_NE(client->token_provider(), nullptr);

  // Plain HTTP passes for these loopback hosts (IPv4, bracketed IPv6 and the name localhost),
  // while the "plain http" case to another host is refused below.
  for (std::string_view loopback : {"http://127.0.0.1:8080/", "http://[::1]/", "http://localhost/x"}) {
    EXPECT_FALSE(failure_of(valid_config(loopback))) << loopback;
  }
}

TEST(ValidateClientConfigTest, RefusalsInOrder) {
  using namespace std::chrono_literals;
  // The sentences are spelled out instead of using the header constants, so a change to their
  // wording fails the test.
  const auto base_refused = EngineClientError::configuration(
      "the service base URL must be an HTTPS URL, or loopback HTTP, with no credentials, query, "
      "or fragment");
  const auto timeouts = EngineClientError::configuration(
      "request and connection timeouts must be greater than zero");
  const auto bound = EngineClientError::configuration(
      "the response body bound must be greater than zero");
  const auto retries = EngineClientError::configuration(
      "the mutation retry count exceeds the accepted bound");

  // Each case starts from a fresh valid config and applies one edit, so only the edited settings
  // differ.
  const struct {
    std::string_view label;
    void (*edit)(EngineClientConfig&);
    EngineClientError expected;
  } cases[] = {
      {"user name", [](EngineClientConfig& c) { c.base_url = *parse_url("https://u@e.example/"); },
       base_refused},
      {"password", [](EngineClientConfig& c) { c.base_url = *parse_url("https://u:p@e.example/"); },
       base_refused},
      {"empty query", [](EngineClientConfig& c) { c.base_url = *parse_url("https://e.example/?"); },
       base_refused},
      {"fragment", [](EngineClientConfig& c) { c.base_url = *parse_url("https://e.example/#f"); },
       base_refused},
      {"plain http", [](EngineClientConfig& c) { c.base_url = *parse_url("http://e.example/"); },
       base_refused},
      {"other scheme", [](EngineClientConfig& c) { c.base_url = *parse_url("ftp://e.example/"); },
       base_refused},
      {"empty segment", [](EngineClientConfig& c) { c.base_url = *parse_url("https://e.example/a//b"); },
       base_refused},
      {"zero request timeout", [](EngineClientConfig& c) { c.request_timeout = 0s; }, timeouts},
      {"zero connect timeout", [](EngineClientConfig& c) { c.connect_timeout = 0s; }, timeouts},
      {"negative timeout", [](EngineClientConfig& c) { c.connect_timeout = -1s; }, timeouts},
      {"zero body bound", [](EngineClientConfig& c) { c.max_response_bytes = 0; }, bound},
      {"three retries", [](EngineClientConfig& c) { c.max_mutation_retries = 3; }, retries},
      // The first failing check decides.
      {"bad URL and zero timeout",
       [](EngineClientConfig& c) {
         c.base_url = *parse_url("http://e.example/");
         c.request_timeout = 0s;
       },
       base_refused},
      {"zero timeout and zero bound",
       [](EngineClientConfig& c) {
         // Timeouts are checked before the response bound, so the timeout sentence is expected.
         c.connect_timeout = 0s;
         c.max_response_bytes = 0;
       },
       timeouts},
  };
  for (const auto& c : cases) {
    auto config = valid_config();
    c.edit(config);
    EXPECT_EQ(failure_of(std::move(config)), c.expected) << c.label;
  }
}

TEST(ValidateClientConfigTest, HttpClientBuilderFailureKeepsItsSentence) {
  auto config = valid_config();
  // Text that is not a PEM bundle makes the HTTP client builder fail.
  config.root_certificates = SecretBytes(std::string_view("not a PEM bundle"));
  const auto failure = failure_of(std::move(config));
  ASSERT_TRUE(failure.has_value());
  ASSERT_NE(failure->as_configuration(), nullptr);
  // The builder's own static sentence, behind the configuration prefix.
  const std::string text = client_error_message(*failure);
  EXPECT_TRUE(text.starts_with("the Base Tabulon Engine client cannot be used as configured: "));
  // The refused certificate bytes must not appear in the message.
  EXPECT_EQ(text.find("not a PEM bundle"), std::string::npos);
}

}  // namespace
}  // namespace tabulon::vorn
