// Review tasks as a reviewer sees them: the task with its state and decision receipt, the
// pages of the queue listing, of the reviewer's own decisions and of the supervisory listing,
// their queries, and the read operations with the checks that hold each answer to its request.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "casework/config.h"
#include "casework/documents.h"
#include "casework/error.h"
#include "casework/request.h"
#include "casework/send.h"
#include "casework/value_forms.h"
#include "platform/document_rules.h"
#include "platform/http_client.h"
#include "platform/json_value.h"
#include "platform/uuid.h"

namespace tabulon::casework {

// These documents take no positional form, their shared parts included.
inline constexpr auto kReviewPrincipal = kIssuerPrincipal.without_positional();
inline constexpr auto kReviewPolicyBinding = kPolicyBinding.without_positional();

// ---- the decision receipt --------------------------------------------------------------------

enum class ReviewDecisionType : std::uint8_t { Approve, Reject, ChangesRequested, Answer };
inline constexpr std::array<std::string_view, 4> kReviewDecisionTypeNames{
    "approve", "reject", "changes-requested", "answer"};

struct ReviewDecisionReceipt {
  PolicyBinding policy;
  ReviewDecisionType decision = ReviewDecisionType::Approve;
  std::optional<std::string> outcome;
  std::optional<std::string> outcome_label;
  Instant decided_at;
  friend bool operator==(const ReviewDecisionReceipt&, const ReviewDecisionReceipt&) = default;
};

inline constexpr auto kReviewDecisionReceipt =
    document_rules<ReviewDecisionReceipt>(
        "struct ReviewDecisionReceipt",
        required<&ReviewDecisionReceipt::policy, Nested<kReviewPolicyBinding>>("policy"),
        required<&ReviewDecisionReceipt::decision,
                 Name<ReviewDecisionType, kReviewDecisionTypeNames>>("decision"),
        optional<&ReviewDecisionReceipt::outcome, Text>("outcome"),
        optional<&ReviewDecisionReceipt::outcome_label, Text>("outcomeLabel"),
        required<&ReviewDecisionReceipt::decided_at, StrictDateTime>("decidedAt"))
        .without_positional();

// The receipt invariants of validate_identifier_record.
bool is_valid_receipt(const ReviewDecisionReceipt& receipt) noexcept;

// ---- the task --------------------------------------------------------------------------------

struct ReviewerTaskState {
  enum class Kind : std::uint8_t { Open, Held, Decided };
  Kind kind = Kind::Open;
  IssuerPrincipal holder;  // held only
  friend bool operator==(const ReviewerTaskState&, const ReviewerTaskState&) = default;
};

// "open", "decided", or {"held": {"holder": {...}}}. The plain text "held" is refused; inside
// the object holding the holder, other members are skipped (the holder itself once, required).
struct TaskState final {
  using Value = ReviewerTaskState;

  template <class In>
  static bool read(In& in, ReviewerTaskState& out, ReadKind& kind) {
    if (in.type() == SourceType::String) {
      std::string_view text;
      if (!in.take_string(text)) return false;
      if (text == "open") {
        out = ReviewerTaskState{};
        return true;
      }
      out.kind = ReviewerTaskState::Kind::Decided;
      return text == "decided";
    }
    if (in.type() != SourceType::Object) {
      kind = ReadKind::WrongType;
      return false;
    }
    bool held = false;
    const bool read = in.take_object([&](std::string_view name, auto& value) {
      if (held || name != "held") return false;
      held = true;
      return read_holder(value, out.holder, kind);
    });
    out.kind = ReviewerTaskState::Kind::Held;
    return read && held;
  }

  template <class Out>
  static bool write(Out& out, const ReviewerTaskState& state) {
    switch (state.kind) {
      case ReviewerTaskState::Kind::Open: return out.string("open");
      case ReviewerTaskState::Kind::Decided: return out.string("decided");
      case ReviewerTaskState::Kind::Held: break;
    }
    return out.begin_object(1) && out.key("held") && out.begin_object(1) && out.key("holder") &&
           Nested<kReviewPrincipal>::write(out, state.holder) && out.end_object() &&
           out.end_object();
  }

 private:
  template <class In>
  static bool read_holder(In& in, IssuerPrincipal& holder, ReadKind& kind) {
    if (in.type() != SourceType::Object) {
      kind = ReadKind::WrongType;
      return false;
    }
    bool seen = false;
    const bool read = in.take_object([&](std::string_view name, auto& value) {
      if (name != "holder") return value.skip_value();
      if (seen) return false;
      seen = true;
      return Nested<kReviewPrincipal>::read(value, holder, kind);
    });
    return read && seen;
  }
};

struct ReviewerTask {
  Uuid task_id{};
  Uuid request_id{};
  std::uint16_t stage_index = 0;
  std::string stage_id;
  std::string queue;
  std::int64_t revision = 0;
  std::vector<std::string> eligible_profiles;
  ReviewerTaskState state;
  std::optional<bool> decided_by_caller;
  std::optional<ReviewDecisionReceipt> decision_receipt;
};

inline constexpr auto kReviewerTask =
    document_rules<ReviewerTask>(
        "struct ReviewerTask", required<&ReviewerTask::task_id, UuidText>("taskId"),
        required<&ReviewerTask::request_id, UuidText>("requestId"),
        required<&ReviewerTask::stage_index, BoundedInteger<std::uint16_t, 0, 65535>>(
            "stageIndex"),
        required<&ReviewerTask::stage_id, Text>("stageId"),
        required<&ReviewerTask::queue, Text>("queue"),
        required<&ReviewerTask::revision, Revision>("revision"),
        required<&ReviewerTask::eligible_profiles, List<Text>>("eligibleProfiles"),
        required<&ReviewerTask::state, TaskState>("state"),
        optional<&ReviewerTask::decided_by_caller, Boolean>("decidedByCaller"),
        optional<&ReviewerTask::decision_receipt, Nested<kReviewDecisionReceipt>>(
            "decisionReceipt"))
        .without_positional();

// ---- pages -----------------------------------------------------------------------------------

// A page of a review listing: its items, a `nextCursor` UUID and the page status.
template <class Item>
struct ReviewPage {
  std::vector<Item> items;
  std::optional<Uuid> next_cursor;
  PageStatus status = PageStatus::Complete;
};
template <class Item, const auto& ItemRules>
inline constexpr auto kReviewPage =
    document_rules<ReviewPage<Item>>(
        "struct ReviewPage",
        required<&ReviewPage<Item>::items, List<Nested<ItemRules>>>("items"),
        optional<&ReviewPage<Item>::next_cursor, UuidText>("nextCursor"),
        required<&ReviewPage<Item>::status, PageStatusName>("status"))
        .without_positional();

using ReviewTaskPage = ReviewPage<ReviewerTask>;
inline constexpr auto kReviewTaskPage = kReviewPage<ReviewerTask, kReviewerTask>;

struct OwnReviewDecision {
  Uuid task_id{};
  Uuid request_id{};
  std::string queue;
  std::string requester_reference;
  ReviewDecisionReceipt decision_receipt;
};
inline constexpr auto kOwnReviewDecision =
    document_rules<OwnReviewDecision>(
        "struct OwnReviewDecision", required<&OwnReviewDecision::task_id, UuidText>("taskId"),
        required<&OwnReviewDecision::request_id, UuidText>("requestId"),
        required<&OwnReviewDecision::queue, Text>("queue"),
        required<&OwnReviewDecision::requester_reference, Text>("requesterReference"),
        required<&OwnReviewDecision::decision_receipt, Nested<kReviewDecisionReceipt>>(
            "decisionReceipt"))
        .without_positional();
using OwnReviewDecisionPage = ReviewPage<OwnReviewDecision>;
inline constexpr auto kOwnReviewDecisionPage = kReviewPage<OwnReviewDecision, kOwnReviewDecision>;

enum class SupervisoryReviewTaskState : std::uint8_t { Open, Held, Decided };
inline constexpr std::array<std::string_view, 3> kSupervisoryReviewTaskStateNames{
    "open", "held", "decided"};

struct SupervisoryReviewTask {
  Uuid task_id{};
  Uuid request_id{};
  std::string queue;
  std::int64_t revision = 0;
  SupervisoryReviewTaskState state = SupervisoryReviewTaskState::Open;
  std::optional<Uuid> accountability_event_id;
};
inline constexpr auto kSupervisoryReviewTask =
    document_rules<SupervisoryReviewTask>(
        "struct SupervisoryReviewTask",
        required<&SupervisoryReviewTask::task_id, UuidText>("taskId"),
        required<&SupervisoryReviewTask::request_id, UuidText>("requestId"),
        required<&SupervisoryReviewTask::queue, Text>("queue"),
        required<&SupervisoryReviewTask::revision, Revision>("revision"),
        required<&SupervisoryReviewTask::state,
                 Name<SupervisoryReviewTaskState, kSupervisoryReviewTaskStateNames>>("state"),
        optional<&SupervisoryReviewTask::accountability_event_id, UuidText>(
            "accountabilityEventId"))
        .without_positional();
using SupervisoryReviewTaskPage = ReviewPage<SupervisoryReviewTask>;
inline constexpr auto kSupervisoryReviewTaskPage =
    kReviewPage<SupervisoryReviewTask, kSupervisoryReviewTask>;

// ---- queries ---------------------------------------------------------------------------------

enum class ReviewTaskOwnership : std::uint8_t { AssignedToMe, Unclaimed };
inline constexpr std::array<std::string_view, 2> kReviewTaskOwnershipNames{"assigned-to-me",
                                                                           "unclaimed"};

struct ReviewTaskQuery {
  std::optional<std::string> queue;
  std::optional<ReviewTaskOwnership> ownership;
  std::optional<Uuid> cursor;
  std::optional<std::uint64_t> limit;
};
inline constexpr auto kReviewTaskQuery =
    document_rules<ReviewTaskQuery>(
        "struct ReviewTaskQuery", optional<&ReviewTaskQuery::queue, Text>("queue"),
        optional<&ReviewTaskQuery::ownership,
                 Name<ReviewTaskOwnership, kReviewTaskOwnershipNames>>("ownership"),
        optional<&ReviewTaskQuery::cursor, UuidText>("cursor"),
        optional<&ReviewTaskQuery::limit, Count>("limit"))
        .without_positional();

struct OwnReviewDecisionQuery {
  std::optional<std::string> queue;
  std::optional<Uuid> cursor;
  std::optional<std::uint64_t> limit;
};
inline constexpr auto kOwnReviewDecisionQuery =
    document_rules<OwnReviewDecisionQuery>(
        "struct OwnReviewDecisionQuery", optional<&OwnReviewDecisionQuery::queue, Text>("queue"),
        optional<&OwnReviewDecisionQuery::cursor, UuidText>("cursor"),
        optional<&OwnReviewDecisionQuery::limit, Count>("limit"))
        .without_positional();

struct SupervisoryReviewTaskQuery {
  std::optional<std::string> queue;
  std::optional<Uuid> request_id;
  std::optional<Uuid> cursor;
  std::optional<std::uint64_t> limit;
};
inline constexpr auto kSupervisoryReviewTaskQuery =
    document_rules<SupervisoryReviewTaskQuery>(
        "struct SupervisoryReviewTaskQuery",
        optional<&SupervisoryReviewTaskQuery::queue, Text>("queue"),
        optional<&SupervisoryReviewTaskQuery::request_id, UuidText>("requestId"),
        optional<&SupervisoryReviewTaskQuery::cursor, UuidText>("cursor"),
        optional<&SupervisoryReviewTaskQuery::limit, Count>("limit"))
        .without_positional();

// Readers of the queries from the JSON value of a caller's argument (no bounds applied).
std::expected<ReviewTaskQuery, DocumentReadError> review_task_query_from_value(
    const JsonValue& value);
std::expected<OwnReviewDecisionQuery, DocumentReadError> own_review_decision_query_from_value(
    const JsonValue& value);
std::expected<SupervisoryReviewTaskQuery, DocumentReadError>
supervisory_review_task_query_from_value(const JsonValue& value);

// ---- the checks of an answer against its request ---------------------------------------------

// A listing page: at most `limit` (or 100) items; each undecided, without a decision or its
// receipt, in the state the ownership filter asks for, in the queue asked for, and eligible for
// the caller's `profile`.
bool review_task_page_agrees(const ReviewTaskPage& page, const ReviewTaskQuery& query,
                             std::string_view profile) noexcept;
// A task read on its own: the task asked for; `decidedByCaller` given exactly when decided; a
// receipt exactly when the caller decided, and then a valid one.
bool review_task_agrees(const ReviewerTask& task, const Uuid& task_id) noexcept;
// An own-decisions page: at most `limit` (or 100) items, each in the queue asked for, with a
// visible requester reference of at most 256 bytes and a valid receipt, in strictly descending
// order of (decidedAt, taskId).
bool own_review_decision_page_agrees(const OwnReviewDecisionPage& page,
                                     const OwnReviewDecisionQuery& query) noexcept;
// A supervisory page: at most `limit` (or 100) items, each of the queue and request asked for.
bool supervisory_review_task_page_agrees(const SupervisoryReviewTaskPage& page,
                                         const SupervisoryReviewTaskQuery& query) noexcept;

// ---- operations ------------------------------------------------------------------------------

inline constexpr std::string_view kReviewQueueInvalid = "the review queue identifier is invalid";

// A `ReviewerTask` answer with status `expected`, read under the success-answer rule (no
// agreement checks: those are each caller's).
std::expected<Decoded<ReviewerTask>, CaseworkError> decode_reviewer_task(
    http::HttpResponse& response, std::uint16_t expected, std::uint64_t max_response_bytes);

std::expected<Decoded<ReviewTaskPage>, CaseworkError> review_tasks(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ReviewTaskQuery& query);
std::expected<Decoded<ReviewerTask>, CaseworkError> review_task(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id);
std::expected<Decoded<OwnReviewDecisionPage>, CaseworkError> own_review_decisions(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const OwnReviewDecisionQuery& query);
std::expected<Decoded<SupervisoryReviewTaskPage>, CaseworkError> supervisory_review_tasks(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const SupervisoryReviewTaskQuery& query);

}  // namespace tabulon::casework
