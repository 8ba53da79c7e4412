// The outcome of review requests: the result of one accepted request, the result feed, and the
// cancellation of a request. Each runs through the casework client's embedded review client on
// the frame of the review-request operations (review_requests.h), sends its request once, and
// ends with its checked answer and the answer's trace id, or a CaseworkError.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "casework/config.h"
#include "casework/documents.h"
#include "casework/error.h"
#include "casework/request.h"
#include "casework/review_documents.h"
#include "casework/review_requests.h"
#include "casework/send.h"

namespace tabulon::casework {

inline constexpr std::string_view kResultPageSizeInvalid = "the result page size is invalid";
inline constexpr std::string_view kAcceptedBindingInvalid =
    "the accepted review binding is invalid";
inline constexpr std::string_view kCancellationInvalid = "the cancellation is invalid";
inline constexpr std::string_view kCancellationSubjectMismatch =
    "the cancellation subject does not match the accepted binding";

inline constexpr std::uint64_t kMaxResultPageSize = 100;
inline constexpr std::size_t kMaxResultPageEntries = 100;

// Where the result of a request stands; `result` only when Available.
enum class ReviewResultAvailabilityKind : std::uint8_t {
  Available,           // 200
  Pending,             // 202
  ConcealedOrUnknown,  // 404
  Expired,             // 410
};
struct ReviewResultAvailability {
  ReviewResultAvailabilityKind kind = ReviewResultAvailabilityKind::Pending;
  std::optional<ReviewResult> result;
  std::string trace_id;
  friend bool operator==(const ReviewResultAvailability&,
                         const ReviewResultAvailability&) = default;
};

// GET /v1/review-requests/{requestId}/result. The trace id is demanded first, whatever the
// status (Protocol(status, trace-context)). 200: exactly "application/json", the body within the
// client's bound, a result that passes verify_review_result and echoes the acceptance
// (requestId, subject, policy, submissionDigest); 202, 404 and 410: no Content-Type at all
// (media-type otherwise) and an empty body, read with a one-byte bound (one byte: body; more:
// response-too-large); any other status: the problem reader.
std::expected<ReviewResultAvailability, CaseworkError> review_result(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ReviewRequestAccepted& accepted);

// GET /v1/review-results with `cursor`, then `limit`, as form pairs (no "?" without either); a
// limit outside 1 to 100 is refused (kResultPageSizeInvalid) before anything is sent. Only 200
// carries the page, which must hold at most 100 entries whatever the limit, no nil eventId,
// and a nextCursor only beside entries, equal to the last one's eventId.
std::expected<ReviewReply<ReviewResultFeedPage>, CaseworkError> review_results(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ReviewPageQuery& query);
bool check_result_feed_page(const ReviewResultFeedPage& page) noexcept;

// review_results in its two steps, for a caller that reads the page's text in one pass of its
// own: the same checks up to the text, which is left unread, and the plain reading of that text
// (strict JSON, the page, check_result_feed_page; else Protocol(200, body, trace id)). A caller
// whose own pass does not take the text, or whose page would not pass check_result_feed_page,
// reads it the plain way, whose outcome stands.
std::expected<UnreadAnswer<ReviewResultFeedPage>, CaseworkError> review_results_unread(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ReviewPageQuery& query);
std::expected<ReviewReply<ReviewResultFeedPage>, CaseworkError> read_result_feed_answer(
    UnreadAnswer<ReviewResultFeedPage> answer);

// POST /v1/review-requests/{requestId}/cancel with {subject, reason} and `idempotency_key`.
// Before anything is sent, in order: a source profile; the acceptance's subject and policy
// texts (kAcceptedBindingInvalid); the cancel request's bounds (kCancellationInvalid); its
// subject equal to the acceptance's, digest included (kCancellationSubjectMismatch); the key.
// Only 200 carries the answer, whose result must pass verify_review_result and echo the
// acceptance, and be cancelled when the outcome is "cancelled".
std::expected<ReviewReply<ReviewCancelResponse>, CaseworkError> cancel_review_request(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ReviewRequestAccepted& accepted, std::string_view idempotency_key,
    const ReviewCancelRequest& cancel);

// The result passes verify_review_result and carries the acceptance's requestId, subject,
// policy and submissionDigest, byte for byte, checked in that order.
bool result_echoes_acceptance(const ReviewResult& result,
                              const ReviewRequestAccepted& accepted);

}  // namespace tabulon::casework
