/*
 * Builds and runs one engine request in steps. start_engine_request sets the method, URL, accept
 * header and both body bounds. apply_authorization may add a bearer header from the client's token
 * provider. execute_transport_request sends the request and refuses an answer whose headers are
 * out of bounds. read_bounded_body then takes the body only if it fits the smaller of a caller
 * bound and the client's limit. Each failure is returned as an EngineClientError of transport,
 * token or protocol kind.
 */
#include "vorn/internal/transport.h"

#include <algorithm>
#include <utility>

#include "platform/bearer.h"
#include "vorn/problem.h"

namespace tabulon::vorn {

http::HttpRequest start_engine_request(const EngineClient& client, std::string_view method,
                                       std::string uri, std::string_view accept) {
  http::HttpRequest request;
  request.method = std::string(method);
  request.url = std::move(uri);
  request.headers.push_back(http::RequestHeader{"accept", SecretBytes(accept)});
  request.max_body_bytes = client.max_response_bytes();
  // Every answer but a success is read as a problem document, within both bounds.
  request.max_error_body_bytes =
      std::min<std::uint64_t>(kMaxProblemBodyBytes, client.max_response_bytes());
  return request;
}

std::expected<void, EngineClientError> apply_authorization(http::HttpRequest& request,
                                                           const EngineClient& client,
                                                           bool authorize) {
  // When authorization is not asked for or no provider is configured, the request is left
  // unchanged and the provider is never called.
  if (!authorize || !client.token_provider()) return {};
  auto token = client.token_provider()->bearer_token();
  // A provider failure becomes a token error, and the request gets no authorization header.
  if (!token) return std::unexpected(EngineClientError::token(token.error()));
  request.headers.push_back(authorization_header(*token));
  return {};  // `token` is wiped as it goes out of scope
}

std::expected<http::HttpResponse, EngineClientError> execute_transport_request(
    const http::HttpRequest& request, const EngineClient& client) {
  auto response = client.http().send(request);
  if (!response) return std::unexpected(EngineClientError::transport(response.error()));
  // Header bounds are checked whatever the status, so even a success with oversize headers fails
  // as HeaderBounds, carrying that status.
  if (http::response_headers_out_of_bounds(*response)) {
    return std::unexpected(
        EngineClientError::protocol(response->status, ProtocolFailureKind::HeaderBounds));
  }
  return std::move(*response);
}

std::expected<SecretBytes, EngineClientError> read_bounded_body(http::HttpResponse& response,
                                                               const EngineClient& client,
                                                               std::uint64_t bound) {
  // Example: a client limit of 10 with a bound of 4096 gives 10, and a bound of 3 gives 3.
  const std::uint64_t effective = std::min(bound, client.max_response_bytes());
  if (const auto failure = http::bounded_body_failure(response, effective)) {
    return std::unexpected(EngineClientError::transport(*failure));
  }
  // The body is moved out of `response`, so callers should not read response.body afterwards.
  return std::move(response.body);
}

}  // namespace tabulon::vorn
