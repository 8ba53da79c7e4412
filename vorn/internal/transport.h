// The three steps every engine request shares: attaching the bearer credential, sending with
// transport failures classified, and taking the body within a byte bound.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "platform/secret.h"
#include "vorn/config.h"
#include "vorn/error.h"

namespace tabulon::vorn {

// A request for `uri` with its `accept` header; its response body is bounded by the client's
// max_response_bytes.
http::HttpRequest start_engine_request(const EngineClient& client, std::string_view method,
                                       std::string uri, std::string_view accept);

// When `authorize` is set and the client has a token provider: asks it for a bearer token and
// appends `authorization: Bearer <token>`; the token is wiped when released and the header
// value is its only remaining copy. A provider failure is Token and nothing may be sent.
// Otherwise the request is left as it is.
std::expected<void, EngineClientError> apply_authorization(http::HttpRequest& request,
                                                           const EngineClient& client,
                                                           bool authorize);

// Sends the request once. A header value the wire cannot carry (a control byte other than
// tab) fails as Transport(connect) before anything is sent; a failure before an answer is
// Transport(connect / timeout / exchange); an answer whose header block breaks the bounds is
// Protocol(status, header-bounds) without a trace id.
std::expected<http::HttpResponse, EngineClientError> execute_transport_request(
    const http::HttpRequest& request, const EngineClient& client);

// The whole body within min(bound, the client's max_response_bytes): more bytes give
// Transport(response-too-large), a body cut short by a deadline Transport(timeout), any other
// read failure Transport(exchange). The body moves out of the response.
std::expected<SecretBytes, EngineClientError> read_bounded_body(http::HttpResponse& response,
                                                               const EngineClient& client,
                                                               std::uint64_t bound);

}  // namespace tabulon::vorn
