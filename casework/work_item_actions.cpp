/*
 * Carries out the work-item changes that answer with a MutationResponse, and reads the callers'
 * request documents. Claims, releases and decisions all go through action_request, which validates
 * the offered action and posts through the retrying send_json_mutation. Assignment and delegation
 * build their own route and leave revision and key to send_versioned_json. The two recoveries
 * share post_recovery, which sends with Delivery::Once and decodes the answer directly. Every
 * check runs before anything is sent, so a refused call sends nothing, and the order of the checks
 * decides which error the caller sees.
 */
#include "casework/work_item_actions.h"

#include <array>
#include <utility>

#include "casework/work_item_documents.h"
#include "platform/try.h"

namespace tabulon::casework {
namespace {

// Adapts reading to the signature the send helpers expect, reading an answer body as a
// MutationResponse. Every change and recovery here decodes through it.
std::expected<MutationResponse, DocumentReadError> read_mutation_answer(std::string_view text) {
  return read_document_text(text, kMutationResponse);
}

// The shared step of the offered actions, in its check order: the action's operation, the
// key, the offered revision, the offered route re-rooted on our base URL; then POST with
// `body` written by `rules`, the caller headers, If-Match as offered and the key.
template <class Body, class Rules>
MutationAnswer action_request(const CaseworkClient& client, const CaseworkCallContext& context,
                              const CaseworkAction& action, std::string_view expected_operation,
                              std::string_view route_segment, std::string_view key,
                              const Body& body, const Rules& rules, const Sleeper& sleep) {
  // The match is exact and case-sensitive, so an offered "Claim" fails a claim. It runs before the
  // key check, so a wrong operation is reported even when the key is also bad.
  if (action.operation != expected_operation) {
    return std::unexpected(CaseworkError::invalid_request(kActionOperationInvalid));
  }
  TABULON_TRY(check_idempotency_key(key));
  // The revision is only validated. The offered If-Match text itself is what gets sent, so an
  // accepted quoted value such as "+05" goes out unchanged.
  TABULON_TRY(validate_action_revision(action.if_match));
  // Gives the route's segments when the route ends in the expected segment. route_url then joins
  // them onto the client's base URL, which re-roots the offered route.
  TABULON_TRY_ASSIGN(const auto segments, validate_action_route(action.href, route_segment));
  TABULON_TRY_ASSIGN(std::string url, route_url(client, segments));
  PreparedRequest request = prepare_request(client, "POST", std::move(url));
  set_document_body(request, body, rules);
  // The caller headers are checked only after every action check, so a bad profile surfaces once
  // the action itself is valid.
  TABULON_TRY(casework_request_headers(request, context));
  TABULON_TRY(mutation_precondition_headers(request, action.if_match, key));
  // 200 is the only accepted status. The sleeper is passed on so that the retry loop's waits can
  // be replaced.
  return send_json_mutation(client, request, 200, read_mutation_answer, sleep);
}

// A claim or a release: the offered action of that operation, whose route ends in its name,
// posted with "{}".
MutationAnswer holding_action(const CaseworkClient& client, const CaseworkCallContext& context,
                              const CaseworkAction& action, std::string_view operation,
                              std::string_view key, const Sleeper& sleep) {
  // The required source profile comes first, ahead of the operation, key, revision and route
  // checks. The operation doubles as the route segment, because a claim route ends in "claim" and
  // a release route in "release".
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  return action_request(client, context, action, operation, operation, key, EmptyRequest{},
                        kEmptyRequest, sleep);
}

// An assignment or a delegation: POST to v1/work-items/{item}/{segment} under the expected
// revision; any source profile is sent, none is required.
template <class Body, class Rules>
MutationAnswer hand_over(const CaseworkClient& client, const CaseworkCallContext& context,
                         const Uuid& item_id, std::string_view segment, std::int64_t revision,
                         std::string_view key, const Body& body, const Rules& rules,
                         const Sleeper& sleep) {
  // The segment views point into `id`, which lives until send_versioned_json returns. The
  // formatted id gives the route its canonical spelling whatever form the caller parsed.
  const std::string id = format_uuid(item_id);
  const std::array<std::string_view, 4> segments{"v1", "work-items", id, segment};
  // No source profile rule is checked here, unlike the offered actions. The revision and key
  // checks and the If-Match header come from send_versioned_json.
  return send_versioned_json(client, context, "POST", segments, revision, key, body, rules, 200,
                             read_mutation_answer, sleep);
}

// A recovery: POST "{}" on the joined segments with the caller headers (and the key when
// given), sent once and read as a MutationResponse.
MutationAnswer post_recovery(const CaseworkClient& client, const CaseworkCallContext& context,
                             std::span<const std::string_view> segments,
                             std::optional<std::string_view> key) {
  TABULON_TRY_ASSIGN(std::string url, route_url(client, segments));
  PreparedRequest request = prepare_request(client, "POST", std::move(url));
  set_document_body(request, EmptyRequest{}, kEmptyRequest);
  // A failed body write is caught before the headers and reported as an unprepared request.
  if (request.failed) return std::unexpected(CaseworkError::invalid_request(kRequestNotPrepared));
  TABULON_TRY(casework_request_headers(request, context));
  // The key header is added only when given, and neither recovery sets If-Match.
  if (key) idempotency_key_header(request, *key);
  // Delivery::Once sends a single time, so a timeout or a 503 comes back as the failure with no
  // resend.
  TABULON_TRY_ASSIGN(auto response, send_request(request, http::Delivery::Once));
  // The client's max_response_bytes bounds the body that is read, and any status other than 200 is
  // a failure.
  return decode_json_response(response, 200, client.max_response_bytes(), read_mutation_answer);
}

}  // namespace

std::expected<CaseworkAction, DocumentReadError> read_casework_action(const JsonValue& value) {
  return read_document(value, kCaseworkAction);
}
std::expected<DecideRequest, DocumentReadError> read_decide_request(const JsonValue& value) {
  return read_document(value, kDecideRequest);
}
// RecoverAttemptRequest is EmptyRequest, so it is read with the empty rules: an empty object or an
// empty array.
std::expected<RecoverAttemptRequest, DocumentReadError> read_recover_attempt_request(
    const JsonValue& value) {
  return read_document(value, kEmptyRequest);
}
std::expected<AssignmentRequest, DocumentReadError> read_assignment_request(
    const JsonValue& value) {
  return read_document(value, kAssignmentRequest);
}
std::expected<DelegateRequest, DocumentReadError> read_delegate_request(const JsonValue& value) {
  return read_document(value, kDelegateRequest);
}

MutationAnswer claim_work_item(const CaseworkClient& client, const CaseworkCallContext& context,
                               const CaseworkAction& action, std::string_view idempotency_key,
                               const Sleeper& sleep) {
  return holding_action(client, context, action, "claim", idempotency_key, sleep);
}

MutationAnswer release_work_item(const CaseworkClient& client, const CaseworkCallContext& context,
                                 const CaseworkAction& action, std::string_view idempotency_key,
                                 const Sleeper& sleep) {
  return holding_action(client, context, action, "release", idempotency_key, sleep);
}

// The decision must name the offered action's operation, and a mismatch is reported as
// kActionDecisionMismatch. After that, the operation check inside action_request always passes,
// and the route must end in "decisions".
MutationAnswer decide_work_item(const CaseworkClient& client, const CaseworkCallContext& context,
                                const CaseworkAction& action, std::string_view idempotency_key,
                                const DecideRequest& decision, const Sleeper& sleep) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  if (action.operation != decision.operation) {
    return std::unexpected(CaseworkError::invalid_request(kActionDecisionMismatch));
  }
  return action_request(client, context, action, decision.operation, "decisions",
                        idempotency_key, decision, kDecideRequest, sleep);
}

// The attempt is named in the route, so no key is sent. Both ids are formatted into strings that
// outlive the segment views.
MutationAnswer recover_decision(const CaseworkClient& client, const CaseworkCallContext& context,
                                const Uuid& item_id, const Uuid& attempt_id,
                                const RecoverAttemptRequest& /*recovery*/) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  const std::string item = format_uuid(item_id);
  const std::string attempt = format_uuid(attempt_id);
  const std::array<std::string_view, 6> segments{"v1", "work-items", item,
                                                 "attempts", attempt, "recover"};
  return post_recovery(client, context, segments, std::nullopt);
}

MutationAnswer recover_decision_by_key(const CaseworkClient& client,
                                       const CaseworkCallContext& context, const Uuid& item_id,
                                       std::string_view idempotency_key,
                                       const RecoverAttemptRequest& /*recovery*/) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  // post_recovery does not check the key itself, so it is checked here, after the source profile
  // and before the route is built.
  TABULON_TRY(check_idempotency_key(idempotency_key));
  const std::string item = format_uuid(item_id);
  const std::array<std::string_view, 5> segments{"v1", "work-items", item, "attempts",
                                                 "recover"};
  return post_recovery(client, context, segments, idempotency_key);
}

MutationAnswer assign_work_item(const CaseworkClient& client, const CaseworkCallContext& context,
                                const Uuid& item_id, std::int64_t expected_revision,
                                std::string_view idempotency_key,
                                const AssignmentRequest& request, const Sleeper& sleep) {
  return hand_over(client, context, item_id, "assign", expected_revision, idempotency_key,
                   request, kAssignmentRequest, sleep);
}

MutationAnswer delegate_work_item(const CaseworkClient& client, const CaseworkCallContext& context,
                                  const Uuid& item_id, std::int64_t expected_revision,
                                  std::string_view idempotency_key,
                                  const DelegateRequest& request, const Sleeper& sleep) {
  return hand_over(client, context, item_id, "delegate", expected_revision, idempotency_key,
                   request, kDelegateRequest, sleep);
}

}  // namespace tabulon::casework
