// Immediate actions: the target-condition answer and action answer readers, and the input
// check with the body writer. Input: one flags byte (bit 0: the action runs in handler mode;
// bit 1: the rest is an input object rather than an answer), then the text.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "platform/uuid.h"
#include "vorn/actions.h"
#include "vorn/strict_json.h"

using namespace tabulon;
using namespace tabulon::vorn;

namespace {

// Only for the fixed literals in make_binding; the result is dereferenced without a check, so each
// literal there must be strict JSON.
JsonValue json(std::string_view text) { return *parse_strict_json(text); }

// Condition keys "claim" and "payee"; effects "notified" (person) and "paid" (claim); inputs
// of most kinds.
VornImmediateActionBinding make_binding(bool handler) {
  VornImmediateActionBinding b;
  b.action_identifier = "pay";
  b.contract_revision = "rev";
  b.access_profile = "clerk";
  b.invoke_path = "/v1/actions/pay";
  b.contract_fingerprint = "sha256:00";
  b.source = "http://127.0.0.1/";
  // Every input but claim and payee takes the mode flag as its last value; those two stay true,
  // false in both bindings.
  b.inputs = {
      {"amount", json(R"({"type":"decimal","precision":10,"scale":2,"minimum":"-5.00"})"), false, handler},
      {"at", json(R"({"type":"timestamp"})"), false, handler},
      {"claim", json(R"({"type":"reference","target":"claim"})"), true, false},
      {"code", json(R"({"type":"vocabulary-code","values":["a","b"]})"), false, handler},
      {"count", json(R"({"type":"int64"})"), false, handler},
      {"day", json(R"({"type":"date"})"), false, handler},
      {"doc", json(R"({"type":"structured","maximumBytes":4096,"schema":{"type":"object","maxProperties":4}})"), false, handler},
      {"name", json(R"({"type":"string","minimumLength":1,"maximumLength":8})"), false, handler},
      {"note", json(R"({"type":"text","maximumLength":40})"), false, handler},
      {"payee", json(R"({"type":"reference","target":"person"})"), true, false},
      {"place", json(R"({"type":"crs84-point","precision":3,"bbox":{"west":"-10.000","south":"40.000","east":"5.500","north":"52.000"}})"), false, handler},
  };
  // Only the handler binding sets this bound.
  if (handler) b.maximum_input_string_bytes = 16384;
  b.reference_inputs = {{"claim", "claim", "claim"}, {"payee", "payee", "person"}};
  // check_preconditions expects read preconditions in exactly this order, one per key.
  b.required_condition_keys = {"claim", "payee"};
  b.target_conditions_path = "/v1/actions/pay/target-conditions";
  // Outside handler mode a read answer must carry one result per effect here, two in all.
  b.result_effects = {{"notified", "person"}, {"paid", "claim"}};
  // 1 << 20 is 1,048,576 bytes.
  b.maximum_snapshot_bytes = 1 << 20;
  b.handler_mode = handler;
  return b;
}

void check_preconditions(std::string_view text, const VornImmediateActionBinding& binding) {
  // Every read is checked against one fixed request whose input is empty.
  const TargetConditionRequest request{R"({"input":{}})", action_request_binding_of(binding)};
  auto read = parse_action_preconditions(text, binding, request);
  if (!read) {
    // Any refusal must be a response mismatch; another error kind means the reader failed some
    // other way.
    fuzz::check(read.error() == ActionError::ResponseMismatch, "a refusal other than a mismatch");
    return;
  }
  fuzz::check(read->preconditions.size() == binding.required_condition_keys.size(),
              "preconditions without exactly the condition keys");
  // Writes the preconditions back as JSON, escaping quotes and backslashes in each tag, and
  // requires the reader to give back the same list.
  std::string written = R"({"preconditions":{)";
  for (std::size_t i = 0; i < read->preconditions.size(); ++i) {
    const auto& [key, tag] = read->preconditions[i];
    fuzz::check(key == binding.required_condition_keys[i] && is_action_precondition_tag(tag),
                "a precondition of another key or with a broken tag");
    written += (i == 0 ? "\"" : ",\"") + key + R"(":{"ifMatch":")";
    for (const char c : tag) {
      if (c == '"' || c == '\\') written += '\\';
      written += c;
    }
    written += "\"}";
  }
  written += "}}";
  auto again = parse_action_preconditions(std::string_view(written), binding, request);
  fuzz::check(again && again->preconditions == read->preconditions,
              "preconditions that do not read back from their writing");
}

void check_response(std::string_view text, const VornImmediateActionBinding& binding) {
  auto read = parse_action_response(text, binding);
  if (!read) {
    fuzz::check(read.error() == ActionError::ResponseMismatch, "a refusal other than a mismatch");
    return;
  }
  fuzz::check(read->action == binding.action_identifier, "an answer of another action");
  // Handler mode may return fewer results than the binding's effects; elsewhere the counts must
  // match.
  fuzz::check(binding.handler_mode || read->results.size() == binding.result_effects.size(),
              "fewer effects outside handler mode");
  // The read-back compares only the result count and application id, not each result's fields.
  std::string written = R"({"action":")" + read->action + R"(","applicationId":")" +
                        format_uuid(read->application_id) + R"(","results":{)";
  for (std::size_t i = 0; i < read->results.size(); ++i) {
    const ActionResultItem& item = read->results[i];
    // A revision below 1 that the reader let through counts as a failure.
    fuzz::check(item.revision >= 1, "a revision below 1");
    written += (i == 0 ? "\"" : ",\"") + item.effect + R"(":{"entity":")" + item.entity +
               R"(","recordId":")" + format_uuid(item.record_id) +
               R"(","revision":)" + std::to_string(item.revision) + "}";
  }
  written += "}}";
  auto again = parse_action_response(std::string_view(written), binding);
  fuzz::check(again && again->results.size() == read->results.size() &&
                  again->application_id == read->application_id,
              "an action answer that does not read back from its writing");
}

// Accepted inputs make a body that the strict reader reads back to the same inputs.
void check_inputs(std::string_view text, const VornImmediateActionBinding& binding) {
  auto inputs = parse_strict_json(text);
  // Only strict JSON objects go further; any other text ends the check with nothing tested.
  if (!inputs || !inputs->is_object()) return;
  // Its result is discarded; the call runs only to exercise validation under the condition-input
  // scope.
  static_cast<void>(validate_action_input(binding, *inputs, ActionInputScope::ConditionInputs));
  // The body is built from a copy with no required condition keys, leaving the shared static
  // binding as it was.
  auto free = binding;
  free.required_condition_keys.clear();
  auto request = build_action_request(free, *inputs, nullptr);
  // Inputs the builder refuses end the check; only built bodies must round-trip.
  if (!request) return;
  auto body = parse_strict_json(request->body);
  fuzz::check(body.has_value(), "an action body the strict reader refuses");
  const JsonValue* input = body->find("input");
  // The body must be an object with the single member input, equal as JSON to the inputs given.
  fuzz::check(input != nullptr && body->as_object().size() == 1 &&
                  fuzz::same_json(*input, *inputs),
              "an action body that does not read back to its inputs");
}

}  // namespace

// Flags byte first: 0x01 picks the handler binding, 0x02 checks the text as input; e.g. 0x03
// checks handler-mode inputs, 0x00 runs both answer readers on the fixed binding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty run has no flags byte, so nothing is read.
  if (size == 0) return 0;
  // Built once per process and shared by every run.
  static const VornImmediateActionBinding fixed = make_binding(false);
  static const VornImmediateActionBinding handler = make_binding(true);
  const VornImmediateActionBinding& binding = (data[0] & 1) != 0 ? handler : fixed;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  if ((data[0] & 2) != 0) {
    check_inputs(text, binding);
  } else {
    check_preconditions(text, binding);
    check_response(text, binding);
  }
  return 0;
}
