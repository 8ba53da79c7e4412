#include "casework/review_requests.h"

#include <array>
#include <span>
#include <utility>

#include "casework/internal/review_client.h"
#include "casework/review_protocol.h"
#include "platform/try.h"

namespace tabulon::casework {
namespace {

constexpr std::string_view kReviewRequestsRoute = "/v1/review-requests";
constexpr std::array<std::uint16_t, 2> kCreateSuccess{200, 201};
constexpr std::array<std::uint16_t, 1> kReadSuccess{200};

template <class T>
std::expected<T, CaseworkError> through_review_client(std::expected<T, ReviewClientError> result) {
  if (!result) return std::unexpected(review_error_to_casework_error(std::move(result.error())));
  return std::move(*result);
}

ReviewClientError body_failure(const ReviewAnswer& answer) {
  return CaseworkError::ProtocolData{answer.status, CaseworkProtocolFailure::Body,
                                     answer.trace_id};
}

// The frame from the caller headers to the checked document: `request` gets the caller
// headers and `extra` headers, is sent once, and a success answer's value is read by `reader`
// and must pass `check`.
template <class Reader, class Check>
auto exchange_document(const ReviewServiceClient& review, http::HttpRequest& request,
                       const CaseworkCallContext& context,
                       std::span<const std::uint16_t> success,
                       std::span<const http::RequestHeader> extra, const Reader& reader,
                       const Check& check)
    -> std::expected<ReviewReply<typename std::invoke_result_t<Reader, const JsonValue&>::value_type>,
                     ReviewClientError> {
  TABULON_TRY(casework_profile_header(request, context));
  for (const http::RequestHeader& header : extra) request.headers.push_back(header);
  TABULON_TRY_ASSIGN(http::HttpResponse response, poll_review_send(review, request));
  TABULON_TRY_ASSIGN(ReviewAnswer answer,
                     read_review_answer(response, success, review.max_response_bytes()));
  auto document = reader(answer.value);
  if (!document || !check(*document)) return std::unexpected(body_failure(answer));
  return ReviewReply<typename decltype(document)::value_type>{std::move(*document),
                                                              std::move(answer.trace_id)};
}

std::expected<ReviewReply<ReviewRequestAccepted>, ReviewClientError> send_create(
    const ReviewServiceClient& review, const CaseworkCallContext& context,
    std::string_view idempotency_key, const ReviewCreateRequest& request,
    std::string_view expected_submission_digest) {
  TABULON_TRY_ASSIGN(const Url url, check_route_identifier(review, kReviewRequestsRoute));
  http::HttpRequest http = start_review_request(review, "POST", url, kCreateSuccess);
  // The bounds refused every value the writer cannot write (a non-finite number is not
  // canonically encodable), so this fails only as a request the HTTP layer could not build.
  const auto body = review_create_request_body(request);
  if (!body) return std::unexpected(CaseworkError::TransportData{TransportFailureKind::Exchange});
  http.body = std::span<const char>(*body);
  http.headers.push_back(http::RequestHeader{"content-type", SecretBytes("application/json")});
  const std::array<http::RequestHeader, 1> key{
      http::RequestHeader{"idempotency-key", SecretBytes(idempotency_key)}};
  return exchange_document(review, http, context, kCreateSuccess, key,
                           review_request_accepted_from_json,
                           [&](const ReviewRequestAccepted& accepted) {
                             return accepted_binding_matches(accepted, request.kind,
                                                             request.subject,
                                                             expected_submission_digest);
                           });
}

std::expected<ReviewReply<ReviewRequestView>, ReviewClientError> send_read(
    const ReviewServiceClient& review, const CaseworkCallContext& context,
    const Uuid& request_id) {
  const auto id = uuid_text(request_id);
  std::string path(kReviewRequestsRoute);
  path.append("/").append(id.data(), id.size());
  TABULON_TRY_ASSIGN(const Url url, check_route_identifier(review, path));
  http::HttpRequest http = start_review_request(review, "GET", url, kReadSuccess);
  return exchange_document(review, http, context, kReadSuccess, {}, read_review_request_view,
                           [&](const ReviewRequestView& view) {
                             return validate_review_request_view(view, request_id);
                           });
}

}  // namespace

bool accepted_binding_matches(const ReviewRequestAccepted& accepted, std::string_view kind,
                              const SubjectBinding& subject,
                              std::string_view expected_submission_digest) noexcept {
  return check_binding_texts(accepted.subject, &accepted.policy) &&
         accepted.request_id != Uuid{} && accepted.policy.id == kind &&
         accepted.subject == subject &&
         accepted.submission_digest == expected_submission_digest;
}

bool validate_review_request_view(const ReviewRequestView& view, const Uuid& requested) noexcept {
  const bool reviewing = view.lifecycle == ReviewRequestLifecycle::Reviewing;
  const std::string& reference = view.requester_reference;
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
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Refused, context));
  if (!check_create_request_bounds(request)) {
    return std::unexpected(CaseworkError::invalid_request(kReviewRequestInvalid));
  }
  TABULON_TRY(check_idempotency_key(idempotency_key));
  return through_review_client(send_create(client.review(), context, idempotency_key, request,
                                           expected_submission_digest));
}

std::expected<ReviewReply<ReviewRequestView>, CaseworkError> review_request(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& request_id) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Refused, context));
  return through_review_client(send_read(client.review(), context, request_id));
}

}  // namespace tabulon::casework
