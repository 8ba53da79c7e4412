#include "vorn/transport.h"

#include <algorithm>
#include <utility>

#include "platform/bearer.h"
#include "vorn/problem.h"

namespace tabulon::vorn {
namespace {

bool is_sendable_header_value(std::string_view value) noexcept {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != 0x09) || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

http::HttpRequest start_engine_request(const EngineClient& client, std::string_view method,
                                       std::string uri, std::string_view accept) {
  http::HttpRequest request;
  request.method = std::string(method);
  request.url = std::move(uri);
  request.headers.push_back(http::RequestHeader{"accept", SecretBytes(accept)});
  request.max_body_bytes = client.max_response_bytes();
  // Every answer but a success is read as a problem document, which is never larger.
  request.max_error_body_bytes = kMaxProblemBodyBytes;
  return request;
}

std::expected<void, EngineClientError> apply_authorization(http::HttpRequest& request,
                                                           const EngineClient& client,
                                                           bool authorize) {
  if (!authorize || !client.token_provider()) return {};
  auto token = client.token_provider()->bearer_token();
  if (!token) return std::unexpected(EngineClientError::token(token.error()));
  request.headers.push_back(authorization_header(*token));
  return {};  // `token` is wiped as it goes out of scope
}

std::expected<http::HttpResponse, EngineClientError> execute_transport_request(
    const http::HttpRequest& request, const EngineClient& client) {
  for (const http::RequestHeader& header : request.headers) {
    if (!is_sendable_header_value(header.name) || !is_sendable_header_value(header.value.view())) {
      // Nothing was sent, so the outcome is known.
      return std::unexpected(EngineClientError::transport(http::TransportFailureKind::Connect));
    }
  }
  auto response = client.http().send(request);
  if (!response) return std::unexpected(EngineClientError::transport(response.error()));
  if (response->header_bounds != http::HeaderBoundsCheck::WithinBounds ||
      http::check_response_header_bounds(response->headers) !=
          http::HeaderBoundsCheck::WithinBounds) {
    return std::unexpected(
        EngineClientError::protocol(response->status, ProtocolFailureKind::HeaderBounds));
  }
  return std::move(*response);
}

std::expected<SecretBytes, EngineClientError> read_bounded_body(http::HttpResponse& response,
                                                               const EngineClient& client,
                                                               std::uint64_t bound) {
  const std::uint64_t effective = std::min(bound, client.max_response_bytes());
  // Bytes past the bound decide first: a reader that stops at the bound would have failed on
  // them before any later stream failure.
  if (response.body.size() > effective ||
      response.body_failure == http::TransportFailureKind::ResponseTooLarge) {
    return std::unexpected(
        EngineClientError::transport(http::TransportFailureKind::ResponseTooLarge));
  }
  if (response.body_failure) {
    const auto kind = *response.body_failure == http::TransportFailureKind::Timeout
                          ? http::TransportFailureKind::Timeout
                          : http::TransportFailureKind::Exchange;
    return std::unexpected(EngineClientError::transport(kind));
  }
  return std::move(response.body);
}

}  // namespace tabulon::vorn
