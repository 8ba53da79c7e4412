/*
 * Reads the history of one review request and posts notes to it. The request UUID is rendered as
 * text and placed into fixed route segments, the request is sent through the shared route and
 * mutation helpers, and the decoded answer is then checked against what was asked. Each operation
 * passes that check's result to agreed together with the decoded answer, and agreed gives the
 * final result. The JSON readers for the caller's arguments are thin wrappers over the document
 * rules in the header.
 */
#include "casework/review_history.h"

#include <algorithm>
#include <utility>

#include "casework/internal/route_reads.h"
#include "platform/try.h"

namespace tabulon::casework {

namespace {

// This is the largest number of items a history page may hold before history_page_of_request
// refuses it.
constexpr std::size_t kMaxHistoryItems = 100;

std::string_view text_of(const std::array<char, 36>& uuid) {
  // The view points into `uuid`, so the array must outlive the route segments. In both callers
  // `id` is a local that lives through the send.
  return {uuid.data(), uuid.size()};
}

// `value` is the string `text`.
bool is_text(const JsonValue* value, std::string_view text) noexcept {
  // A null pointer, for instance a missing member found by detail.find, gives false rather than
  // being dereferenced.
  return value != nullptr && value->is_string() && value->as_string() == text;
}

std::expected<ReviewHistoryEntry, DocumentReadError> read_note_answer(std::string_view text) {
  return read_text_as<Nested<kReviewHistoryEntry>>(text, "answer");
}

}  // namespace

std::expected<ReviewPageQuery, DocumentReadError> read_review_page_query(const JsonValue& value) {
  return read_document(value, kReviewPageQuery);
}
std::expected<ReviewNoteRequest, DocumentReadError> read_review_note_request(
    const JsonValue& value) {
  return read_document(value, kReviewNoteRequest);
}
std::expected<ReviewNoteAudience, DocumentReadError> review_note_audience_from_value(
    const JsonValue& value) {
  return read_value_as<ReviewNoteAudienceName>(value, "enum ReviewNoteAudience");
}

bool history_page_of_request(const ReviewHistoryPage& page, const Uuid& request_id) noexcept {
  // Cursor rule, traced: with items [a, b], a next cursor equal to b's eventId passes, one equal
  // to a's fails, and any cursor on an empty page fails. No cursor always passes the last check.
  if (page.items.size() > kMaxHistoryItems) return false;
  const bool of_request = std::ranges::all_of(
      page.items, [&](const ReviewHistoryEntry& entry) { return entry.request_id == request_id; });
  if (!of_request) return false;
  return !page.next_cursor ||
         (!page.items.empty() && *page.next_cursor == page.items.back().event_id);
}

bool records_note(const ReviewHistoryEntry& entry, const Uuid& request_id,
                  const ReviewNoteRequest& note) noexcept {
  // An entry tied to a task is refused even when its kind is "note".
  if (entry.request_id != request_id || entry.kind != "note" || entry.task_id) return false;
  const JsonValue& detail = entry.detail;
  // The detail must have exactly two members. The audience is compared through the name table
  // indexed by the enum value (Reviewers gives "reviewers"), and the note byte for byte, so an
  // empty note must come back as "".
  return detail.is_object() && detail.as_object().size() == 2 &&
         is_text(detail.find("audience"),
                 kReviewNoteAudienceNames[static_cast<std::size_t>(note.audience)]) &&
         is_text(detail.find("note"), note.note);
}

std::expected<Decoded<ReviewHistoryPage>, CaseworkError> review_history(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& request_id,
    const ReviewPageQuery& query) {
  // No cursor is passed to check_cursor_and_limit, so only the query's limit is checked here.
  TABULON_TRY(check_cursor_and_limit(std::nullopt, query.limit));
  const auto id = uuid_text(request_id);
  const std::array<std::string_view, 4> segments{"v1", "review-requests", text_of(id),
                                                 "history"};
  ReviewPairTexts texts;
  QueryPairs pairs;
  add_review_page_pairs(pairs, query, texts);
  TABULON_TRY_ASSIGN(auto page,
                     read_route<Nested<kReviewHistoryPage>>(client, context, segments, pairs));
  // The check runs on the decoded page after read_route has succeeded, so a transport or decode
  // error takes precedence over a mismatch.
  const bool agrees = history_page_of_request(page.document, request_id);
  return agreed(std::move(page), agrees);
}

std::expected<Decoded<ReviewHistoryEntry>, CaseworkError> add_review_note(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& request_id,
    std::string_view idempotency_key, const ReviewNoteRequest& note, const Sleeper& sleep) {
  // The key is checked before the route and the headers, which matches the order given in the
  // header.
  TABULON_TRY(check_idempotency_key(idempotency_key));
  const auto id = uuid_text(request_id);
  const std::array<std::string_view, 4> segments{"v1", "review-requests", text_of(id), "notes"};
  TABULON_TRY_ASSIGN(std::string url, route_url(client, segments));
  PreparedRequest request = prepare_request(client, "POST", std::move(url));
  set_document_body(request, note, kReviewNoteRequest);
  TABULON_TRY(casework_request_headers(request, context));
  // The idempotency key header is added after the caller headers have been accepted, so a refused
  // profile leaves no key on the request.
  idempotency_key_header(request, idempotency_key);
  // Only status 200 is taken as success, and `sleep` paces the resends. records_note runs after
  // the send, so a mismatch can follow a note the service has already stored.
  TABULON_TRY_ASSIGN(auto entry,
                     send_json_mutation(client, request, 200, read_note_answer, sleep));
  const bool agrees = records_note(entry.document, request_id, note);
  return agreed(std::move(entry), agrees);
}

}  // namespace tabulon::casework
