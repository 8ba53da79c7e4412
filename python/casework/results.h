// The result envelope of the casework methods: {"kind": "complete", "value": ..., "trace_id":
// ...}, with the value built from the typed answer straight into Python objects by its
// document rules.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <type_traits>

#include "casework/send.h"
#include "python/common/document_python.h"
#include "python/common/outcome.h"
#include "python/common/ref.h"

namespace tabulon::casework_py {

// The envelope of a Python value and a trace id; the lock must be held.
py::Outcome result_envelope(py::Ref value, const std::string& trace_id);

// The envelope of a value that `to_python` built, or the local result failure when it could
// not be written or converted (the interpreter's own error gives way to it).
py::Outcome converted_envelope(py::Outcome value, const std::string& trace_id);

// A typed answer written by its document rules.
template <const auto& Rules>
py::Outcome document_envelope(
    const casework::Decoded<typename std::remove_cvref_t<decltype(Rules)>::Doc>& answer) {
  return converted_envelope(py::document_to_python(answer.document, Rules), answer.trace_id);
}

// A typed answer that is a value of kind `K` (a list of documents).
template <class K>
py::Outcome value_envelope(const casework::Decoded<typename K::Value>& answer) {
  return converted_envelope(py::value_to_python<K>(answer.document), answer.trace_id);
}

}  // namespace tabulon::casework_py
