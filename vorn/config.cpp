/*
 * Checks an engine client configuration step by step and returns a Configuration error with a
 * fixed sentence at the first failure. If every check passes, it builds the HTTP client from the
 * timeouts, user agent and root certificates and wraps everything in an EngineClient. The private
 * constructor is reached only through this function.
 */
#include "vorn/config.h"

#include <utility>

namespace tabulon::vorn {

// Takes the config by reference and moves its token provider and user agent out; the timeouts and
// bounds are plain values copied in.
EngineClient::EngineClient(Url base_url, http::HttpClient http, EngineClientConfig& config)
    : base_url_(std::move(base_url)),
      http_(std::move(http)),
      token_provider_(std::move(config.token_provider)),
      user_agent_(std::move(config.user_agent)),
      request_timeout_(config.request_timeout),
      connect_timeout_(config.connect_timeout),
      max_response_bytes_(config.max_response_bytes),
      max_mutation_retries_(config.max_mutation_retries) {}

std::expected<EngineClient, EngineClientError> validate_client_config(EngineClientConfig config) {
  const auto refuse = [](std::string_view sentence) {
    return std::unexpected(EngineClientError::configuration(sentence));
  };
  auto base = validate_base_url(config.base_url);
  if (!base) return refuse(kBaseUrlRefused);
  if (config.request_timeout <= std::chrono::nanoseconds::zero() ||
      config.connect_timeout <= std::chrono::nanoseconds::zero()) {
    return refuse(kTimeoutsRefused);
  }
  if (config.max_response_bytes == 0) return refuse(kResponseBoundRefused);
  if (config.max_mutation_retries > kMaxMutationRetries) return refuse(kRetryBoundRefused);

  http::HttpClientOptions options;
  // Copied, not moved, because the client keeps its own user agent when it is constructed below.
  options.user_agent = config.user_agent;
  // The bundle moves into the builder, which wipes it on every path.
  options.trusted_roots = std::move(config.root_certificates);
  // A moved-from std::optional stays engaged, so it is reset to leave the config holding no
  // bundle.
  config.root_certificates.reset();
  options.request_timeout = config.request_timeout;
  options.connect_timeout = config.connect_timeout;
  auto http = http::build_http_client(std::move(options));
  // The builder's own error text becomes the configuration sentence.
  if (!http) return refuse(http.error());
  return EngineClient(std::move(*base), std::move(*http), config);
}

}  // namespace tabulon::vorn
