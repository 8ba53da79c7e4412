// Kept lifecycle actions from Python: prepare_lifecycle_action, recover_lifecycle_action and
// execute_recovered_lifecycle_action (rows of BaseTabulonClient's method table), and the
// VornRecoveredLifecycle objects. Preparing and recovering do no I/O and keep the interpreter
// lock; executing posts the recovered action with the lock released, under the retry loop, as
// often as the caller asks.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <expected>
#include <optional>
#include <string>

#include "platform/secret.h"
#include "python/common/method_table.h"
#include "python/vorn/classes.h"
#include "python/vorn/lifecycle.h"
#include "python/vorn/lifecycle_methods.h"
#include "python/vorn/prepared.h"
#include "python/vorn/read_arguments.h"
#include "vorn/lifecycle.h"
#include "vorn/prepared_lifecycle.h"

namespace tabulon::vorn_py {

// A new VornRecoveredLifecycle holding the action and its own copy of the key (wiped when the
// object is released).
py::Outcome new_recovered_lifecycle_object(vorn::RecoveredLifecycle recovered);

namespace prepared_lifecycle_rows {

// A VornRecoveredLifecycle (or subclass) as a copy of what it holds: the action and a key copy
// wiped when the call ends.
using RecoveredLifecycleArgument =
    py::InstanceValueArgument<&recovered_lifecycle_type_object, vorn::RecoveredLifecycle>;

std::expected<PreparedDocument, LifecycleFailure> prepare_lifecycle_action(
    const vorn::EngineClient& engine, const py::Ref& authority, const py::Ref& record,
    const vorn::VornLifecycleAction& action, const SecretBytes& idempotency_key,
    const std::string& format);

std::expected<vorn::RecoveredLifecycle, LifecycleFailure> recover_lifecycle_action(
    const vorn::EngineClient& engine, const py::Ref& authority, const py::Ref& prepared);

std::expected<vorn::LifecycleAnswer, LifecycleFailure> execute_recovered_lifecycle_action(
    const vorn::EngineClient& engine, const std::optional<vorn::RecoveredLifecycle>& recovered);

using PreparedArgument = py::InstanceArgument<&prepared_lifecycle_type_object>;

inline constexpr auto kPrepareLifecycleAction =
    py::method<LifecycleReceiver>(
        "prepare_lifecycle_action", &prepare_lifecycle_action, new_prepared_lifecycle_object,
        py::positional<lifecycle_rows::AuthorityArgument>("authority"),
        py::positional<ObjectArgument>("record"), py::positional<LifecycleActionArgument>("action"),
        py::positional<py::SecretTextArgument>("idempotency_key"),
        py::keyword_only<FormatArgument>("format", "\"json\""))
        .holding_interpreter_lock();

inline constexpr auto kRecoverLifecycleAction =
    py::method<LifecycleReceiver>("recover_lifecycle_action", &recover_lifecycle_action,
                                  new_recovered_lifecycle_object,
                                  py::positional<lifecycle_rows::AuthorityArgument>("authority"),
                                  py::positional<PreparedArgument>("prepared"))
        .holding_interpreter_lock();

inline constexpr auto kExecuteRecoveredLifecycleAction = py::method<LifecycleReceiver>(
    "execute_recovered_lifecycle_action", &execute_recovered_lifecycle_action,
    &lifecycle_result_to_python, py::positional<RecoveredLifecycleArgument>("recovered"));

}  // namespace prepared_lifecycle_rows

}  // namespace tabulon::vorn_py
