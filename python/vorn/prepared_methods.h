// Rows of the prepared-create methods of BaseTabulonClient (included by the class's method
// table): prepare_create, recover_create and execute_recovered_create. Preparing and recovering
// do no I/O and keep the interpreter lock; executing sends the recovered create with the lock
// released, under the retry loop, as often as the caller asks.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "python/common/method_table.h"
#include "python/vorn/classes.h"
#include "python/vorn/prepared.h"
#include "python/vorn/read_arguments.h"
#include "python/vorn/record_results.h"
#include "python/vorn/write_methods.h"
#include "vorn/bindings.h"
#include "vorn/record_envelope.h"

namespace tabulon::vorn_py::prepared_rows {

// A VornRecoveredCreate (or subclass) as a copy of what it holds: the shared request, a key
// copy wiped when the call ends, the format.
using RecoveredCreateArgument =
    py::InstanceValueArgument<&recovered_create_type_object, RecoveredCreate>;

std::expected<PreparedDocument, ReadFailure> prepare_create(
    const vorn::EngineClient& engine, const vorn::VornCreateBinding& binding,
    const AnyJsonArgument::Value& data, const SecretBytes& idempotency_key,
    const std::string& format);

std::expected<vorn::RecordCreateRequest, vorn::EngineClientError> recover_create(
    const vorn::EngineClient& engine, const vorn::VornCreateBinding& binding,
    const py::Ref& prepared);

std::expected<vorn::RecordResult, vorn::EngineClientError> execute_recovered_create(
    const vorn::EngineClient& engine, const vorn::VornCreateBinding& binding,
    const std::optional<RecoveredCreate>& recovered);

inline constexpr auto kPrepareCreate =
    py::method<ReadReceiver>(
        "prepare_create", &prepare_create, new_prepared_create_object,
        py::positional<write_rows::CreateBindingArgument>("binding"),
        py::positional<AnyJsonArgument>("data"), py::positional<write_rows::Key>("idempotency_key"),
        py::keyword_only<FormatArgument>("format", "\"json\""))
        .holding_interpreter_lock();

inline constexpr auto kRecoverCreate =
    py::method<EngineReceiver>(
        "recover_create", &recover_create, new_recovered_create_object,
        py::positional<write_rows::CreateBindingArgument>("binding"),
        py::positional<py::InstanceArgument<&prepared_create_type_object>>("prepared"))
        .holding_interpreter_lock();

inline constexpr auto kExecuteRecoveredCreate = py::method<EngineReceiver>(
    "execute_recovered_create", &execute_recovered_create, record_result_to_python,
    py::positional<write_rows::CreateBindingArgument>("binding"),
    py::positional<RecoveredCreateArgument>("recovered"));

}  // namespace tabulon::vorn_py::prepared_rows
