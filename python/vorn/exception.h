// The module's one exception type and the value-free records it is raised from.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>

#include "platform/token_error.h"
#include "python/common/outcome.h"
#include "python/vorn/error_records.h"
#include "vorn/error.h"

namespace tabulon::vorn_py {

// The BaseTabulonClientError type (borrowed; it lives for the process), created on first use.
// Null with the binding layer's internal-fault exception set when it cannot be created.
PyObject* client_error_type();


// Sets a BaseTabulonClientError built from `record` (message as its only argument, then the
// eleven attributes in their fixed order) as the current Python error.
py::Failure raise_client_error(ClientErrorRecord record);

// The same with only a kind and a message: every optional attribute None, outcome_unknown
// False.
py::Failure make_client_error(const char* kind, std::string_view message);

// Raise the records of error_records.h.
py::Failure classify_client_error(const vorn::EngineClientError& error);
py::Failure token_error_to_client_error(const TokenProviderError& error);

}  // namespace tabulon::vorn_py
