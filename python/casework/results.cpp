#include "python/casework/results.h"

#include <utility>

#include "python/casework/exception.h"

namespace tabulon::casework_py {

py::Outcome result_envelope(py::Ref value, const std::string& trace_id) {
  using py::Ref;
  Ref dict = Ref::steal(PyDict_New());
  Ref kind = Ref::steal(PyUnicode_FromString("complete"));
  Ref trace = Ref::steal(
      PyUnicode_FromStringAndSize(trace_id.data(), static_cast<Py_ssize_t>(trace_id.size())));
  if (!dict || !kind || !trace || PyDict_SetItemString(dict.get(), "kind", kind.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "value", value.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "trace_id", trace.get()) < 0) {
    return py::raised();
  }
  return dict;
}

py::Outcome converted_envelope(py::Outcome value, const std::string& trace_id) {
  if (!value) {
    PyErr_Clear();
    return std::unexpected(client_error_to_py(local_result_failure_fields(trace_id)));
  }
  return result_envelope(std::move(*value), trace_id);
}

}  // namespace tabulon::casework_py
