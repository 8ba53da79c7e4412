// The exchange of a review operation from its started request to its checked document, shared
// by the review-request operations (review_requests.cpp, review_results.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "casework/error.h"
#include "casework/internal/review_client.h"
#include "casework/request.h"
#include "casework/review_requests.h"
#include "casework/review_results.h"
#include "platform/document_rules.h"
#include "platform/try.h"

namespace tabulon::casework {

// The review client's failure, converted once.
template <class T>
std::expected<T, CaseworkError> through_review_client(std::expected<T, ReviewClientError> result) {
  if (!result) return std::unexpected(review_error_to_casework_error(std::move(result.error())));
  return std::move(*result);
}

// A success answer whose document is unreadable or fails the operation's checks.
inline ReviewClientError review_body_failure(std::uint16_t status, std::string trace_id) {
  return CaseworkError::ProtocolData{status, CaseworkProtocolFailure::Body, std::move(trace_id)};
}

template <class Reader>
using ReviewDocument = typename std::invoke_result_t<Reader, const JsonValue&>::value_type;

// From the caller headers to the checked document: `request` gets the caller headers and then
// `extra` headers, is sent once, and a success answer's value is read by `reader` and must pass
// `check` (else Protocol(status, body, trace id)).
template <class Reader, class Check>
std::expected<ReviewReply<ReviewDocument<Reader>>, ReviewClientError> exchange_document(
    const ReviewServiceClient& review, http::HttpRequest& request,
    const CaseworkCallContext& context, std::span<const std::uint16_t> success,
    std::span<const http::RequestHeader> extra, const Reader& reader, const Check& check) {
  TABULON_TRY(casework_profile_header(request, context));
  for (const http::RequestHeader& header : extra) request.headers.push_back(header);
  TABULON_TRY_ASSIGN(http::HttpResponse response, poll_review_send(review, request));
  TABULON_TRY_ASSIGN(ReviewAnswer answer,
                     read_review_answer(response, success, review.max_response_bytes()));
  auto document = reader(answer.value);
  if (!document || !check(*document)) {
    return std::unexpected(review_body_failure(answer.status, std::move(answer.trace_id)));
  }
  return ReviewReply<ReviewDocument<Reader>>{std::move(*document), std::move(answer.trace_id)};
}

// A mutation: POST to `path` with `body` (compact JSON, content-type application/json), the
// caller headers, then `idempotency-key`, sent once; the answer as exchange_document reads it.
template <class Reader, class Check>
std::expected<ReviewReply<ReviewDocument<Reader>>, ReviewClientError> post_review_document(
    const ReviewServiceClient& review, std::string_view path, const CaseworkCallContext& context,
    std::string_view idempotency_key,
    const std::expected<std::string, DocumentWriteError>& body,
    std::span<const std::uint16_t> success, const Reader& reader, const Check& check) {
  TABULON_TRY_ASSIGN(const Url url, check_route_identifier(review, path));
  http::HttpRequest request = start_review_request(review, "POST", url, success);
  // The protocol bounds refused every value the writer cannot write (a non-finite number is not
  // canonically encodable), so this fails only as a request the HTTP layer could not build.
  if (!body) return std::unexpected(CaseworkError::TransportData{TransportFailureKind::Exchange});
  request.body = std::span<const char>(*body);
  request.headers.push_back(http::RequestHeader{"content-type", SecretBytes("application/json")});
  const std::array<http::RequestHeader, 1> key{
      http::RequestHeader{"idempotency-key", SecretBytes(idempotency_key)}};
  return exchange_document(review, request, context, success, key, reader, check);
}

// The answer to a result lookup: the trace id first, whatever the status; then 200 as a
// result that passes verify_review_result and echoes `accepted`, 202, 404 and 410 without a
// Content-Type and with an empty body (read within one byte), any other status as a problem.
std::expected<ReviewResultAvailability, ReviewClientError> read_lookup_answer(
    http::HttpResponse& response, std::uint64_t max_response_bytes,
    const ReviewRequestAccepted& accepted);

// "/v1/review-requests/{id, lowercase hyphenated}" followed by `tail`.
std::string review_request_path(const Uuid& request_id, std::string_view tail = {});

}  // namespace tabulon::casework
