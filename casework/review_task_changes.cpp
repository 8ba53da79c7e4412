/*
 * Sends the changes a reviewer makes to a review task, and checks each answer against the change
 * it answers. Claim and release go out as bodiless POSTs, and assign and delegate as POSTs with a
 * JSON body, all under v1/review-tasks/{task}/{segment}. The segment and source-profile rule come
 * from kActions, indexed by the action. Each of these four passes its parsed task through
 * agreed_change, which turns a disagreeing 200 into a Body protocol error. The draft calls GET,
 * PUT and DELETE the draft route: the GET tells a bare 404 (no draft) from a problem document, and
 * the PUT bounds the body's nesting with json_depth before sending and checks the echo after.
 * Decisions are read and written by hand so that an approval carries only its type.
 */
#include "casework/review_task_changes.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "platform/canonical_json.h"
#include "platform/trace_context.h"
#include "platform/try.h"

namespace tabulon::casework {
namespace {

// The body of a bare 404 draft answer (no draft) is empty; one byte is read to tell.
constexpr std::uint64_t kBareNotFoundBound = 1;

// By ReviewTaskAction: the route's last segment and the source-profile rule (a release
// refuses one).
struct ActionRow {
  // Appended after the task id, so claim gives v1/review-tasks/{task}/claim.
  std::string_view segment;
  SourceProfileRule source_profile;
};
// Indexed by the ReviewTaskAction value, so the rows must stay in the enum's order Claim, Release,
// Assign, Delegate; reordering either one would send an action under another's route and rule.
constexpr std::array<ActionRow, 4> kActions{{{"claim", SourceProfileRule::Optional},
                                             {"release", SourceProfileRule::Refused},
                                             {"assign", SourceProfileRule::Optional},
                                             {"delegate", SourceProfileRule::Optional}}};
// Expects one of the four enumerators; the cast value indexes kActions directly, so Assign (2)
// picks the assign row.
const ActionRow& action_row(ReviewTaskAction action) {
  return kActions[static_cast<std::size_t>(action)];
}

// v1/review-tasks/{task}/{segment}; `id` holds the identifier's text.
std::array<std::string_view, 4> task_route(const std::array<char, 36>& id,
                                           std::string_view segment) {
  // The third segment views the caller's array, so the returned route is usable only while `id`
  // lives; each caller keeps `id` as a local for the whole call.
  return {"v1", "review-tasks", std::string_view(id.data(), id.size()), segment};
}

// Parses an answer body as a ReviewerTask under its document rules; handed to the send helpers as
// the reader of a 200.
std::expected<ReviewerTask, DocumentReadError> read_task_answer(std::string_view text) {
  return read_document_text(text, kReviewerTask);
}

// The answer of a change held to the change: Protocol(200, body) with its trace id when it
// disagrees.
ReviewTaskAnswer agreed_change(ReviewTaskAnswer answer, const Uuid& task_id,
                               std::int64_t expected_revision, ReviewTaskAction action) {
  // Only a successful answer is checked; a transport, protocol or problem error passes through
  // unchanged. The disagreement keeps the answer's trace id so the failed call can still be
  // correlated.
  if (answer && !review_task_change_agrees(answer->document, task_id, expected_revision, action)) {
    return std::unexpected(
        CaseworkError::protocol(200, CaseworkProtocolFailure::Body, std::move(answer->trace_id)));
  }
  return answer;
}

// A claim or a release: the bodiless POST under the expected revision.
ReviewTaskAnswer send_review_task_action(const CaseworkClient& client,
                                         const CaseworkCallContext& context,
                                         ReviewTaskAction action, const Uuid& task_id,
                                         std::int64_t revision, std::string_view key,
                                         const Sleeper& sleep) {
  // The rule is checked before the route or request exists, so a release under a source profile
  // fails first even when its revision and key are also invalid, as the test expects.
  TABULON_TRY(check_source_profile_rule(action_row(action).source_profile, context));
  const auto id = uuid_text(task_id);
  const auto segments = task_route(id, action_row(action).segment);
  // The test expects a claim with revision -1 or key "a b" to end in kRevisionInvalid or
  // kIdempotencyKeyInvalid with no request reaching the server, so those values are refused on
  // this path before sending.
  TABULON_TRY_ASSIGN(PreparedRequest request,
                     prepare_versioned_request(client, "POST", segments, revision, key));
  // The test sees If-Match as the quoted revision ("3") and no content-type, since no body is set
  // on this request.
  TABULON_TRY(versioned_request_headers(request, context, revision, key));
  // Agreement is checked only after send_json_mutation returns, so a disagreeing 200 is never
  // resent. A 503 problem is resent once, after one 250 ms wait, with identical headers, as the
  // test shows.
  return agreed_change(send_json_mutation(client, request, 200, read_task_answer, sleep), task_id,
                       revision, action);
}

// An assignment or a delegation: the reviewer (and reason) as the body.
template <class Body, class Rules>
ReviewTaskAnswer hand_over_task(const CaseworkClient& client, const CaseworkCallContext& context,
                                ReviewTaskAction action, const Uuid& task_id,
                                std::int64_t revision, std::string_view key, const Body& body,
                                const Rules& rules, const Sleeper& sleep) {
  // Same order as the bodiless actions: rule, route, then the send.
  TABULON_TRY(check_source_profile_rule(action_row(action).source_profile, context));
  const auto id = uuid_text(task_id);
  const auto segments = task_route(id, action_row(action).segment);
  // send_versioned_json writes `body` under `rules` as the request body, e.g. an assignment with
  // reason r goes out as {"assignee":{"issuer":"i","subject":"s"},"reason":"r"}.
  return agreed_change(send_versioned_json(client, context, "POST", segments, revision, key, body,
                                           rules, 200, read_task_answer, sleep),
                       task_id, revision, action);
}

}  // namespace

// Recursive: a scalar is 0, each array or object adds one to its deepest child, so [[1,[2]]] is 3
// ([2] is 1, [1,[2]] is 2, the outer array 3).
std::size_t json_depth(const JsonValue& value) noexcept {
  std::size_t deepest = 0;
  if (value.is_array()) {
    for (const JsonValue& element : value.as_array()) {
      deepest = std::max(deepest, json_depth(element));
    }
    // An empty container still counts as one level, since deepest stays 0.
    return deepest + 1;
  }
  if (value.is_object()) {
    for (const JsonMember& member : value.as_object()) {
      deepest = std::max(deepest, json_depth(member.value));
    }
    return deepest + 1;
  }
  return 0;
}

std::expected<ReviewTaskDraft, DocumentReadError> deserialize_review_task_draft(
    std::string_view text) {
  return read_document_text(text, kReviewTaskDraft);
}

// read_document enforces the member rules (the test refuses {} and an extra member); the depth
// limit is checked on top, so a body of 127 levels is refused even though it reads.
std::optional<ReviewTaskDraftInput> review_task_draft_input_from_value(const JsonValue& value) {
  auto input = read_document(value, kReviewTaskDraftInput);
  if (!input || json_depth(input->body) > kMaxDraftBodyDepth) return std::nullopt;
  return std::move(*input);
}

// The type must match a name in kReviewDecisionTypeNames exactly, so Approve or changes_requested
// are refused.
std::optional<ReviewerDecisionKind> deserialize_reviewer_decision_kind(const JsonValue& value) {
  const JsonValue* type = value.find("type");
  if (type == nullptr || !type->is_string()) return std::nullopt;
  // The match's position becomes the enum value, so the name table and ReviewDecisionType must
  // share one order.
  const auto name = std::find(kReviewDecisionTypeNames.begin(), kReviewDecisionTypeNames.end(),
                              type->as_string());
  if (name == kReviewDecisionTypeNames.end()) return std::nullopt;
  ReviewerDecisionKind kind{
      static_cast<ReviewDecisionType>(name - kReviewDecisionTypeNames.begin()), {}};
  // An approval ignores every other member, so {"type":"approve","outcome":"x","other":1} reads as
  // a bare approval.
  if (kind.type == ReviewDecisionType::Approve) return kind;
  // The members besides `type` form their own document.
  JsonObject members;
  for (const JsonMember& member : value.as_object()) {
    // The filtered members keep their source order, which object_from_sorted takes as already
    // sorted.
    if (member.name != "type") members.push_back(member);
  }
  // The rest must satisfy kReviewerDecisionMembers, so an unknown member, a missing or null
  // outcome, or a non-string reason refuses the whole decision.
  auto read = read_document(JsonValue::object_from_sorted(std::move(members)),
                            kReviewerDecisionMembers);
  if (!read) return std::nullopt;
  kind.members = std::move(*read);
  return kind;
}

std::optional<ReviewTaskDecisionRequest> deserialize_review_task_decision_request(
    const JsonValue& value) {
  // Exactly one member: {"decision":...,"x":1} is refused, and so is null or any non-object.
  if (!value.is_object() || value.as_object().size() != 1) return std::nullopt;
  const JsonValue* decision = value.find("decision");
  if (decision == nullptr || !decision->is_object()) return std::nullopt;
  auto kind = deserialize_reviewer_decision_kind(*decision);
  if (!kind) return std::nullopt;
  return ReviewTaskDecisionRequest{std::move(*kind)};
}

// Written by hand so that the type comes first. The prefix opens both objects, the type is
// appended as a JSON string, and then either the members or a lone brace closes the decision
// object before the final brace.
std::expected<std::string, DocumentWriteError> serialize_review_task_decision_request(
    const ReviewTaskDecisionRequest& request) {
  const ReviewerDecisionKind& decision = request.decision;
  std::string body = R"({"decision":{"type":)";
  // Indexed by the enum value, relying on the same shared order as the reader.
  append_json_string(kReviewDecisionTypeNames[static_cast<std::size_t>(decision.type)], body);
  if (decision.type != ReviewDecisionType::Approve) {
    // The members' own object, opened after the type.
    TABULON_TRY_ASSIGN(const std::string members,
                       document_json_text(decision.members, kReviewerDecisionMembers));
    body.push_back(',');
    // Dropping the members' opening brace splices them into the decision object and reuses their
    // closing brace. For example, {"outcome":"o"} becomes ,"outcome":"o"}, then the final brace
    // gives {"decision":{"type":"changes-requested","outcome":"o"}}.
    body.append(std::string_view(members).substr(1));
  } else {
    body.push_back('}');
  }
  body.push_back('}');
  return body;
}

bool review_task_change_agrees(const ReviewerTask& task, const Uuid& task_id,
                               std::int64_t expected_revision, ReviewTaskAction action) noexcept {
  using Kind = ReviewerTaskState::Kind;
  const Kind state = task.state.kind;
  const bool state_fits = [&] {
    switch (action) {
      // A claim must leave the task held and a release must leave it open; assign and delegate
      // accept any undecided state.
      case ReviewTaskAction::Claim: return state == Kind::Held;
      case ReviewTaskAction::Release: return state == Kind::Open;
      case ReviewTaskAction::Assign:
      case ReviewTaskAction::Delegate: return state != Kind::Decided;
    }
    // Reached only by a value outside the four enumerators.
    return false;
  }();
  // The presence of decided_by_caller refuses on its own, so a decidedByCaller of false still
  // disagrees. The max test short-circuits before expected_revision + 1, so INT64_MAX disagrees
  // outright instead of overflowing.
  return task.task_id == task_id && !task.decided_by_caller && !task.decision_receipt &&
         expected_revision != std::numeric_limits<std::int64_t>::max() &&
         task.revision == expected_revision + 1 && state_fits;
}

bool saved_draft_agrees(const ReviewTaskDraft& draft, const Uuid& task_id,
                        const JsonValue& body) noexcept {
  // Compares JSON values, not text: member order is ignored but 1 and 1.0 differ, and a revision
  // of 0 never agrees.
  return draft.task_id == task_id && draft.revision >= 1 && draft.body == body;
}

ReviewTaskAnswer claim_review_task(const CaseworkClient& client,
                                   const CaseworkCallContext& context, const Uuid& task_id,
                                   std::int64_t expected_revision,
                                   std::string_view idempotency_key, const Sleeper& sleep) {
  // The action alone selects the claim row of kActions for route and rule.
  return send_review_task_action(client, context, ReviewTaskAction::Claim, task_id,
                                 expected_revision, idempotency_key, sleep);
}

ReviewTaskAnswer release_review_task(const CaseworkClient& client,
                                     const CaseworkCallContext& context, const Uuid& task_id,
                                     std::int64_t expected_revision,
                                     std::string_view idempotency_key, const Sleeper& sleep) {
  // The release row's Refused rule makes any source profile in `context` an invalid request.
  return send_review_task_action(client, context, ReviewTaskAction::Release, task_id,
                                 expected_revision, idempotency_key, sleep);
}

ReviewTaskAnswer assign_review_task(const CaseworkClient& client,
                                    const CaseworkCallContext& context, const Uuid& task_id,
                                    std::int64_t expected_revision,
                                    std::string_view idempotency_key,
                                    const AssignmentRequest& request, const Sleeper& sleep) {
  return hand_over_task(client, context, ReviewTaskAction::Assign, task_id, expected_revision,
                        idempotency_key, request, kAssignmentRequest, sleep);
}

ReviewTaskAnswer delegate_review_task(const CaseworkClient& client,
                                      const CaseworkCallContext& context, const Uuid& task_id,
                                      std::int64_t expected_revision,
                                      std::string_view idempotency_key,
                                      const DelegateRequest& request, const Sleeper& sleep) {
  return hand_over_task(client, context, ReviewTaskAction::Delegate, task_id, expected_revision,
                        idempotency_key, request, kDelegateRequest, sleep);
}

std::expected<Decoded<std::optional<ReviewTaskDraft>>, CaseworkError> read_review_task_draft_answer(
    http::HttpResponse& response, const Uuid& task_id, std::uint64_t max_response_bytes) {
  using Answer = Decoded<std::optional<ReviewTaskDraft>>;
  // Order matters: the traceparent is checked before the status, so even a 404 or 500 problem
  // without one fails as TraceContext.
  const std::uint16_t status = response.status;
  // The trace context comes first, whatever the status.
  const auto trace = find_traceparent_header(response.headers);
  if (!trace) {
    return std::unexpected(CaseworkError::protocol(status, CaseworkProtocolFailure::TraceContext));
  }
  std::optional<std::string> trace_id = trace->to_string();
  // Only a 404 has its own branch; every other status goes to decode_json_response with 200 as the
  // expected status.
  if (status == 404) {
    const http::HeaderValues content_type = http::find_header(response.headers, "content-type");
    // Only a single content-type exactly equal to application/problem+json is a problem; with a
    // charset parameter it falls to the MediaType failure below.
    if (content_type.count == 1 && *content_type.first == "application/problem+json") {
      return std::unexpected(map_error_response(response));
    }
    // A bare 404 must carry no content-type at all.
    if (content_type.count != 0) {
      return std::unexpected(
          CaseworkError::protocol(status, CaseworkProtocolFailure::MediaType, std::move(trace_id)));
    }
    // With a bound of one byte, a two-byte body such as xy fails as a transport ResponseTooLarge,
    // while a single byte such as x reaches the emptiness check and fails as Body.
    if (const auto failure = http::bounded_body_failure(response, kBareNotFoundBound)) {
      return std::unexpected(CaseworkError::transport(*failure));
    }
    if (!response.body.empty()) {
      return std::unexpected(
          CaseworkError::protocol(status, CaseworkProtocolFailure::Body, std::move(trace_id)));
    }
    // trace_id was set from the traceparent above, so dereferencing it holds here.
    return Answer{std::nullopt, std::move(*trace_id)};
  }
  TABULON_TRY_ASSIGN(auto draft, decode_json_response(response, 200, max_response_bytes,
                                                      deserialize_review_task_draft));
  // A draft for another task fails as Body, keeping its trace id.
  if (draft.document.task_id != task_id) {
    return std::unexpected(
        CaseworkError::protocol(200, CaseworkProtocolFailure::Body, std::move(draft.trace_id)));
  }
  return Answer{std::move(draft.document), std::move(draft.trace_id)};
}

std::expected<Decoded<std::optional<ReviewTaskDraft>>, CaseworkError> review_task_draft(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id) {
  // The Optional rule lets a source profile through; the test sees it sent as a header on the GET.
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Optional, context));
  const auto id = uuid_text(task_id);
  TABULON_TRY_ASSIGN(std::string url, route_url(client, task_route(id, "draft")));
  // A 404 is read within the problem bound, since it may be a problem document; a bare one
  // must then hold at most the byte that tells it is not empty.
  PreparedRequest request = prepare_request(client, "GET", std::move(url));
  TABULON_TRY(casework_request_headers(request, context));
  // Sent once through send_request, outside the retry loop of the changes, and without If-Match.
  TABULON_TRY_ASSIGN(auto response, send_request(request));
  // max_response_bytes bounds a 200 draft or a 404 problem; a bare 404 is held to its own one-byte
  // bound.
  return read_review_task_draft_answer(response, task_id, client.max_response_bytes());
}

std::expected<Decoded<ReviewTaskDraft>, CaseworkError> save_review_task_draft(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id,
    std::int64_t expected_revision, std::string_view idempotency_key,
    const ReviewTaskDraftInput& input, const Sleeper& sleep) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Optional, context));
  // These checks and the depth check all run before any request is built.
  TABULON_TRY(check_expected_revision(expected_revision));
  TABULON_TRY(check_idempotency_key(idempotency_key));
  if (json_depth(input.body) > kMaxDraftBodyDepth) {
    // A body too deep for the echo fails locally with kRequestNotPrepared, and nothing is sent.
    return std::unexpected(CaseworkError::invalid_request(kRequestNotPrepared));
  }
  const auto id = uuid_text(task_id);
  TABULON_TRY_ASSIGN(auto saved,
                     send_versioned_json(client, context, "PUT", task_route(id, "draft"),
                                         expected_revision, idempotency_key, input,
                                         kReviewTaskDraftInput, 200,
                                         deserialize_review_task_draft, sleep));
  // A 200 whose draft names another task, has revision 0, or echoes a different body fails as
  // Body, keeping its trace id.
  if (!saved_draft_agrees(saved.document, task_id, input.body)) {
    return std::unexpected(
        CaseworkError::protocol(200, CaseworkProtocolFailure::Body, std::move(saved.trace_id)));
  }
  return saved;
}

std::expected<std::string, CaseworkError> delete_review_task_draft(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id,
    std::int64_t expected_revision, std::string_view idempotency_key, const Sleeper& sleep) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Optional, context));
  const auto id = uuid_text(task_id);
  // There is no answer body to check; send_versioned_delete yields the trace id.
  return send_versioned_delete(client, context, task_route(id, "draft"), expected_revision,
                               idempotency_key, sleep);
}

std::expected<std::string, CaseworkError> decide_review_task(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id,
    std::int64_t expected_revision, std::string_view idempotency_key,
    const ReviewTaskDecisionRequest& decision, const Sleeper& sleep) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Optional, context));
  const auto id = uuid_text(task_id);
  TABULON_TRY_ASSIGN(PreparedRequest request,
                     prepare_versioned_request(client, "POST", task_route(id, "decisions"),
                                               expected_revision, idempotency_key));
  // A body that cannot be written marks the request failed instead of returning at once; the
  // header step still runs and the marked request is handed on.
  if (auto body = serialize_review_task_decision_request(decision)) {
    set_json_body(request, std::move(*body));
  } else {
    request.failed = true;
  }
  TABULON_TRY(versioned_request_headers(request, context, expected_revision, idempotency_key));
  // The request is moved into the send; the test expects an approval at revision 0 to go out as
  // {"decision":{"type":"approve"}} with If-Match "0".
  return send_no_content_mutation(client, std::move(request), sleep);
}

}  // namespace tabulon::casework
