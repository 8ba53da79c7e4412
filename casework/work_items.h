// Work items as the casework service sends them, the decision attempt they carry, their history,
// clocks and holdings, and the read operations that list, page and read them.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "casework/config.h"
#include "casework/documents.h"
#include "casework/error.h"
#include "casework/request.h"
#include "casework/send.h"
#include "casework/value_forms.h"
#include "platform/document_rules.h"
#include "platform/json_value.h"
#include "platform/uuid.h"

namespace tabulon::casework {

// ---- decision attempts -----------------------------------------------------------------------

enum class AttemptState : std::uint8_t { Pending, Uncertain, Completed, Refused };
// One wire name per enumerator, in the enumerators' order, so a new state needs its name added at
// the same place and the array's count raised.
inline constexpr std::array<std::string_view, 4> kAttemptStateNames{"pending", "uncertain",
                                                                    "completed", "refused"};

// 1 to 64 bytes: a lowercase letter, then lowercase letters, digits, "_" or "-".
bool is_operation_name(std::string_view text) noexcept;

struct SourceReceipt {
  std::string source_revision;
  std::string resulting_state;
  SourceBinding binding;
  std::optional<std::string> actor_reference;
  std::map<std::string, std::string> metadata;
};

// An attempt as read from a work item's liveAttempt or a mutation answer's attempt; attemptId,
// itemId, state, itemRevision, operation and createdAt are enough to read one, and receipt may be
// absent.
struct AttemptStatus {
  Uuid attempt_id{};
  Uuid item_id{};
  AttemptState state = AttemptState::Pending;
  std::int64_t item_revision = 0;
  // Must pass is_operation_name when read: "approve" is accepted, while "Approve" is refused
  // because the first byte must be a lowercase letter.
  std::string operation;
  Instant created_at;
  std::optional<SourceReceipt> receipt;
};

// ---- clock occurrences -----------------------------------------------------------------------

enum class ClockOccurrenceState : std::uint8_t {
  // Each enumerator pairs by position with kClockOccurrenceStateNames, where the two-word states
  // are written with hyphens, e.g. VerificationPending as "verification-pending".
  Running, Paused, Completed, Cancelled, VerificationPending, SourceFactsMissing,
};
inline constexpr std::array<std::string_view, 6> kClockOccurrenceStateNames{
    "running", "paused", "completed", "cancelled", "verification-pending", "source-facts-missing"};

// A clock's next effect, tagged by `kind`; other members are ignored.
struct ClockNextEffect {
  // A reminder needs only id and at; a reassign also needs queue_id, and one reassign effect
  // without queueId makes the whole clock list unreadable.
  enum class Kind : std::uint8_t { Reminder, Reassign };
  Kind kind = Kind::Reminder;
  std::string id;
  // Written in UTC whatever offset it arrived with, with fractions to milliseconds:
  // "2026-01-01T02:00:00+02:00" is written as "2026-01-01T00:00:00Z", and ".5Z" as ".500Z".
  Instant at;
  // On a reminder a because member is ignored when read and left out when written, as the test's
  // upcoming reminder shows.
  std::string because;   // reassign only
  std::string queue_id;  // reassign only
};

// Optional instants that arrive as null read as absent and are not written back; the test's
// "dueAt":null leaves no dueAt in the output.
struct ClockOccurrenceView {
  Uuid clock_occurrence_id{};
  SubjectRef subject;
  std::string clock_id;
  ClockOccurrenceState state = ClockOccurrenceState::Running;
  std::string policy_digest;
  // Either generation may be negative: -1 reads and is written back unchanged.
  std::int64_t calculation_generation = 0;
  std::int64_t recompute_generation = 0;
  std::optional<Instant> anchor_at;
  std::optional<Instant> started_at;
  std::optional<Instant> due_at;
  std::optional<Instant> at_risk_at;
  std::optional<Instant> completed_at;
  // Unknown members inside an effect, such as "extra":true on a reassign, are dropped rather than
  // refused.
  std::optional<ClockNextEffect> next_effect;
  std::vector<ClockNextEffect> upcoming_effects;
};

// ---- work items ------------------------------------------------------------------------------

enum class OccurrenceKind : std::uint8_t { Review, Application };
inline constexpr std::array<std::string_view, 2> kOccurrenceKindNames{"review", "application"};

enum class WorkItemState : std::uint8_t {
  Open, Claimed, WaitingApplicant, WaitingApplication, Synchronizing, Completed, Superseded,
  Cancelled,
};
// Names by position for WorkItemState; matching is case-sensitive, so "Open" makes a work item
// unreadable where "open" reads.
inline constexpr std::array<std::string_view, 8> kWorkItemStateNames{
    "open",          "claimed",   "waiting-applicant", "waiting-application",
    "synchronizing", "completed", "superseded",        "cancelled"};

// Every member is optional, so {} reads; a member the reader does not know, such as "other",
// refuses the whole item.
struct AssignmentContext {
  std::optional<IssuerPrincipal> owner;
  std::optional<IssuerPrincipal> assigned_by;
  std::vector<Uuid> absence_ids;
  // True only when staffingDiagnostic reads "no-cover-available"; any other text such as "none"
  // refuses the item, and absence leaves false.
  bool no_cover_available = false;  // staffingDiagnostic "no-cover-available"
};

struct WorkItemRouting {
  std::optional<std::string> rule_id;
  std::optional<std::string> because;
  std::optional<std::string> policy_digest;
};

// Read from a work item's routingCopy: a source binding and flagged fields are enough, and reason
// may be absent.
struct CorrectionRoutingCopy {
  SourceBinding source_binding;
  std::optional<std::string> reason;
  std::vector<std::string> flagged_fields;
};

// Reading refuses members it does not know, e.g. "extra":1, and a null in place of actions or
// clockOccurrences, while null for an optional member reads as absent.
struct WorkItem {
  // The braced, uppercase form of a UUID reads as well; format_uuid then gives back the plain
  // lowercase hyphenated text.
  Uuid item_id{};
  SubjectRef subject;
  OccurrenceKind occurrence_kind = OccurrenceKind::Review;
  std::optional<std::string> stage;
  SourceBinding binding;
  std::string binding_reference;
  std::optional<std::string> display_reference;
  WorkItemState state = WorkItemState::Open;
  std::string queue_id;
  std::optional<IssuerPrincipal> holder;
  std::optional<Instant> held_since;
  std::optional<AssignmentContext> assignment;
  // Must be a JSON integer within int64: 3.0 and 9223372036854775808, one past the largest int64,
  // are refused, while -1 reads.
  std::int64_t revision = 0;
  Instant first_observed_at;
  std::optional<Instant> passive_due_at;
  Instant updated_at;
  std::optional<WorkItemRouting> routing;
  // Null is refused but [] reads; an empty list is left out of the written value, unlike actions,
  // which is written as [] even when empty.
  std::vector<ClockOccurrenceView> clock_occurrences;
  // Each action refuses unknown members, so one with "x":1 beside operation, href and ifMatch
  // refuses the whole item.
  std::vector<CaseworkAction> actions;
  std::optional<CorrectionRoutingCopy> routing_copy;
  std::optional<AttemptStatus> live_attempt;
};

// servedQueues is required even with no items and must hold strings only; nextCursor may be null,
// which reads as absent.
struct WorkItemPage {
  std::vector<WorkItem> items;
  std::optional<std::string> next_cursor;
  PageStatus status = PageStatus::Complete;
  std::vector<std::string> served_queues;
};

// A work item's mutation answer (the reading side).
struct MutationResponse {
  // A mutation answer reads from an object with item and attempt, where item is required and other
  // members are refused, or from a two-element array [item, attempt]; a one-element array is
  // refused.
  WorkItem item;
  std::optional<AttemptStatus> attempt;
};

// ---- history and holdings --------------------------------------------------------------------

enum class HistoryEntryKind : std::uint8_t {
  Observed, Opened, Claimed, Assigned, Delegated, CaseloadMoved, Released, DraftSaved,
  TaskApproved, TaskRevoked, TaskInvalidated, AttemptReserved, AttemptUncertain, ActionCompleted,
  AttemptSettled, ClockReminder, ClockStepApplied, ClockRecomputed, Superseded, Completed,
};
// A history entry's kind reads from an object keyed by the name, such as {"opened":null}, and is
// written as the bare name "opened".
inline constexpr std::array<std::string_view, 20> kHistoryEntryKindNames{
    "observed",          "opened",           "claimed",           "assigned",
    "delegated",         "caseload-moved",   "released",          "draft-saved",
    "task-approved",     "task-revoked",     "task-invalidated",  "attempt-reserved",
    "attempt-uncertain", "action-completed", "attempt-settled",   "clock-reminder",
    "clock-step-applied", "clock-recomputed", "superseded",       "completed"};

struct HistoryEntry {
  Uuid event_id{};
  Uuid item_id{};
  std::int64_t item_revision = 0;
  HistoryEntryKind kind = HistoryEntryKind::Observed;
  Instant occurred_at;
  // A null actor reads as absent and is left out when written.
  std::optional<IssuerPrincipal> actor;
  std::string profile_id;
  // Written even when null: the test's history page output carries "detail":null although the
  // entry had no detail member.
  JsonValue detail;  // null when absent
};

struct HoldingSummary {
  IssuerPrincipal principal;
  std::string queue_id;
  std::uint32_t active_items = 0;
  std::uint32_t overdue_items = 0;
};

// ---- queries ---------------------------------------------------------------------------------

enum class WorkItemView : std::uint8_t { Mine, MyTeams, TeamHoldings, Overdue, CompletedByMe };
inline constexpr std::array<std::string_view, 5> kWorkItemViewNames{
    "mine", "my-teams", "team-holdings", "overdue", "completed-by-me"};
enum class WorkItemSort : std::uint8_t { Due, Age, Type };
inline constexpr std::array<std::string_view, 3> kWorkItemSortNames{"due", "age", "type"};

// Also read from an array taking view and sort by position: ["mine","age"] reads, [] is refused,
// and in the object form a sort of null is refused rather than taken as absent.
struct ListWorkItemsQuery {
  WorkItemView view = WorkItemView::Mine;
  std::optional<WorkItemSort> sort;
  std::optional<std::string> queue;
  std::optional<std::string> source_id;
  std::optional<std::string> subject_kind;
  std::optional<std::string> subject_id;
  std::optional<std::string> reference;
  std::optional<std::string> cursor;
  std::optional<std::uint64_t> limit;
};

struct NextWorkItemQuery {
  std::optional<std::string> queue;
  std::optional<std::string> cursor;
};

// The query of a history or holdings page.
struct PageQuery {
  // In the array form both positions must be present: [null,10] reads with no cursor and a limit
  // of 10, [null] is refused; a limit of -1 is refused.
  std::optional<std::string> cursor;
  std::optional<std::uint64_t> limit;
};

// Readers of the queries from the JSON value of a caller's argument.
std::expected<ListWorkItemsQuery, DocumentReadError> read_list_work_items_query(
    const JsonValue& value);
std::expected<NextWorkItemQuery, DocumentReadError> read_next_work_item_query(
    const JsonValue& value);
std::expected<PageQuery, DocumentReadError> read_page_query(const JsonValue& value);

// ---- readers and writers of the answers ------------------------------------------------------

std::expected<WorkItem, DocumentReadError> read_work_item(const JsonValue& value);
std::expected<WorkItemPage, DocumentReadError> read_work_item_page(const JsonValue& value);
std::expected<MutationResponse, DocumentReadError> read_mutation_response(const JsonValue& value);
// Refuses members beyond those of a page, e.g. "total":1.
std::expected<Page<HistoryEntry>, DocumentReadError> read_history_page(const JsonValue& value);
std::expected<Page<HoldingSummary>, DocumentReadError> read_holdings_page(const JsonValue& value);
// Reads only a JSON array: [] gives an empty list and {} is refused.
std::expected<std::vector<ClockOccurrenceView>, DocumentReadError> read_clock_occurrences(
    const JsonValue& value);

// JSON values for the Python results; nothing when a date-time cannot be written.
std::optional<JsonValue> work_item_value(const WorkItem& item);
std::optional<JsonValue> work_item_page_value(const WorkItemPage& page);
std::optional<JsonValue> history_page_value(const Page<HistoryEntry>& page);
std::optional<JsonValue> holdings_page_value(const Page<HoldingSummary>& page);
std::optional<JsonValue> clock_occurrences_value(const std::vector<ClockOccurrenceView>& list);
// {"item": ..., "attempt": ... (when present)}.
std::optional<JsonValue> mutation_response_value(const MutationResponse& response);

// ---- operations ------------------------------------------------------------------------------

inline constexpr std::string_view kSubjectSelectorInvalid = "the subject selector is invalid";
inline constexpr std::string_view kDisplayReferenceInvalid = "the display reference is invalid";
inline constexpr std::string_view kCursorInvalid = "the cursor is invalid";
inline constexpr std::string_view kPageSizeInvalid = "the page size is outside the accepted range";
inline constexpr std::string_view kQueueInvalid = "the queue identifier is invalid";

std::expected<Decoded<WorkItemPage>, CaseworkError> list_work_items(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ListWorkItemsQuery& query);
std::expected<Decoded<WorkItemPage>, CaseworkError> next_work_item(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const NextWorkItemQuery& query);
std::expected<Decoded<WorkItem>, CaseworkError> get_work_item(const CaseworkClient& client,
                                                              const CaseworkCallContext& context,
                                                              const Uuid& item_id);
std::expected<Decoded<Page<HistoryEntry>>, CaseworkError> work_item_history(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id,
    const PageQuery& query);
std::expected<Decoded<std::vector<ClockOccurrenceView>>, CaseworkError> work_item_clocks(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id);
std::expected<Decoded<Page<HoldingSummary>>, CaseworkError> holdings(
    const CaseworkClient& client, const CaseworkCallContext& context, const PageQuery& query);

// The same reads with their answers left unread, for a caller that reads them straight into a
// form of its own; the reads above are these, read by the kinds of their documents.
std::expected<UnreadAnswer<WorkItemPage>, CaseworkError> list_work_items_unread(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ListWorkItemsQuery& query);
std::expected<UnreadAnswer<WorkItem>, CaseworkError> get_work_item_unread(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id);
std::expected<UnreadAnswer<Page<HistoryEntry>>, CaseworkError> work_item_history_unread(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id,
    const PageQuery& query);
std::expected<UnreadAnswer<std::vector<ClockOccurrenceView>>, CaseworkError>
work_item_clocks_unread(const CaseworkClient& client, const CaseworkCallContext& context,
                        const Uuid& item_id);
std::expected<UnreadAnswer<Page<HoldingSummary>>, CaseworkError> holdings_unread(
    const CaseworkClient& client, const CaseworkCallContext& context, const PageQuery& query);

}  // namespace tabulon::casework
