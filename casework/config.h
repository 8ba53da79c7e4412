// The casework client: settings, their checks, and the immutable state every call shares.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "casework/error.h"
#include "casework/internal/review_client.h"
#include "platform/http_client.h"
#include "platform/secret.h"
#include "platform/url.h"

namespace tabulon::casework {

inline constexpr std::string_view kBaseUrlUnusable = "the service base URL is not usable";
inline constexpr std::string_view kTimeoutsZero = "client timeouts must be greater than zero";
inline constexpr std::string_view kResponseBoundOutOfRange =
    "the response body bound is outside the accepted range";
inline constexpr std::string_view kBundleTooLarge =
    "the trusted root certificate bundle exceeds the accepted bound";
inline constexpr std::string_view kRetryBoundTooLarge =
    "the mutation retry count exceeds the accepted bound";
inline constexpr std::string_view kHttpClientNotBuilt = "the HTTP client could not be built";

inline constexpr std::uint64_t kDefaultMaxResponseBytes = 4194304;
inline constexpr std::uint64_t kMaxResponseBytesLimit = 16777216;
inline constexpr std::uint8_t kDefaultMaxMutationRetries = 2;

struct CaseworkClientConfig {
  Url base_url;
  std::chrono::nanoseconds request_timeout{std::chrono::seconds(30)};
  std::chrono::nanoseconds connect_timeout{std::chrono::seconds(10)};
  std::uint64_t max_response_bytes = kDefaultMaxResponseBytes;
  std::optional<std::string> user_agent;
  std::optional<SecretBytes> trusted_root_certificates;
  std::uint8_t max_mutation_retries = kDefaultMaxMutationRetries;
};

// Immutable once built; shared read-only by every call.
class CaseworkClient {
 public:
  const Url& base_url() const noexcept { return base_url_; }
  const http::HttpClient& http() const noexcept { return http_; }
  std::uint64_t max_response_bytes() const noexcept { return max_response_bytes_; }
  std::uint8_t max_mutation_retries() const noexcept { return max_mutation_retries_; }
  const ReviewServiceClient& review() const noexcept { return review_; }

 private:
  friend std::expected<CaseworkClient, CaseworkError> build_casework_client(CaseworkClientConfig);
  CaseworkClient(Url base_url, http::HttpClient http, std::uint64_t bound, std::uint8_t retries,
                 ReviewServiceClient review)
      : base_url_(std::move(base_url)), http_(std::move(http)), max_response_bytes_(bound),
        max_mutation_retries_(retries), review_(std::move(review)) {}
  Url base_url_;
  http::HttpClient http_;
  std::uint64_t max_response_bytes_;
  std::uint8_t max_mutation_retries_;
  ReviewServiceClient review_;
};

// First the embedded review client (bound min(max_response_bytes, 4,194,304)), then the
// casework client's own checks: base URL, timeouts, response bound, bundle size, retry bound,
// HTTP client. Every failure is Configuration with one of the texts above; the settings (the
// bundle included) are released, wiped, on every path. No I/O.
std::expected<CaseworkClient, CaseworkError> build_casework_client(CaseworkClientConfig config);

}  // namespace tabulon::casework
