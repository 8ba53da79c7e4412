// Immediate actions: the target-condition request and the action request built from a checked
// input object, the two answer readers, and the two exchanges with the engine.
//
// An action runs in up to two exchanges: the target-condition exchange (only when the action
// offers one) sends the inputs that name the target records and learns the precondition tag
// each target carries now; the action exchange sends the whole input object with those tags
// as preconditions, under the caller's idempotency key. Every request carries the identity of
// the action it was built for, and an exchange refuses to run it for another action or on
// another engine.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json_value.h"
#include "platform/uuid.h"
#include "vorn/action_inputs.h"
#include "vorn/bindings.h"
#include "vorn/config.h"
#include "vorn/error.h"
#include "vorn/mutation_values.h"

namespace tabulon::vorn {

// The identity of the selected action a request was built for; equal when all five texts are.
struct ActionRequestBinding {
  std::string source_binding;
  std::string tabulon_revision;
  std::string action_identifier;
  std::string access_profile;
  std::string contract_fingerprint;
  friend bool operator==(const ActionRequestBinding&, const ActionRequestBinding&) = default;
};

ActionRequestBinding action_request_binding_of(const VornImmediateActionBinding& binding);

// {"input":{...}}: exactly the condition inputs, compact.
struct TargetConditionRequest {
  std::string body;
  ActionRequestBinding binding;
};

// A precondition tag as the engine hands it out: 3 to 256 bytes, quoted, every inner byte "!"
// or 0x23..0x7E; no prefix is required.
bool is_action_precondition_tag(std::string_view text) noexcept;

// What one target-condition exchange learned: the exact request body it sent, the identity it
// was sent for, and one precondition tag per condition key (ascending by key).
struct ActionTargetConditions {
  std::string request_body;
  ActionRequestBinding binding;
  std::vector<std::pair<std::string, std::string>> preconditions;
};

// {"input":{...}} or {"input":{...},"preconditions":{key:{"ifMatch":tag},...}}, compact.
struct ActionRequest {
  std::string body;
  ActionRequestBinding binding;
};

struct ActionResultItem {
  std::string effect;
  std::string entity;
  Uuid record_id{};
  std::int64_t revision = 0;  // at least 1
};

// The checked answer of an action; items ascending by effect name.
struct ActionResult {
  std::string action;
  Uuid application_id{};
  std::vector<ActionResultItem> results;
};

// ---- builders (no I/O)

// The condition inputs checked (condition scope) and written within the body bound.
std::expected<TargetConditionRequest, ActionError> build_target_condition_request(
    const VornImmediateActionBinding& binding, const JsonValue& inputs);

// The whole input object checked, the conditions (required exactly when the action has
// condition keys) matched against the binding's identity and against the very condition
// inputs they were read with, and the body written within the bound.
std::expected<ActionRequest, ActionError> build_action_request(
    const VornImmediateActionBinding& binding, const JsonValue& inputs,
    const ActionTargetConditions* conditions);

// The object of the condition inputs taken from `inputs` (values copied, null included), or
// nothing when one is missing.
std::optional<JsonValue> collect_condition_inputs(const VornImmediateActionBinding& binding,
                                                  const JsonValue& inputs);

// ---- answer readers: every refusal is ResponseMismatch

// {"preconditions":{key:{"ifMatch":tag}}} with exactly the binding's condition keys.
std::expected<ActionTargetConditions, ActionError> parse_action_preconditions(
    const JsonValue& answer, const VornImmediateActionBinding& binding,
    const TargetConditionRequest& request);
std::expected<ActionTargetConditions, ActionError> parse_action_preconditions(
    std::string_view answer, const VornImmediateActionBinding& binding,
    const TargetConditionRequest& request);

// {"action","applicationId","results"} for this action: every effect declared, all of them
// unless the action runs in handler mode, each {"entity","recordId","revision"}.
std::expected<ActionResult, ActionError> parse_action_response(
    const JsonValue& answer, const VornImmediateActionBinding& binding);
std::expected<ActionResult, ActionError> parse_action_response(
    std::string_view answer, const VornImmediateActionBinding& binding);

// ---- exchanges

inline constexpr std::string_view kActionRequestForeign =
    "the Base Tabulon Engine action request belongs to another selected action";

// The client's source must be the binding's, and the request's identity the binding's.
std::expected<void, EngineClientError> check_action_request_binding(
    const EngineClient& client, const VornImmediateActionBinding& binding,
    const ActionRequestBinding& request_binding);

struct TargetConditionsAnswer {
  ActionTargetConditions conditions;
  std::string trace_id;
};

// POST of the condition body to the condition route without an idempotency key (a resend
// only reads again). An answer that does not read is Protocol(200, body).
std::expected<TargetConditionsAnswer, EngineClientError> target_conditions_exchange(
    const EngineClient& client, const VornImmediateActionBinding& binding,
    const TargetConditionRequest& request);

// An action answer carries neither entity tag nor Location (the answer checks refuse both).
struct ActionInvocation {
  ActionResult result;
  std::string trace_id;
};

// POST of the action body under the key; resends carry the identical body and key. An answer
// that does not read is Protocol(200, body).
std::expected<ActionInvocation, EngineClientError> invoke_action_exchange(
    const EngineClient& client, const VornImmediateActionBinding& binding,
    const ActionRequest& request, const IdempotencyKey& key);

}  // namespace tabulon::vorn
