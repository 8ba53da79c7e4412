/*
 * Reads one review event's accountability record and checks that it belongs to that event before
 * returning it. record_of_event accepts a record only when its event id matches; a receipt, if
 * present, must pass is_valid_receipt, carry the record's occurredAt as its decision time, and
 * name the record's decision. review_accountability first refuses a context that has a source
 * profile, then reads the route and passes the agreement result to agreed.
 */
#include "casework/review_accountability.h"

#include <array>
#include <string_view>
#include <utility>

#include "casework/internal/route_reads.h"
#include "platform/try.h"

namespace tabulon::casework {

bool record_of_event(const ReviewAccountabilityRecord& record, const Uuid& event_id) noexcept {
  if (record.event_id != event_id) return false;
  // Without a receipt, `decision` is any text and nothing more is compared.
  if (!record.decision_receipt) return true;
  const ReviewDecisionReceipt& receipt = *record.decision_receipt;
  return is_valid_receipt(receipt) && receipt.decided_at == record.occurred_at &&
         record.decision == kReviewDecisionTypeNames[static_cast<std::size_t>(receipt.decision)];
}

std::expected<Decoded<ReviewAccountabilityRecord>, CaseworkError> review_accountability(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& event_id) {
  // This runs before any route is built, so a context with a source profile is refused without
  // sending anything.
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Refused, context));
  const auto id = uuid_text(event_id);
  const std::array<std::string_view, 3> segments{"v1", "review-accountability",
                                                 std::string_view(id.data(), id.size())};
  TABULON_TRY_ASSIGN(auto record, read_route<Nested<kReviewAccountabilityRecord>>(
                                      client, context, segments, {}));
  const bool agrees = record_of_event(record.document, event_id);
  // agreed gets the decoded record together with the check result; a record that disagrees is
  // refused as Protocol(200, body).
  return agreed(std::move(record), agrees);
}

}  // namespace tabulon::casework
