// Rows of the prepared-action methods of BaseTabulonClient (included by the class's method
// table): prepare_action, recover_action and execute_recovered_action, and what a
// VornRecoveredAction holds. Preparing and recovering do no I/O and keep the interpreter lock;
// executing sends the recovered action with the lock released, under the retry loop, as often
// as the caller asks.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <expected>
#include <memory>
#include <optional>

#include "platform/secret.h"
#include "python/common/method_table.h"
#include "python/vorn/action_methods.h"
#include "python/vorn/classes.h"
#include "python/vorn/prepared.h"
#include "python/vorn/read_arguments.h"
#include "vorn/actions.h"
#include "vorn/bindings.h"

namespace tabulon::vorn_py {

// What a VornRecoveredAction holds: the recovered request, shared with every execution that
// still runs and never changed, and its own copy of the key (wiped when released).
struct RecoveredAction {
  std::shared_ptr<const vorn::ActionRequest> request;
  vorn::IdempotencyKey key;
};

// A new VornRecoveredAction taking over a recovered request and its key.
py::Outcome new_recovered_action_object(RecoveredAction recovered);

namespace prepared_action_rows {

// A VornRecoveredAction (or subclass) as a copy of what it holds: the shared request and a key
// copy wiped when the call ends.
using RecoveredActionArgument =
    py::InstanceValueArgument<&recovered_action_type_object, RecoveredAction>;

// invoke_action's checks in its order (inputs, body, key), then the document.
std::expected<PreparedDocument, ReadFailure> prepare_action(
    const vorn::EngineClient& engine, const vorn::VornImmediateActionBinding& binding,
    const AnyJsonArgument::Value& inputs, const SecretBytes& idempotency_key,
    const std::optional<vorn::ActionTargetConditions>& conditions);

// The inputs, then the key (before anything of the document), then the document against the
// binding, the inputs and the key.
std::expected<RecoveredAction, ReadFailure> recover_action(
    const vorn::EngineClient& engine, const vorn::VornImmediateActionBinding& binding,
    const py::Ref& prepared, const AnyJsonArgument::Value& inputs,
    const SecretBytes& idempotency_key);

std::expected<vorn::ActionInvocation, vorn::EngineClientError> execute_recovered_action(
    const vorn::EngineClient& engine, const vorn::VornImmediateActionBinding& binding,
    const std::optional<RecoveredAction>& recovered);

inline constexpr auto kPrepareAction =
    py::method<ReadReceiver>("prepare_action", &prepare_action, new_prepared_action_object,
                             py::positional<ImmediateActionBindingArgument>("binding"),
                             py::positional<AnyJsonArgument>("inputs"),
                             py::positional<py::SecretTextArgument>("idempotency_key"),
                             py::positional_or_none<TargetConditionsArgument>("conditions"))
        .holding_interpreter_lock()
        .with_doc("Prepare the action as a document to keep; nothing is sent.");

inline constexpr auto kRecoverAction =
    py::method<ReadReceiver>(
        "recover_action", &recover_action, new_recovered_action_object,
        py::positional<ImmediateActionBindingArgument>("binding"),
        py::positional<py::InstanceArgument<&prepared_action_type_object>>("prepared"),
        py::positional<AnyJsonArgument>("inputs"),
        py::positional<py::SecretTextArgument>("idempotency_key"))
        .holding_interpreter_lock()
        .with_doc("Recover a prepared action against this binding, the original inputs and the "
                  "original key; nothing is sent.");

inline constexpr auto kExecuteRecoveredAction =
    py::method<EngineReceiver>("execute_recovered_action", &execute_recovered_action,
                               action_result_to_python,
                               py::positional<ImmediateActionBindingArgument>("binding"),
                               py::positional<RecoveredActionArgument>("recovered"))
        .with_doc("Send the recovered action: the prepared body under the prepared key.");

}  // namespace prepared_action_rows

}  // namespace tabulon::vorn_py
