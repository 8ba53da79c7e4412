// Clock recomputes: a preview of how the due dates of one clock's running occurrences would
// move under a holiday-set revision (POST /v1/directory/clocks/recompute/preview, sent once),
// and the apply of such a preview by its identifier (POST .../apply, under the caller's
// idempotency key and the retry loop; an expired preview is the problem
// clock.recompute-preview-expired, 410). The client computes no date. No source profile is
// taken.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "casework/config.h"
#include "casework/error.h"
#include "casework/request.h"
#include "casework/send.h"
#include "casework/value_forms.h"
#include "platform/document_rules.h"
#include "platform/json_value.h"
#include "platform/uuid.h"

namespace tabulon::casework {

// The body of a preview: `clockId`, `holidaySet`, `holidayRevision`, any texts.
struct ClockRecomputeRequest {
  std::string clock_id;
  std::string holiday_set;
  std::uint64_t holiday_revision = 0;
};
inline constexpr auto kClockRecomputeRequest =
    document_rules<ClockRecomputeRequest>(
        "struct ClockRecomputeRequest",
        required<&ClockRecomputeRequest::clock_id, Text>("clockId"),
        required<&ClockRecomputeRequest::holiday_set, Text>("holidaySet"),
        required<&ClockRecomputeRequest::holiday_revision, Count>("holidayRevision"))
        .without_positional();

struct ClockRecomputeChange {
  Uuid clock_occurrence_id{};
  Uuid item_id{};
  std::int64_t expected_calculation_generation = 0;
  Instant old_due_at;
  Instant proposed_due_at;
};
inline constexpr auto kClockRecomputeChange =
    document_rules<ClockRecomputeChange>(
        "struct ClockRecomputeChange",
        required<&ClockRecomputeChange::clock_occurrence_id, UuidText>("clockOccurrenceId"),
        required<&ClockRecomputeChange::item_id, UuidText>("itemId"),
        required<&ClockRecomputeChange::expected_calculation_generation, Revision>(
            "expectedCalculationGeneration"),
        required<&ClockRecomputeChange::old_due_at, DateTime>("oldDueAt"),
        required<&ClockRecomputeChange::proposed_due_at, DateTime>("proposedDueAt"))
        .without_positional();

struct ClockRecomputePreview {
  Uuid preview_id{};
  std::string clock_id;
  std::string holiday_set;
  std::uint64_t holiday_revision = 0;
  Instant expires_at;
  std::vector<ClockRecomputeChange> changes;
};
inline constexpr auto kClockRecomputePreview =
    document_rules<ClockRecomputePreview>(
        "struct ClockRecomputePreview",
        required<&ClockRecomputePreview::preview_id, UuidText>("previewId"),
        required<&ClockRecomputePreview::clock_id, Text>("clockId"),
        required<&ClockRecomputePreview::holiday_set, Text>("holidaySet"),
        required<&ClockRecomputePreview::holiday_revision, Count>("holidayRevision"),
        required<&ClockRecomputePreview::expires_at, DateTime>("expiresAt"),
        required<&ClockRecomputePreview::changes, List<Nested<kClockRecomputeChange>>>(
            "changes"))
        .without_positional();

// The body of an apply: `previewId`, lowercase hyphenated.
struct ClockRecomputeApplyRequest {
  Uuid preview_id{};
};
inline constexpr auto kClockRecomputeApplyRequest =
    document_rules<ClockRecomputeApplyRequest>(
        "struct ClockRecomputeApplyRequest",
        required<&ClockRecomputeApplyRequest::preview_id, UuidText>("previewId"))
        .without_positional();

struct ClockRecomputeResult {
  Uuid preview_id{};
  std::vector<Uuid> applied_occurrences;
};
inline constexpr auto kClockRecomputeResult =
    document_rules<ClockRecomputeResult>(
        "struct ClockRecomputeResult",
        required<&ClockRecomputeResult::preview_id, UuidText>("previewId"),
        required<&ClockRecomputeResult::applied_occurrences, List<UuidText>>(
            "appliedOccurrences"))
        .without_positional();

// A caller's documents: objects of exactly their members.
std::expected<ClockRecomputeRequest, DocumentReadError> read_clock_recompute_request(
    const JsonValue& value);
std::expected<ClockRecomputeApplyRequest, DocumentReadError> read_clock_recompute_apply_request(
    const JsonValue& value);

// Answered 200 with the preview; the echoed members and the expiry are not compared.
std::expected<Decoded<ClockRecomputePreview>, CaseworkError> preview_clock_recompute(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ClockRecomputeRequest& request);
// The same preview with its answer left unread (UnreadAnswer).
std::expected<UnreadAnswer<ClockRecomputePreview>, CaseworkError> preview_clock_recompute_unread(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ClockRecomputeRequest& request);
// First the key, 1 to 128 bytes of 0x21 to 0x7E (kIdempotencyKeyInvalid); answered 200.
std::expected<Decoded<ClockRecomputeResult>, CaseworkError> apply_clock_recompute(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::string_view idempotency_key, const ClockRecomputeApplyRequest& request,
    const Sleeper& sleep = thread_sleeper());

}  // namespace tabulon::casework
