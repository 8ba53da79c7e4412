// The member readers of the contract document, one per kind of member. Each checks one value of
// the tree the document reader owns and moves what it keeps into its record; the first broken
// rule ends it with its ContractReadError code.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/json_value.h"
#include "vorn/contract_model.h"
#include "vorn/internal/contract_values.h"

namespace tabulon::vorn {

// One element of "entities".
ReadStatus read_contract_entity(JsonValue& value, ContractEntity& out);

// A change request's parts.
ReadStatus read_planner_limits(JsonValue& value, PlannerLimits& out);
ReadStatus read_planner_write(JsonValue& value, PlannerWrite& out);
ReadStatus read_controlled_write(JsonValue& value, ControlledWrite& out);
ReadStatus read_write_target(JsonValue& value, WriteTargetRef& out);

// One element of "operations".
ReadStatus read_contract_operation(JsonValue& value, ContractOperation& out);

// An operation's parts.
ReadStatus read_contract_field(JsonValue& value, ContractField& out);
ReadStatus read_request_descriptor(JsonValue& value, RequestDescriptor& out);
ReadStatus check_identifier_descriptor(const JsonValue& value);
ReadStatus read_lookup_selectors(JsonValue& value, std::vector<LookupSelector>& out);
ReadStatus read_read_path(JsonValue& value, ReadPath& out);

// The operation's "query": the validating reader (the rules of the contract; `supported` tells
// whether a spatial declaration is supported or absent), then the typed reader (types and
// presence only; null gives no descriptor).
ReadStatus parse_query_descriptor(const JsonValue& value,
                                  std::span<const std::string> attachment_field_ids,
                                  bool& supported);
ReadStatus deserialize_query_descriptor(JsonValue& value,
                                        std::optional<VornQueryDescriptor>& out);

// A route descriptor of an action: "POST", the expected operation id, idempotency flag and
// schema names; its path goes into `path`.
ReadStatus read_route_descriptor(JsonValue& value, std::string_view operation_id,
                                 bool requires_idempotency_key, std::string_view input_schema,
                                 std::string_view response_schema, std::string& path);

// The `actions` member: the invocable actions in array order (elements lacking one of the
// members that make an action invocable are skipped).
ReadStatus read_contract_actions(JsonValue& value, std::vector<ContractAction>& out);

// The `statisticalDatasets` member: checked in full; the supported datasets, as received.
ReadStatus read_statistical_datasets(JsonValue& value, JsonValue& out);

// Names that one part of the contract uses for another resolve (Inconsistent otherwise).
ReadStatus check_contract_references(std::span<const ContractEntity> entities,
                                     std::span<const ContractOperation> operations);

// The ids of the attachment fields, ascending by bytes, each once.
std::vector<std::string> attachment_field_ids(std::span<const ContractField> fields);

}  // namespace tabulon::vorn
