/*
 * Reads the outcome of accepted review requests from the review service: the result of one
 * request, a page of the result feed, and a cancellation. Each public entry point first applies
 * the source profile rule and its own input checks, then passes the embedded review client to a
 * private helper. The helper builds one request with start_review_request, adds the casework
 * profile header, sends it through poll_review_send and reads the answer. through_review_client
 * turns every review-client error into a CaseworkError. review_results_unread followed by
 * read_result_feed_answer does the same work as review_results, split at the unparsed page text.
 */
#include "casework/review_results.h"

#include <array>
#include <charconv>
#include <span>
#include <utility>
#include <vector>

#include "casework/internal/review_exchange.h"
#include "casework/review_protocol.h"
#include "platform/try.h"
#include "platform/url.h"

namespace tabulon::casework {
namespace {

// The expected-status list that both GET helpers hand to start_review_request.
constexpr std::array<std::uint16_t, 1> kOk{200};
// The route is resolved against the client's base, so a base ending in "/casework/" yields
// "/casework/v1/review-results".
constexpr std::string_view kReviewResultsRoute = "/v1/review-results";
// The answers to a lookup that carry no document, each read within one byte.
constexpr std::uint64_t kNoContentBound = 1;
// One row per bodiless status and the availability it means. fetch_review_result uses the rows for
// per-status body bounds and bodiless_availability uses them for the mapping, so a new row changes
// both.
struct BodilessAnswer {
  std::uint16_t status;
  ReviewResultAvailabilityKind kind;
};
constexpr std::array<BodilessAnswer, 3> kBodilessAnswers{{
    {202, ReviewResultAvailabilityKind::Pending},
    {404, ReviewResultAvailabilityKind::ConcealedOrUnknown},
    {410, ReviewResultAvailabilityKind::Expired},
}};

// Linear scan of the three rows. It returns nullopt for every other status, including 200, and
// read_lookup_answer then takes its own paths for those.
std::optional<ReviewResultAvailabilityKind> bodiless_availability(std::uint16_t status) noexcept {
  for (const BodilessAnswer& answer : kBodilessAnswers) {
    if (answer.status == status) return answer.kind;
  }
  return std::nullopt;
}

}  // namespace

// Shared by the lookup and tests of its reading. The checks run in a fixed order: trace id, then
// the status split. For 202, 404 and 410 it checks for a Content-Type, then the one-byte bound,
// then an empty body. For 404, a body of "x" passes the bound but fails the emptiness check as
// Protocol(404, Body), while "xy" exceeds the bound and becomes a ResponseTooLarge transport
// failure.
std::expected<ReviewResultAvailability, ReviewClientError> read_lookup_answer(
    http::HttpResponse& response, std::uint64_t max_response_bytes,
    const ReviewRequestAccepted& accepted) {
  // The trace id is demanded before the status is examined, so even a 202 or a 500 without
  // traceparent fails as TraceContext.
  TABULON_TRY_ASSIGN(std::string trace_id, trace_id_or_protocol_failure(response));
  const std::uint16_t status = response.status;
  if (const auto kind = bodiless_availability(status)) {
    // A Content-Type header of any value fails a bodiless answer, because only presence is tested.
    if (http::find_header(response.headers, "content-type").count != 0) {
      return std::unexpected(
          CaseworkError::ProtocolData{status, CaseworkProtocolFailure::MediaType, trace_id});
    }
    // With the bound of one byte, a second byte is reported as a transport failure, also for
    // chunked bodies.
    if (const auto failure = http::bounded_body_failure(response, kNoContentBound)) {
      return std::unexpected(CaseworkError::TransportData{*failure});
    }
    // A single byte fits the bound but is still refused as a Body failure carrying the trace id.
    if (!response.body.empty()) {
      return std::unexpected(review_body_failure(status, std::move(trace_id)));
    }
    return ReviewResultAvailability{*kind, std::nullopt, std::move(trace_id)};
  }
  // Every other status, such as 201, 204 or 500, is decided by parse_review_problem.
  if (status != 200) return std::unexpected(parse_review_problem(response));
  TABULON_TRY_ASSIGN(ReviewAnswer answer,
                     read_review_json(response, std::move(trace_id), max_response_bytes));
  // A result that fails to read and one that reads but does not echo the acceptance both give the
  // same Protocol(200, Body) failure.
  auto result = read_review_result(answer.value);
  if (!result || !result_echoes_acceptance(*result, accepted)) {
    return std::unexpected(review_body_failure(status, std::move(answer.trace_id)));
  }
  return ReviewResultAvailability{ReviewResultAvailabilityKind::Available, std::move(*result),
                                  std::move(answer.trace_id)};
}

namespace {

// Builds "/v1/review-requests/{requestId}/result" from the accepted request id, sends once, and
// leaves all interpretation to read_lookup_answer.
std::expected<ReviewResultAvailability, ReviewClientError> fetch_review_result(
    const ReviewServiceClient& review, const CaseworkCallContext& context,
    const ReviewRequestAccepted& accepted) {
  TABULON_TRY_ASSIGN(const Url url, check_route_identifier(
                                        review, review_request_path(accepted.request_id, "/result")));
  http::HttpRequest request = start_review_request(review, "GET", url, kOk);
  // Registers the one-byte limit for each bodiless status on the request, matching the bound
  // read_lookup_answer checks again.
  for (const BodilessAnswer& answer : kBodilessAnswers) {
    request.status_body_bounds.add(answer.status, kNoContentBound);
  }
  TABULON_TRY(casework_profile_header(request, context));
  TABULON_TRY_ASSIGN(http::HttpResponse response, poll_review_send(review, request));
  return read_lookup_answer(response, review.max_response_bytes(), accepted);
}

// The page's text, unread: the query as form pairs, one exchange, 200 with its trace id and an
// "application/json" body within the bound (other statuses: the problem reader).
std::expected<UnreadAnswer<ReviewResultFeedPage>, ReviewClientError> fetch_result_page(
    const ReviewServiceClient& review, const CaseworkCallContext& context,
    const ReviewPageQuery& query) {
  TABULON_TRY_ASSIGN(const Url url, check_route_identifier(review, kReviewResultsRoute));
  http::HttpRequest request = start_review_request(review, "GET", url, kOk);
  // The 36-character buffer takes the hyphenated text that uuid_text returns.
  // review_results_unread has already limited the count to 1 to 100, so it needs at most three of
  // the 20 characters.
  std::array<char, 36> cursor{};
  std::array<char, 20> limit{};
  // The pairs view into the two local buffers, which stay alive until form_urlencode has run.
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  // The cursor is always added before the limit, giving "?cursor=...&limit=100" when both are set.
  if (query.cursor) {
    cursor = uuid_text(*query.cursor);
    pairs.emplace_back("cursor", std::string_view(cursor.data(), cursor.size()));
  }
  if (query.limit) {
    const auto end = std::to_chars(limit.data(), limit.data() + limit.size(), *query.limit).ptr;
    pairs.emplace_back("limit",
                       std::string_view(limit.data(), static_cast<std::size_t>(end - limit.data())));
  }
  // With neither parameter, the URL keeps no "?" at all.
  if (!pairs.empty()) request.url.append("?").append(form_urlencode(pairs));
  TABULON_TRY(casework_profile_header(request, context));
  TABULON_TRY_ASSIGN(http::HttpResponse response, poll_review_send(review, request));
  // The status is checked before the trace id here, the reverse of the lookup. A 500 without
  // traceparent therefore reaches the problem reader instead of failing as TraceContext.
  if (response.status != 200) return std::unexpected(parse_review_problem(response));
  TABULON_TRY_ASSIGN(std::string trace_id, trace_id_or_protocol_failure(response));
  // The body is bounded and its trace id kept, but the JSON is not parsed; read_result_page does
  // that later.
  TABULON_TRY_ASSIGN(ReviewBody body,
                     read_review_body(response, std::move(trace_id), review.max_response_bytes()));
  return UnreadAnswer<ReviewResultFeedPage>{std::move(body.body), std::move(body.trace_id)};
}

// Rewraps the raw text as a status-200 body so that every parse or check failure is reported as
// Protocol(200, Body) with the saved trace id.
std::expected<ReviewReply<ReviewResultFeedPage>, ReviewClientError> read_result_page(
    UnreadAnswer<ReviewResultFeedPage> unread) {
  TABULON_TRY_ASSIGN(ReviewAnswer answer, parse_review_body(ReviewBody{
                                              200, std::move(unread.body), std::move(unread.trace_id)}));
  auto page = read_review_result_feed_page(answer.value);
  if (!page || !check_result_feed_page(*page)) {
    return std::unexpected(review_body_failure(answer.status, std::move(answer.trace_id)));
  }
  return ReviewReply<ReviewResultFeedPage>{std::move(*page), std::move(answer.trace_id)};
}

// Posts to "/v1/review-requests/{requestId}/cancel". The lambda is an extra acceptance test on the
// decoded answer.
std::expected<ReviewReply<ReviewCancelResponse>, ReviewClientError> send_cancel(
    const ReviewServiceClient& review, const CaseworkCallContext& context,
    const ReviewRequestAccepted& accepted, std::string_view idempotency_key,
    const ReviewCancelRequest& cancel) {
  return post_review_document(
      review, review_request_path(accepted.request_id, "/cancel"), context, idempotency_key,
      review_cancel_request_body(cancel), kOk, read_cancel_response,
      [&](const ReviewCancelResponse& response) {
        // The result must echo the acceptance. Only the "cancelled" outcome also requires the
        // result status Cancelled, so "already-terminal" with an approved result passes.
        return result_echoes_acceptance(response.result, accepted) &&
               (response.outcome != ReviewCancelOutcome::Cancelled ||
                response.result.status == ReviewResultStatus::Cancelled);
      });
}

}  // namespace

// verify_review_result runs first, then the four fields are compared for exact equality; the first
// mismatch ends the check.
bool result_echoes_acceptance(const ReviewResult& result,
                              const ReviewRequestAccepted& accepted) {
  return verify_review_result(result) && result.request_id == accepted.request_id &&
         result.subject == accepted.subject && result.policy == accepted.policy &&
         result.submission_digest == accepted.submission_digest;
}

// Bounds entries by kMaxResultPageEntries whatever limit was asked, so 80 entries after a limit of
// 50 pass. Only eventId is tested against the nil UUID.
bool check_result_feed_page(const ReviewResultFeedPage& page) noexcept {
  if (page.items.size() > kMaxResultPageEntries) return false;
  for (const ReviewResultFeedEntry& entry : page.items) {
    if (entry.event_id == Uuid{}) return false;
  }
  // A nextCursor needs at least one entry and must equal the last entry's eventId. A cursor on an
  // empty page, or one pointing at an earlier entry, fails.
  return !page.next_cursor || (!page.items.empty() && *page.next_cursor == page.items.back().event_id);
}

std::expected<ReviewResultAvailability, CaseworkError> review_result(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ReviewRequestAccepted& accepted) {
  // A refused source profile stops the call before any request is built or sent.
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Refused, context));
  return through_review_client(fetch_review_result(client.review(), context, accepted));
}

std::expected<ReviewReply<ReviewResultFeedPage>, CaseworkError> review_results(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ReviewPageQuery& query) {
  TABULON_TRY_ASSIGN(auto unread, review_results_unread(client, context, query));
  return read_result_feed_answer(std::move(unread));
}

std::expected<UnreadAnswer<ReviewResultFeedPage>, CaseworkError> review_results_unread(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ReviewPageQuery& query) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Refused, context));
  // An absent limit is allowed. A limit of 0 or 101 is refused here, before anything is sent.
  if (query.limit && (*query.limit == 0 || *query.limit > kMaxResultPageSize)) {
    return std::unexpected(CaseworkError::invalid_request(kResultPageSizeInvalid));
  }
  return through_review_client(fetch_result_page(client.review(), context, query));
}

std::expected<ReviewReply<ReviewResultFeedPage>, CaseworkError> read_result_feed_answer(
    UnreadAnswer<ReviewResultFeedPage> answer) {
  // Needs no client, so it can be called on an unread answer at any later time.
  return through_review_client(read_result_page(std::move(answer)));
}

// The checks run in a fixed order, and the first failure decides the error. For example, an
// invalid accepted binding is reported even when the cancel reason is also empty.
std::expected<ReviewReply<ReviewCancelResponse>, CaseworkError> cancel_review_request(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ReviewRequestAccepted& accepted, std::string_view idempotency_key,
    const ReviewCancelRequest& cancel) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Refused, context));
  if (!check_binding_texts(accepted.subject, &accepted.policy)) {
    return std::unexpected(CaseworkError::invalid_request(kAcceptedBindingInvalid));
  }
  if (!check_cancel_request_bounds(cancel)) {
    return std::unexpected(CaseworkError::invalid_request(kCancellationInvalid));
  }
  // The whole subject binding is compared, so subjects differing only in digest are refused.
  if (cancel.subject != accepted.subject) {
    return std::unexpected(CaseworkError::invalid_request(kCancellationSubjectMismatch));
  }
  // The idempotency key is checked last, after every binding and bound check.
  TABULON_TRY(check_idempotency_key(idempotency_key));
  return through_review_client(
      send_cancel(client.review(), context, accepted, idempotency_key, cancel));
}

}  // namespace tabulon::casework
