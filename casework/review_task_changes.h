// The changes a reviewer makes to a review task: taking it (claim), giving it back (release),
// handing it to a named reviewer (assign, delegate), keeping a draft on it, and deciding it.
// Every change names the task revision the caller last saw (If-Match) and carries the caller's
// idempotency key, runs under the retry loop, and is held to its answer: the task one revision
// further, undecided, in the state the change produces; the draft as it was sent.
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
#include "casework/review_tasks.h"
#include "casework/send.h"
#include "casework/value_forms.h"
#include "platform/document_rules.h"
#include "platform/json_value.h"
#include "platform/uuid.h"

namespace tabulon::casework {

// ---- drafts ----------------------------------------------------------------------------------

struct ReviewTaskDraft {
  Uuid task_id{};
  IssuerPrincipal author;
  JsonValue body;
  std::int64_t revision = 0;
  Instant updated_at;
};
inline constexpr auto kReviewTaskDraft =
    document_rules<ReviewTaskDraft>(
        "struct ReviewTaskDraft", required<&ReviewTaskDraft::task_id, UuidText>("taskId"),
        required<&ReviewTaskDraft::author, Nested<kReviewPrincipal>>("author"),
        required<&ReviewTaskDraft::body, WholeValue>("body"),
        required<&ReviewTaskDraft::revision, Revision>("revision"),
        required<&ReviewTaskDraft::updated_at, DateTime>("updatedAt"))
        .without_positional();

// The body of a save: {"body": ...}, the body written compactly with its floats kept ("1.0").
struct ReviewTaskDraftInput {
  JsonValue body;
};
inline constexpr auto kReviewTaskDraftInput =
    document_rules<ReviewTaskDraftInput>(
        "struct ReviewTaskDraftInput",
        required<&ReviewTaskDraftInput::body, WholeValue>("body"))
        .without_positional();

// The deepest draft body a save sends: the saved draft echoes it one level deeper, and an
// answer may nest at most 127 levels.
inline constexpr std::size_t kMaxDraftBodyDepth = 126;
// The levels of arrays and objects in `value` (0 for a scalar).
std::size_t json_depth(const JsonValue& value) noexcept;

std::expected<ReviewTaskDraft, DocumentReadError> deserialize_review_task_draft(
    std::string_view text);
// A caller's draft: an object whose only member is `body`, its body at most kMaxDraftBodyDepth
// levels deep.
std::optional<ReviewTaskDraftInput> review_task_draft_input_from_value(const JsonValue& value);

// ---- decisions -------------------------------------------------------------------------------

// The members of a decision other than approval.
struct ReviewerDecisionMembers {
  std::string outcome;
  std::optional<std::string> reason;
  std::optional<JsonValue> result;
};
inline constexpr auto kReviewerDecisionMembers =
    document_rules<ReviewerDecisionMembers>(
        "struct ReviewerDecisionMembers",
        required<&ReviewerDecisionMembers::outcome, Text>("outcome"),
        optional<&ReviewerDecisionMembers::reason, Text>("reason"),
        optional<&ReviewerDecisionMembers::result, WholeValue>("result"))
        .without_positional();

// {"type": "approve"} (other members ignored), or one of the other three types with `outcome`
// and optionally `reason` and `result` (absent and null alike).
struct ReviewerDecisionKind {
  ReviewDecisionType type = ReviewDecisionType::Approve;
  ReviewerDecisionMembers members;  // unused for an approval
};
struct ReviewTaskDecisionRequest {
  ReviewerDecisionKind decision;
};

std::optional<ReviewerDecisionKind> deserialize_reviewer_decision_kind(const JsonValue& value);
// An object whose only member is `decision`.
std::optional<ReviewTaskDecisionRequest> deserialize_review_task_decision_request(
    const JsonValue& value);
// {"decision":{"type":...,"outcome":...,"reason":...,"result":...}}, compact, the absent
// members left out; an approval is exactly {"decision":{"type":"approve"}}.
std::expected<std::string, DocumentWriteError> serialize_review_task_decision_request(
    const ReviewTaskDecisionRequest& request);

// ---- operations ------------------------------------------------------------------------------

enum class ReviewTaskAction : std::uint8_t { Claim, Release, Assign, Delegate };

// The answered task agrees with the change: the task asked for, undecided (no decidedByCaller,
// no receipt), one revision after `expected_revision`, in the state the action produces.
bool review_task_change_agrees(const ReviewerTask& task, const Uuid& task_id,
                               std::int64_t expected_revision, ReviewTaskAction action) noexcept;
// The saved draft agrees with the save: the task asked for, a revision of 1 or more, and the
// body sent (equal as JSON values, so 1 and 1.0 differ and member order does not count).
bool saved_draft_agrees(const ReviewTaskDraft& draft, const Uuid& task_id,
                        const JsonValue& body) noexcept;

using ReviewTaskAnswer = std::expected<Decoded<ReviewerTask>, CaseworkError>;

// POST v1/review-tasks/{task}/claim (or release, assign, delegate), answered 200 by the task.
ReviewTaskAnswer claim_review_task(const CaseworkClient& client,
                                   const CaseworkCallContext& context, const Uuid& task_id,
                                   std::int64_t expected_revision,
                                   std::string_view idempotency_key,
                                   const Sleeper& sleep = thread_sleeper());
// Refuses a source profile before anything else.
ReviewTaskAnswer release_review_task(const CaseworkClient& client,
                                     const CaseworkCallContext& context, const Uuid& task_id,
                                     std::int64_t expected_revision,
                                     std::string_view idempotency_key,
                                     const Sleeper& sleep = thread_sleeper());
ReviewTaskAnswer assign_review_task(const CaseworkClient& client,
                                    const CaseworkCallContext& context, const Uuid& task_id,
                                    std::int64_t expected_revision,
                                    std::string_view idempotency_key,
                                    const AssignmentRequest& request,
                                    const Sleeper& sleep = thread_sleeper());
ReviewTaskAnswer delegate_review_task(const CaseworkClient& client,
                                      const CaseworkCallContext& context, const Uuid& task_id,
                                      std::int64_t expected_revision,
                                      std::string_view idempotency_key,
                                      const DelegateRequest& request,
                                      const Sleeper& sleep = thread_sleeper());

// GET v1/review-tasks/{task}/draft, sent once: the draft, or none on a bare 404 (no media type,
// empty body, read within one byte).
std::expected<Decoded<std::optional<ReviewTaskDraft>>, CaseworkError> review_task_draft(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id);
// The draft read of an answer, after it was received.
std::expected<Decoded<std::optional<ReviewTaskDraft>>, CaseworkError> read_review_task_draft_answer(
    http::HttpResponse& response, const Uuid& task_id, std::uint64_t max_response_bytes);
// PUT v1/review-tasks/{task}/draft, answered 200 by the saved draft.
std::expected<Decoded<ReviewTaskDraft>, CaseworkError> save_review_task_draft(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id,
    std::int64_t expected_revision, std::string_view idempotency_key,
    const ReviewTaskDraftInput& input, const Sleeper& sleep = thread_sleeper());
// DELETE v1/review-tasks/{task}/draft, answered 204; yields the trace id.
std::expected<std::string, CaseworkError> delete_review_task_draft(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id,
    std::int64_t expected_revision, std::string_view idempotency_key,
    const Sleeper& sleep = thread_sleeper());

// POST v1/review-tasks/{task}/decisions, answered 204; yields the trace id.
std::expected<std::string, CaseworkError> decide_review_task(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id,
    std::int64_t expected_revision, std::string_view idempotency_key,
    const ReviewTaskDecisionRequest& request, const Sleeper& sleep = thread_sleeper());

}  // namespace tabulon::casework
