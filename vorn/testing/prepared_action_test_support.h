// Test-only (unit tests and the fuzz target of the prepared action document): one selected
// action to prepare and recover against.
#pragma once

#include <string>
#include <utility>

#include "vorn/bindings.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn::testing_actions {

// "approve" on the engine at `source`: condition key "claim" (a reference) with its condition
// route, "amount" a decimal, "count" an optional int64, "note" an optional text of up to 100
// characters; one effect, a 64 KiB body bound.
inline VornImmediateActionBinding approve_action(std::string source) {
  const auto json = [](std::string_view text) { return *parse_strict_json(text); };
  VornImmediateActionBinding b;
  b.action_identifier = "approve";
  b.contract_revision = "rev-1";
  b.access_profile = "clerk";
  b.invoke_path = "/v1/actions/approve";
  b.contract_fingerprint = "sha256:00";
  b.source = std::move(source);
  b.inputs = {
      {"amount", json(R"({"type":"decimal","precision":10,"scale":2})"), true, false},
      {"claim", json(R"({"type":"reference","target":"claim"})"), true, false},
      {"count", json(R"({"type":"int64"})"), false, false},
      {"note", json(R"({"type":"text","maximumLength":100})"), false, false},
  };
  b.reference_inputs = {{"claim", "claim", "claim"}};
  b.required_condition_keys = {"claim"};
  b.target_conditions_path = "/v1/actions/approve/target-conditions";
  b.result_effects = {{"approved", "claim"}};
  b.maximum_snapshot_bytes = 65536;
  return b;
}

}  // namespace tabulon::vorn::testing_actions
