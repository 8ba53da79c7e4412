/*
 * Sends prepared casework requests through the client's HTTP layer and judges the answers.
 * send_request is the single send step used by reads and by each mutation attempt; it refuses
 * unprepared requests and answers whose headers break the shared bounds. The answer readers then
 * check the status, the traceparent, the media type and the body bound, in that order.
 * classify_casework_failure maps a failed attempt and its status to a retry-loop outcome.
 * send_versioned_delete and get_route chain preparation, headers and sending, and any failure
 * passes straight through.
 */
#include "casework/send.h"

#include <utility>

#include "platform/trace_context.h"
#include "platform/try.h"
#include "platform/url.h"

namespace tabulon::casework {
namespace {

// With a one-byte bound, a one-byte body passes the bound check and is then refused as
// Protocol(Body) by the emptiness check. A longer body fails bounded_body_failure as a transport
// error.
constexpr std::uint64_t kNoContentBodyBound = 1;

// Without a traceparent header, the answer has no trace id, and the callers turn that into
// Protocol(TraceContext).
std::optional<std::string> answer_trace_id(const http::HttpResponse& response) {
  auto trace = find_traceparent_header(response.headers);
  if (!trace) return std::nullopt;
  return trace->to_string();
}

}  // namespace

std::expected<http::HttpResponse, CaseworkError> send_request(const PreparedRequest& prepared,
                                                              http::Delivery delivery) {
  // A request with no client, or one whose preparation failed, is refused before any send.
  if (prepared.client == nullptr || prepared.failed) {
    return std::unexpected(CaseworkError::invalid_request(kRequestNotPrepared));
  }
  // A bodiless request of the prepared delivery goes as prepared; otherwise each attempt sends
  // its own copy, whose body is a view of the prepared bytes.
  auto response = [&] {
    // A bodiless request with the same delivery is sent as it stands, without copying it.
    if (!prepared.has_body && prepared.request.delivery == delivery)
      return prepared.client->http().send(prepared.request);
    http::HttpRequest request = prepared.request;
    // The copy's body is a span over prepared.body, so `prepared` must outlive the send.
    if (prepared.has_body) request.body = std::span<const char>(prepared.body);
    request.delivery = delivery;
    return prepared.client->http().send(request);
  }();
  if (!response) return std::unexpected(CaseworkError::transport(response.error()));
  // Header bounds are judged only after an answer arrives, and the error carries its status.
  if (http::response_headers_out_of_bounds(*response)) {
    return std::unexpected(
        CaseworkError::protocol(response->status, CaseworkProtocolFailure::HeaderBounds));
  }
  return std::move(*response);
}

std::expected<SuccessAnswer, CaseworkError> read_success_answer(
    http::HttpResponse& response, std::uint16_t expected, std::uint64_t max_response_bytes) {
  // The order sets which error wins. A wrong status goes to the problem mapping. A missing
  // traceparent gives an error with no trace id. Later errors carry the trace id.
  if (response.status != expected) return std::unexpected(map_error_response(response));
  auto trace_id = answer_trace_id(response);
  if (!trace_id) {
    return std::unexpected(
        CaseworkError::protocol(response.status, CaseworkProtocolFailure::TraceContext));
  }
  const http::HeaderValues content_type = http::find_header(response.headers, "content-type");
  // Exactly one content-type header is required, and it must equal "application/json" exactly; a
  // value with parameters does not match.
  if (content_type.count != 1 || *content_type.first != "application/json") {
    return std::unexpected(CaseworkError::protocol(
        response.status, CaseworkProtocolFailure::MediaType, std::move(trace_id)));
  }
  if (const auto failure = http::bounded_body_failure(response, max_response_bytes)) {
    return std::unexpected(CaseworkError::transport(*failure));
  }
  return SuccessAnswer{std::move(response.body), std::move(*trace_id)};
}

std::expected<std::string, CaseworkError> read_no_content_answer(http::HttpResponse& response,
                                                                 std::uint16_t expected) {
  if (response.status != expected) return std::unexpected(map_error_response(response));
  auto trace_id = answer_trace_id(response);
  if (!trace_id) {
    return std::unexpected(
        CaseworkError::protocol(response.status, CaseworkProtocolFailure::TraceContext));
  }
  if (const auto failure = http::bounded_body_failure(response, kNoContentBodyBound)) {
    return std::unexpected(CaseworkError::transport(*failure));
  }
  if (!response.body.empty()) {
    return std::unexpected(
        CaseworkError::protocol(response.status, CaseworkProtocolFailure::Body, std::move(trace_id)));
  }
  return std::move(*trace_id);
}

AttemptOutcome classify_casework_failure(const CaseworkError& failure,
                                         std::uint16_t status) noexcept {
  using K = CaseworkError::Kind;
  // Configuration and invalid-request failures, connect failures, and problems whose status does
  // not leave the outcome unknown all end with a known outcome.
  switch (failure.kind()) {
    case K::Configuration:
    case K::InvalidRequest:
      return AttemptOutcome::CompleteKnown;
    case K::Transport:
      if (failure.as_transport()->kind == TransportFailureKind::Connect) {
        return AttemptOutcome::CompleteKnown;
      }
      break;
    case K::Problem:
      if (!problem_leaves_outcome_unknown(failure.as_problem()->status)) {
        return AttemptOutcome::CompleteKnown;
      }
      break;
    case K::Protocol:
      break;
  }
  // The outcome is unknown from here on.
  if (status >= 400 && status <= 499) return AttemptOutcome::CompleteUnknown;
  if (status >= 500 && status <= 599) return AttemptOutcome::Retry;
  // With no answer status, transport failures are retried, except an oversized body, which ends
  // unknown.
  if (const auto* transport = failure.as_transport()) {
    return transport->kind == TransportFailureKind::ResponseTooLarge
               ? AttemptOutcome::CompleteUnknown
               : AttemptOutcome::Retry;
  }
  // Whatever is left goes by its own status: a Protocol failure under 200 ends unknown, and one
  // under 502 is retried.
  return failure.status().value_or(0) >= 500 ? AttemptOutcome::Retry
                                             : AttemptOutcome::CompleteUnknown;
}

std::expected<std::string, CaseworkError> send_no_content_mutation(const CaseworkClient& client,
                                                                   PreparedRequest request,
                                                                   const Sleeper& sleep) {
  // The bounds stay those of the prepared request: libcurl reads no body after a 204 head, and
  // an answer of another status is judged as a problem, whose body needs the problem bound.
  return send_mutation(
      client, request,
      [](http::HttpResponse& response) { return read_no_content_answer(response, 204); }, sleep);
}

std::expected<std::string, CaseworkError> send_versioned_delete(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::span<const std::string_view> segments, std::int64_t revision, std::string_view key,
    const Sleeper& sleep) {
  // Preparation checks the revision, key and route. Its failure and the header step's failure
  // return before anything is sent.
  TABULON_TRY_ASSIGN(PreparedRequest request,
                     prepare_versioned_request(client, "DELETE", segments, revision, key));
  TABULON_TRY(versioned_request_headers(request, context, revision, key));
  return send_no_content_mutation(client, std::move(request), sleep);
}

std::expected<SuccessAnswer, CaseworkError> get_route(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::span<const std::string_view> segments,
    std::span<const std::pair<std::string_view, std::string_view>> query) {
  TABULON_TRY_ASSIGN(std::string url, route_url(client, segments));
  PreparedRequest request = prepare_request(client, "GET", std::move(url));
  // The "?" and the form-encoded pairs are added only when there are pairs.
  if (!query.empty()) request.request.url.append("?").append(form_urlencode(query));
  TABULON_TRY(casework_request_headers(request, context));
  // A read uses the default delivery, which may resend when a kept connection closes.
  TABULON_TRY_ASSIGN(auto response, send_request(request));
  return read_success_answer(response, 200, client.max_response_bytes());
}

}  // namespace tabulon::casework
