// Create, patch, batch, tombstone and immediate-action bindings, the derived field sets and the
// immediate-action support check.
#include "vorn/selection.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "vorn/internal/contract_values.h"
#include "vorn/internal/schema_shapes.h"
#include "vorn/media_type.h"

namespace tabulon::vorn {

namespace {

using S = SelectionError;
using Known = ContractOperationKind::Known;

// std::unexpected converts into any std::expected with this error type, so every selector can
// return refuse(...).
std::unexpected<SelectionError> refuse(SelectionError e) { return std::unexpected(e); }

// Sorts and removes duplicates: {"b", "a", "b"} gives {"a", "b"}.
std::vector<std::string> sorted_set(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

bool listed(const std::vector<std::string>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool is_lifecycle_kind(const ContractOperationKind& kind) {
  return lifecycle_operation_of(kind).has_value();
}

}  // namespace

// The first entity with a matching id, or null when there is none.
const ContractEntity* find_entity(const ContractDocument& contract, std::string_view id) {
  for (const auto& entity : contract.entities)
    if (entity.id == id) return &entity;
  return nullptr;
}

// Unrecognised kinds always fail. A lifecycle kind needs a capability list that is exactly the
// single "change_request_lifecycle", so a duplicate entry fails it, and any other kind must
// require none.
bool passes_capability_rule(const ContractOperation& operation) {
  if (operation.kind.known() == Known::Unrecognised) return false;
  if (is_lifecycle_kind(operation.kind))
    return operation.required_capabilities == std::vector<std::string>{"change_request_lifecycle"};
  return operation.required_capabilities.empty();
}

namespace {

// The expected shape of an operation, member by member. `Any` leaves a member unchecked;
// `Absent` requires it absent; otherwise the member must equal the value.
enum class Rule : std::uint8_t { Any, Absent, Present, Value };
struct TextRule {
  Rule rule;
  std::string_view value{};
};

// Present accepts any value, including an empty one; Value needs the member present and byte-equal
// to `value`.
bool text_matches(const std::optional<std::string>& member, TextRule expected) {
  switch (expected.rule) {
    case Rule::Any:
      return true;
    case Rule::Absent:
      return !member;
    case Rule::Present:
      return member.has_value();
    case Rule::Value:
      return member && *member == expected.value;
  }
  // Reached only for a value outside the enumeration, which is refused.
  return false;
}

// The fixed contract of one write kind; has_shape compares an operation with it member by member.
struct WriteShape {
  std::string_view id_suffix;  // "create", ...
  std::string_view method;
  std::string_view path_suffix;  // after "/v1/records/" + route
  std::string_view body;
  TextRule content_type;
  bool schema_present;
  bool if_match_required;  // true: must be true; false: must be absent
  TextRule patch_path_prefix;
  bool patch_operations;  // true: exactly add, replace, remove, test
  TextRule remove_semantics;
  bool batch;
  enum class Fields : std::uint8_t { CreateOnly, PatchOnly, Any, None } fields;
};

// Create posts a data envelope to the collection path, sends no If-Match member, and may only have
// create-writable fields.
constexpr WriteShape kCreateShape{"create", "POST", "", "data_envelope",
                                  {Rule::Value, "application/json"}, true, false,
                                  {Rule::Absent}, false, {Rule::Absent}, false,
                                  WriteShape::Fields::CreateOnly};
// Patch targets one record, requires If-Match, uses exactly the four JSON Patch operations under
// "/data/", and sets removed fields to null.
constexpr WriteShape kPatchShape{"patch", "PATCH", "/{record_id}", "json_patch",
                                 {Rule::Value, "application/json-patch+json"}, true, true,
                                 {Rule::Value, "/data/"}, true, {Rule::Value, "set_null"}, false,
                                 WriteShape::Fields::PatchOnly};
// The ":batch" suffix is appended straight to the route, giving "/v1/records/<route>:batch".
constexpr WriteShape kBatchShape{"batch", "POST", ":batch", "batch",
                                 {Rule::Value, "application/json"}, true, false,
                                 {Rule::Absent}, false, {Rule::Absent}, true,
                                 WriteShape::Fields::Any};
// Tombstone deletes one record with no content type, no schema and no writable fields.
constexpr WriteShape kTombstoneShape{"tombstone", "DELETE", "/{record_id}", "none",
                                     {Rule::Absent}, false, true, {Rule::Absent}, false,
                                     {Rule::Absent}, false, WriteShape::Fields::None};

// Any difference from the shape refuses the operation; the id must be "records.<entity
// id>.<suffix>", for example "records.case.create" for an entity "case".
bool has_shape(const ContractOperation& op, const ContractEntity& entity, const WriteShape& shape) {
  const RequestDescriptor& r = op.request;
  const std::string records = "/v1/records/" + entity.route;
  if (op.id != "records." + entity.id + "." + std::string(shape.id_suffix)) return false;
  if (op.method != shape.method || op.path != records + std::string(shape.path_suffix)) return false;
  // Rules shared by every shape: field names "api", no query parameters, and an idempotency key
  // required explicitly true (an absent or false value fails).
  if (!text_matches(r.field_names, {Rule::Value, "api"}) || !r.query_parameters.empty() ||
      !text_matches(r.body, {Rule::Value, shape.body}) ||
      !text_matches(r.content_type, shape.content_type) ||
      r.schema.has_value() != shape.schema_present || r.idempotency_key_required != true)
    return false;
  // When If-Match is required it must be exactly true; otherwise the member must be absent, so an
  // explicit false also fails.
  if (shape.if_match_required ? r.if_match_required != true : r.if_match_required.has_value())
    return false;
  if (!text_matches(r.mutation_semantics, {Rule::Value, "direct"}) ||
      !text_matches(r.patch_path_prefix, shape.patch_path_prefix) ||
      !text_matches(r.remove_semantics, shape.remove_semantics))
    return false;
  static const std::vector<std::string> kPatchOperations{"add", "replace", "remove", "test"};
  // For patch the optional list must be present and equal in order to kPatchOperations; for the
  // other kinds it must be absent or empty.
  if (shape.patch_operations ? r.patch_operations != kPatchOperations
                             : (r.patch_operations && !r.patch_operations->empty()))
    return false;
  if (shape.batch) {
    // A batch needs all four limits present, at most 65535 items, and at least one of create or
    // patch allowed; any other kind must leave all four absent.
    if (!r.maximum_items || *r.maximum_items > 65535 || !r.maximum_body_bytes ||
        !r.allow_create || !r.allow_patch || !(*r.allow_create || *r.allow_patch))
      return false;
  } else if (r.maximum_items || r.maximum_body_bytes || r.allow_create || r.allow_patch) {
    return false;
  }
  const bool creates = !op.create_writable_fields.empty();
  const bool patches = !op.patch_writable_fields.empty();
  switch (shape.fields) {
    case WriteShape::Fields::CreateOnly:
      if (!creates || patches) return false;
      break;
    case WriteShape::Fields::PatchOnly:
      if (creates || !patches) return false;
      break;
    case WriteShape::Fields::None:
      if (creates || patches) return false;
      break;
    case WriteShape::Fields::Any:
      break;
  }
  // Runs after the limits above are known to be present, and kBatchShape's schema_present has
  // already required a schema, so the dereferences have values.
  if (shape.batch && !check_batch_body_schema(*r.schema, *r.maximum_items, *r.allow_create,
                                              *r.allow_patch))
    return false;
  return true;
}

BindingCore make_core(const VornMetadata& metadata, const ContractEntity& entity,
                      const ContractOperation& op) {
  return {metadata.source,
          metadata.contract.id,
          entity.dataset_identifier,
          metadata.contract.revision,
          op.id,
          op.access_profile,
          entity.id,
          "/v1/records/" + entity.route,
          op.request.schema};
}

struct Selected {
  const ContractEntity* entity;
  const ContractOperation* operation;
};

// Scans operations in order for the entity and kind. Matches under another profile are skipped but
// remembered, so finding none reports ProfileMismatch rather than NotFound. The first match under
// the expected profile decides: a capability or response-entity failure is returned at once
// without looking further.
std::expected<Selected, SelectionError> find_selected_operation(
    const VornMetadata& metadata, std::string_view entity_identifier,
    std::string_view expected_profile, Known kind) {
  if (metadata.source.empty()) return refuse(S::UnboundSource);
  const ContractEntity* entity = find_entity(metadata.contract, entity_identifier);
  if (entity == nullptr) return refuse(S::NotFound);
  bool elsewhere = false;
  for (const auto& op : metadata.contract.operations) {
    if (op.source_entity != entity_identifier || op.kind.known() != kind) continue;
    if (op.access_profile != expected_profile) {
      elsewhere = true;
      continue;
    }
    if (!passes_capability_rule(op)) return refuse(S::RequiredCapability);
    if (op.response_entity != entity_identifier) return refuse(S::ContractMismatch);
    return Selected{entity, &op};
  }
  return refuse(elsewhere ? S::ProfileMismatch : S::NotFound);
}

}  // namespace

// Every enumerator has a case, so the final line is not reached for a valid value.
std::string_view selection_error_name(SelectionError error) noexcept {
  switch (error) {
    case S::NotFound:
      return "not-found";
    case S::UnboundSource:
      return "unbound-source";
    case S::ProfileMismatch:
      return "profile-mismatch";
    case S::UnsupportedOperation:
      return "unsupported-operation";
    case S::RequiredCapability:
      return "required-capability";
    case S::ContractMismatch:
      return "contract-mismatch";
  }
  std::unreachable();
}

// Api names of the fields whose id appears in `ids`, sorted and deduplicated; ids that match no
// field are ignored.
std::vector<std::string> collect_api_names(std::span<const ContractField> fields,
                                           std::span<const std::string> ids) {
  std::vector<std::string> names;
  for (const auto& field : fields)
    if (std::find(ids.begin(), ids.end(), field.id) != ids.end()) names.push_back(field.api_name);
  return sorted_set(std::move(names));
}

// A field counts only when it is both required and create-writable.
std::vector<std::string> required_create_field_names(const ContractOperation& operation) {
  std::vector<std::string> names;
  for (const auto& field : operation.fields)
    if (field.required && listed(operation.create_writable_fields, field.id))
      names.push_back(field.api_name);
  return sorted_set(std::move(names));
}

// A field counts only when it is both removable and patch-writable.
std::vector<std::string> removable_patch_field_names(const ContractOperation& operation) {
  std::vector<std::string> names;
  for (const auto& field : operation.fields)
    if (field.removable && listed(operation.patch_writable_fields, field.id))
      names.push_back(field.api_name);
  return sorted_set(std::move(names));
}

// Any non-string or invalid entry refuses the whole list with ContractMismatch; order and
// duplicates are kept, and an empty input gives an empty list.
std::expected<std::vector<std::string>, SelectionError> parse_media_type_list(
    std::span<const JsonValue> values) {
  std::vector<std::string> types;
  for (const JsonValue& value : values) {
    if (!value.is_string() || !is_valid_media_type(value.as_string()))
      return refuse(S::ContractMismatch);
    types.push_back(value.as_string());
  }
  return types;
}

// Finds the operation by id rather than by entity. The checks run in order: source, existence,
// profile, an empty capability list (the lifecycle exception is not applied here), the entity
// link, and then the kind's shape. Kinds other than create and patch give UnsupportedOperation.
std::expected<WriteBinding, SelectionError> select_write_binding(
    const VornMetadata& metadata, std::string_view operation_identifier,
    std::string_view expected_profile) {
  if (metadata.source.empty()) return refuse(S::UnboundSource);
  const auto& operations = metadata.contract.operations;
  const auto op = std::find_if(operations.begin(), operations.end(),
                               [&](const ContractOperation& o) { return o.id == operation_identifier; });
  if (op == operations.end()) return refuse(S::NotFound);
  if (op->access_profile != expected_profile) return refuse(S::ProfileMismatch);
  if (!op->required_capabilities.empty()) return refuse(S::RequiredCapability);
  const ContractEntity* entity = find_entity(metadata.contract, op->source_entity);
  if (entity == nullptr || op->response_entity != entity->id) return refuse(S::ContractMismatch);
  const std::span<const ContractField> fields(op->fields);
  if (op->kind.known() == Known::Create) {
    if (!has_shape(*op, *entity, kCreateShape)) return refuse(S::ContractMismatch);
    return VornCreateBinding{make_core(metadata, *entity, *op),
                             collect_api_names(fields, op->create_writable_fields),
                             required_create_field_names(*op)};
  }
  if (op->kind.known() == Known::Patch) {
    if (!has_shape(*op, *entity, kPatchShape)) return refuse(S::ContractMismatch);
    // A patch binding also carries the readable field names, alongside the writable and removable
    // ones.
    return VornPatchBinding{make_core(metadata, *entity, *op),
                            collect_api_names(fields, op->readable_fields),
                            collect_api_names(fields, op->patch_writable_fields),
                            removable_patch_field_names(*op)};
  }
  return refuse(S::UnsupportedOperation);
}

std::expected<VornBatchBinding, SelectionError> select_batch_binding(
    const VornMetadata& metadata, std::string_view entity_identifier,
    std::string_view expected_profile) {
  auto selected = find_selected_operation(metadata, entity_identifier, expected_profile, Known::Batch);
  if (!selected) return refuse(selected.error());
  const ContractOperation& op = *selected->operation;
  if (!has_shape(op, *selected->entity, kBatchShape)) return refuse(S::ContractMismatch);
  const std::span<const ContractField> fields(op.fields);
  // has_shape with kBatchShape has already required the four optional request limits to be
  // present.
  return VornBatchBinding{make_core(metadata, *selected->entity, op),
                          *op.request.allow_create,
                          *op.request.allow_patch,
                          *op.request.maximum_items,
                          *op.request.maximum_body_bytes,
                          collect_api_names(fields, op.readable_fields),
                          collect_api_names(fields, op.create_writable_fields),
                          required_create_field_names(op),
                          collect_api_names(fields, op.patch_writable_fields),
                          removable_patch_field_names(op)};
}

std::expected<VornTombstoneBinding, SelectionError> select_tombstone_binding(
    const VornMetadata& metadata, std::string_view entity_identifier,
    std::string_view expected_profile) {
  auto selected =
      find_selected_operation(metadata, entity_identifier, expected_profile, Known::Tombstone);
  if (!selected) return refuse(selected.error());
  if (!has_shape(*selected->operation, *selected->entity, kTombstoneShape))
    return refuse(S::ContractMismatch);
  // A tombstone binding carries only the shared core.
  return VornTombstoneBinding{make_core(metadata, *selected->entity, *selected->operation)};
}

// ---- immediate actions

namespace {

// Accepts 1 up to the smaller of `at_most` and kMaxSafeInteger.
bool positive_integer(const JsonValue* value, std::uint64_t at_most) {
  return value != nullptr && value->is_uint() && value->as_uint() >= 1 &&
         value->as_uint() <= std::min(at_most, kMaxSafeInteger);
}

bool unsigned_integer(const JsonValue* value) { return value != nullptr && value->is_uint(); }

// A decimal literal under precision and scale, as its scaled integer digits ("-" first when
// negative); none when it breaks the form.
std::optional<std::pair<bool, std::string>> scaled_decimal(const JsonValue* value,
                                                           std::uint64_t precision,
                                                           std::uint64_t scale) {
  // Trace with precision 5 and scale 2: "-12.50" splits into "12" and "50", passes the checks, and
  // gives {true, "1250"}; "0.05" gives {false, "5"}.
  if (value == nullptr || !value->is_string()) return std::nullopt;
  std::string_view text = value->as_string();
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  const std::size_t dot = text.find('.');
  const std::string_view integer = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  const auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (integer.empty() || !digits(integer) || !digits(fraction)) return std::nullopt;
  // A positive scale needs exactly `scale` fraction digits; scale 0 forbids the dot.
  if (scale > 0 ? (dot == std::string_view::npos || fraction.size() != scale)
                : dot != std::string_view::npos)
    return std::nullopt;
  // Leading zeros are refused except for the single digit "0".
  if (integer.size() > 1 && integer.front() == '0') return std::nullopt;
  // At most precision - scale integer digits; when precision equals scale, the integer part must
  // be "0".
  if (precision > scale ? integer.size() > precision - scale : integer != "0") return std::nullopt;
  std::string all = std::string(integer) + std::string(fraction);
  // Strips leading zeros but keeps at least one digit: "000" becomes "0".
  all.erase(0, std::min(all.find_first_not_of('0'), all.size() - 1));
  // A negative zero such as "-0.00" becomes non-negative, so it compares equal to "0.00".
  return std::pair{negative && all != "0", all};
}

// a <= b for scaled decimals of equal scale.
bool not_above(const std::pair<bool, std::string>& a, const std::pair<bool, std::string>& b) {
  const auto magnitude_cmp = [](const std::string& x, const std::string& y) {
    // Without leading zeros, a longer digit string is larger, and strings of equal length compare
    // lexically.
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    return x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
  };
  // Signs differ: a is not above b exactly when a is the negative one.
  if (a.first != b.first) return a.first;  // negative <= positive
  const int cmp = magnitude_cmp(a.second, b.second);
  // For negatives the order reverses, so -125 (larger magnitude) is not above -12.
  return a.first ? cmp >= 0 : cmp <= 0;
}

bool is_identifier_value(const JsonValue* value) {
  return value != nullptr && value->is_string() && is_contract_identifier(value->as_string());
}

}  // namespace

// Dispatches on the "type" string, and unknown types fail. Members not named here are not checked.
// Date, uuid, int64, boolean and timestamp need no members; the other types must carry the bounds
// checked below.
bool check_declared_field_type(const JsonValue& field_type) {
  if (!field_type.is_object()) return false;
  const JsonValue* type = field_type.find("type");
  if (type == nullptr || !type->is_string()) return false;
  const std::string& name = type->as_string();
  const auto member = [&](std::string_view n) { return field_type.find(n); };
  if (name == "date" || name == "uuid" || name == "int64" || name == "boolean" ||
      name == "timestamp")
    return true;
  if (name == "text") return positive_integer(member("maximumLength"), 10000000);
  if (name == "string") {
    const JsonValue* minimum = member("minimumLength");
    const JsonValue* maximum = member("maximumLength");
    // positive_integer runs first, so `maximum` is known to be non-null before it is dereferenced;
    // minimumLength may be 0 but may not exceed maximumLength.
    return unsigned_integer(minimum) && positive_integer(maximum, 1000000) &&
           maximum->as_uint() >= minimum->as_uint();
  }
  if (name == "decimal") {
    const JsonValue* precision = member("precision");
    const JsonValue* scale = member("scale");
    if (!positive_integer(precision, 38) || !unsigned_integer(scale) ||
        scale->as_uint() > precision->as_uint())
      return false;
    std::optional<std::pair<bool, std::string>> low;
    std::optional<std::pair<bool, std::string>> high;
    // `low` and `high` are set only when their bound is present and parses under the declared
    // precision and scale; a present but malformed bound fails.
    if (member("minimum") != nullptr &&
        !(low = scaled_decimal(member("minimum"), precision->as_uint(), scale->as_uint())))
      return false;
    if (member("maximum") != nullptr &&
        !(high = scaled_decimal(member("maximum"), precision->as_uint(), scale->as_uint())))
      return false;
    // Only when both bounds are given must the minimum not exceed the maximum.
    return !(low && high) || not_above(*low, *high);
  }
  if (name == "reference") {
    const JsonValue* on_delete = member("onDelete");
    return is_identifier_value(member("target")) && on_delete != nullptr &&
           on_delete->is_string() && on_delete->as_string() == "restrict";
  }
  if (name == "structured") {
    const JsonValue* schema = member("schema");
    return positive_integer(member("maximumBytes"), 1048576) && schema != nullptr &&
           check_structured_field_schema(*schema);
  }
  if (name == "crs84-point") {
    const JsonValue* precision = member("precision");
    if (!unsigned_integer(precision) || precision->as_uint() > 9) return false;
    const JsonValue* bbox = member("bbox");
    return bbox == nullptr || check_declared_bbox(*bbox, precision->as_uint()).has_value();
  }
  if (name == "vocabulary-code") {
    const JsonValue* values = member("values");
    if (!is_identifier_value(member("vocabulary")) || values == nullptr) return false;
    auto list = parse_identifier_list(*values);
    return list && !list->empty() && check_unique_texts(*list).has_value();
  }
  return false;
}

// Checks an action's route, its limits, its effect count and kinds, and every input type. A
// target-conditions path must be the route plus "/target-conditions", and without one no condition
// keys are allowed. Each reference input must match an input by id and api name whose type is a
// reference to the stated target entity.
bool check_immediate_action_support(const ContractAction& action) {
  if (action.route != "/v1/actions/" + action.id) return false;
  if (action.maximum_targets > 16 || action.maximum_field_mutations > 128 ||
      action.maximum_snapshot_bytes > 2097152)
    return false;
  if (action.result_effects.size() > action.maximum_targets) return false;
  for (const auto& effect : action.result_effects)
    if (effect.operation.known() != Known::Create && effect.operation.known() != Known::Patch)
      return false;
  for (const auto& input : action.inputs)
    if (!check_declared_field_type(input.field_type)) return false;
  if (action.target_conditions_path) {
    if (*action.target_conditions_path != action.route + "/target-conditions") return false;
  } else if (!action.required_condition_keys.empty()) {
    return false;
  }
  const auto input_of = [&](const ContractReferenceInput& reference) -> const ContractActionInput* {
    for (const auto& input : action.inputs)
      if (input.id == reference.input && input.api_name == reference.api_name) return &input;
    return nullptr;
  };
  for (const auto& reference : action.reference_inputs) {
    const ContractActionInput* input = input_of(reference);
    if (input == nullptr) return false;
    const JsonValue* type = input->field_type.find("type");
    const JsonValue* target = input->field_type.find("target");
    if (type == nullptr || !type->is_string() || type->as_string() != "reference" ||
        target == nullptr || !target->is_string() || target->as_string() != reference.target_entity)
      return false;
  }
  for (const auto& key : action.required_condition_keys) {
    // Each condition key must be the api name of a reference input whose input is required and
    // explicitly non-nullable; `nullable == false` fails when nullable is absent.
    const bool keyed = std::any_of(
        action.reference_inputs.begin(), action.reference_inputs.end(), [&](const auto& reference) {
          const ContractActionInput* input = input_of(reference);
          return reference.api_name == key && input != nullptr && input->required &&
                 input->nullable == false;
        });
    if (!keyed) return false;
  }
  return true;
}

// Copies the action into a binding, treating an absent nullable as false and sorting and
// deduplicating the condition keys.
VornImmediateActionBinding build_immediate_action_binding(std::string_view revision,
                                                          std::string_view source,
                                                          const ContractAction& action) {
  VornImmediateActionBinding binding;
  binding.maximum_input_string_bytes = action.maximum_input_string_bytes;
  binding.action_identifier = action.id;
  binding.contract_revision = std::string(revision);
  binding.access_profile = action.access_profile;
  binding.invoke_path = action.invoke_path;
  binding.contract_fingerprint = action.contract_fingerprint;
  for (const auto& input : action.inputs)
    binding.inputs.push_back({input.api_name, input.field_type, input.required, input.nullable.value_or(false)});
  binding.reference_inputs = action.reference_inputs;
  binding.source = std::string(source);
  binding.target_conditions_path = action.target_conditions_path;
  binding.required_condition_keys = sorted_set(action.required_condition_keys);
  std::map<std::string, std::string> effects;
  // The map orders effects by name, and emplace keeps the first entity when an effect name
  // repeats.
  for (const auto& effect : action.result_effects) effects.emplace(effect.effect, effect.entity);
  binding.result_effects.assign(effects.begin(), effects.end());
  binding.maximum_targets = action.maximum_targets;
  binding.maximum_field_mutations = action.maximum_field_mutations;
  binding.maximum_snapshot_bytes = action.maximum_snapshot_bytes;
  binding.handler_mode = action.input_mode == "handler";
  return binding;
}

// The check order is source, existence, profile, empty capabilities, input mode, support check,
// then build.
std::expected<VornImmediateActionBinding, SelectionError> select_immediate_action_binding(
    const VornMetadata& metadata, std::string_view action_identifier,
    std::string_view expected_profile) {
  if (metadata.source.empty()) return refuse(S::UnboundSource);
  const auto& actions = metadata.contract.immediate_actions;
  const auto action = std::find_if(actions.begin(), actions.end(),
                                   [&](const ContractAction& a) { return a.id == action_identifier; });
  if (action == actions.end()) return refuse(S::NotFound);
  if (action->access_profile != expected_profile) return refuse(S::ProfileMismatch);
  if (!action->required_capabilities.empty()) return refuse(S::RequiredCapability);
  if (action->input_mode == "handler") {
    // Handler mode needs a string limit of exactly 16384, and each input must carry nullable set
    // to the opposite of `required`: a required input is non-nullable and an optional input is
    // nullable.
    if (action->maximum_input_string_bytes != 16384u) return refuse(S::ContractMismatch);
    for (const auto& input : action->inputs)
      if (!input.nullable || *input.nullable == input.required) return refuse(S::ContractMismatch);
  } else if (action->input_mode == "fixed") {
    // Fixed mode needs the string limit to test false, and each input must be explicitly
    // non-nullable; an absent nullable fails.
    if (action->maximum_input_string_bytes) return refuse(S::ContractMismatch);
    for (const auto& input : action->inputs)
      if (input.nullable != false) return refuse(S::ContractMismatch);
  } else {
    // Any other input mode is a contract mismatch.
    return refuse(S::ContractMismatch);
  }
  if (!check_immediate_action_support(*action)) return refuse(S::ContractMismatch);
  return build_immediate_action_binding(metadata.contract.revision, metadata.source, *action);
}

}  // namespace tabulon::vorn
