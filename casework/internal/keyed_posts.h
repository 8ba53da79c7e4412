// The shared steps of the POSTs without a precondition: a preview, sent once with its body
// (and query), and a keyed change, which carries only the caller's idempotency key and runs
// under the retry loop.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

#include "casework/documents.h"
#include "casework/error.h"
#include "casework/request.h"
#include "casework/send.h"
#include "platform/try.h"
#include "platform/url.h"

namespace tabulon::casework {

// POST on the joined segments with the query pairs (form-encoded, in order; no "?" without
// pairs), `body` written by `rules`, the caller headers; sent once (http::Delivery::Once: a
// kept connection closed before the answer fails as Transport(exchange), never followed by a
// copy on a new connection), answered 200 (the success-answer rule). A body that cannot be
// written is kRequestNotPrepared.
template <class Body, class Rules>
std::expected<SuccessAnswer, CaseworkError> post_route(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::span<const std::string_view> segments,
    std::span<const std::pair<std::string_view, std::string_view>> query, const Body& body,
    const Rules& rules) {
  TABULON_TRY_ASSIGN(std::string url, route_url(client, segments));
  PreparedRequest request = prepare_request(client, "POST", std::move(url));
  if (!query.empty()) request.request.url.append("?").append(form_urlencode(query));
  set_document_body(request, body, rules);
  if (request.failed) return std::unexpected(CaseworkError::invalid_request(kRequestNotPrepared));
  TABULON_TRY(casework_request_headers(request, context));
  TABULON_TRY_ASSIGN(auto response, send_request(request, http::Delivery::Once));
  return read_success_answer(response, 200, client.max_response_bytes());
}

// post_route answered with the reader's document.
template <class Body, class Rules, class Reader>
std::expected<Decoded<ReaderDocument<Reader>>, CaseworkError> post_route_document(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::span<const std::string_view> segments,
    std::span<const std::pair<std::string_view, std::string_view>> query, const Body& body,
    const Rules& rules, const Reader& reader) {
  TABULON_TRY_ASSIGN(auto answer, post_route(client, context, segments, query, body, rules));
  auto document = reader(answer.body.view());
  if (!document) {
    return std::unexpected(
        CaseworkError::protocol(200, CaseworkProtocolFailure::Body, std::move(answer.trace_id)));
  }
  return Decoded<ReaderDocument<Reader>>{std::move(*document), std::move(answer.trace_id)};
}

// post_route with its document left unread, to be read as a `Value`.
template <class Value, class Body, class Rules>
std::expected<UnreadAnswer<Value>, CaseworkError> post_route_unread(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::span<const std::string_view> segments,
    std::span<const std::pair<std::string_view, std::string_view>> query, const Body& body,
    const Rules& rules) {
  TABULON_TRY_ASSIGN(auto answer, post_route(client, context, segments, query, body, rules));
  return UnreadAnswer<Value>{std::move(answer.body), std::move(answer.trace_id)};
}

// The key first (kIdempotencyKeyInvalid), the joined segments; then POST with `body` written
// by `rules`, the caller headers and idempotency-key (no If-Match), under the retry loop,
// answered `expected` with the reader's document.
template <class Body, class Rules, class Reader>
std::expected<Decoded<ReaderDocument<Reader>>, CaseworkError> send_keyed_json(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::span<const std::string_view> segments, std::string_view key, const Body& body,
    const Rules& rules, std::uint16_t expected, const Reader& reader, const Sleeper& sleep) {
  TABULON_TRY(check_idempotency_key(key));
  TABULON_TRY_ASSIGN(std::string url, route_url(client, segments));
  PreparedRequest request = prepare_request(client, "POST", std::move(url));
  set_document_body(request, body, rules);
  TABULON_TRY(casework_request_headers(request, context));
  idempotency_key_header(request, key);
  return send_json_mutation(client, request, expected, reader, sleep);
}

}  // namespace tabulon::casework
