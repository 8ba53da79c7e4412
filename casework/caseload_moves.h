// Caseload moves: handing the work items one person holds over to another. The preview (POST
// /v1/directory/caseload/preview with the movement, paged by cursor and limit, sent once)
// lists the items a movement covers; the apply (POST .../apply, under the caller's idempotency
// key and the retry loop) moves a selection of 1 to 100 of them, each under the revision the
// caller expects, and answers one outcome per item. The source profile is optional.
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
#include "casework/work_item_documents.h"
#include "casework/work_items.h"
#include "platform/document_rules.h"
#include "platform/json_value.h"
#include "platform/uuid.h"

namespace tabulon::casework {

// The movement: `from`, `to`, `queueId` (left out when there is none), `reason`.
struct CaseloadMoveRequest {
  IssuerPrincipal from;
  IssuerPrincipal to;
  std::optional<std::string> queue_id;
  std::string reason;
};
inline constexpr auto kCaseloadMoveRequest =
    document_rules<CaseloadMoveRequest>(
        "struct CaseloadMoveRequest",
        required<&CaseloadMoveRequest::from, Nested<kIssuerPrincipal>>("from"),
        required<&CaseloadMoveRequest::to, Nested<kIssuerPrincipal>>("to"),
        optional<&CaseloadMoveRequest::queue_id, Text>("queueId"),
        required<&CaseloadMoveRequest::reason, Text>("reason"))
        .without_positional();

struct CaseloadItemSelection {
  Uuid item_id{};
  std::int64_t expected_revision = 0;
};
inline constexpr auto kCaseloadItemSelection =
    document_rules<CaseloadItemSelection>(
        "struct CaseloadItemSelection",
        required<&CaseloadItemSelection::item_id, UuidText>("itemId"),
        required<&CaseloadItemSelection::expected_revision, Revision>("expectedRevision"))
        .without_positional();

// The body of an apply: `movement`, then `items` in the caller's order.
struct CaseloadApplyRequest {
  CaseloadMoveRequest movement;
  std::vector<CaseloadItemSelection> items;
};
inline constexpr auto kCaseloadApplyRequest =
    document_rules<CaseloadApplyRequest>(
        "struct CaseloadApplyRequest",
        required<&CaseloadApplyRequest::movement, Nested<kCaseloadMoveRequest>>("movement"),
        required<&CaseloadApplyRequest::items, List<Nested<kCaseloadItemSelection>>>("items"))
        .without_positional();

enum class CaseloadItemOutcome : std::uint8_t {
  Moved,
  NotVisible,
  NotEligible,
  AttemptInProgress,
  Conflict
};
inline constexpr std::array<std::string_view, 5> kCaseloadItemOutcomeNames{
    "moved", "not-visible", "not-eligible", "attempt-in-progress", "conflict"};

struct CaseloadItemResult {
  Uuid item_id{};
  CaseloadItemOutcome result = CaseloadItemOutcome::Moved;
  std::optional<std::int64_t> revision;  // absent and null alike
};
inline constexpr auto kCaseloadItemResult =
    document_rules<CaseloadItemResult>(
        "struct CaseloadItemResult", required<&CaseloadItemResult::item_id, UuidText>("itemId"),
        required<&CaseloadItemResult::result,
                 Name<CaseloadItemOutcome, kCaseloadItemOutcomeNames>>("result"),
        optional<&CaseloadItemResult::revision, Revision>("revision"))
        .without_positional();

// The answers: a page of work items (`items`, `nextCursor`, `status`), and one result per item
// in the service's order.
inline constexpr auto kCaseloadPreviewPage = kPage<WorkItem, kWorkItem>;
using CaseloadItemResults = List<Nested<kCaseloadItemResult>>;

// The paging of a preview: an object with "cursor" and "limit", each optional (null is not
// given).
using CaseloadPreviewQuery = PageQuery;
inline constexpr auto kCaseloadPreviewQuery =
    document_rules<CaseloadPreviewQuery>("struct CaseloadPreviewQuery",
                                         optional<&CaseloadPreviewQuery::cursor, Text>("cursor"),
                                         optional<&CaseloadPreviewQuery::limit, Count>("limit"))
        .without_positional();

// A caller's documents: objects of exactly their members (a person may also be the array
// [issuer, subject]).
std::expected<CaseloadMoveRequest, DocumentReadError> read_caseload_move_request(
    const JsonValue& value);
std::expected<CaseloadPreviewQuery, DocumentReadError> read_caseload_preview_query(
    const JsonValue& value);
std::expected<CaseloadApplyRequest, DocumentReadError> read_caseload_apply_request(
    const JsonValue& value);

inline constexpr std::string_view kCaseloadSelectionInvalid =
    "select between 1 and 100 distinct caseload items with positive revisions";
inline constexpr std::size_t kMaxCaseloadItems = 100;

// 1 to 100 items, every expected revision at least 1, the identifiers distinct as 128-bit
// values (two texts of one UUID are one item).
bool check_caseload_selection(const std::vector<CaseloadItemSelection>& items);

// Before anything is built: a given cursor outside 1 to 4096 bytes (kCursorInvalid), then a
// given limit outside 1 to 100 (kPageSizeInvalid). Answered 200 with a page of work items.
std::expected<Decoded<Page<WorkItem>>, CaseworkError> preview_caseload_move(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const CaseloadMoveRequest& movement, const CaseloadPreviewQuery& query);
// The same preview with its answer left unread (UnreadAnswer).
std::expected<UnreadAnswer<Page<WorkItem>>, CaseworkError> preview_caseload_move_unread(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const CaseloadMoveRequest& movement, const CaseloadPreviewQuery& query);
// Before anything is built: the key (kIdempotencyKeyInvalid), then the selection
// (kCaseloadSelectionInvalid). Answered 200 with the results.
std::expected<Decoded<std::vector<CaseloadItemResult>>, CaseworkError> apply_caseload_move(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::string_view idempotency_key, const CaseloadApplyRequest& request,
    const Sleeper& sleep = thread_sleeper());

}  // namespace tabulon::casework
