// Immediate actions: the `actions` member read into ContractAction records.
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "vorn/internal/contract_readers.h"

namespace tabulon::vorn {

namespace {

using E = ContractReadError;

// The members without which an element describes no invocable action (it is then skipped).
constexpr std::string_view kInvocableMembers[] = {
    "route",  "conditionRoute", "contractFingerprint", "inputs", "referenceInputs",
    "requiredConditionKeys", "resultEffects", "access", "routes", "bounds"};

// A non-string gives Shape and non-digest text gives InvalidDigest. The string is moved out of the
// document value, which is why the value is taken by non-const reference.
ReadStatus read_fingerprint(JsonValue& value, std::string& out) {
  if (!value.is_string()) return contract_failure(E::Shape);
  if (!is_sha256_digest_text(value.as_string())) return contract_failure(E::InvalidDigest);
  out = std::move(value.as_string());
  return {};
}

// Null leaves `out` as nullopt; any other value is emplaced first and then read as a contract
// path.
ReadStatus read_optional_path(JsonValue& value, std::optional<std::string>& out) {
  if (value.is_null()) return {};
  return read_contract_path(value, out.emplace());
}

// Null leaves no bound; otherwise the value must pass read_positive_safe_integer.
ReadStatus read_optional_bound(JsonValue& value, std::optional<std::uint64_t>& out) {
  if (value.is_null()) return {};
  return read_positive_safe_integer(value, out.emplace());
}

// Has no null branch: the value is always read as a boolean into a freshly emplaced optional. It
// is registered as optional_not_null.
ReadStatus read_optional_flag(JsonValue& value, std::optional<bool>& out) {
  return read_boolean(value, out.emplace());
}

// Reads an input object through the member table; only nullable may be absent, and fieldType is
// taken as any JSON value.
ReadStatus read_input(JsonValue& value, ContractActionInput& out) {
  using I = ContractActionInput;
  static constexpr auto kMembers = member_table<I>(
      required<&I::id, Taken<read_identifier>>("id"),
      required<&I::api_name, Taken<read_api_name>>("apiName"),
      required<&I::field_type, Taken<read_any_value>>("fieldType"),
      required<&I::required, Taken<read_boolean>>("required"),
      optional_not_null<&I::nullable, Taken<read_optional_flag>>("nullable"),
      required<&I::classification, Taken<read_identifier>>("classification"));
  TABULON_TRY(require_object(value));
  return read_members(value, out, kMembers);
}

ReadStatus read_reference_input(JsonValue& value, ContractReferenceInput& out) {
  using R = ContractReferenceInput;
  static constexpr auto kMembers = member_table<R>(
      required<&R::input, Taken<read_identifier>>("input"),
      required<&R::api_name, Taken<read_api_name>>("apiName"),
      required<&R::target_entity, Taken<read_identifier>>("targetEntity"));
  TABULON_TRY(require_object(value));
  return read_members(value, out, kMembers);
}

ReadStatus read_result_effect(JsonValue& value, ContractResultEffect& out) {
  using R = ContractResultEffect;
  static constexpr auto kMembers = member_table<R>(
      required<&R::effect, Taken<read_identifier>>("effect"),
      required<&R::entity, Taken<read_identifier>>("entity"),
      required<&R::operation, Taken<read_operation_kind>>("operation"));
  TABULON_TRY(require_object(value));
  return read_members(value, out, kMembers);
}

// Projects each entry to the string member named by the member pointer and delegates to
// check_unique_entries.
template <class Entry, auto Member>
ReadStatus check_unique_member(const std::vector<Entry>& entries) {
  return check_unique_entries(std::span<const Entry>(entries),
                              [](const Entry& e) { return std::string_view(e.*Member); });
}

// Ids and API names must each be unique among the inputs, checked as two separate rules.
ReadStatus read_inputs(JsonValue& value, std::vector<ContractActionInput>& out) {
  TABULON_TRY(read_each(value, read_input, out));
  TABULON_TRY((check_unique_member<ContractActionInput, &ContractActionInput::id>(out)));
  return check_unique_member<ContractActionInput, &ContractActionInput::api_name>(out);
}

// The three bounds are all required and are written straight into the action.
ReadStatus read_bounds(JsonValue& value, ContractAction& out) {
  static constexpr auto kMembers = member_table<ContractAction>(
      required<&ContractAction::maximum_targets, Taken<read_positive_safe_integer>>(
          "maximumTargets"),
      required<&ContractAction::maximum_field_mutations, Taken<read_positive_safe_integer>>(
          "maximumFieldMutations"),
      required<&ContractAction::maximum_snapshot_bytes, Taken<read_positive_safe_integer>>(
          "maximumSnapshotBytes"));
  TABULON_TRY(require_object(value));
  return read_members(value, out, kMembers);
}

// For action id "x", invoke must name operation "actions.x.invoke", require an idempotency key,
// and use schemas "action-x-invoke-input" and "action-x-invoke-response". Its path must also equal
// the action's route.
ReadStatus read_routes(JsonValue& value, ContractAction& out) {
  TABULON_TRY(require_object(value));
  const std::string& id = out.id;
  JsonValue* invoke = find_member(value, "invoke");
  if (invoke == nullptr) return contract_failure(E::Shape);
  TABULON_TRY(read_route_descriptor(*invoke, "actions." + id + ".invoke", true,
                                             "action-" + id + "-invoke-input",
                                             "action-" + id + "-invoke-response",
                                             out.invoke_path));
  if (out.invoke_path != out.route) return contract_failure(E::Inconsistent);
  JsonValue* conditions = find_member(value, "targetConditions");
  if (conditions == nullptr) return contract_failure(E::Shape);
  // targetConditions must be present but may be null, and null is allowed only when conditionRoute
  // was null too.
  if (conditions->is_null()) {
    if (out.condition_route) return contract_failure(E::Inconsistent);
    return {};
  }
  TABULON_TRY(read_route_descriptor(
      *conditions, "actions." + id + ".target-conditions", false,
      "action-" + id + "-target-conditions-input", "action-" + id + "-target-conditions-response",
      out.target_conditions_path.emplace()));
  // Compares optionals: the target-conditions path must equal conditionRoute, and a missing
  // conditionRoute also fails here.
  if (out.condition_route != out.target_conditions_path) return contract_failure(E::Inconsistent);
  return {};
}

// Reads members in a fixed order, and later checks depend on fields read earlier. The find_member
// results below are dereferenced without null checks because read_contract_actions calls this only
// after confirming every kInvocableMembers name is present.
ReadStatus read_action(JsonValue& value, ContractAction& out) {
  JsonValue* capabilities = find_member(value, "requiredCapabilities");
  if (capabilities != nullptr) {
    TABULON_TRY(read_identifier_list(*capabilities, out.required_capabilities));
    TABULON_TRY(check_unique_texts(out.required_capabilities));
  }
  TABULON_TRY(take(value, "route", read_contract_path, out.route));
  TABULON_TRY(take(value, "conditionRoute", read_optional_path, out.condition_route));
  TABULON_TRY(
      take(value, "contractFingerprint", read_fingerprint, out.contract_fingerprint));
  TABULON_TRY(take_optional(value, "inputMode", read_identifier, out.input_mode));
  // An absent or null maximumInputStringBytes both leave the bound unset.
  if (JsonValue* bound = find_member(value, "maximumInputStringBytes"))
    TABULON_TRY(read_optional_bound(*bound, out.maximum_input_string_bytes));
  TABULON_TRY(take(value, "inputs", read_inputs, out.inputs));

  JsonValue* references = find_member(value, "referenceInputs");
  TABULON_TRY(read_each(*references, read_reference_input, out.reference_inputs));
  TABULON_TRY(
      (check_unique_member<ContractReferenceInput, &ContractReferenceInput::input>(
          out.reference_inputs)));
  // Each reference input must name an input with the same id and apiName; the search is linear for
  // each reference.
  for (const auto& reference : out.reference_inputs) {
    bool matched = false;
    for (const auto& input : out.inputs)
      matched = matched || (input.id == reference.input && input.api_name == reference.api_name);
    if (!matched) return contract_failure(E::Inconsistent);
  }

  TABULON_TRY(
      take(value, "requiredConditionKeys", read_api_name_list, out.required_condition_keys));
  TABULON_TRY(check_unique_texts(out.required_condition_keys));
  // Each required condition key must be the apiName of some input.
  for (const auto& key : out.required_condition_keys) {
    bool matched = false;
    for (const auto& input : out.inputs) matched = matched || input.api_name == key;
    if (!matched) return contract_failure(E::Inconsistent);
  }

  JsonValue* effects = find_member(value, "resultEffects");
  TABULON_TRY(read_each(*effects, read_result_effect, out.result_effects));
  TABULON_TRY(
      (check_unique_member<ContractResultEffect, &ContractResultEffect::effect>(
          out.result_effects)));

  JsonValue* access = find_member(value, "access");
  TABULON_TRY(require_object(*access));
  // The access object must carry selectedProfile, which becomes the action's profile.
  TABULON_TRY(take(*access, "selectedProfile", read_identifier, out.access_profile));
  TABULON_TRY(read_routes(*find_member(value, "routes"), out));
  return read_bounds(*find_member(value, "bounds"), out);
}

}  // namespace

// Every mismatch gives Shape: a method other than exactly "POST", an unexpected operation id,
// idempotency flag or schema name. `text` is reused for the three compared strings.
ReadStatus read_route_descriptor(JsonValue& value, std::string_view operation_id,
                                 bool requires_idempotency_key, std::string_view input_schema,
                                 std::string_view response_schema, std::string& path) {
  TABULON_TRY(require_object(value));
  const JsonValue* method = find_member(value, "method");
  if (method == nullptr || !method->is_string() || method->as_string() != "POST")
    return contract_failure(E::Shape);
  std::string text;
  TABULON_TRY(take(value, "operationId", read_identifier, text));
  if (text != operation_id) return contract_failure(E::Shape);
  bool flag = false;
  TABULON_TRY(take(value, "requiresIdempotencyKey", read_boolean, flag));
  if (flag != requires_idempotency_key) return contract_failure(E::Shape);
  TABULON_TRY(take(value, "path", read_contract_path, path));
  TABULON_TRY(take(value, "inputSchema", read_bounded_text, text));
  if (text != input_schema) return contract_failure(E::Shape);
  TABULON_TRY(take(value, "responseSchema", read_bounded_text, text));
  if (text != response_schema) return contract_failure(E::Shape);
  return {};
}

// Each element must be an object with an id. Ids are recorded before the invocability test, so a
// skipped element still claims its id and a later duplicate is refused.
ReadStatus read_contract_actions(JsonValue& value, std::vector<ContractAction>& out) {
  TABULON_TRY(require_array(value));
  std::set<std::string, std::less<>> seen;
  for (JsonValue& element : value.as_array()) {
    TABULON_TRY(require_object(element));
    ContractAction action;
    TABULON_TRY(take(element, "id", read_identifier, action.id));
    if (!seen.insert(action.id).second) return contract_failure(E::Duplicate);
    bool invocable = true;
    for (const auto name : kInvocableMembers)
      invocable = invocable && find_member(element, name) != nullptr;
    // An element missing any invocable member is skipped without error and never reaches
    // read_action.
    if (!invocable) continue;
    TABULON_TRY(read_action(element, action));
    out.push_back(std::move(action));
  }
  return {};
}

}  // namespace tabulon::vorn
