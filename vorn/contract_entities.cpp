// Entities and their change requests: planners, limits, planner writes and controlled writes.
#include <set>
#include <string_view>
#include <utility>

#include "vorn/internal/contract_readers.h"

namespace tabulon::vorn {

namespace {

using E = ContractReadError;

// A rhai planner is usable only with exactly this ABI text. Other ABIs are still read in full, but
// the change request is then dropped.
constexpr std::string_view kPlannerAbi = "tabulon.change-request-plan/v1";

bool is_create_or_patch(const ContractOperationKind& kind) noexcept {
  // `known()` is compared directly, so an operation name outside the known set never counts as
  // create or patch.
  return kind.known() == ContractOperationKind::Known::Create ||
         kind.known() == ContractOperationKind::Known::Patch;
}

// ---- change control: checked, nothing kept

struct EligibleRequestType {
  std::string id;
  std::string primary_dataset;
  std::string route;
};
// `id` is left out because `check_change_control` reads it first for its duplicate check.
constexpr auto kEligibleRequestTypeRest = member_table<EligibleRequestType>(
    required<&EligibleRequestType::primary_dataset, Taken<read_identifier>>("primaryDataset"),
    required<&EligibleRequestType::route, Taken<read_identifier>>("route"));

// Checks that controlledOperations holds distinct identifiers and that each eligible request type
// has a distinct id plus primaryDataset and route identifiers. Everything read is discarded.
ReadStatus check_change_control(JsonValue& value) {
  TABULON_TRY(require_object(value));
  std::vector<std::string> controlled;
  TABULON_TRY(take(value, "controlledOperations", read_identifier_list, controlled));
  TABULON_TRY(check_unique_texts(controlled));
  JsonValue* types = find_member(value, "eligibleRequestTypes");
  if (types == nullptr) return contract_failure(E::Shape);
  TABULON_TRY(require_array(*types));
  // The transparent comparator allows lookups by string_view without building a string.
  std::set<std::string, std::less<>> seen;
  for (JsonValue& element : types->as_array()) {
    TABULON_TRY(require_object(element));
    EligibleRequestType type;
    TABULON_TRY(take(element, "id", read_identifier, type.id));
    if (!seen.insert(type.id).second) return contract_failure(E::Duplicate);
    TABULON_TRY(read_members(element, type, kEligibleRequestTypeRest));
  }
  return {};
}

// ---- writes

ReadStatus read_write_source(JsonValue& object, WriteSource& out) {
  std::optional<std::string> from_field;
  std::optional<std::string> from_effect;
  TABULON_TRY(take_optional(object, "fromField", read_identifier, from_field));
  TABULON_TRY(take_optional(object, "fromEffect", read_identifier, from_effect));
  if (from_field && from_effect) return contract_failure(E::Shape);
  if (from_field) out = {WriteSource::Kind::FromField, std::move(*from_field)};
  if (from_effect) out = {WriteSource::Kind::FromEffect, std::move(*from_effect)};
  return {};
}

// Every limit is required and must be a positive safe integer. maximumModules is read separately
// because it must be zero.
constexpr auto kPlannerLimits = member_table<PlannerLimits>(
    required<&PlannerLimits::maximum_targets, Taken<read_positive_safe_integer>>(
        "maximumTargets"),
    required<&PlannerLimits::maximum_field_mutations, Taken<read_positive_safe_integer>>(
        "maximumFieldMutations"),
    required<&PlannerLimits::maximum_snapshot_bytes, Taken<read_positive_safe_integer>>(
        "maximumSnapshotBytes"),
    required<&PlannerLimits::maximum_source_bytes, Taken<read_positive_safe_integer>>(
        "maximumSourceBytes"),
    required<&PlannerLimits::maximum_operations, Taken<read_positive_safe_integer>>(
        "maximumOperations"),
    required<&PlannerLimits::maximum_call_depth, Taken<read_positive_safe_integer>>(
        "maximumCallDepth"),
    required<&PlannerLimits::maximum_expression_depth, Taken<read_positive_safe_integer>>(
        "maximumExpressionDepth"),
    required<&PlannerLimits::maximum_string_bytes, Taken<read_positive_safe_integer>>(
        "maximumStringBytes"),
    required<&PlannerLimits::maximum_array_items, Taken<read_positive_safe_integer>>(
        "maximumArrayItems"),
    required<&PlannerLimits::maximum_map_entries, Taken<read_positive_safe_integer>>(
        "maximumMapEntries"));

ReadStatus read_zero(JsonValue& value, std::uint64_t& out) {
  // Only an unsigned integer equal to 0 is accepted.
  if (!value.is_uint() || value.as_uint() != 0) return contract_failure(E::Shape);
  out = 0;
  return {};
}

ReadStatus read_field_assignment(JsonValue& value, FieldAssignment& out) {
  TABULON_TRY(require_object(value));
  TABULON_TRY(take(value, "field", read_identifier, out.field));
  return read_write_source(value, out.source);
}

// ---- the change request

struct ReadChangeRequest {
  // The three flags start true and are cleared by unsupported values. The capability is kept only
  // if all of them stay true.
  ChangeRequestCapability capability;
  bool usable_planner = true;
  bool supported_review = true;
  bool supported_approval = true;
};

// possibleWriteCount caps both the operation names and the writes. Example: a count of 2 with
// three names, or with three writes, is Shape.
ReadStatus read_rhai_planner(JsonValue& planner, RhaiPlanner& rhai) {
  TABULON_TRY(take(planner, "abi", read_short_text, rhai.abi));
  TABULON_TRY(take(planner, "limits", read_planner_limits, rhai.limits));
  TABULON_TRY(
      take(planner, "possibleWriteCount", read_positive_safe_integer, rhai.possible_write_count));
  std::vector<std::string> names;
  TABULON_TRY(take(planner, "possibleWriteOperations", read_identifier_list, names));
  // An empty name list also fails.
  if (names.empty() || names.size() > rhai.possible_write_count)
    return contract_failure(E::Shape);
  TABULON_TRY(check_unique_texts(names));
  for (std::string& name : names)
    rhai.possible_write_operations.push_back(ContractOperationKind::from_name(std::move(name)));
  JsonValue* writes = find_member(planner, "writes");
  if (writes == nullptr) return contract_failure(E::Shape);
  TABULON_TRY(read_each(*writes, read_planner_write, rhai.writes));
  if (rhai.writes.size() > rhai.possible_write_count) return contract_failure(E::Shape);
  return {};
}

ReadStatus read_planner(JsonValue& planner, ReadChangeRequest& out) {
  TABULON_TRY(require_object(planner));
  std::string kind;
  TABULON_TRY(take(planner, "kind", read_identifier, kind));
  // A declarative planner stores an empty DeclarativePlanner and reads no further members of the
  // planner object.
  if (kind == "declarative") {
    out.capability.planner = DeclarativePlanner{};
    return {};
  }
  if (kind != "rhai") {
    // An unknown kind is not an error. The request is marked unusable and the planner's other
    // members are not checked.
    out.usable_planner = false;
    return {};
  }
  RhaiPlanner rhai;
  TABULON_TRY(read_rhai_planner(planner, rhai));
  // Usable needs the exact ABI, and every possible write operation and every write must be a
  // create or a patch.
  bool usable = rhai.abi == kPlannerAbi;
  for (const auto& operation : rhai.possible_write_operations)
    usable = usable && is_create_or_patch(operation);
  for (const auto& write : rhai.writes) usable = usable && is_create_or_patch(write.operation);
  out.usable_planner = usable;
  // The rhai planner is stored even when unusable. `read_change_request` then drops the whole
  // capability.
  out.capability.planner = std::move(rhai);
  return {};
}

// Effect ids must be distinct. Every fromEffect source, in a target or in a set entry, must name
// an effect of this same list.
ReadStatus read_effects(JsonValue& value, std::vector<ControlledWrite>& effects) {
  TABULON_TRY(read_each(value, read_controlled_write, effects));
  TABULON_TRY(check_unique_entries(std::span<const ControlledWrite>(effects),
                                            [](const ControlledWrite& w) { return std::string_view(w.id); }));
  std::set<std::string_view> ids;
  // The ids are gathered before any reference is checked, so an effect may name itself or a later
  // effect. The views stay valid because `effects` is not resized afterwards.
  for (const auto& effect : effects) ids.insert(effect.id);
  const auto names_effect = [&](const WriteSource& source) {
    return source.kind != WriteSource::Kind::FromEffect || ids.contains(source.name);
  };
  for (const auto& effect : effects) {
    if (!names_effect(effect.target.source)) return contract_failure(E::Inconsistent);
    for (const auto& entry : effect.set)
      if (!names_effect(entry.source)) return contract_failure(E::Inconsistent);
  }
  return {};
}

ReadStatus read_review(JsonValue& value, ReadChangeRequest& out) {
  TABULON_TRY(require_object(value));
  std::string type;
  TABULON_TRY(take(value, "type", read_identifier, type));
  ReviewRequirement& review = out.capability.review;
  // "none" keeps the default review and reads no authority or policyId.
  if (type == "none") return {};
  if (type != "required") {
    out.supported_review = false;
    return {};
  }
  // "required" also needs an authority and a policyId identifier. Any other type only marks the
  // review unsupported.
  review.required = true;
  TABULON_TRY(take(value, "authority", read_identifier, review.authority));
  return take(value, "policyId", read_identifier, review.policy_id);
}

ReadStatus read_on_approved(JsonValue& value, ReadChangeRequest& out) {
  TABULON_TRY(require_object(value));
  std::string mode;
  TABULON_TRY(take(value, "mode", read_identifier, mode));
  ApprovalHandling& approval = out.capability.on_approved;
  // "automatic" requires an executor, "manual" forbids one, and any other mode marks approval
  // unsupported.
  if (mode == "automatic") {
    approval.automatic = true;
    // `emplace` creates the executor string and hands back a reference for `take` to fill.
    return take(value, "executor", read_identifier, approval.executor.emplace());
  }
  if (mode == "manual") {
    std::optional<std::string> executor;
    TABULON_TRY(take_optional(value, "executor", read_identifier, executor));
    if (executor) return contract_failure(E::Shape);
    return {};
  }
  out.supported_approval = false;
  return {};
}

ReadStatus read_preconditions(JsonValue& value, JsonValue& out) {
  TABULON_TRY(require_object(value));
  // Only the object shape is checked. The whole object is moved into the capability as it stands.
  out = std::move(value);
  return {};
}

ReadStatus read_application(JsonValue& value, ReadChangeRequest& out) {
  TABULON_TRY(require_object(value));
  return take_optional(value, "preconditions", read_preconditions,
                       out.capability.preconditions);
}

// Members are read in a fixed order, and any shape fault fails the entity even when the request
// would be dropped. If the request is not kept, `out` is left as it was.
ReadStatus read_change_request(JsonValue& value, std::optional<ChangeRequestCapability>& out) {
  TABULON_TRY(require_object(value));
  ReadChangeRequest read;
  TABULON_TRY(take(value, "planner", read_planner, read));
  TABULON_TRY(take(value, "effects", read_effects, read.capability.effects));
  TABULON_TRY(take(value, "review", read_review, read));
  TABULON_TRY(take(value, "onApproved", read_on_approved, read));
  TABULON_TRY(take(value, "application", read_application, read));
  bool keep = read.usable_planner && read.supported_review && read.supported_approval;
  for (const auto& effect : read.capability.effects)
    keep = keep && is_create_or_patch(effect.operation);
  if (keep) out = std::move(read.capability);
  return {};
}

// ---- the entity

ReadStatus read_entity_operation(JsonValue& value, EntityOperationRef& out) {
  TABULON_TRY(require_object(value));
  TABULON_TRY(take(value, "operation", read_operation_kind, out.operation));
  return take(value, "accessProfile", read_identifier, out.access_profile);
}

ReadStatus read_entity_operations(JsonValue& value, std::vector<EntityOperationRef>& out) {
  TABULON_TRY(read_each(value, read_entity_operation, out));
  // Each pair of operation name and access profile must be distinct. Example: create under two
  // different profiles passes, while create twice under one profile is Duplicate.
  std::set<std::pair<std::string_view, std::string_view>> pairs;
  for (const auto& ref : out) {
    if (!pairs.emplace(ref.operation.name(), ref.access_profile).second)
      return contract_failure(E::Duplicate);
  }
  return {};
}

ReadStatus read_distinct_identifiers(JsonValue& value, std::vector<std::string>& out) {
  TABULON_TRY(read_identifier_list(value, out));
  return check_unique_texts(out);
}

// Identity members are read first, so the schema check runs before the lists are read.
constexpr auto kEntityIdentity = member_table<ContractEntity>(
    required<&ContractEntity::id, Taken<read_identifier>>("id"),
    required<&ContractEntity::dataset_identifier, Taken<read_identifier>>("datasetIdentifier"),
    required<&ContractEntity::route, Taken<read_identifier>>("route"),
    required<&ContractEntity::schema, Taken<read_contract_path>>("schema"));

constexpr auto kEntityLists = member_table<ContractEntity>(
    required<&ContractEntity::operations, Taken<read_entity_operations>>("operations"),
    required<&ContractEntity::readable_fields, Taken<read_distinct_identifiers>>(
        "readableFields"));

}  // namespace

ReadStatus read_planner_limits(JsonValue& value, PlannerLimits& out) {
  TABULON_TRY(require_object(value));
  TABULON_TRY(read_members(value, out, kPlannerLimits));
  // maximumModules is required and must be exactly 0.
  return take(value, "maximumModules", read_zero, out.maximum_modules);
}

ReadStatus read_write_target(JsonValue& value, WriteTargetRef& out) {
  TABULON_TRY(require_object(value));
  TABULON_TRY(take(value, "entity", read_identifier, out.entity));
  return read_write_source(value, out.source);
}

ReadStatus read_planner_write(JsonValue& value, PlannerWrite& out) {
  TABULON_TRY(require_object(value));
  TABULON_TRY(take(value, "target", read_write_target, out.target));
  // A planner write may not take its target from an effect, though a controlled write may.
  if (out.target.source.kind == WriteSource::Kind::FromEffect) return contract_failure(E::Shape);
  TABULON_TRY(take(value, "operation", read_operation_kind, out.operation));
  return take(value, "fields", read_distinct_identifiers, out.fields);
}

ReadStatus read_controlled_write(JsonValue& value, ControlledWrite& out) {
  TABULON_TRY(require_object(value));
  TABULON_TRY(take(value, "id", read_identifier, out.id));
  TABULON_TRY(take(value, "operation", read_operation_kind, out.operation));
  TABULON_TRY(take(value, "target", read_write_target, out.target));
  // A missing set member is Shape. clear is required through `take`.
  JsonValue* set = find_member(value, "set");
  if (set == nullptr) return contract_failure(E::Shape);
  TABULON_TRY(read_each(*set, read_field_assignment, out.set));
  TABULON_TRY(take(value, "clear", read_identifier_list, out.clear));
  std::vector<std::string_view> written;
  // Set fields and cleared fields must be distinct together, so no field can be both set and
  // cleared. The views point into `out`, which is unchanged until the check ends.
  for (const auto& entry : out.set) written.push_back(entry.field);
  for (const auto& name : out.clear) written.push_back(name);
  return check_unique_views(written);
}

ReadStatus read_contract_entity(JsonValue& value, ContractEntity& out) {
  TABULON_TRY(require_object(value));
  TABULON_TRY(read_members(value, out, kEntityIdentity));
  // The schema must be "/v1/schemas/" followed exactly by the entity id, e.g. id "orders" needs
  // "/v1/schemas/orders". Short-circuiting keeps `substr(12)` from running on a path shorter than
  // 12 characters.
  if (std::string_view(out.schema).substr(0, 12) != "/v1/schemas/" ||
      std::string_view(out.schema).substr(12) != out.id)
    return contract_failure(E::Inconsistent);
  TABULON_TRY(read_members(value, out, kEntityLists));
  // changeControl is optional. When present it is checked and nothing from it is stored.
  if (JsonValue* control = find_member(value, "changeControl"))
    TABULON_TRY(check_change_control(*control));
  // changeRequest is optional. An unsupported request leaves `out.change_request` empty.
  if (JsonValue* request = find_member(value, "changeRequest"))
    TABULON_TRY(read_change_request(*request, out.change_request));
  return {};
}

}  // namespace tabulon::vorn
