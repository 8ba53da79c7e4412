// Selecting write bindings from a contract. Selection is narrow: every member of the chosen
// operation or action is compared with the one shape its binding needs, and any difference
// refuses the binding. It reads the contract only; an empty source means the contract was not
// read through a client (UnboundSource).
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vorn/bindings.h"
#include "vorn/contract_model.h"

namespace tabulon::vorn {

using WriteBinding = std::variant<VornCreateBinding, VornPatchBinding>;

std::expected<WriteBinding, SelectionError> select_write_binding(
    const VornMetadata& metadata, std::string_view operation_identifier,
    std::string_view expected_profile);
std::expected<VornBatchBinding, SelectionError> select_batch_binding(
    const VornMetadata& metadata, std::string_view entity_identifier,
    std::string_view expected_profile);
std::expected<VornTombstoneBinding, SelectionError> select_tombstone_binding(
    const VornMetadata& metadata, std::string_view entity_identifier,
    std::string_view expected_profile);
std::expected<VornImmediateActionBinding, SelectionError> select_immediate_action_binding(
    const VornMetadata& metadata, std::string_view action_identifier,
    std::string_view expected_profile);
std::expected<VornLifecycleAuthority, SelectionError> select_lifecycle_authority(
    const VornMetadata& metadata, std::string_view entity_identifier,
    std::string_view expected_profile);
// In ascending byte order of the slot identifiers.
std::expected<std::vector<VornAttachmentSlot>, SelectionError> select_attachment_slots(
    const VornMetadata& metadata, std::string_view entity_identifier,
    std::string_view expected_profile);

// The first entity with that identifier, or nullptr.
const ContractEntity* find_entity(const ContractDocument& contract, std::string_view id);
// Lifecycle steps require exactly "change_request_lifecycle", every other named kind no
// capability at all; an operation of an other-text kind never passes.
bool passes_capability_rule(const ContractOperation& operation);

// ---- derived field sets (ascending byte order, each once)

// API names of the required fields listed in createWritableFields.
std::vector<std::string> required_create_field_names(const ContractOperation& operation);
// API names of the removable fields listed in patchWritableFields.
std::vector<std::string> removable_patch_field_names(const ContractOperation& operation);
// API names of the fields whose ids the list names (ids naming no field are passed over).
std::vector<std::string> collect_api_names(std::span<const ContractField> fields,
                                           std::span<const std::string> ids);
// The media types of a content-type list, in order; ContractMismatch at the first element that
// is no valid media type.
std::expected<std::vector<std::string>, SelectionError> parse_media_type_list(
    std::span<const JsonValue> values);

// ---- action support

// True when the "fieldType" value is a supported declared field type.
bool check_declared_field_type(const JsonValue& field_type);
// True when the client can build every exchange the action needs.
bool check_immediate_action_support(const ContractAction& action);
// The binding of an action that passed selection.
VornImmediateActionBinding build_immediate_action_binding(std::string_view revision,
                                                          std::string_view source,
                                                          const ContractAction& action);

// ---- lifecycle decision inputs

// The decision-input schema the client sends for the step.
JsonValue decision_input_schema(LifecycleOperation operation);
// Whether `schema` includes `expected`: objects member by member (further members allowed at
// every level), everything else exactly (same type and representation, arrays in order).
bool schema_includes(const JsonValue& schema, const JsonValue& expected);

}  // namespace tabulon::vorn
