/*
 * Checks work-item query arguments, builds route segments and query pairs, and sends GET requests
 * for the item list, the next item, one item, its history, its clocks and the caller's holdings.
 * Each read, except the next item, comes as an _unread function and a decoding function. The
 * _unread form runs the checks and fetches the answer. The decoding form passes that answer to
 * read_answer with the matching rules table from work_item_documents.h. Every route first requires
 * the source-profile rule from the call context, and every check runs before any request is built.
 * The read_* and *_value functions convert between JSON and these documents through the same
 * tables.
 */
#include "casework/work_items.h"
#include "platform/try.h"

#include "casework/internal/route_reads.h"
#include "casework/work_item_documents.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <utility>

namespace tabulon::casework {

namespace {

// ---- operation checks ------------------------------------------------------------------------

constexpr std::size_t kMaxReferenceChars = 512;

// Wraps a message as an invalid-request error in the void-expected shape that TABULON_TRY
// forwards.
std::expected<void, CaseworkError> refuse(std::string_view message) {
  return std::unexpected(CaseworkError::invalid_request(message));
}

// sourceId, subjectKind and subjectId go together: all three non-empty or none. reference excludes
// all three. For example, sourceId and subjectKind alone give 2 and are refused. An empty sourceId
// still counts toward `given`, so it is refused next to a reference.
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
  // Counts characters (code points), not bytes. So 512 four-byte characters, 2048 bytes, still
  // pass.
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte alone. A byte from 0x80 to 0xBF in lead
    // position gives 0 and is refused. Following bytes are skipped, not inspected.
    std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    // Refuses a sequence cut off by the end of the text. It also ensures text[i + 1] below exists.
    if (length == 0 || i + length > text.size()) return false;
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F. For example, U+0085 (C2 85)
    // is refused, while U+00A0 (C2 A0) passes.
    if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return false;
    i += length;
    ++chars;
  }
  // Empty text gives zero characters and is refused.
  return chars >= 1 && chars <= kMaxReferenceChars;
}

}  // namespace

// Operation names follow the same rule as the LocalIdentifier type that Operation aliases.
bool is_operation_name(std::string_view text) noexcept { return is_local_identifier(text); }

// Each read_* below is read_document with the matching rules table. All failures arrive as
// DocumentReadError.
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
  return read_document(value, kHistoryPage);
}
std::expected<Page<HoldingSummary>, DocumentReadError> read_holdings_page(const JsonValue& value) {
  return read_document(value, kHoldingsPage);
}
std::expected<std::vector<ClockOccurrenceView>, DocumentReadError> read_clock_occurrences(
    const JsonValue& value) {
  // The clocks answer is a bare JSON array, not an object, so it is read as a list.
  // kClockOccurrenceView's name is passed along.
  return read_value_as<ClockOccurrenceList>(value, kClockOccurrenceView.name);
}

namespace {
// Turns a document into JSON with its rules. Any failure becomes nullopt, so the *_value functions
// give no failure detail.
template <class Rules>
std::optional<JsonValue> value_of(const typename Rules::Doc& doc, const Rules& rules) {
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
  return value_of(page, kHistoryPage);
}
std::optional<JsonValue> holdings_page_value(const Page<HoldingSummary>& page) {
  return value_of(page, kHoldingsPage);
}
std::optional<JsonValue> mutation_response_value(const MutationResponse& response) {
  return value_of(response, kMutationResponse);
}
// The clocks list has no enclosing rules table, so it goes through value_json like the read above.
std::optional<JsonValue> clock_occurrences_value(const std::vector<ClockOccurrenceView>& list) {
  return value_json<ClockOccurrenceList>(list);
}

// The checks run in a fixed order: profile rule, subject selector, display reference, then cursor
// and limit. A bad query fails before any pair is built or any request is sent.
std::expected<UnreadAnswer<WorkItemPage>, CaseworkError> list_work_items_unread(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ListWorkItemsQuery& query) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  TABULON_TRY(check_subject_selector(query));
  if (query.reference && !is_display_reference(*query.reference)) {
    return std::unexpected(CaseworkError::invalid_request(kDisplayReferenceInvalid));
  }
  TABULON_TRY(check_cursor_and_limit(query.cursor, query.limit));
  // Kept in scope until get_route_unread returns, because add_page_pairs is handed it for the
  // limit's text.
  std::array<char, 24> limit_text{};
  QueryPairs pairs;
  pairs.emplace_back("view", kWorkItemViewNames[static_cast<std::size_t>(query.view)]);
  // With no sort given, Due is sent, so the sort pair is always present.
  pairs.emplace_back("sort",
                     kWorkItemSortNames[static_cast<std::size_t>(query.sort.value_or(WorkItemSort::Due))]);
  add_pair(pairs, "queue", query.queue);
  add_pair(pairs, "sourceId", query.source_id);
  add_pair(pairs, "subjectKind", query.subject_kind);
  add_pair(pairs, "subjectId", query.subject_id);
  add_pair(pairs, "reference", query.reference);
  add_page_pairs(pairs, query.cursor, query.limit, limit_text);
  const std::array<std::string_view, 2> segments{"v1", "work-items"};
  return get_route_unread<WorkItemPage>(client, context, segments, pairs);
}

// Decodes the list_work_items_unread answer with the page rules, or passes its error through.
std::expected<Decoded<WorkItemPage>, CaseworkError> list_work_items(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ListWorkItemsQuery& query) {
  return read_answer<Nested<kWorkItemPage>>(list_work_items_unread(client, context, query));
}

// Unlike the other reads, this one has no _unread form and decodes straight through read_route.
// The queue is checked with kQueueInvalid, and only the cursor is checked, with no limit.
std::expected<Decoded<WorkItemPage>, CaseworkError> next_work_item(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const NextWorkItemQuery& query) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  TABULON_TRY(check_queue(query.queue, kQueueInvalid));
  TABULON_TRY(check_cursor_and_limit(query.cursor, std::nullopt));
  QueryPairs pairs;
  add_pair(pairs, "queue", query.queue);
  add_pair(pairs, "cursor", query.cursor);
  const std::array<std::string_view, 3> segments{"v1", "work-items", "next"};
  auto page = read_route<Nested<kWorkItemPage>>(client, context, segments, pairs);
  // The next-item route may return at most one item. A 200 answer holding two or more is reported
  // as a body protocol failure that keeps the answer's trace id. Zero or one item is returned as
  // decoded.
  if (page && page->document.items.size() > 1) {
    return std::unexpected(
        CaseworkError::protocol(200, CaseworkProtocolFailure::Body, std::move(page->trace_id)));
  }
  return page;
}

// The UUID's text goes into a local buffer, and the third segment views it. So `id` has to outlive
// `segments` and the request.
std::expected<UnreadAnswer<WorkItem>, CaseworkError> get_work_item_unread(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  const auto id = uuid_text(item_id);
  const std::array<std::string_view, 3> segments{"v1", "work-items",
                                                 std::string_view(id.data(), id.size())};
  return get_route_unread<WorkItem>(client, context, segments);
}

std::expected<Decoded<WorkItem>, CaseworkError> get_work_item(const CaseworkClient& client,
                                                              const CaseworkCallContext& context,
                                                              const Uuid& item_id) {
  return read_answer<Nested<kWorkItem>>(get_work_item_unread(client, context, item_id));
}

// The path is v1/work-items/{id}/history, with only cursor and limit as query pairs.
std::expected<UnreadAnswer<Page<HistoryEntry>>, CaseworkError> work_item_history_unread(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id,
    const PageQuery& query) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  TABULON_TRY(check_cursor_and_limit(query.cursor, query.limit));
  std::array<char, 24> limit_text{};
  QueryPairs pairs;
  add_page_pairs(pairs, query.cursor, query.limit, limit_text);
  const auto id = uuid_text(item_id);
  const std::array<std::string_view, 4> segments{
      "v1", "work-items", std::string_view(id.data(), id.size()), "history"};
  return get_route_unread<Page<HistoryEntry>>(client, context, segments, pairs);
}

std::expected<Decoded<Page<HistoryEntry>>, CaseworkError> work_item_history(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id,
    const PageQuery& query) {
  return read_answer<Nested<kHistoryPage>>(
      work_item_history_unread(client, context, item_id, query));
}

// The clocks route takes no query pairs. Its answer is the bare list that read_clock_occurrences
// also reads.
std::expected<UnreadAnswer<std::vector<ClockOccurrenceView>>, CaseworkError>
work_item_clocks_unread(const CaseworkClient& client, const CaseworkCallContext& context,
                        const Uuid& item_id) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  const auto id = uuid_text(item_id);
  const std::array<std::string_view, 4> segments{
      "v1", "work-items", std::string_view(id.data(), id.size()), "clocks"};
  return get_route_unread<std::vector<ClockOccurrenceView>>(client, context, segments);
}

std::expected<Decoded<std::vector<ClockOccurrenceView>>, CaseworkError> work_item_clocks(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id) {
  return read_answer<ClockOccurrenceList>(work_item_clocks_unread(client, context, item_id));
}

// Holdings are read from v1/holdings with the same page pairs as history. No item id is involved.
std::expected<UnreadAnswer<Page<HoldingSummary>>, CaseworkError> holdings_unread(
    const CaseworkClient& client, const CaseworkCallContext& context, const PageQuery& query) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  TABULON_TRY(check_cursor_and_limit(query.cursor, query.limit));
  std::array<char, 24> limit_text{};
  QueryPairs pairs;
  add_page_pairs(pairs, query.cursor, query.limit, limit_text);
  const std::array<std::string_view, 2> segments{"v1", "holdings"};
  return get_route_unread<Page<HoldingSummary>>(client, context, segments, pairs);
}

std::expected<Decoded<Page<HoldingSummary>>, CaseworkError> holdings(
    const CaseworkClient& client, const CaseworkCallContext& context, const PageQuery& query) {
  return read_answer<Nested<kHoldingsPage>>(holdings_unread(client, context, query));
}

}  // namespace tabulon::casework
