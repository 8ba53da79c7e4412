/*
 * Wraps a converted result in a three-key dict holding kind "complete", the value and the trace
 * id, and turns a failed conversion into a CaseworkClientError that still carries the trace id.
 * The key strings and the kind value are interned into one static EnvelopeNames and reused by
 * every call.
 */
#include "python/casework/results.h"

#include <utility>

#include "python/casework/exception.h"

namespace tabulon::casework_py {

namespace {

// The envelope's keys and its kind, made on first use (again after a failure) and kept for the
// process; the interpreter lock is held.
struct EnvelopeNames {
  PyObject* kind = nullptr;
  PyObject* value = nullptr;
  PyObject* trace_id = nullptr;
  PyObject* complete = nullptr;
};

const EnvelopeNames* envelope_names() {
  static EnvelopeNames names;
  bool made = true;
  // Only null slots are filled, so earlier successes are kept and a failed slot is retried on the
  // next call; made turns false if any slot is still null.
  for (auto [slot, text] : {std::pair{&names.kind, "kind"}, std::pair{&names.value, "value"},
                            std::pair{&names.trace_id, "trace_id"},
                            std::pair{&names.complete, "complete"}}) {
    if (*slot == nullptr) *slot = PyUnicode_InternFromString(text);
    made = made && *slot != nullptr;
  }
  // Null leaves the interning error pending for result_envelope to report as raised.
  return made ? &names : nullptr;
}

}  // namespace

py::Outcome result_envelope(py::Ref value, const std::string& trace_id) {
  using py::Ref;
  const EnvelopeNames* names = envelope_names();
  if (names == nullptr) return py::raised();
  // Presized for exactly the three keys set below.
  Ref dict = Ref::steal(_PyDict_NewPresized(3));
  Ref trace = Ref::steal(
      PyUnicode_FromStringAndSize(trace_id.data(), static_cast<Py_ssize_t>(trace_id.size())));
  if (!dict || !trace || PyDict_SetItem(dict.get(), names->kind, names->complete) < 0 ||
      PyDict_SetItem(dict.get(), names->value, value.get()) < 0 ||
      PyDict_SetItem(dict.get(), names->trace_id, trace.get()) < 0) {
    return py::raised();
  }
  return dict;
}

py::Outcome converted_envelope(py::Outcome value, const std::string& trace_id) {
  if (!value) {
    // The conversion's own error is discarded so that only the CaseworkClientError is pending.
    PyErr_Clear();
    return std::unexpected(client_error_to_py(local_result_failure_fields(trace_id)));
  }
  return result_envelope(std::move(*value), trace_id);
}

}  // namespace tabulon::casework_py
