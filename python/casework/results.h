// The result envelope of the casework methods: {"kind": "complete", "value": ..., "trace_id":
// ...}, with the value written from the typed answer as a JSON value and turned into Python
// objects.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <expected>
#include <string>

#include "casework/document.h"
#include "casework/send.h"
#include "platform/json_value.h"
#include "python/common/outcome.h"

namespace tabulon::casework_py {

// The envelope of a JSON value (None for no value) and a trace id; the lock must be held.
py::Outcome result_envelope(const JsonValue* value, const std::string& trace_id);

// The envelope of an answer without a body (a 204): "value" is None.
inline py::Outcome unit_result_to_py(const std::string& trace_id) {
  return result_envelope(nullptr, trace_id);
}

// A typed answer written by its document rules, then enveloped. A value that cannot be written
// or converted is the local result failure.
template <const auto& Rules, class Doc>
py::Outcome document_result(const casework::Decoded<Doc>& answer) {
  auto value = casework::document_json_value(answer.document, Rules);
  if (!value) return std::unexpected(client_error_to_py(local_result_failure_fields(answer.trace_id)));
  return result_envelope(&*value, answer.trace_id);
}

}  // namespace tabulon::casework_py
