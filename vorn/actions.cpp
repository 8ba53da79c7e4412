/*
 * Builds the request bodies for an immediate action, reads the engine's two kinds of answer, and
 * runs the two exchanges that send those bodies. The target-condition request holds only the
 * condition inputs. Its answer becomes ActionTargetConditions, which keeps the exact body that was
 * sent and the identity it was sent for. build_action_request then rewrites the condition inputs
 * from the full input object and compares them byte for byte with that stored body before adding
 * the tags as preconditions. Every body goes through write_action_body. Both answer readers turn
 * every refusal into ResponseMismatch, and each exchange checks the request's identity against the
 * binding and the client's source before it sends anything.
 */
#include "vorn/actions.h"

#include <algorithm>
#include <limits>

#include "platform/secret.h"
#include "platform/try.h"
#include "vorn/mutation.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn {

namespace {

using E = ActionError;

// Wraps an error in std::unexpected, so that helpers whose expected types differ in their value
// type can all return it directly.
std::unexpected<ActionError> refuse(ActionError error) { return std::unexpected(error); }

// {"input":<inputs>} with, when given, ,"preconditions":{...}; written by the mutation writer
// and held to the action's byte bound.
std::expected<std::string, ActionError> write_action_body(
    const VornImmediateActionBinding& binding, const JsonValue& inputs,
    const ActionTargetConditions* conditions) {
  // The body is built in a SecretBytes buffer and is copied out as a std::string only after it
  // passes the byte bound.
  SecretBytes text;
  text.append(R"({"input":)");
  // Any failure of the mutation writer on the inputs is reported as BodyNotEncodable.
  if (!append_mutation_json(inputs, text)) return refuse(E::BodyNotEncodable);
  if (conditions != nullptr) {
    JsonObject preconditions;
    preconditions.reserve(conditions->preconditions.size());
    // Each (key, tag) pair becomes key:{"ifMatch":tag}. The inner object has a single member, so
    // building it as already sorted needs no check.
    for (const auto& [key, tag] : conditions->preconditions)
      preconditions.push_back(JsonMember{
          key, JsonValue::object_from_sorted({JsonMember{"ifMatch", JsonValue::string(tag)}})});
    JsonValue object;
    // If object_from_unsorted refuses the assembled members, this is reported in the same way as
    // an encoding failure.
    if (!JsonValue::object_from_unsorted(std::move(preconditions), object))
      return refuse(E::BodyNotEncodable);
    text.append(R"(,"preconditions":)");
    if (!append_mutation_json(object, text)) return refuse(E::BodyNotEncodable);
  }
  text.push_back('}');
  // The bound covers the whole body, including the preconditions and the closing brace. A body
  // exactly maximum_snapshot_bytes long passes, and one byte more is refused.
  if (text.size() > binding.maximum_snapshot_bytes) return refuse(E::BodyOverByteBound);
  return std::string(text.view());
}

// The object matches when it is an object, its member count equals the number of names, and every
// name is found. With distinct names, this means the member set is exactly those names.
bool has_exactly(const JsonValue& object, std::initializer_list<std::string_view> names) {
  if (!object.is_object() || object.as_object().size() != names.size()) return false;
  return std::all_of(names.begin(), names.end(),
                     [&](std::string_view name) { return object.find(name) != nullptr; });
}

// Gives nullopt when the member is missing or is not a string. Otherwise the result is whatever
// parse_canonical_uuid gives, so non-canonical text such as uppercase digits is refused.
std::optional<Uuid> canonical_uuid_member(const JsonValue& object, std::string_view name) {
  const JsonValue* member = object.find(name);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return parse_canonical_uuid(member->as_string());
}

// A parse failure is mapped to ResponseMismatch, so the text overloads refuse in the same way as
// the value overloads.
std::expected<JsonValue, ActionError> read_answer(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) return refuse(E::ResponseMismatch);
  return std::move(*value);
}

}  // namespace

// Copies five fields in declaration order. Note that source fills source_binding and
// contract_revision fills tabulon_revision.
ActionRequestBinding action_request_binding_of(const VornImmediateActionBinding& binding) {
  return {binding.source, binding.contract_revision, binding.action_identifier,
          binding.access_profile, binding.contract_fingerprint};
}

// The length counts both quotes, so the inner text is 1 to 254 bytes. For example, "a" with its
// quotes is 3 bytes and passes, while two bare quotes (2 bytes) fail. Inner bytes may not be
// space, '"', control bytes or bytes at 0x7F and above.
bool is_action_precondition_tag(std::string_view text) noexcept {
  if (text.size() < 3 || text.size() > 256 || text.front() != '"' || text.back() != '"')
    return false;
  return std::all_of(text.begin() + 1, text.end() - 1, [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == 0x21 || (c >= 0x23 && c <= 0x7E);
  });
}

std::expected<TargetConditionRequest, ActionError> build_target_condition_request(
    const VornImmediateActionBinding& binding, const JsonValue& inputs) {
  // The route is checked before the inputs, so a binding without a condition route refuses any
  // input object with NoTargetConditionExchange.
  if (!binding.target_conditions_path) return refuse(E::NoTargetConditionExchange);
  if (auto valid = validate_action_input(binding, inputs, ActionInputScope::ConditionInputs); !valid)
    return refuse(valid.error());
  // No preconditions are written here. The resulting body is the reference that
  // build_action_request later compares against.
  auto body = write_action_body(binding, inputs, nullptr);
  if (!body) return refuse(body.error());
  return TargetConditionRequest{std::move(*body), action_request_binding_of(binding)};
}

std::optional<JsonValue> collect_condition_inputs(const VornImmediateActionBinding& binding,
                                                  const JsonValue& inputs) {
  JsonObject collected;
  collected.reserve(binding.required_condition_keys.size());
  // Walks the keys in their stored order and stops at the first key that is absent. A key present
  // with a null value still counts and is copied.
  for (const std::string& key : binding.required_condition_keys) {
    const JsonValue* value = inputs.find(key);
    if (value == nullptr) return std::nullopt;
    collected.push_back(JsonMember{key, *value});
  }
  // The keys are an ascending set already.
  return JsonValue::object_from_sorted(std::move(collected));
}

std::expected<ActionRequest, ActionError> build_action_request(
    const VornImmediateActionBinding& binding, const JsonValue& inputs,
    const ActionTargetConditions* conditions) {
  // Input validation runs before any check on the conditions, so a bad input object reports its
  // input error even when the conditions are missing or foreign.
  if (auto valid = validate_action_input(binding, inputs, ActionInputScope::AllInputs); !valid)
    return refuse(valid.error());
  ActionRequestBinding identity = action_request_binding_of(binding);
  if (conditions == nullptr) {
    // An action that declares condition keys cannot be invoked without conditions. An action with
    // no keys accepts a null pointer and writes no preconditions.
    if (!binding.required_condition_keys.empty()) return refuse(E::ForeignTargetConditions);
  } else {
    // All five identity texts must match the identity the conditions were read for.
    if (conditions->binding != identity) return refuse(E::ForeignTargetConditions);
    auto targets = collect_condition_inputs(binding, inputs);
    // Fails when the full object lacks a condition key, for example when a key that is optional in
    // the whole object is left out.
    if (!targets) return refuse(E::TargetInputsMismatch);
    // The condition inputs are rewritten through the same writer. Identical values therefore give
    // identical bytes, while any change to a condition input, such as another claim UUID, makes
    // the comparison fail. Non-condition inputs do not take part.
    auto target_body = write_action_body(binding, *targets, nullptr);
    if (!target_body) return refuse(target_body.error());
    // The conditions hold only for the very target inputs they were read with.
    if (*target_body != conditions->request_body) return refuse(E::TargetInputsMismatch);
  }
  auto body = write_action_body(binding, inputs, conditions);
  if (!body) return refuse(body.error());
  return ActionRequest{std::move(*body), std::move(identity)};
}

std::expected<ActionTargetConditions, ActionError> parse_action_preconditions(
    const JsonValue& answer, const VornImmediateActionBinding& binding,
    const TargetConditionRequest& request) {
  // The answer must be an object whose only member is "preconditions".
  if (!has_exactly(answer, {"preconditions"})) return refuse(E::ResponseMismatch);
  const JsonValue& preconditions = *answer.find("preconditions");
  if (!preconditions.is_object()) return refuse(E::ResponseMismatch);
  const JsonObject& members = preconditions.as_object();
  const auto& keys = binding.required_condition_keys;
  // Requiring an equal count and a binary_search hit for each name makes the answer's keys match
  // the binding's keys exactly. binary_search relies on required_condition_keys being ascending.
  if (members.size() != keys.size()) return refuse(E::ResponseMismatch);
  for (const JsonMember& member : members)
    if (!std::binary_search(keys.begin(), keys.end(), member.name)) return refuse(E::ResponseMismatch);
  // The request body and identity are copied from the request that was sent, not taken from the
  // answer. This lets build_action_request compare against exactly what the engine saw.
  ActionTargetConditions conditions{request.body, request.binding, {}};
  conditions.preconditions.reserve(members.size());
  for (const JsonMember& member : members) {  // ascending by key
    if (!has_exactly(member.value, {"ifMatch"})) return refuse(E::ResponseMismatch);
    const JsonValue& tag = *member.value.find("ifMatch");
    // The stored tag keeps its surrounding quotes, which is why is_action_precondition_tag
    // requires them.
    if (!tag.is_string() || !is_action_precondition_tag(tag.as_string()))
      return refuse(E::ResponseMismatch);
    conditions.preconditions.emplace_back(member.name, tag.as_string());
  }
  return conditions;
}

std::expected<ActionTargetConditions, ActionError> parse_action_preconditions(
    std::string_view answer, const VornImmediateActionBinding& binding,
    const TargetConditionRequest& request) {
  auto value = read_answer(answer);
  if (!value) return refuse(value.error());
  return parse_action_preconditions(*value, binding, request);
}

std::expected<ActionResult, ActionError> parse_action_response(
    const JsonValue& answer, const VornImmediateActionBinding& binding) {
  // The answer must have exactly these three members and nothing else.
  if (!has_exactly(answer, {"action", "applicationId", "results"})) return refuse(E::ResponseMismatch);
  const JsonValue& action = *answer.find("action");
  // The answer must name this binding's action; an answer for another action is refused.
  if (!action.is_string() || action.as_string() != binding.action_identifier)
    return refuse(E::ResponseMismatch);
  const auto application = canonical_uuid_member(answer, "applicationId");
  if (!application) return refuse(E::ResponseMismatch);
  const JsonValue& results = *answer.find("results");
  if (!results.is_object()) return refuse(E::ResponseMismatch);
  const JsonObject& members = results.as_object();
  const auto& effects = binding.result_effects;  // ascending by effect name
  // Together with the name check below, this gives two modes. Without handler mode, every declared
  // effect must be present. In handler mode, any subset is accepted, including an empty object.
  if (members.size() > effects.size() || (!binding.handler_mode && members.size() != effects.size()))
    return refuse(E::ResponseMismatch);
  // Binary search over result_effects, which must be ascending by effect name. It returns the
  // declared entity name, or nullptr for an undeclared effect.
  const auto effect_of = [&](std::string_view name) -> const std::string* {
    const auto at = std::lower_bound(effects.begin(), effects.end(), name,
                                     [](const auto& effect, std::string_view n) { return effect.first < n; });
    return at != effects.end() && at->first == name ? &at->second : nullptr;
  };
  // Every name is checked against the declared effects before any result item is built.
  for (const JsonMember& member : members)
    if (effect_of(member.name) == nullptr) return refuse(E::ResponseMismatch);
  ActionResult result{action.as_string(), *application, {}};
  result.results.reserve(members.size());
  for (const JsonMember& member : members) {
    const JsonValue& item = member.value;
    if (!has_exactly(item, {"entity", "recordId", "revision"})) return refuse(E::ResponseMismatch);
    const JsonValue& entity = *item.find("entity");
    // Each item's entity must equal the entity declared for its effect. For example, "paid" must
    // say "claim".
    if (!entity.is_string() || entity.as_string() != *effect_of(member.name))
      return refuse(E::ResponseMismatch);
    const auto record = canonical_uuid_member(item, "recordId");
    if (!record) return refuse(E::ResponseMismatch);
    const JsonValue& revision = *item.find("revision");
    // The revision must be an unsigned integer from 1 to INT64_MAX, so the cast below cannot
    // overflow. 9223372036854775807 passes, 9223372036854775808 is refused, and so are 0, 1.0 and
    // "2".
    if (!revision.is_uint() || revision.as_uint() < 1 ||
        revision.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return refuse(E::ResponseMismatch);
    result.results.push_back(ActionResultItem{member.name, entity.as_string(), *record,
                                              static_cast<std::int64_t>(revision.as_uint())});
  }
  return result;
}

std::expected<ActionResult, ActionError> parse_action_response(
    std::string_view answer, const VornImmediateActionBinding& binding) {
  auto value = read_answer(answer);
  if (!value) return refuse(value.error());
  return parse_action_response(*value, binding);
}

std::expected<void, EngineClientError> check_action_request_binding(
    const EngineClient& client, const VornImmediateActionBinding& binding,
    const ActionRequestBinding& request_binding) {
  // Refuses when the client talks to a different source than the binding, or when the request was
  // built for a different identity.
  if (client.source() != binding.source || request_binding != action_request_binding_of(binding))
    return std::unexpected(EngineClientError::invalid_request(kActionRequestForeign));
  return {};
}

std::expected<TargetConditionsAnswer, EngineClientError> target_conditions_exchange(
    const EngineClient& client, const VornImmediateActionBinding& binding,
    const TargetConditionRequest& request) {
  // The identity is checked before the route or any sending.
  TABULON_TRY(check_action_request_binding(client, binding, request.binding));
  if (!binding.target_conditions_path)
    return std::unexpected(EngineClientError::invalid_request(
        action_error_message(E::NoTargetConditionExchange)));
  TABULON_TRY_ASSIGN(auto answer,
                     send_action_request(client, *binding.target_conditions_path,
                                         binding.access_profile, request.body, std::nullopt));
  // Any failure to read the answer becomes a protocol error that carries the HTTP status and trace
  // id. The specific ActionError is not passed on.
  auto conditions = parse_action_preconditions(answer.value, binding, request);
  if (!conditions)
    return std::unexpected(
        EngineClientError::protocol(answer.status, ProtocolFailureKind::Body, answer.trace_id));
  return TargetConditionsAnswer{std::move(*conditions), std::move(answer.trace_id)};
}

std::expected<ActionInvocation, EngineClientError> invoke_action_exchange(
    const EngineClient& client, const VornImmediateActionBinding& binding,
    const ActionRequest& request, const IdempotencyKey& key) {
  TABULON_TRY(check_action_request_binding(client, binding, request.binding));
  TABULON_TRY_ASSIGN(auto answer,
                     send_action_request(client, binding.invoke_path, binding.access_profile,
                                         request.body, key.view()));
  auto result = parse_action_response(answer.value, binding);
  // Any failure to read the answer becomes a protocol body error with the answer's status and
  // trace id.
  if (!result)
    return std::unexpected(
        EngineClientError::protocol(answer.status, ProtocolFailureKind::Body, answer.trace_id));
  return ActionInvocation{std::move(*result), std::move(answer.trace_id)};
}

}  // namespace tabulon::vorn
