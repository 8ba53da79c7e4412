// The accountability record the service keeps for one review event: who acted, as which actor
// reference and under which profile, what was decided, when, until when the record is retained,
// and the decision receipt when the event was a decision. Read in one GET of
// v1/review-accountability/{eventId}; the operation refuses a source profile.
//
// A record of another event, or whose receipt fails its check or disagrees with `decision` or
// `occurredAt`, is refused as Protocol(200, body) with the answer's trace id.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "casework/config.h"
#include "casework/documents.h"
#include "casework/error.h"
#include "casework/request.h"
#include "casework/review_tasks.h"
#include "casework/send.h"
#include "casework/value_forms.h"
#include "platform/document_rules.h"
#include "platform/uuid.h"

namespace tabulon::casework {

struct ReviewAccountabilityRecord {
  Uuid event_id{};
  Uuid request_id{};
  Uuid task_id{};
  std::string actor_ref;
  IssuerPrincipal actor;
  std::string profile_id;
  std::string decision;  // any text; with a receipt, the name of its decision
  std::optional<ReviewDecisionReceipt> decision_receipt;
  std::optional<std::string> private_reason;
  std::optional<std::string> result_digest;  // any text
  Instant occurred_at;
  Instant retained_until;
};
// Also the array form of its twelve values in declared order (absent optional ones as null);
// the members inside it keep their object forms.
inline constexpr auto kReviewAccountabilityRecord = document_rules<ReviewAccountabilityRecord>(
    "struct ReviewAccountabilityRecord",
    required<&ReviewAccountabilityRecord::event_id, UuidText>("eventId"),
    required<&ReviewAccountabilityRecord::request_id, UuidText>("requestId"),
    required<&ReviewAccountabilityRecord::task_id, UuidText>("taskId"),
    required<&ReviewAccountabilityRecord::actor_ref, Text>("actorRef"),
    required<&ReviewAccountabilityRecord::actor, Nested<kReviewPrincipal>>("actor"),
    required<&ReviewAccountabilityRecord::profile_id, Text>("profileId"),
    required<&ReviewAccountabilityRecord::decision, Text>("decision"),
    optional<&ReviewAccountabilityRecord::decision_receipt, Nested<kReviewDecisionReceipt>>(
        "decisionReceipt"),
    optional<&ReviewAccountabilityRecord::private_reason, Text>("privateReason"),
    optional<&ReviewAccountabilityRecord::result_digest, Text>("resultDigest"),
    required<&ReviewAccountabilityRecord::occurred_at, StrictDateTime>("occurredAt"),
    required<&ReviewAccountabilityRecord::retained_until, StrictDateTime>("retainedUntil"));

// The record is the one of `event_id`, and a receipt in it is valid, names `decision` and was
// made at `occurredAt`.
bool record_of_event(const ReviewAccountabilityRecord& record, const Uuid& event_id) noexcept;

// Checks, in order: no source profile; the route; the caller headers.
std::expected<Decoded<ReviewAccountabilityRecord>, CaseworkError> review_accountability(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& event_id);

}  // namespace tabulon::casework
