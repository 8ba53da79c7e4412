// The module's one exception type and the value-free records it is raised from.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "python/common/outcome.h"

namespace tabulon::vorn_py {

// The BaseTabulonClientError type (borrowed; it lives for the process), created on first use.
// Null with the binding layer's internal-fault exception set when it cannot be created.
PyObject* client_error_type() noexcept;

// The description from which every BaseTabulonClientError is raised. It never holds a value the
// caller passed.
struct ClientErrorRecord {
  std::string message;
  const char* kind = nullptr;  // "configuration", "invalid-request", "token", ...
  std::optional<std::string> code;
  std::optional<std::string> plan_refusal;
  std::optional<std::string> refusal_code;
  std::optional<std::string> reason_code;
  std::optional<std::string> field_path;
  std::optional<std::uint16_t> status;
  std::optional<std::string> trace_id;
  const char* transport_kind = nullptr;
  const char* token_kind = nullptr;
  bool outcome_unknown = false;
};

// Sets a BaseTabulonClientError built from `record` (message as its only argument, then the
// eleven attributes in their fixed order) as the current Python error.
py::Failure raise_client_error(ClientErrorRecord record);

// The same with only a kind and a message: every optional attribute None, outcome_unknown
// False.
py::Failure make_client_error(const char* kind, std::string_view message);

}  // namespace tabulon::vorn_py
