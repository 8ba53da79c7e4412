// The document tables of work items and the answers that carry them: decision attempts and
// their receipts, clock occurrences, assignment context, routing, pages, history entries and
// holdings, and the queries of the work-item reads.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "casework/documents.h"
#include "casework/value_forms.h"
#include "casework/work_items.h"
#include "platform/document_rules.h"

namespace tabulon::casework {

using Operation = LocalIdentifier;

// Rules for a source receipt. `binding` reuses the kSourceBinding rules. `metadata` is declared
// optional_not_null, while `actorReference` is plain optional. Each Nested<> here and below names
// a rules constant that has to be declared earlier, so the order of these tables matters.
inline constexpr auto kSourceReceipt = document_rules<SourceReceipt>(
    "struct SourceReceipt", required<&SourceReceipt::source_revision, Text>("sourceRevision"),
    required<&SourceReceipt::resulting_state, Text>("resultingState"),
    required<&SourceReceipt::binding, Nested<kSourceBinding>>("binding"),
    optional<&SourceReceipt::actor_reference, Text>("actorReference"),
    optional_not_null<&SourceReceipt::metadata, TextMap>("metadata"));

// An attempt's status reads `state` through the kAttemptStateNames table. Its optional receipt
// nests kSourceReceipt, which is why that table comes first.
inline constexpr auto kAttemptStatus = document_rules<AttemptStatus>(
    "struct AttemptStatus", required<&AttemptStatus::attempt_id, UuidText>("attemptId"),
    required<&AttemptStatus::item_id, UuidText>("itemId"),
    required<&AttemptStatus::state, Name<AttemptState, kAttemptStateNames>>("state"),
    required<&AttemptStatus::item_revision, Revision>("itemRevision"),
    required<&AttemptStatus::operation, Operation>("operation"),
    required<&AttemptStatus::created_at, DateTime>("createdAt"),
    optional<&AttemptStatus::receipt, Nested<kSourceReceipt>>("receipt"));

// A clock's next effect: an internally tagged object ("kind" "reminder" or "reassign") whose
// members outside the variant are ignored; a member of the variant given twice is refused.
struct Effect final {
  using Value = ClockNextEffect;

  // Each known member is first kept as a raw JsonValue, and the object is checked only once every
  // member is in. This lets "kind" appear anywhere. For example,
  // {"kind":"reassign","id":"a","at":…,"because":"b"} has no queueId, so it is refused. A reminder
  // with an extra "because" member is accepted, and that member is dropped.
  template <class In>
  static bool read(In& in, ClockNextEffect& out, ReadKind& kind) {
    // The positions in this array are the indices used by text(i) below: 0 kind, 1 id, 2 at, 3
    // because, 4 queueId.
    static constexpr std::array<std::string_view, 5> kNames{"kind", "id", "at", "because",
                                                            "queueId"};
    std::array<JsonValue, 5> values;
    std::array<bool, 5> seen{};
    const bool read = in.take_object([&](std::string_view name, auto& value) {
      const auto it = std::find(kNames.begin(), kNames.end(), name);
      // Unknown members are skipped unchecked, even when they repeat.
      if (it == kNames.end()) return value.skip_value();
      const auto i = static_cast<std::size_t>(it - kNames.begin());
      // A known member given a second time stops the object read.
      if (seen[i]) return false;
      seen[i] = true;
      return value.take_value(values[i]);
    });
    // WrongType is reported only when the input is not an object at all. Refused members leave
    // kind as the caller set it.
    if (!read) {
      if (in.type() != SourceType::Object) kind = ReadKind::WrongType;
      return false;
    }
    // Returns null unless the member was taken as a string. A number given for "id", for example,
    // fails the check below.
    const auto text = [&](std::size_t i) -> const std::string* {
      return values[i].is_string() ? &values[i].as_string() : nullptr;
    };
    const std::string* tag = text(0);
    // kind, id and at are required for both variants, and at must also parse as a date-time.
    if (tag == nullptr || text(1) == nullptr || text(2) == nullptr) return false;
    const auto at = parse_date_time(*text(2));
    if (!at) return false;
    // kind is not named here, so a reminder keeps whatever value ClockNextEffect gives it by
    // default. Only the reassign branch sets it.
    out = ClockNextEffect{.id = *text(1), .at = *at, .because = {}, .queue_id = {}};
    if (*tag == "reminder") return true;
    // Any tag other than the two known ones is refused. A reassign needs both because and queueId
    // as strings.
    if (*tag != "reassign" || text(3) == nullptr || text(4) == nullptr) return false;
    out.kind = ClockNextEffect::Kind::Reassign;
    out.because = *text(3);
    out.queue_id = *text(4);
    return true;
  }

  // Members in byte order of their names.
  template <class Out>
  static bool write(Out& out, const ClockNextEffect& effect) {
    // The count passed to begin_object must equal the keys written: 5 for reassign (at, because,
    // id, kind, queueId) and 3 for reminder (at, id, kind). A reminder's because and queue_id are
    // never written, even if set.
    const bool reassign = effect.kind == ClockNextEffect::Kind::Reassign;
    if (!out.begin_object(reassign ? 5 : 3) || !out.key("at") ||
        !DateTime::write(out, effect.at)) {
      return false;
    }
    if (reassign && (!out.key("because") || !out.string(effect.because))) return false;
    if (!out.key("id") || !out.string(effect.id) || !out.key("kind") ||
        !out.string(reassign ? "reassign" : "reminder")) {
      return false;
    }
    if (reassign && (!out.key("queueId") || !out.string(effect.queue_id))) return false;
    return out.end_object();
  }
};

using ClockStateName = Name<ClockOccurrenceState, kClockOccurrenceStateNames>;
using WorkItemViewName = Name<WorkItemView, kWorkItemViewNames>;
using WorkItemSortName = Name<WorkItemSort, kWorkItemSortNames>;
// A clock occurrence view carries calculation and recompute generations as Revision values. Its
// five timestamps are independent optionals. Both the next effect and each upcoming effect go
// through Effect. The upcoming list is wrapped in OmitEmpty.
inline constexpr auto kClockOccurrenceView = document_rules<ClockOccurrenceView>(
    "struct ClockOccurrenceView",
    required<&ClockOccurrenceView::clock_occurrence_id, UuidText>("clockOccurrenceId"),
    required<&ClockOccurrenceView::subject, Nested<kSubjectRef>>("subject"),
    required<&ClockOccurrenceView::clock_id, Text>("clockId"),
    required<&ClockOccurrenceView::state, ClockStateName>("state"),
    required<&ClockOccurrenceView::policy_digest, Text>("policyDigest"),
    required<&ClockOccurrenceView::calculation_generation, Revision>("calculationGeneration"),
    required<&ClockOccurrenceView::recompute_generation, Revision>("recomputeGeneration"),
    optional<&ClockOccurrenceView::anchor_at, DateTime>("anchorAt"),
    optional<&ClockOccurrenceView::started_at, DateTime>("startedAt"),
    optional<&ClockOccurrenceView::due_at, DateTime>("dueAt"),
    optional<&ClockOccurrenceView::at_risk_at, DateTime>("atRiskAt"),
    optional<&ClockOccurrenceView::completed_at, DateTime>("completedAt"),
    optional<&ClockOccurrenceView::next_effect, Effect>("nextEffect"),
    optional_not_null<&ClockOccurrenceView::upcoming_effects, OmitEmpty<List<Effect>>>(
        "upcomingEffects"));

// staffingDiagnostic: the one text "no-cover-available", held as a flag written when set.
struct StaffingDiagnostic final {
  using Value = bool;
  // The only text the diagnostic can hold. Reading and writing both compare against this one
  // constant.
  static constexpr std::string_view kNoCover = "no-cover-available";
  // A non-string is WrongType. Any other string sets out to false and fails without touching kind,
  // so only the exact text is accepted.
  template <class In>
  static bool read(In& in, bool& out, ReadKind& kind) {
    std::string_view text;
    if (!in.take_string(text)) {
      kind = ReadKind::WrongType;
      return false;
    }
    out = text == kNoCover;
    return out;
  }
  // A false flag counts as absent, so write is only reached for true. That is why write ignores
  // its value and always writes kNoCover.
  static bool present(bool value) { return value; }
  template <class Out>
  static bool write(Out& out, bool) {
    return out.string(kNoCover);
  }
};

// The bool no_cover_available travels under the member name "staffingDiagnostic" through
// StaffingDiagnostic. The owner and assignedBy principals use the issuer-principal rules.
inline constexpr auto kAssignmentContext = document_rules<AssignmentContext>(
    "struct AssignmentContext",
    optional<&AssignmentContext::owner, Nested<kIssuerPrincipal>>("owner"),
    optional<&AssignmentContext::assigned_by, Nested<kIssuerPrincipal>>("assignedBy"),
    optional_not_null<&AssignmentContext::absence_ids, List<UuidText>>("absenceIds"),
    optional<&AssignmentContext::no_cover_available, StaffingDiagnostic>("staffingDiagnostic"));

// Every routing member is optional, so an empty object is a valid routing.
inline constexpr auto kWorkItemRouting = document_rules<WorkItemRouting>(
    "struct WorkItemRouting", optional<&WorkItemRouting::rule_id, Text>("ruleId"),
    optional<&WorkItemRouting::because, Text>("because"),
    optional<&WorkItemRouting::policy_digest, Text>("policyDigest"));

// A correction's routing copy requires its source binding. The reason and flagged field names are
// optional.
inline constexpr auto kCorrectionRoutingCopy = document_rules<CorrectionRoutingCopy>(
    "struct CorrectionRoutingCopy",
    required<&CorrectionRoutingCopy::source_binding, Nested<kSourceBinding>>("sourceBinding"),
    optional<&CorrectionRoutingCopy::reason, Text>("reason"),
    optional_not_null<&CorrectionRoutingCopy::flagged_fields, List<Text>>("flaggedFields"));

// No rule here ties holder to heldSince, or binding to bindingReference. Each member is checked on
// its own. clockOccurrences is OmitEmpty like upcomingEffects, but actions is not. liveAttempt
// reuses the attempt-status rules.
inline constexpr auto kWorkItem = document_rules<WorkItem>(
    "struct WorkItem", required<&WorkItem::item_id, UuidText>("itemId"),
    required<&WorkItem::subject, Nested<kSubjectRef>>("subject"),
    required<&WorkItem::occurrence_kind, Name<OccurrenceKind, kOccurrenceKindNames>>(
        "occurrenceKind"),
    optional<&WorkItem::stage, Text>("stage"),
    required<&WorkItem::binding, Nested<kSourceBinding>>("binding"),
    required<&WorkItem::binding_reference, Text>("bindingReference"),
    optional<&WorkItem::display_reference, Text>("displayReference"),
    required<&WorkItem::state, Name<WorkItemState, kWorkItemStateNames>>("state"),
    required<&WorkItem::queue_id, Text>("queueId"),
    optional<&WorkItem::holder, Nested<kIssuerPrincipal>>("holder"),
    optional<&WorkItem::held_since, DateTime>("heldSince"),
    optional<&WorkItem::assignment, Nested<kAssignmentContext>>("assignment"),
    required<&WorkItem::revision, Revision>("revision"),
    required<&WorkItem::first_observed_at, DateTime>("firstObservedAt"),
    optional<&WorkItem::passive_due_at, DateTime>("passiveDueAt"),
    required<&WorkItem::updated_at, DateTime>("updatedAt"),
    optional<&WorkItem::routing, Nested<kWorkItemRouting>>("routing"),
    optional_not_null<&WorkItem::clock_occurrences,
                      OmitEmpty<List<Nested<kClockOccurrenceView>>>>("clockOccurrences"),
    optional_not_null<&WorkItem::actions, List<Nested<kCaseworkAction>>>("actions"),
    optional<&WorkItem::routing_copy, Nested<kCorrectionRoutingCopy>>("routingCopy"),
    optional<&WorkItem::live_attempt, Nested<kAttemptStatus>>("liveAttempt"));

// items and servedQueues are required lists even when empty. Only nextCursor may be left out.
inline constexpr auto kWorkItemPage = document_rules<WorkItemPage>(
    "struct WorkItemPage", required<&WorkItemPage::items, List<Nested<kWorkItem>>>("items"),
    optional<&WorkItemPage::next_cursor, Text>("nextCursor"),
    required<&WorkItemPage::status, PageStatusName>("status"),
    required<&WorkItemPage::served_queues, List<Text>>("servedQueues"));

// The mutated item is required. The attempt is present only when the answer carries one.
inline constexpr auto kMutationResponse = document_rules<MutationResponse>(
    "struct MutationResponse", required<&MutationResponse::item, Nested<kWorkItem>>("item"),
    optional<&MutationResponse::attempt, Nested<kAttemptStatus>>("attempt"));

// The kind is read through kHistoryEntryKindNames with the extra `true` argument. detail is taken
// as a WholeValue rather than through nested rules.
inline constexpr auto kHistoryEntry =
    document_rules<HistoryEntry>(
        "struct HistoryEntry", required<&HistoryEntry::event_id, UuidText>("eventId"),
        required<&HistoryEntry::item_id, UuidText>("itemId"),
        required<&HistoryEntry::item_revision, Revision>("itemRevision"),
        required<&HistoryEntry::kind, Name<HistoryEntryKind, kHistoryEntryKindNames, true>>(
            "kind"),
        required<&HistoryEntry::occurred_at, DateTime>("occurredAt"),
        optional<&HistoryEntry::actor, Nested<kIssuerPrincipal>>("actor"),
        required<&HistoryEntry::profile_id, Text>("profileId"),
        optional<&HistoryEntry::detail, WholeValue>("detail"))
        .with_min_positional(7);

// Both counts are bounded to 0 through 4294967295, the full range of std::uint32_t. So -1 or
// 4294967296 is refused rather than wrapped.
inline constexpr auto kHoldingSummary = document_rules<HoldingSummary>(
    "struct HoldingSummary",
    required<&HoldingSummary::principal, Nested<kIssuerPrincipal>>("principal"),
    required<&HoldingSummary::queue_id, Text>("queueId"),
    required<&HoldingSummary::active_items, BoundedInteger<std::uint32_t, 0, 4294967295>>(
        "activeItems"),
    required<&HoldingSummary::overdue_items, BoundedInteger<std::uint32_t, 0, 4294967295>>(
        "overdueItems"));

// History and holdings pages share the generic kPage shape and differ only in their entry rules.
inline constexpr auto kHistoryPage = kPage<HistoryEntry, kHistoryEntry>;
inline constexpr auto kHoldingsPage = kPage<HoldingSummary, kHoldingSummary>;
using ClockOccurrenceList = List<Nested<kClockOccurrenceView>>;

// ---- queries ---------------------------------------------------------------------------------

inline constexpr auto kListWorkItemsQuery =
    document_rules<ListWorkItemsQuery>(
        "struct ListWorkItemsQuery",
        required<&ListWorkItemsQuery::view, WorkItemViewName>("view"),
        optional_not_null<&ListWorkItemsQuery::sort, WorkItemSortName>("sort"),
        optional<&ListWorkItemsQuery::queue, Text>("queue"),
        optional<&ListWorkItemsQuery::source_id, Text>("sourceId"),
        optional<&ListWorkItemsQuery::subject_kind, Text>("subjectKind"),
        optional<&ListWorkItemsQuery::subject_id, Text>("subjectId"),
        optional<&ListWorkItemsQuery::reference, Text>("reference"),
        optional<&ListWorkItemsQuery::cursor, Text>("cursor"),
        optional<&ListWorkItemsQuery::limit, Count>("limit"))
        .with_min_positional(1);

// The next-item query has no limit member. next_work_item passes no limit to the cursor check
// either.
inline constexpr auto kNextWorkItemQuery =
    document_rules<NextWorkItemQuery>("struct NextWorkItemQuery",
                                      optional<&NextWorkItemQuery::queue, Text>("queue"),
                                      optional<&NextWorkItemQuery::cursor, Text>("cursor"))
        .with_min_positional(0);

// Cursor and limit only. Both the history and holdings reads use this query.
inline constexpr auto kPageQuery = document_rules<PageQuery>(
    "struct PageQuery", optional<&PageQuery::cursor, Text>("cursor"),
    optional<&PageQuery::limit, Count>("limit"));

}  // namespace tabulon::casework
