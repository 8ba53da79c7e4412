// The history of a review request and the notes added to it. review_history reads the history
// page by page (GET v1/review-requests/{requestId}/history, the cursor being the last event of
// the page before); add_review_note posts a note addressed to the reviewers or to the requester
// under an idempotency key, without a precondition, resent by the retry loop, and yields the
// entry the service recorded for it. Both send a source profile when the context has one.
//
// A page or note entry that does not belong to what was asked is refused whole as
// Protocol(200, body) with the answer's trace id (for a note, after the retry loop: the note
// may have been added).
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
#include "platform/json_value.h"
#include "platform/uuid.h"

namespace tabulon::casework {

// One event in the history of a review request; a note's entry has the kind "note".
struct ReviewHistoryEntry {
  Uuid event_id{};
  Uuid request_id{};
  std::optional<Uuid> task_id;
  std::string kind;  // any text
  std::optional<std::string> actor_ref;
  JsonValue detail;  // kept as received; null when absent
  Instant occurred_at;
};
inline constexpr auto kReviewHistoryEntry =
    document_rules<ReviewHistoryEntry>(
        "struct ReviewHistoryEntry",
        required<&ReviewHistoryEntry::event_id, UuidText>("eventId"),
        required<&ReviewHistoryEntry::request_id, UuidText>("requestId"),
        optional<&ReviewHistoryEntry::task_id, UuidText>("taskId"),
        required<&ReviewHistoryEntry::kind, Text>("kind"),
        optional<&ReviewHistoryEntry::actor_ref, Text>("actorRef"),
        optional<&ReviewHistoryEntry::detail, WholeValue>("detail"),
        required<&ReviewHistoryEntry::occurred_at, StrictDateTime>("occurredAt"))
        .without_positional();

// A page of the history: no status member (an answer carrying one is unreadable).
struct ReviewHistoryPage {
  std::vector<ReviewHistoryEntry> items;
  std::optional<Uuid> next_cursor;  // the eventId of the last item, when another page follows
};
inline constexpr auto kReviewHistoryPage =
    document_rules<ReviewHistoryPage>(
        "struct ReviewHistoryPage",
        required<&ReviewHistoryPage::items, List<Nested<kReviewHistoryEntry>>>("items"),
        optional<&ReviewHistoryPage::next_cursor, UuidText>("nextCursor"))
        .without_positional();

// To whom a note is addressed: the text, or an object whose one member is named by it and
// holds null.
enum class ReviewNoteAudience : std::uint8_t { Reviewers, Requester };
inline constexpr std::array<std::string_view, 2> kReviewNoteAudienceNames{"reviewers",
                                                                          "requester"};
using ReviewNoteAudienceName = Name<ReviewNoteAudience, kReviewNoteAudienceNames, true>;

// The body of add_review_note, written {"audience":...,"note":...}.
struct ReviewNoteRequest {
  ReviewNoteAudience audience = ReviewNoteAudience::Reviewers;
  std::string note;  // may be empty
};
inline constexpr auto kReviewNoteRequest =
    document_rules<ReviewNoteRequest>(
        "struct ReviewNoteRequest",
        required<&ReviewNoteRequest::audience, ReviewNoteAudienceName>("audience"),
        required<&ReviewNoteRequest::note, Text>("note"))
        .without_positional();

// Readers of a caller's arguments from their JSON values (the query also as [cursor, limit]).
std::expected<ReviewPageQuery, DocumentReadError> read_review_page_query(const JsonValue& value);
std::expected<ReviewNoteRequest, DocumentReadError> read_review_note_request(
    const JsonValue& value);
std::expected<ReviewNoteAudience, DocumentReadError> review_note_audience_from_value(
    const JsonValue& value);

// The page belongs to `request_id`: at most 100 items, each of that request, and a next
// cursor only beside items, equal to the last item's eventId.
bool history_page_of_request(const ReviewHistoryPage& page, const Uuid& request_id) noexcept;
// The entry records `note` on `request_id`: kind "note", no task, and a detail of exactly
// {"audience", "note"} holding the texts sent.
bool records_note(const ReviewHistoryEntry& entry, const Uuid& request_id,
                  const ReviewNoteRequest& note) noexcept;

// Checks, in order: a given limit is 1 to 100; the route; the caller headers.
std::expected<Decoded<ReviewHistoryPage>, CaseworkError> review_history(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& request_id,
    const ReviewPageQuery& query);

// Checks, in order: the key is 1 to 128 bytes of 0x21 to 0x7E; the route; the caller headers.
std::expected<Decoded<ReviewHistoryEntry>, CaseworkError> add_review_note(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& request_id,
    std::string_view idempotency_key, const ReviewNoteRequest& note,
    const Sleeper& sleep = thread_sleeper());

}  // namespace tabulon::casework
