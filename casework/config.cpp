/*
 * Builds the casework client in two stages. First the embedded review client is built from the
 * same URL, timeouts, agent and roots. Then the casework settings are checked in a fixed order,
 * each failure becoming a configuration error with one message, and the HTTP client is built last.
 * Because the review client comes first, its failure wins over every casework check.
 */
#include "casework/config.h"

#include <algorithm>
#include <utility>

namespace tabulon::casework {
namespace {

// Only transport settings are copied; the response bound and retry count stay on CaseworkClient.
http::HttpClientOptions http_options(const CaseworkClientConfig& config) {
  http::HttpClientOptions options;
  options.user_agent = config.user_agent;
  options.trusted_roots = config.trusted_root_certificates;
  options.request_timeout = config.request_timeout;
  options.connect_timeout = config.connect_timeout;
  return options;
}

}  // namespace

// The review bound is min(bound, kMaxReviewResponseBytes): 16777216 gives the review client
// 4194304, while 1 gives both clients 1.
std::expected<CaseworkClient, CaseworkError> build_casework_client(CaseworkClientConfig config) {
  // Stage 1: the embedded review client, from the same settings and a smaller bound.
  auto review = build_service_http_client(ReviewServiceOptions{
      .base_url = config.base_url.str(),
      .request_timeout = config.request_timeout,
      .connect_timeout = config.connect_timeout,
      .user_agent = config.user_agent,
      .trusted_roots = config.trusted_root_certificates,
      .max_response_bytes = std::min(config.max_response_bytes, kMaxReviewResponseBytes),
  });
  if (!review) return std::unexpected(review_error_to_casework_error(std::move(review.error())));

  // Stage 2: the casework client itself.
  auto base = validate_base_url(config.base_url);
  // The base URL check runs before the timeout check, so a bad URL is reported even when a timeout
  // is also zero.
  if (!base) return std::unexpected(CaseworkError::configuration(kBaseUrlUnusable));
  // Only zero is refused here; any positive duration, even 1ns, passes.
  if (config.request_timeout.count() == 0 || config.connect_timeout.count() == 0) {
    return std::unexpected(CaseworkError::configuration(kTimeoutsZero));
  }
  // The accepted bound is 1 to 16777216 inclusive.
  if (config.max_response_bytes == 0 || config.max_response_bytes > kMaxResponseBytesLimit) {
    return std::unexpected(CaseworkError::configuration(kResponseBoundOutOfRange));
  }
  if (config.trusted_root_certificates &&
      config.trusted_root_certificates->size() > http::kMaxTrustedRootsBytes) {
    return std::unexpected(CaseworkError::configuration(kBundleTooLarge));
  }
  // Retry counts 0, 1 and 2 pass.
  if (config.max_mutation_retries > kDefaultMaxMutationRetries) {
    return std::unexpected(CaseworkError::configuration(kRetryBoundTooLarge));
  }
  auto http = http::build_http_client(http_options(config));
  if (!http) return std::unexpected(CaseworkError::configuration(kHttpClientNotBuilt));
  return CaseworkClient(std::move(*base), std::move(*http), config.max_response_bytes,
                        config.max_mutation_retries, std::move(*review));
}

}  // namespace tabulon::casework
