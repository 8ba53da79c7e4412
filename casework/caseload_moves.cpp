/*
 * Reads the three caller documents by their rules, checks an apply selection, and sends the
 * preview and the apply. The preview checks cursor and limit, builds the paging pairs, and posts
 * the movement, leaving the answer unread; preview_caseload_move then reads that answer as a page
 * of work items. The apply checks the idempotency key and then the selection before any request is
 * built. It then sends the request under the key through send_keyed_json, which reads a 200 answer
 * as one result per item.
 */
#include "casework/caseload_moves.h"

#include <algorithm>

#include "casework/internal/keyed_posts.h"
#include "casework/internal/route_reads.h"
#include "platform/try.h"

namespace tabulon::casework {

std::expected<CaseloadMoveRequest, DocumentReadError> read_caseload_move_request(
    const JsonValue& value) {
  return read_document(value, kCaseloadMoveRequest);
}

std::expected<CaseloadPreviewQuery, DocumentReadError> read_caseload_preview_query(
    const JsonValue& value) {
  return read_document(value, kCaseloadPreviewQuery);
}

std::expected<CaseloadApplyRequest, DocumentReadError> read_caseload_apply_request(
    const JsonValue& value) {
  return read_document(value, kCaseloadApplyRequest);
}

bool check_caseload_selection(const std::vector<CaseloadItemSelection>& items) {
  // An empty selection or one over kMaxCaseloadItems (100) is refused before any item is looked
  // at.
  if (items.empty() || items.size() > kMaxCaseloadItems) return false;
  // Any expected revision below 1 refuses the whole selection; for example, 0 or -1.
  if (std::ranges::any_of(items, [](const auto& item) { return item.expected_revision < 1; })) {
    return false;
  }
  // The ids are copied and sorted, so equal ids become neighbours and the caller's vector keeps
  // its order. For example, {5, 1, 5} sorts to {1, 5, 5}, and adjacent_find stops at the pair.
  // Only ids are compared, so one item with two different revisions is still a repeat.
  std::vector<Uuid> ids;
  ids.reserve(items.size());
  for (const auto& item : items) ids.push_back(item.item_id);
  std::ranges::sort(ids);
  return std::ranges::adjacent_find(ids) == ids.end();
}

std::expected<UnreadAnswer<Page<WorkItem>>, CaseworkError> preview_caseload_move_unread(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const CaseloadMoveRequest& movement, const CaseloadPreviewQuery& query) {
  // An invalid cursor or limit returns its error here, before any pair or route is built.
  TABULON_TRY(check_cursor_and_limit(query.cursor, query.limit));
  // The buffer is handed to add_page_pairs and lives in this frame until the post returns.
  std::array<char, 24> limit_text{};
  QueryPairs pairs;
  add_page_pairs(pairs, query.cursor, query.limit, limit_text);
  const std::array<std::string_view, 4> segments{"v1", "directory", "caseload", "preview"};
  return post_route_unread<Page<WorkItem>>(client, context, segments, pairs, movement,
                                           kCaseloadMoveRequest);
}

std::expected<Decoded<Page<WorkItem>>, CaseworkError> preview_caseload_move(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const CaseloadMoveRequest& movement, const CaseloadPreviewQuery& query) {
  // Decodes the unread preview's answer against the page rules kCaseloadPreviewPage.
  return read_answer<Nested<kCaseloadPreviewPage>>(
      preview_caseload_move_unread(client, context, movement, query));
}

std::expected<Decoded<std::vector<CaseloadItemResult>>, CaseworkError> apply_caseload_move(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::string_view idempotency_key, const CaseloadApplyRequest& request,
    const Sleeper& sleep) {
  // The key is judged before the selection (and once more, harmlessly, by the keyed send).
  TABULON_TRY(check_idempotency_key(idempotency_key));
  // A failed selection is refused as an invalid request carrying kCaseloadSelectionInvalid, so
  // nothing is sent.
  if (!check_caseload_selection(request.items)) {
    return std::unexpected(CaseworkError::invalid_request(kCaseloadSelectionInvalid));
  }
  const std::array<std::string_view, 4> segments{"v1", "directory", "caseload", "apply"};
  // Only status 200 is expected. The body text is read as CaseloadItemResults under the name
  // "answer", and `sleep` is passed on to the send.
  return send_keyed_json(client, context, segments, idempotency_key, request,
                         kCaseloadApplyRequest, 200,
                         [](std::string_view text) {
                           return read_text_as<CaseloadItemResults>(text, "answer");
                         },
                         sleep);
}

}  // namespace tabulon::casework
