/*
 * Implements the two review-request operations. Each first runs the casework-level checks: a
 * source profile is refused, and a create also checks its request bounds and then its idempotency
 * key. It then hands an anonymous-namespace sender to through_review_client, which maps a
 * review-client failure to a CaseworkError. The create sender posts through post_review_document,
 * and the read sender builds a GET on the request's own path for exchange_document. Both pass a
 * parser and a validator lambda, so a document that parses but fails accepted_binding_matches or
 * validate_review_request_view is refused as a Body protocol failure.
 */
#include "casework/review_requests.h"

#include <array>
#include <span>
#include <utility>

#include "casework/internal/review_exchange.h"
#include "casework/review_protocol.h"
#include "platform/try.h"

namespace tabulon::casework {
namespace {

// Both statuses carry an acceptance, and the tests expect equal replies from either one. Any other
// status, such as 202, ends as a Status failure.
constexpr std::array<std::uint16_t, 2> kCreateSuccess{200, 201};
// A read takes only 200; the tests refuse 201 and 204 as Status failures.
constexpr std::array<std::uint16_t, 1> kReadSuccess{200};

std::expected<ReviewReply<ReviewRequestAccepted>, ReviewClientError> send_create(
    const ReviewServiceClient& review, const CaseworkCallContext& context,
    std::string_view idempotency_key, const ReviewCreateRequest& request,
    std::string_view expected_submission_digest) {
  // The route is the bare collection path. The body is serialized from the request here, and the
  // test compares the sent bytes with this same function's output.
  return post_review_document(review, kReviewRequestsRoute, context, idempotency_key,
                              review_create_request_body(request), kCreateSuccess,
                              review_request_accepted_from_json,
                              [&](const ReviewRequestAccepted& accepted) {
                                // The lambda captures the request and the expected digest by
                                // reference, so the reply is bound to exactly what this call
                                // submitted.
                                return accepted_binding_matches(accepted, request.kind,
                                                                request.subject,
                                                                expected_submission_digest);
                              });
}

std::expected<ReviewReply<ReviewRequestView>, ReviewClientError> send_read(
    const ReviewServiceClient& review, const CaseworkCallContext& context,
    const Uuid& request_id) {
  // The id is appended to the route, so the target is /v1/review-requests/{id} under the service
  // base. If check_route_identifier fails, the call returns before anything is sent.
  TABULON_TRY_ASSIGN(const Url url, check_route_identifier(review, review_request_path(request_id)));
  http::HttpRequest http = start_review_request(review, "GET", url, kReadSuccess);
  // The empty argument is the absence of an idempotency key, so a read sends only the
  // authorization, profile and accept headers.
  return exchange_document(review, http, context, kReadSuccess, {}, read_review_request_view,
                           [&](const ReviewRequestView& view) {
                             return validate_review_request_view(view, request_id);
                           });
}

}  // namespace

// The tail is appended with no separator, so a tail that names a sub-path must bring its own
// leading slash.
std::string review_request_path(const Uuid& request_id, std::string_view tail) {
  const auto id = uuid_text(request_id);
  std::string path(kReviewRequestsRoute);
  path.append("/").append(id.data(), id.size()).append(tail);
  return path;
}

bool accepted_binding_matches(const ReviewRequestAccepted& accepted, std::string_view kind,
                              const SubjectBinding& subject,
                              std::string_view expected_submission_digest) noexcept {
  // The && chain short-circuits, so the texts are bounded before any comparison. The comparisons
  // are exact: an upper-case digest or any one differing subject member fails.
  return check_binding_texts(accepted.subject, &accepted.policy) &&
         accepted.request_id != Uuid{} && accepted.policy.id == kind &&
         accepted.subject == subject &&
         accepted.submission_digest == expected_submission_digest;
}

bool validate_review_request_view(const ReviewRequestView& view, const Uuid& requested) noexcept {
  // The stage's presence must equal reviewing: a reviewing view needs a stage, and any other
  // lifecycle must have none.
  const bool reviewing = view.lifecycle == ReviewRequestLifecycle::Reviewing;
  const std::string& reference = view.requester_reference;
  // updated_at may equal created_at. The tests show instants being compared, so a createdAt of
  // 02:00+02:00 equals an updatedAt of 00:00Z.
  return check_binding_texts(view.subject, &view.policy) &&
         view.active_stage.has_value() == reviewing && view.request_id == requested &&
         !reference.empty() && reference.size() <= kMaxLongTextBytes &&
         has_no_control_character(reference) &&
         (!view.active_stage || check_optional_bounded_text(*view.active_stage)) &&
         view.updated_at >= view.created_at;
}

std::expected<ReviewReply<ReviewRequestAccepted>, CaseworkError>
create_or_recover_review_request(const CaseworkClient& client, const CaseworkCallContext& context,
                                 std::string_view idempotency_key,
                                 const ReviewCreateRequest& request,
                                 std::string_view expected_submission_digest) {
  // This check runs before any argument is examined, so a source profile is reported ahead of
  // every other fault.
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Refused, context));
  // The bounds are checked before the key, which keeps the failure order the header documents.
  if (!check_create_request_bounds(request)) {
    return std::unexpected(CaseworkError::invalid_request(kReviewRequestInvalid));
  }
  TABULON_TRY(check_idempotency_key(idempotency_key));
  return through_review_client(send_create(client.review(), context, idempotency_key, request,
                                           expected_submission_digest));
}

std::expected<ReviewReply<ReviewRequestView>, CaseworkError> review_request(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& request_id) {
  // A read has no arguments of its own to bound; the route and the profile are checked further in.
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Refused, context));
  return through_review_client(send_read(client.review(), context, request_id));
}

}  // namespace tabulon::casework
