// The read-only views of VornMetadata, built as JSON values from the contract model: one
// operation, one immediate action, one entity's change-request capability. Keys are the
// Python-facing names; json_to_python turns a view into dicts whose keys iterate in byte order.
#pragma once

#include "platform/json_value.h"
#include "vorn/contract_model.h"

namespace tabulon::vorn_py {

JsonValue operation_view(const vorn::ContractOperation& operation);
JsonValue immediate_action_view(const vorn::ContractAction& action);
JsonValue change_request_view(const vorn::ChangeRequestCapability& capability);

// The list of views of every operation / immediate action, in contract order.
JsonValue operations_view(const vorn::ContractDocument& contract);
JsonValue immediate_actions_view(const vorn::ContractDocument& contract);

}  // namespace tabulon::vorn_py
