// The review-request operations: create (or recover) a review request, and read one. Each
// runs through the casework client's embedded review client, sends its request once (never
// resending by itself), and ends with the checked document and the answer's trace id, or a
// CaseworkError. Failures, in the order they can occur: a source profile (InvalidRequest "this
// operation does not accept a source profile"), the operation's own arguments, the profile
// ("the Duvorozi profile is invalid"), then the frame's transport, protocol and problem
// failures (casework/internal/review_client.h), then the operation's checks of the document
// (Protocol(status, body, trace id)).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "casework/config.h"
#include "casework/error.h"
#include "casework/request.h"
#include "casework/review_documents.h"
#include "platform/uuid.h"

namespace tabulon::casework {

inline constexpr std::string_view kReviewRequestInvalid = "the review request is invalid";

inline constexpr std::string_view kReviewRequestsRoute = "/v1/review-requests";

// A review operation's checked document and the trace id of its answer.
template <class Doc>
struct ReviewReply {
  Doc document;
  std::string trace_id;
  friend bool operator==(const ReviewReply&, const ReviewReply&) = default;
};

// POST /v1/review-requests with the request as its compact JSON body and `idempotency_key`;
// 200 and 201 alike carry the acceptance. Before anything is sent: the request must pass the
// protocol bounds (else kReviewRequestInvalid) and the key be 1 to 128 bytes of 0x21..0x7E
// (else kIdempotencyKeyInvalid). The acceptance must match the submission
// (accepted_binding_matches). A caller whose call failed after sending repeats it with the same
// key, request and expected digest.
std::expected<ReviewReply<ReviewRequestAccepted>, CaseworkError>
create_or_recover_review_request(const CaseworkClient& client, const CaseworkCallContext& context,
                                 std::string_view idempotency_key,
                                 const ReviewCreateRequest& request,
                                 std::string_view expected_submission_digest);

// In order: the acceptance's subject and policy texts are bounded texts of at most 128 bytes,
// its requestId is not nil, its policy id is the requested kind, its subject is the requested
// subject (all five members) and its submission digest the expected one.
bool accepted_binding_matches(const ReviewRequestAccepted& accepted, std::string_view kind,
                              const SubjectBinding& subject,
                              std::string_view expected_submission_digest) noexcept;

// GET /v1/review-requests/{request id}; only 200 carries the view, which must pass
// validate_review_request_view.
std::expected<ReviewReply<ReviewRequestView>, CaseworkError> review_request(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& request_id);

// In order: the subject and policy texts are bounded texts of at most 128 bytes; activeStage is
// present exactly when the lifecycle is reviewing; requestId is the requested one;
// requesterReference is 1 to 256 bytes without a control character (white space alone passes);
// a present activeStage passes check_optional_bounded_text; updatedAt is not before createdAt.
bool validate_review_request_view(const ReviewRequestView& view, const Uuid& requested) noexcept;

}  // namespace tabulon::casework
