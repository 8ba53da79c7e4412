// The result envelope of the casework methods: {"kind": "complete", "value": ..., "trace_id":
// ...}, with the value built from the typed answer straight into Python objects by its
// document rules.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <type_traits>

#include "casework/send.h"
#include "python/casework/exception.h"
#include "python/common/document_python.h"
#include "python/common/outcome.h"
#include "python/common/ref.h"

namespace tabulon::casework_py {

// The envelope of a Python value and a trace id; the lock must be held.
py::Outcome result_envelope(py::Ref value, const std::string& trace_id);

// The envelope of an answer without a body (a 204): "value" is None.
inline py::Outcome unit_result_to_py(const std::string& trace_id) {
  return result_envelope(py::Ref::borrow(Py_None), trace_id);
}

// The envelope of a value that `to_python` built, or the local result failure when it could
// not be written or converted (the interpreter's own error gives way to it).
py::Outcome converted_envelope(py::Outcome value, const std::string& trace_id);

// A typed answer written by its document rules.
template <const auto& Rules>
py::Outcome document_envelope(
    const casework::Decoded<typename std::remove_cvref_t<decltype(Rules)>::Doc>& answer) {
  return converted_envelope(py::document_to_python(answer.document, Rules), answer.trace_id);
}

// An answer read the plain way by the kind `K` of its document: the typed value, then its
// objects; a text the kind refuses is the read's failure.
template <class K>
py::Outcome plain_envelope(casework::UnreadAnswer<typename K::Value>&& answer) {
  auto typed = casework::read_answer<K>(std::move(answer));
  if (!typed) return std::unexpected(classify_casework_error(typed.error()));
  return converted_envelope(py::value_to_python<K>(typed->document), typed->trace_id);
}

// An answer read straight into Python objects by the kind `K` of its document in one pass
// over its text; a text that pass does not take is read the plain way, whose outcome stands:
// the same refusal, the same objects.
template <class K>
py::Outcome unread_envelope(casework::UnreadAnswer<typename K::Value>&& answer) {
  if (auto value = py::text_to_python<K>(answer.body.view())) {
    return result_envelope(std::move(*value), answer.trace_id);
  }
  return plain_envelope<K>(std::move(answer));
}

// A document answer read straight into Python objects by its rules (unread_envelope).
template <const auto& Rules>
py::Outcome unread_document_envelope(
    casework::UnreadAnswer<typename std::remove_cvref_t<decltype(Rules)>::Doc>&& answer) {
  return unread_envelope<Nested<Rules>>(std::move(answer));
}

// A typed answer that is a value of kind `K` (a list of documents).
template <class K>
py::Outcome value_envelope(const casework::Decoded<typename K::Value>& answer) {
  return converted_envelope(py::value_to_python<K>(answer.document), answer.trace_id);
}

}  // namespace tabulon::casework_py
