// CaseworkClientError: the module's one exception type, raised from ErrorFields.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "casework/error.h"
#include "python/casework/error_fields.h"
#include "python/common/outcome.h"

namespace tabulon::casework_py {

// The CaseworkClientError type (borrowed; it lives for the process), created on first use.
// Null with the binding layer's internal-fault exception set when it cannot be created.
PyObject* casework_error_type();

// Sets a CaseworkClientError built from `fields` as the current Python error.
py::Failure client_error_to_py(ErrorFields fields);

inline py::Failure classify_casework_error(const casework::CaseworkError& error) {
  return client_error_to_py(casework_error_fields(error));
}
inline py::Failure raise_argument_failure(std::string_view message) {
  return client_error_to_py(argument_failure_fields(message));
}

// The failure of extracting one argument by its Python type: a TypeError becomes a TypeError
// whose message is "argument '<parameter>': " and the original message; any other failure
// passes through unchanged. Every parameter of the module's constructor and methods goes here.
py::Failure argument_type_failure(const char* parameter, py::Failure failure);

// An extracted argument, or its failure through argument_type_failure.
template <class T>
py::Expected<T> typed_argument(py::Expected<T> extracted, const char* parameter) {
  if (!extracted) return std::unexpected(argument_type_failure(parameter, std::move(extracted.error())));
  return extracted;
}

}  // namespace tabulon::casework_py
