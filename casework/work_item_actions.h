// The changes of a work item answered with a MutationResponse: claims, releases and decisions
// through an action the service offers on the item (its route re-rooted on our base URL, its
// revision sent as If-Match exactly as offered), assignment and delegation under the caller's
// expected revision, and the recoveries of a decision whose outcome stayed unconfirmed. Every
// change carries an idempotency key and runs under the retry loop; a recovery carries no
// If-Match and goes out once, whatever its failure.
#pragma once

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
#include "casework/work_items.h"
#include "platform/document_rules.h"
#include "platform/json_value.h"
#include "platform/uuid.h"

namespace tabulon::casework {

inline constexpr std::string_view kActionOperationInvalid =
    "the offered Duvorozi action has the wrong operation";
inline constexpr std::string_view kActionDecisionMismatch =
    "the offered action does not match the decision";

// The body of a decision: `displayedBinding`, `operation`, `reason` (only when present) and
// `flaggedFields` (also when empty), in this order.
struct DecideRequest {
  SourceBinding displayed_binding;
  std::string operation;
  std::optional<std::string> reason;
  std::vector<std::string> flagged_fields;
  friend bool operator==(const DecideRequest&, const DecideRequest&) = default;
};
inline constexpr auto kDecideRequest =
    document_rules<DecideRequest>(
        "struct DecideRequest",
        required<&DecideRequest::displayed_binding, Nested<kSourceBinding>>("displayedBinding"),
        required<&DecideRequest::operation, LocalIdentifier>("operation"),
        optional<&DecideRequest::reason, Text>("reason"),
        optional_not_null<&DecideRequest::flagged_fields, List<Text>>("flaggedFields"))
        .with_min_positional(2);  // the reason and the flagged fields may be left off the end

// A request document without members, written as the two bytes "{}": the body of claims,
// releases and recoveries. Read, it is an object without members or an array without values.
struct EmptyRequest {
  friend bool operator==(const EmptyRequest&, const EmptyRequest&) = default;
};
inline constexpr auto kEmptyRequest = document_rules<EmptyRequest>("struct EmptyRequest");
// What a caller gives a recovery: nothing, as an empty document.
using RecoverAttemptRequest = EmptyRequest;

// Readers of the callers' documents from the JSON value of their argument.
std::expected<CaseworkAction, DocumentReadError> read_casework_action(const JsonValue& value);
std::expected<DecideRequest, DocumentReadError> read_decide_request(const JsonValue& value);
std::expected<RecoverAttemptRequest, DocumentReadError> read_recover_attempt_request(
    const JsonValue& value);
std::expected<AssignmentRequest, DocumentReadError> read_assignment_request(
    const JsonValue& value);
std::expected<DelegateRequest, DocumentReadError> read_delegate_request(const JsonValue& value);

using MutationAnswer = std::expected<Decoded<MutationResponse>, CaseworkError>;

// Through the item's offered "claim", respectively "release", action; the body is "{}".
MutationAnswer claim_work_item(const CaseworkClient& client, const CaseworkCallContext& context,
                               const CaseworkAction& action, std::string_view idempotency_key,
                               const Sleeper& sleep = thread_sleeper());
MutationAnswer release_work_item(const CaseworkClient& client, const CaseworkCallContext& context,
                                 const CaseworkAction& action, std::string_view idempotency_key,
                                 const Sleeper& sleep = thread_sleeper());
// Through the offered action whose operation is the decision's.
MutationAnswer decide_work_item(const CaseworkClient& client, const CaseworkCallContext& context,
                                const CaseworkAction& action, std::string_view idempotency_key,
                                const DecideRequest& decision,
                                const Sleeper& sleep = thread_sleeper());

// v1/work-items/{item}/attempts/{attempt}/recover, sent once without If-Match or key.
MutationAnswer recover_decision(const CaseworkClient& client, const CaseworkCallContext& context,
                                const Uuid& item_id, const Uuid& attempt_id,
                                const RecoverAttemptRequest& recovery);
// v1/work-items/{item}/attempts/recover with the decision's key as idempotency-key, sent once
// without If-Match.
MutationAnswer recover_decision_by_key(const CaseworkClient& client,
                                       const CaseworkCallContext& context, const Uuid& item_id,
                                       std::string_view idempotency_key,
                                       const RecoverAttemptRequest& recovery);

// v1/work-items/{item}/assign, respectively .../delegate, under the expected revision; the
// source profile is optional.
MutationAnswer assign_work_item(const CaseworkClient& client, const CaseworkCallContext& context,
                                const Uuid& item_id, std::int64_t expected_revision,
                                std::string_view idempotency_key,
                                const AssignmentRequest& request,
                                const Sleeper& sleep = thread_sleeper());
MutationAnswer delegate_work_item(const CaseworkClient& client, const CaseworkCallContext& context,
                                  const Uuid& item_id, std::int64_t expected_revision,
                                  std::string_view idempotency_key,
                                  const DelegateRequest& request,
                                  const Sleeper& sleep = thread_sleeper());

}  // namespace tabulon::casework
