// The embedded review client's construction and failure value: the review-request operations
// run through their own HTTP client with a smaller response bound, and their failures are
// converted into CaseworkError values.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "casework/error.h"
#include "platform/http_client.h"
#include "platform/secret.h"
#include "platform/url.h"

namespace tabulon::casework {

inline constexpr std::uint64_t kMaxReviewResponseBytes = 4194304;

// A problem answer the review client accepted; its status is the answer's.
struct ReviewProblem {
  std::string code;
  std::string title;
  std::string detail;
  std::string trace_id;
  std::optional<ValidationDetail> validation;
  std::uint16_t status = 0;
  friend bool operator==(const ReviewProblem&, const ReviewProblem&) = default;
};

// The review client's failure: the variants and meanings of CaseworkError, with the problem
// as the review client read it.
using ReviewClientError =
    std::variant<CaseworkError::ConfigurationData, CaseworkError::InvalidRequestData,
                 CaseworkError::TransportData, ReviewProblem, CaseworkError::ProtocolData>;

struct ReviewServiceOptions {
  std::string base_url;
  std::chrono::nanoseconds request_timeout{};
  std::chrono::nanoseconds connect_timeout{};
  std::optional<std::string> user_agent;
  std::optional<SecretBytes> trusted_roots;
  std::uint64_t max_response_bytes = 0;
};

class ReviewServiceClient {
 public:
  const Url& base_url() const noexcept { return base_url_; }
  std::chrono::nanoseconds request_timeout() const noexcept { return request_timeout_; }
  const http::HttpClient& http() const noexcept { return http_; }
  std::uint64_t max_response_bytes() const noexcept { return max_response_bytes_; }

 private:
  friend std::expected<ReviewServiceClient, ReviewClientError> build_service_http_client(
      ReviewServiceOptions);
  ReviewServiceClient(Url base_url, std::chrono::nanoseconds timeout, http::HttpClient http,
                      std::uint64_t bound)
      : base_url_(std::move(base_url)), request_timeout_(timeout), http_(std::move(http)),
        max_response_bytes_(bound) {}
  Url base_url_;
  std::chrono::nanoseconds request_timeout_;
  http::HttpClient http_;
  std::uint64_t max_response_bytes_;
};

// Checks, in order: the base URL, both timeouts non-zero, the bound from 1 to 4,194,304, the
// bundle size, then builds the HTTP client. Failures carry the casework configuration texts.
std::expected<ReviewServiceClient, ReviewClientError> build_service_http_client(
    ReviewServiceOptions options);

// Configuration, InvalidRequest, Transport and Protocol pass through; a problem is believed
// only when a registered code's status, title and detail are the catalogue's (otherwise
// Protocol(problem) with its status and trace id); an unregistered code is taken as it is.
CaseworkError review_error_to_casework_error(ReviewClientError error);

}  // namespace tabulon::casework
