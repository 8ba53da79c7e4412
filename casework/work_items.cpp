#include "casework/work_items.h"
#include "platform/try.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <utility>

namespace tabulon::casework {

namespace {

using Kind = DocumentReadError::Kind;

// ---- member readers of this file's own forms -------------------------------------------------

bool read_operation(const JsonValue& value, AttemptStatus& doc, Kind& kind) {
  if (!read_text<&AttemptStatus::operation>(value, doc, kind)) return false;
  return is_operation_name(doc.operation);
}

bool read_metadata(const JsonValue& value, SourceReceipt& doc, Kind& kind) {
  if (!value.is_object()) {
    kind = Kind::WrongType;
    return false;
  }
  doc.metadata.clear();
  for (const JsonMember& member : value.as_object()) {
    if (!member.value.is_string()) {
      kind = Kind::WrongType;
      return false;
    }
    doc.metadata.insert_or_assign(member.name, member.value.as_string());
  }
  return true;
}

bool write_metadata(const SourceReceipt& doc, std::optional<WrittenValue>& out) {
  JsonObject object;
  for (const auto& [name, text] : doc.metadata) {
    object.push_back(JsonMember{name, JsonValue::string(text)});
  }
  out = WrittenValue{JsonValue::object_from_sorted(std::move(object))};
  return true;
}

constexpr DocumentRules<SourceReceipt, 5> kSourceReceipt{
    .name = "struct SourceReceipt",
    .members = {{
        {"sourceRevision", Presence::Required, read_text<&SourceReceipt::source_revision>,
         write_text<&SourceReceipt::source_revision>},
        {"resultingState", Presence::Required, read_text<&SourceReceipt::resulting_state>,
         write_text<&SourceReceipt::resulting_state>},
        {"binding", Presence::Required, read_nested<&SourceReceipt::binding, kSourceBinding>,
         write_nested<&SourceReceipt::binding, kSourceBinding>},
        {"actorReference", Presence::Optional, read_text<&SourceReceipt::actor_reference>,
         write_text<&SourceReceipt::actor_reference>},
        {"metadata", Presence::OptionalNotNull, read_metadata, write_metadata},
    }},
};

constexpr DocumentRules<AttemptStatus, 7> kAttemptStatus{
    .name = "struct AttemptStatus",
    .members = {{
        {"attemptId", Presence::Required, read_uuid<&AttemptStatus::attempt_id>,
         write_uuid<&AttemptStatus::attempt_id>},
        {"itemId", Presence::Required, read_uuid<&AttemptStatus::item_id>,
         write_uuid<&AttemptStatus::item_id>},
        {"state", Presence::Required, read_name<&AttemptStatus::state, kAttemptStateNames>,
         write_name<&AttemptStatus::state, kAttemptStateNames>},
        {"itemRevision", Presence::Required, read_revision_member<&AttemptStatus::item_revision>,
         write_integer<&AttemptStatus::item_revision>},
        {"operation", Presence::Required, read_operation, write_text<&AttemptStatus::operation>},
        {"createdAt", Presence::Required, read_date_time<&AttemptStatus::created_at>,
         write_date_time<&AttemptStatus::created_at>},
        {"receipt", Presence::Optional, read_nested<&AttemptStatus::receipt, kSourceReceipt>,
         write_nested<&AttemptStatus::receipt, kSourceReceipt>},
    }},
};

// ClockNextEffect: an internally tagged object; members outside the variant are ignored.
std::optional<ClockNextEffect> read_effect(const JsonValue& value) {
  if (!value.is_object()) return std::nullopt;
  const auto text = [&](std::string_view name) -> const std::string* {
    const JsonValue* member = value.find(name);
    return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
  };
  const std::string* kind = text("kind");
  const std::string* id = text("id");
  const std::string* at_text = text("at");
  if (kind == nullptr || id == nullptr || at_text == nullptr) return std::nullopt;
  const auto at = parse_date_time(*at_text);
  if (!at) return std::nullopt;
  ClockNextEffect effect{.id = *id, .at = *at, .because = {}, .queue_id = {}};
  if (*kind == "reminder") return effect;
  if (*kind != "reassign") return std::nullopt;
  const std::string* because = text("because");
  const std::string* queue = text("queueId");
  if (because == nullptr || queue == nullptr) return std::nullopt;
  effect.kind = ClockNextEffect::Kind::Reassign;
  effect.because = *because;
  effect.queue_id = *queue;
  return effect;
}

std::optional<WrittenValue> write_effect(const ClockNextEffect& effect) {
  auto at = format_date_time(effect.at);
  if (!at) return std::nullopt;
  const bool reassign = effect.kind == ClockNextEffect::Kind::Reassign;
  WrittenMembers members;
  members.push_back(WrittenMember{"kind", WrittenValue{JsonValue::string(reassign ? "reassign" : "reminder")}});
  members.push_back(WrittenMember{"id", WrittenValue{JsonValue::string(effect.id)}});
  members.push_back(WrittenMember{"at", WrittenValue{JsonValue::string(std::move(*at))}});
  if (reassign) {
    members.push_back(WrittenMember{"because", WrittenValue{JsonValue::string(effect.because)}});
    members.push_back(WrittenMember{"queueId", WrittenValue{JsonValue::string(effect.queue_id)}});
  }
  return WrittenValue{std::move(members)};
}

bool read_next_effect(const JsonValue& value, ClockOccurrenceView& doc, Kind&) {
  doc.next_effect = read_effect(value);
  return doc.next_effect.has_value();
}
bool write_next_effect(const ClockOccurrenceView& doc, std::optional<WrittenValue>& out) {
  if (!doc.next_effect) return true;
  out = write_effect(*doc.next_effect);
  return out.has_value();
}
bool read_upcoming_effects(const JsonValue& value, ClockOccurrenceView& doc, Kind& kind) {
  if (!value.is_array()) {
    kind = Kind::WrongType;
    return false;
  }
  doc.upcoming_effects.clear();
  for (const JsonValue& element : value.as_array()) {
    auto effect = read_effect(element);
    if (!effect) return false;
    doc.upcoming_effects.push_back(std::move(*effect));
  }
  return true;
}
bool write_upcoming_effects(const ClockOccurrenceView& doc, std::optional<WrittenValue>& out) {
  if (doc.upcoming_effects.empty()) return true;
  WrittenList list;
  for (const ClockNextEffect& effect : doc.upcoming_effects) {
    auto written = write_effect(effect);
    if (!written) return false;
    list.push_back(std::move(*written));
  }
  out = WrittenValue{std::move(list)};
  return true;
}

using COV = ClockOccurrenceView;
constexpr DocumentRules<COV, 14> kClockOccurrenceView{
    .name = "struct ClockOccurrenceView",
    .members = {{
        {"clockOccurrenceId", Presence::Required, read_uuid<&COV::clock_occurrence_id>,
         write_uuid<&COV::clock_occurrence_id>},
        {"subject", Presence::Required, read_nested<&COV::subject, kSubjectRef>,
         write_nested<&COV::subject, kSubjectRef>},
        {"clockId", Presence::Required, read_text<&COV::clock_id>, write_text<&COV::clock_id>},
        {"state", Presence::Required, read_name<&COV::state, kClockOccurrenceStateNames>,
         write_name<&COV::state, kClockOccurrenceStateNames>},
        {"policyDigest", Presence::Required, read_text<&COV::policy_digest>,
         write_text<&COV::policy_digest>},
        {"calculationGeneration", Presence::Required,
         read_revision_member<&COV::calculation_generation>,
         write_integer<&COV::calculation_generation>},
        {"recomputeGeneration", Presence::Required, read_revision_member<&COV::recompute_generation>,
         write_integer<&COV::recompute_generation>},
        {"anchorAt", Presence::Optional, read_date_time<&COV::anchor_at>,
         write_date_time<&COV::anchor_at>},
        {"startedAt", Presence::Optional, read_date_time<&COV::started_at>,
         write_date_time<&COV::started_at>},
        {"dueAt", Presence::Optional, read_date_time<&COV::due_at>, write_date_time<&COV::due_at>},
        {"atRiskAt", Presence::Optional, read_date_time<&COV::at_risk_at>,
         write_date_time<&COV::at_risk_at>},
        {"completedAt", Presence::Optional, read_date_time<&COV::completed_at>,
         write_date_time<&COV::completed_at>},
        {"nextEffect", Presence::Optional, read_next_effect, write_next_effect},
        {"upcomingEffects", Presence::OptionalNotNull, read_upcoming_effects,
         write_upcoming_effects},
    }},
};

bool read_absence_ids(const JsonValue& value, AssignmentContext& doc, Kind& kind) {
  if (!value.is_array()) {
    kind = Kind::WrongType;
    return false;
  }
  doc.absence_ids.clear();
  for (const JsonValue& element : value.as_array()) {
    if (!element.is_string()) {
      kind = Kind::WrongType;
      return false;
    }
    auto uuid = parse_uuid(element.as_string());
    if (!uuid) return false;
    doc.absence_ids.push_back(*uuid);
  }
  return true;
}
bool write_absence_ids(const AssignmentContext& doc, std::optional<WrittenValue>& out) {
  JsonArray list;
  for (const Uuid& id : doc.absence_ids) list.push_back(JsonValue::string(format_uuid(id)));
  out = WrittenValue{JsonValue::array(std::move(list))};
  return true;
}
bool read_staffing_diagnostic(const JsonValue& value, AssignmentContext& doc, Kind& kind) {
  if (!value.is_string()) {
    kind = Kind::WrongType;
    return false;
  }
  doc.no_cover_available = value.as_string() == "no-cover-available";
  return doc.no_cover_available;
}
bool write_staffing_diagnostic(const AssignmentContext& doc, std::optional<WrittenValue>& out) {
  if (doc.no_cover_available) out = WrittenValue{JsonValue::string("no-cover-available")};
  return true;
}

constexpr DocumentRules<AssignmentContext, 4> kAssignmentContext{
    .name = "struct AssignmentContext",
    .members = {{
        {"owner", Presence::Optional, read_nested<&AssignmentContext::owner, kIssuerPrincipal>,
         write_nested<&AssignmentContext::owner, kIssuerPrincipal>},
        {"assignedBy", Presence::Optional,
         read_nested<&AssignmentContext::assigned_by, kIssuerPrincipal>,
         write_nested<&AssignmentContext::assigned_by, kIssuerPrincipal>},
        {"absenceIds", Presence::OptionalNotNull, read_absence_ids, write_absence_ids},
        {"staffingDiagnostic", Presence::Optional, read_staffing_diagnostic,
         write_staffing_diagnostic},
    }},
};

constexpr DocumentRules<WorkItemRouting, 3> kWorkItemRouting{
    .name = "struct WorkItemRouting",
    .members = {{
        {"ruleId", Presence::Optional, read_text<&WorkItemRouting::rule_id>,
         write_text<&WorkItemRouting::rule_id>},
        {"because", Presence::Optional, read_text<&WorkItemRouting::because>,
         write_text<&WorkItemRouting::because>},
        {"policyDigest", Presence::Optional, read_text<&WorkItemRouting::policy_digest>,
         write_text<&WorkItemRouting::policy_digest>},
    }},
};

constexpr DocumentRules<CorrectionRoutingCopy, 3> kCorrectionRoutingCopy{
    .name = "struct CorrectionRoutingCopy",
    .members = {{
        {"sourceBinding", Presence::Required,
         read_nested<&CorrectionRoutingCopy::source_binding, kSourceBinding>,
         write_nested<&CorrectionRoutingCopy::source_binding, kSourceBinding>},
        {"reason", Presence::Optional, read_text<&CorrectionRoutingCopy::reason>,
         write_text<&CorrectionRoutingCopy::reason>},
        {"flaggedFields", Presence::OptionalNotNull,
         read_text_list<&CorrectionRoutingCopy::flagged_fields>,
         write_text_list<&CorrectionRoutingCopy::flagged_fields>},
    }},
};

bool write_clock_occurrences(const WorkItem& doc, std::optional<WrittenValue>& out) {
  if (doc.clock_occurrences.empty()) return true;
  return write_nested_list<&WorkItem::clock_occurrences, kClockOccurrenceView>(doc, out);
}

constexpr DocumentRules<WorkItem, 21> kWorkItem{
    .name = "struct WorkItem",
    .members = {{
        {"itemId", Presence::Required, read_uuid<&WorkItem::item_id>,
         write_uuid<&WorkItem::item_id>},
        {"subject", Presence::Required, read_nested<&WorkItem::subject, kSubjectRef>,
         write_nested<&WorkItem::subject, kSubjectRef>},
        {"occurrenceKind", Presence::Required,
         read_name<&WorkItem::occurrence_kind, kOccurrenceKindNames>,
         write_name<&WorkItem::occurrence_kind, kOccurrenceKindNames>},
        {"stage", Presence::Optional, read_text<&WorkItem::stage>, write_text<&WorkItem::stage>},
        {"binding", Presence::Required, read_nested<&WorkItem::binding, kSourceBinding>,
         write_nested<&WorkItem::binding, kSourceBinding>},
        {"bindingReference", Presence::Required, read_text<&WorkItem::binding_reference>,
         write_text<&WorkItem::binding_reference>},
        {"displayReference", Presence::Optional, read_text<&WorkItem::display_reference>,
         write_text<&WorkItem::display_reference>},
        {"state", Presence::Required, read_name<&WorkItem::state, kWorkItemStateNames>,
         write_name<&WorkItem::state, kWorkItemStateNames>},
        {"queueId", Presence::Required, read_text<&WorkItem::queue_id>,
         write_text<&WorkItem::queue_id>},
        {"holder", Presence::Optional, read_nested<&WorkItem::holder, kIssuerPrincipal>,
         write_nested<&WorkItem::holder, kIssuerPrincipal>},
        {"heldSince", Presence::Optional, read_date_time<&WorkItem::held_since>,
         write_date_time<&WorkItem::held_since>},
        {"assignment", Presence::Optional, read_nested<&WorkItem::assignment, kAssignmentContext>,
         write_nested<&WorkItem::assignment, kAssignmentContext>},
        {"revision", Presence::Required, read_revision_member<&WorkItem::revision>,
         write_integer<&WorkItem::revision>},
        {"firstObservedAt", Presence::Required, read_date_time<&WorkItem::first_observed_at>,
         write_date_time<&WorkItem::first_observed_at>},
        {"passiveDueAt", Presence::Optional, read_date_time<&WorkItem::passive_due_at>,
         write_date_time<&WorkItem::passive_due_at>},
        {"updatedAt", Presence::Required, read_date_time<&WorkItem::updated_at>,
         write_date_time<&WorkItem::updated_at>},
        {"routing", Presence::Optional, read_nested<&WorkItem::routing, kWorkItemRouting>,
         write_nested<&WorkItem::routing, kWorkItemRouting>},
        {"clockOccurrences", Presence::OptionalNotNull,
         read_nested_list<&WorkItem::clock_occurrences, kClockOccurrenceView>,
         write_clock_occurrences},
        {"actions", Presence::OptionalNotNull,
         read_nested_list<&WorkItem::actions, kCaseworkAction>,
         write_nested_list<&WorkItem::actions, kCaseworkAction>},
        {"routingCopy", Presence::Optional,
         read_nested<&WorkItem::routing_copy, kCorrectionRoutingCopy>,
         write_nested<&WorkItem::routing_copy, kCorrectionRoutingCopy>},
        {"liveAttempt", Presence::Optional, read_nested<&WorkItem::live_attempt, kAttemptStatus>,
         write_nested<&WorkItem::live_attempt, kAttemptStatus>},
    }},
};

constexpr DocumentRules<WorkItemPage, 4> kWorkItemPage{
    .name = "struct WorkItemPage",
    .members = {{
        {"items", Presence::Required, read_nested_list<&WorkItemPage::items, kWorkItem>,
         write_nested_list<&WorkItemPage::items, kWorkItem>},
        {"nextCursor", Presence::Optional, read_text<&WorkItemPage::next_cursor>,
         write_text<&WorkItemPage::next_cursor>},
        {"status", Presence::Required, read_page_status_member<&WorkItemPage::status>,
         write_page_status_member<&WorkItemPage::status>},
        {"servedQueues", Presence::Required, read_text_list<&WorkItemPage::served_queues>,
         write_text_list<&WorkItemPage::served_queues>},
    }},
};

constexpr DocumentRules<MutationResponse, 2> kMutationResponse{
    .name = "struct MutationResponse",
    .members = {{
        {"item", Presence::Required, read_nested<&MutationResponse::item, kWorkItem>,
         write_nested<&MutationResponse::item, kWorkItem>},
        {"attempt", Presence::Optional, read_nested<&MutationResponse::attempt, kAttemptStatus>,
         write_nested<&MutationResponse::attempt, kAttemptStatus>},
    }},
};

bool read_history_kind(const JsonValue& value, HistoryEntry& doc, Kind& kind) {
  const std::string* name = nullptr;
  if (value.is_string()) {
    name = &value.as_string();
  } else if (value.is_object() && value.as_object().size() == 1 &&
             value.as_object().front().value.is_null()) {
    name = &value.as_object().front().name;
  } else {
    kind = Kind::WrongType;
    return false;
  }
  const auto it = std::find(kHistoryEntryKindNames.begin(), kHistoryEntryKindNames.end(), *name);
  if (it == kHistoryEntryKindNames.end()) return false;
  doc.kind = static_cast<HistoryEntryKind>(it - kHistoryEntryKindNames.begin());
  return true;
}
bool read_detail(const JsonValue& value, HistoryEntry& doc, Kind&) {
  doc.detail = value;
  return true;
}
bool write_detail(const HistoryEntry& doc, std::optional<WrittenValue>& out) {
  out = WrittenValue{doc.detail};
  return true;
}

constexpr DocumentRules<HistoryEntry, 8> kHistoryEntry{
    .name = "struct HistoryEntry",
    .members = {{
        {"eventId", Presence::Required, read_uuid<&HistoryEntry::event_id>,
         write_uuid<&HistoryEntry::event_id>},
        {"itemId", Presence::Required, read_uuid<&HistoryEntry::item_id>,
         write_uuid<&HistoryEntry::item_id>},
        {"itemRevision", Presence::Required, read_revision_member<&HistoryEntry::item_revision>,
         write_integer<&HistoryEntry::item_revision>},
        {"kind", Presence::Required, read_history_kind,
         write_name<&HistoryEntry::kind, kHistoryEntryKindNames>},
        {"occurredAt", Presence::Required, read_date_time<&HistoryEntry::occurred_at>,
         write_date_time<&HistoryEntry::occurred_at>},
        {"actor", Presence::Optional, read_nested<&HistoryEntry::actor, kIssuerPrincipal>,
         write_nested<&HistoryEntry::actor, kIssuerPrincipal>},
        {"profileId", Presence::Required, read_text<&HistoryEntry::profile_id>,
         write_text<&HistoryEntry::profile_id>},
        {"detail", Presence::Optional, read_detail, write_detail},
    }},
    .min_positional = 7,
};

constexpr DocumentRules<HoldingSummary, 4> kHoldingSummary{
    .name = "struct HoldingSummary",
    .members = {{
        {"principal", Presence::Required, read_nested<&HoldingSummary::principal, kIssuerPrincipal>,
         write_nested<&HoldingSummary::principal, kIssuerPrincipal>},
        {"queueId", Presence::Required, read_text<&HoldingSummary::queue_id>,
         write_text<&HoldingSummary::queue_id>},
        {"activeItems", Presence::Required,
         read_bounded_integer<&HoldingSummary::active_items, 0, 4294967295>,
         write_integer<&HoldingSummary::active_items>},
        {"overdueItems", Presence::Required,
         read_bounded_integer<&HoldingSummary::overdue_items, 0, 4294967295>,
         write_integer<&HoldingSummary::overdue_items>},
    }},
};

// ---- queries ---------------------------------------------------------------------------------

template <auto Field>
bool read_count(const JsonValue& value, auto& doc, Kind& kind) {
  if (!value.is_uint()) {
    kind = Kind::WrongType;
    return false;
  }
  doc.*Field = value.as_uint();
  return true;
}

using LQ = ListWorkItemsQuery;
constexpr DocumentRules<LQ, 9> kListWorkItemsQuery{
    .name = "struct ListWorkItemsQuery",
    .members = {{
        {"view", Presence::Required, read_name<&LQ::view, kWorkItemViewNames>},
        {"sort", Presence::OptionalNotNull, read_name<&LQ::sort, kWorkItemSortNames>},
        {"queue", Presence::Optional, read_text<&LQ::queue>},
        {"sourceId", Presence::Optional, read_text<&LQ::source_id>},
        {"subjectKind", Presence::Optional, read_text<&LQ::subject_kind>},
        {"subjectId", Presence::Optional, read_text<&LQ::subject_id>},
        {"reference", Presence::Optional, read_text<&LQ::reference>},
        {"cursor", Presence::Optional, read_text<&LQ::cursor>},
        {"limit", Presence::Optional, read_count<&LQ::limit>},
    }},
    .min_positional = 1,
};

constexpr DocumentRules<NextWorkItemQuery, 2> kNextWorkItemQuery{
    .name = "struct NextWorkItemQuery",
    .members = {{
        {"queue", Presence::Optional, read_text<&NextWorkItemQuery::queue>},
        {"cursor", Presence::Optional, read_text<&NextWorkItemQuery::cursor>},
    }},
    .min_positional = 0,
};

constexpr DocumentRules<PageQuery, 2> kPageQuery{
    .name = "struct PageQuery",
    .members = {{
        {"cursor", Presence::Optional, read_text<&PageQuery::cursor>},
        {"limit", Presence::Optional, read_count<&PageQuery::limit>},
    }},
};

// ---- operation checks ------------------------------------------------------------------------

constexpr std::size_t kMaxCursorBytes = 4096;
constexpr std::size_t kMaxReferenceChars = 512;
constexpr std::size_t kMaxQueueBytes = 128;

std::expected<void, CaseworkError> refuse(std::string_view message) {
  return std::unexpected(CaseworkError::invalid_request(message));
}

std::expected<void, CaseworkError> check_cursor_and_limit(const std::optional<std::string>& cursor,
                                                          const std::optional<std::uint64_t>& limit) {
  if (cursor && (cursor->empty() || cursor->size() > kMaxCursorBytes)) return refuse(kCursorInvalid);
  if (limit && (*limit < 1 || *limit > 100)) return refuse(kPageSizeInvalid);
  return {};
}

std::expected<void, CaseworkError> check_subject_selector(const ListWorkItemsQuery& query) {
  const int given = query.source_id.has_value() + query.subject_kind.has_value() +
                    query.subject_id.has_value();
  if (query.reference && given != 0) return refuse(kSubjectSelectorInvalid);
  if (given == 0) return {};
  if (given != 3 || query.source_id->empty() || query.subject_kind->empty() ||
      query.subject_id->empty()) {
    return refuse(kSubjectSelectorInvalid);
  }
  return {};
}

// 1 to 512 characters of valid UTF-8, none of them U+0000 to U+001F or U+007F to U+009F.
bool is_display_reference(std::string_view text) noexcept {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) return false;
    if (c < 0x20 || c == 0x7F) return false;
    if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return false;
    i += length;
    ++chars;
  }
  return chars >= 1 && chars <= kMaxReferenceChars;
}

bool is_queue_identifier(std::string_view text) noexcept {
  return !text.empty() && text.size() <= kMaxQueueBytes &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == ':' || c == '_';
         });
}

using QueryPairs = std::vector<std::pair<std::string_view, std::string_view>>;

void add_pair(QueryPairs& pairs, std::string_view name, const std::optional<std::string>& value) {
  if (value) pairs.emplace_back(name, *value);
}

// Appends "cursor" and "limit" when given; the limit's digits live in `limit_text`, which must
// outlive the pairs.
void add_page_pairs(QueryPairs& pairs, const std::optional<std::string>& cursor,
                    const std::optional<std::uint64_t>& limit, std::array<char, 24>& limit_text) {
  add_pair(pairs, "cursor", cursor);
  if (!limit) return;
  const auto end =
      std::to_chars(limit_text.data(), limit_text.data() + limit_text.size(), *limit).ptr;
  pairs.emplace_back("limit", std::string_view(limit_text.data(),
                                               static_cast<std::size_t>(end - limit_text.data())));
}

template <class Reader>
auto read_with(const Reader& reader) {
  return [&reader](const JsonValue& value) { return reader(value); };
}

// Check, the headers and the exchange of a read whose route is `segments` and whose query is
// `pairs`.
template <class Doc>
std::expected<Decoded<Doc>, CaseworkError> read_route(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::span<const std::string_view> segments, const QueryPairs& pairs,
    std::expected<Doc, DocumentReadError> (*reader)(const JsonValue&)) {
  return get_route_document(client, context, segments, pairs, reader);
}

}  // namespace

bool is_operation_name(std::string_view text) noexcept { return is_local_identifier(text); }

std::expected<ListWorkItemsQuery, DocumentReadError> read_list_work_items_query(
    const JsonValue& value) {
  return read_document(value, kListWorkItemsQuery);
}
std::expected<NextWorkItemQuery, DocumentReadError> read_next_work_item_query(
    const JsonValue& value) {
  return read_document(value, kNextWorkItemQuery);
}
std::expected<PageQuery, DocumentReadError> read_page_query(const JsonValue& value) {
  return read_document(value, kPageQuery);
}

std::expected<WorkItem, DocumentReadError> read_work_item(const JsonValue& value) {
  return read_document(value, kWorkItem);
}
std::expected<WorkItemPage, DocumentReadError> read_work_item_page(const JsonValue& value) {
  return read_document(value, kWorkItemPage);
}
std::expected<MutationResponse, DocumentReadError> read_mutation_response(const JsonValue& value) {
  return read_document(value, kMutationResponse);
}
std::expected<Page<HistoryEntry>, DocumentReadError> read_history_page(const JsonValue& value) {
  return read_document(value, kPage<HistoryEntry, kHistoryEntry>);
}
std::expected<Page<HoldingSummary>, DocumentReadError> read_holdings_page(const JsonValue& value) {
  return read_document(value, kPage<HoldingSummary, kHoldingSummary>);
}
std::expected<std::vector<ClockOccurrenceView>, DocumentReadError> read_clock_occurrences(
    const JsonValue& value) {
  return read_document_list(value, kClockOccurrenceView);
}

namespace {
template <class Doc, std::size_t N>
std::optional<JsonValue> value_of(const Doc& doc, const DocumentRules<Doc, N>& rules) {
  auto value = document_json_value(doc, rules);
  if (!value) return std::nullopt;
  return std::move(*value);
}
}  // namespace

std::optional<JsonValue> work_item_value(const WorkItem& item) { return value_of(item, kWorkItem); }
std::optional<JsonValue> work_item_page_value(const WorkItemPage& page) {
  return value_of(page, kWorkItemPage);
}
std::optional<JsonValue> history_page_value(const Page<HistoryEntry>& page) {
  return value_of(page, kPage<HistoryEntry, kHistoryEntry>);
}
std::optional<JsonValue> holdings_page_value(const Page<HoldingSummary>& page) {
  return value_of(page, kPage<HoldingSummary, kHoldingSummary>);
}
std::optional<JsonValue> mutation_response_value(const MutationResponse& response) {
  return value_of(response, kMutationResponse);
}
std::optional<JsonValue> clock_occurrences_value(const std::vector<ClockOccurrenceView>& list) {
  JsonArray array;
  array.reserve(list.size());
  for (const ClockOccurrenceView& occurrence : list) {
    auto value = value_of(occurrence, kClockOccurrenceView);
    if (!value) return std::nullopt;
    array.push_back(std::move(*value));
  }
  return JsonValue::array(std::move(array));
}

std::expected<Decoded<WorkItemPage>, CaseworkError> list_work_items(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ListWorkItemsQuery& query) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  TABULON_TRY(check_subject_selector(query));
  if (query.reference && !is_display_reference(*query.reference)) {
    return std::unexpected(CaseworkError::invalid_request(kDisplayReferenceInvalid));
  }
  TABULON_TRY(check_cursor_and_limit(query.cursor, query.limit));
  std::array<char, 24> limit_text{};
  QueryPairs pairs;
  pairs.emplace_back("view", kWorkItemViewNames[static_cast<std::size_t>(query.view)]);
  pairs.emplace_back("sort",
                     kWorkItemSortNames[static_cast<std::size_t>(query.sort.value_or(WorkItemSort::Due))]);
  add_pair(pairs, "queue", query.queue);
  add_pair(pairs, "sourceId", query.source_id);
  add_pair(pairs, "subjectKind", query.subject_kind);
  add_pair(pairs, "subjectId", query.subject_id);
  add_pair(pairs, "reference", query.reference);
  add_page_pairs(pairs, query.cursor, query.limit, limit_text);
  const std::array<std::string_view, 2> segments{"v1", "work-items"};
  return read_route<WorkItemPage>(client, context, segments, pairs, read_work_item_page);
}

std::expected<Decoded<WorkItemPage>, CaseworkError> next_work_item(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const NextWorkItemQuery& query) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  if (query.queue && !is_queue_identifier(*query.queue)) {
    return std::unexpected(CaseworkError::invalid_request(kQueueInvalid));
  }
  TABULON_TRY(check_cursor_and_limit(query.cursor, std::nullopt));
  QueryPairs pairs;
  add_pair(pairs, "queue", query.queue);
  add_pair(pairs, "cursor", query.cursor);
  const std::array<std::string_view, 3> segments{"v1", "work-items", "next"};
  auto page = read_route<WorkItemPage>(client, context, segments, pairs, read_work_item_page);
  if (page && page->document.items.size() > 1) {
    return std::unexpected(
        CaseworkError::protocol(200, CaseworkProtocolFailure::Body, std::move(page->trace_id)));
  }
  return page;
}

std::expected<Decoded<WorkItem>, CaseworkError> get_work_item(const CaseworkClient& client,
                                                              const CaseworkCallContext& context,
                                                              const Uuid& item_id) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  const std::string id = format_uuid(item_id);
  const std::array<std::string_view, 3> segments{"v1", "work-items", id};
  return read_route<WorkItem>(client, context, segments, {}, read_work_item);
}

std::expected<Decoded<Page<HistoryEntry>>, CaseworkError> work_item_history(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id,
    const PageQuery& query) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  TABULON_TRY(check_cursor_and_limit(query.cursor, query.limit));
  std::array<char, 24> limit_text{};
  QueryPairs pairs;
  add_page_pairs(pairs, query.cursor, query.limit, limit_text);
  const std::string id = format_uuid(item_id);
  const std::array<std::string_view, 4> segments{"v1", "work-items", id, "history"};
  return read_route<Page<HistoryEntry>>(client, context, segments, pairs, read_history_page);
}

std::expected<Decoded<std::vector<ClockOccurrenceView>>, CaseworkError> work_item_clocks(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  const std::string id = format_uuid(item_id);
  const std::array<std::string_view, 4> segments{"v1", "work-items", id, "clocks"};
  return read_route<std::vector<ClockOccurrenceView>>(client, context, segments, {},
                                                      read_clock_occurrences);
}

std::expected<Decoded<Page<HoldingSummary>>, CaseworkError> holdings(
    const CaseworkClient& client, const CaseworkCallContext& context, const PageQuery& query) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  TABULON_TRY(check_cursor_and_limit(query.cursor, query.limit));
  std::array<char, 24> limit_text{};
  QueryPairs pairs;
  add_page_pairs(pairs, query.cursor, query.limit, limit_text);
  const std::array<std::string_view, 2> segments{"v1", "holdings"};
  return read_route<Page<HoldingSummary>>(client, context, segments, pairs, read_holdings_page);
}

}  // namespace tabulon::casework
