/*
 * Tests build_casework_client through Settings, a struct of plain values that starts at the
 * defaults. build parses the URL and wraps the bundle in SecretBytes, and refusal turns the
 * outcome into "built" or the configuration message, so each case compares one string. The cases
 * cover the defaults, the capped review bound, each range edge, and which refusal wins when two
 * settings are bad.
 */
#include "casework/config.h"

#include <gtest/gtest.h>

#include <string>

namespace tabulon::casework {
namespace {

using namespace std::chrono_literals;

struct Settings {
  std::string base_url = "https://cases.example/api/";
  std::chrono::nanoseconds request_timeout = 30s;
  std::chrono::nanoseconds connect_timeout = 10s;
  std::uint64_t max_response_bytes = kDefaultMaxResponseBytes;
  std::optional<std::string> user_agent = std::nullopt;
  std::optional<std::string> bundle = std::nullopt;
  std::uint8_t retries = 2;
};

std::expected<CaseworkClient, CaseworkError> build(const Settings& s) {
  CaseworkClientConfig config;
  // The parse result is dereferenced unchecked, so every base_url here must parse.
  config.base_url = *parse_url(s.base_url);
  config.request_timeout = s.request_timeout;
  config.connect_timeout = s.connect_timeout;
  config.max_response_bytes = s.max_response_bytes;
  config.user_agent = s.user_agent;
  if (s.bundle) config.trusted_root_certificates = SecretBytes(*s.bundle);
  config.max_mutation_retries = s.retries;
  return build_casework_client(std::move(config));
}

std::string_view refusal(const Settings& s) {
  const auto built = build(s);
  if (built) return "built";
  return built.error().as_configuration()->message;
}

TEST(CaseworkClientConfig, Defaults) {
  const auto client = build({});
  ASSERT_TRUE(client);
  EXPECT_EQ(client->max_response_bytes(), 4194304u);
  EXPECT_EQ(client->review().max_response_bytes(), 4194304u);
  EXPECT_EQ(client->max_mutation_retries(), 2);
  EXPECT_EQ(client->base_url().str(), "https://cases.example/api/");
}

TEST(CaseworkClientConfig, ResponseBounds) {
  // The upper limit itself builds, and the review client stays capped at 4194304.
  const auto largest = build({.max_response_bytes = 16777216});
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->review().max_response_bytes(), 4194304u);
  const auto one = build({.max_response_bytes = 1});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->review().max_response_bytes(), 1u);
}

TEST(CaseworkClientConfig, Refusals) {
  struct Case {
    Settings settings;
    std::string_view expected;
  };
  const std::string lf_agent = "agent\nx";
  // Edges in pairs: 16777217 is one past the limit and 1048577 one past the bundle bound. Query,
  // fragment, userinfo, an empty path segment and plain http to a non-loopback host are refused;
  // plain http to loopback is built.
  const Case cases[] = {
      {{.max_response_bytes = 16777217}, kResponseBoundOutOfRange},
      {{.max_response_bytes = 0}, kResponseBoundOutOfRange},
      {{.request_timeout = 0s}, kTimeoutsZero},
      {{.connect_timeout = 0s}, kTimeoutsZero},
      {{.request_timeout = 1ns}, "built"},
      {{.bundle = std::string(1048577, 'x')}, kBundleTooLarge},
      // Exactly the bound passes the size check and is then judged by the builder.
      {{.bundle = std::string(1048576, 'x')}, kHttpClientNotBuilt},
      {{.retries = 0}, "built"},
      {{.retries = 1}, "built"},
      {{.retries = 3}, kRetryBoundTooLarge},
      {{.base_url = "https://cases.example/?q=1"}, kBaseUrlUnusable},
      {{.base_url = "https://cases.example/#f"}, kBaseUrlUnusable},
      {{.base_url = "https://user@cases.example/"}, kBaseUrlUnusable},
      {{.base_url = "https://user:pw@cases.example/"}, kBaseUrlUnusable},
      {{.base_url = "http://cases.example/"}, kBaseUrlUnusable},
      {{.base_url = "https://cases.example/a//b"}, kBaseUrlUnusable},
      {{.base_url = "http://127.0.0.1:8080/"}, "built"},
      {{.base_url = "http://[::1]/"}, "built"},
      {{.user_agent = lf_agent}, kHttpClientNotBuilt},
      // Precedence: the review client builds its HTTP client before the casework checks.
      {{.max_response_bytes = 20000000, .user_agent = lf_agent}, kHttpClientNotBuilt},
      {{.user_agent = lf_agent, .retries = 5}, kHttpClientNotBuilt},
      {{.base_url = "http://cases.example/", .request_timeout = 0s}, kBaseUrlUnusable},
  };
  for (const Case& c : cases) {
    // Only base_url is printed, so a failing case shows which URL it used.
    EXPECT_EQ(refusal(c.settings), c.expected) << c.settings.base_url;
  }
}

}  // namespace
}  // namespace tabulon::casework
