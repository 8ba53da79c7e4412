// CaseworkClientError: the module's one exception type, raised from ErrorFields.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "casework/error.h"
#include "python/casework/error_fields.h"
#include "python/common/outcome.h"

namespace tabulon::casework_py {

// The CaseworkClientError type (borrowed; it lives for the process), created on first use.
// Null with the binding layer's internal-fault exception set when it cannot be created.
PyObject* casework_error_type() noexcept;

// Sets a CaseworkClientError built from `fields` as the current Python error.
py::Failure client_error_to_py(ErrorFields fields);

inline py::Failure classify_casework_error(const casework::CaseworkError& error) {
  return client_error_to_py(casework_error_fields(error));
}
inline py::Failure raise_argument_failure(std::string_view message) {
  return client_error_to_py(argument_failure_fields(message));
}

}  // namespace tabulon::casework_py
