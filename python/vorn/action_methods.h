// Immediate actions from Python: the rows of action_target_conditions and invoke_action, and
// the class VornActionTargetConditions that carries what the first hands to the second.
//
// Both methods check in this order: the binding, key and conditions classes (TypeError), the
// conversion of `inputs` and its shape, the body (the action error's sentence, no prefix),
// the key (invoke_action), then the exchange with the lock released, which first checks that
// the binding belongs to this client and to the request.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/secret.h"
#include "platform/try.h"
#include "python/common/method_table.h"
#include "python/vorn/read_arguments.h"
#include "vorn/actions.h"
#include "vorn/bindings.h"

namespace tabulon::vorn_py {

inline constexpr std::string_view kInputsNotMapping = "inputs must be a mapping";

// What a VornActionTargetConditions object holds; it never changes.
struct TargetConditionsState {
  vorn::ActionTargetConditions conditions;
  std::string trace_id;
};

// `document` ({"preconditions": {key: {"ifMatch": tag}}}, a new dict each read), `trace_id`.
PyGetSetDef* action_target_conditions_properties() noexcept;

// A new VornActionTargetConditions from one target-condition answer.
py::Outcome new_action_target_conditions_object(vorn::TargetConditionsAnswer answer);

// {"kind": "complete", "value": {"action", "applicationId", "results"}, "trace_id", "etag",
// "location"}.
py::Outcome action_result_to_python(const vorn::ActionInvocation& invocation);

// -- extractors: copies of the native values, so that the operation runs without the lock

// `binding`: a VornImmediateActionBinding (or subclass) instance.
struct ImmediateActionBindingArgument {
  using Value = vorn::VornImmediateActionBinding;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// `conditions`: None or not given, or a VornActionTargetConditions (or subclass) instance.
struct TargetConditionsArgument {
  using Value = std::optional<vorn::ActionTargetConditions>;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

namespace action_rows {

// The inputs as a JSON object: the conversion's own refusal, or "inputs must be a mapping".
inline std::expected<const JsonValue*, ReadFailure> action_inputs(
    const AnyJsonArgument::Value& inputs) {
  if (!inputs) return refused(inputs.error());
  if (!inputs->is_object()) return refused(kInputsNotMapping);
  return &*inputs;
}

inline std::expected<vorn::TargetConditionsAnswer, ReadFailure> action_target_conditions(
    const vorn::EngineClient& engine, const vorn::VornImmediateActionBinding& binding,
    const AnyJsonArgument::Value& inputs) {
  TABULON_TRY_ASSIGN(auto object, action_inputs(inputs));
  auto request = vorn::build_target_condition_request(binding, *object);
  if (!request) return refused(vorn::action_error_message(request.error()));
  return lift(vorn::target_conditions_exchange(engine, binding, *request));
}

// The arguments of an action in the order invoke_action checks them: the inputs (a mapping),
// the action request built from them and the conditions, then the key.
struct ActionArguments {
  vorn::ActionRequest request;
  vorn::IdempotencyKey key;
};
inline std::expected<ActionArguments, ReadFailure> read_action_arguments(
    const vorn::VornImmediateActionBinding& binding, const AnyJsonArgument::Value& inputs,
    const SecretBytes& idempotency_key,
    const std::optional<vorn::ActionTargetConditions>& conditions) {
  TABULON_TRY_ASSIGN(auto object, action_inputs(inputs));
  auto request =
      vorn::build_action_request(binding, *object, conditions ? &*conditions : nullptr);
  if (!request) return refused(vorn::action_error_message(request.error()));
  // The key is judged after the body: a call with both faults reports the body.
  auto key = vorn::make_idempotency_key(idempotency_key.view());
  if (!key) return refused(vorn::kIdempotencyKeyInvalid);
  return ActionArguments{std::move(*request), std::move(*key)};
}

inline std::expected<vorn::ActionInvocation, ReadFailure> invoke_action(
    const vorn::EngineClient& engine, const vorn::VornImmediateActionBinding& binding,
    const AnyJsonArgument::Value& inputs, const SecretBytes& idempotency_key,
    const std::optional<vorn::ActionTargetConditions>& conditions) {
  TABULON_TRY_ASSIGN(auto action,
                     read_action_arguments(binding, inputs, idempotency_key, conditions));
  return lift(vorn::invoke_action_exchange(engine, binding, action.request, action.key));
}

inline constexpr auto kActionTargetConditions =
    py::method<ReadReceiver>("action_target_conditions", &action_target_conditions,
                             new_action_target_conditions_object,
                             py::positional<ImmediateActionBindingArgument>("binding"),
                             py::positional<AnyJsonArgument>("inputs"))
        .with_doc("Read the current precondition tags of the records the action would touch.");

inline constexpr auto kInvokeAction =
    py::method<ReadReceiver>("invoke_action", &invoke_action, action_result_to_python,
                             py::positional<ImmediateActionBindingArgument>("binding"),
                             py::positional<AnyJsonArgument>("inputs"),
                             py::positional<py::SecretTextArgument>("idempotency_key"),
                             py::positional_or_none<TargetConditionsArgument>("conditions"))
        .with_doc("Invoke the action once under the idempotency key, with the target "
                  "conditions as preconditions where the action declares them.");

}  // namespace action_rows

}  // namespace tabulon::vorn_py
