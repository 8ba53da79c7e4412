// The engine client: the checked settings and state that every engine operation shares.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bearer.h"
#include "platform/http_client.h"
#include "platform/secret.h"
#include "platform/url.h"
#include "vorn/error.h"

namespace tabulon::vorn {

inline constexpr std::uint8_t kMaxMutationRetries = 2;

inline constexpr std::string_view kBaseUrlRefused =
    "the service base URL must be an HTTPS URL, or loopback HTTP, with no credentials, query, "
    "or fragment";
inline constexpr std::string_view kTimeoutsRefused =
    "request and connection timeouts must be greater than zero";
inline constexpr std::string_view kResponseBoundRefused =
    "the response body bound must be greater than zero";
inline constexpr std::string_view kRetryBoundRefused =
    "the mutation retry count exceeds the accepted bound";

// The engine client's settings as the caller gave them (defaults already applied).
struct EngineClientConfig {
  Url base_url;
  std::optional<std::string> user_agent;
  // When present, the only root certificates the HTTP client accepts (PEM).
  std::optional<SecretBytes> root_certificates;
  std::chrono::nanoseconds request_timeout{std::chrono::seconds(30)};
  std::chrono::nanoseconds connect_timeout{std::chrono::seconds(10)};
  // Absent: requests are sent without `authorization`.
  std::shared_ptr<TokenProvider> token_provider;
  std::uint64_t max_response_bytes = 0;
  std::uint8_t max_mutation_retries = kMaxMutationRetries;
};

// Immutable after construction; shared read-only by every call.
class EngineClient {
 public:
  // The normalised base URL: https, or http to a loopback host; no credentials, query or
  // fragment.
  const Url& base_url() const noexcept { return base_url_; }
  // The text of the normalised base URL, carried by everything read through this client.
  const std::string& source() const noexcept { return base_url_.str(); }
  const http::HttpClient& http() const noexcept { return http_; }
  const std::shared_ptr<TokenProvider>& token_provider() const noexcept { return token_provider_; }
  const std::optional<std::string>& user_agent() const noexcept { return user_agent_; }
  std::chrono::nanoseconds request_timeout() const noexcept { return request_timeout_; }
  std::chrono::nanoseconds connect_timeout() const noexcept { return connect_timeout_; }
  // The bound of every success response body; greater than zero.
  std::uint64_t max_response_bytes() const noexcept { return max_response_bytes_; }
  // 0, 1 or 2.
  std::uint8_t max_mutation_retries() const noexcept { return max_mutation_retries_; }

 private:
  friend std::expected<EngineClient, EngineClientError> validate_client_config(EngineClientConfig);
  EngineClient(Url base_url, http::HttpClient http, EngineClientConfig& config);

  Url base_url_;
  http::HttpClient http_;
  std::shared_ptr<TokenProvider> token_provider_;
  std::optional<std::string> user_agent_;
  std::chrono::nanoseconds request_timeout_;
  std::chrono::nanoseconds connect_timeout_;
  std::uint64_t max_response_bytes_;
  std::uint8_t max_mutation_retries_;
};

// Checks the settings in this order and builds the client: the base URL, the two timeouts,
// the response bound, the retry bound, then the HTTP client. Every failure is Configuration
// with a fixed sentence (the HTTP client builder's own sentence for its failures); the
// configuration, certificate bundle and token provider included, is released on failure.
std::expected<EngineClient, EngineClientError> validate_client_config(EngineClientConfig config);

}  // namespace tabulon::vorn
