#include "python/casework/results.h"

#include "python/casework/exception.h"
#include "python/common/json_convert.h"
#include "python/common/ref.h"

namespace tabulon::casework_py {

py::Outcome result_envelope(const JsonValue* value, const std::string& trace_id) {
  using py::Ref;
  Ref python_value = Ref::borrow(Py_None);
  if (value != nullptr) {
    auto converted = py::json_to_python(*value);
    if (!converted) {
      // The interpreter's own error (memory, recursion) gives way to the local result failure.
      PyErr_Clear();
      return std::unexpected(client_error_to_py(local_result_failure_fields(trace_id)));
    }
    python_value = std::move(*converted);
  }
  Ref dict = Ref::steal(PyDict_New());
  Ref kind = Ref::steal(PyUnicode_FromString("complete"));
  Ref trace = Ref::steal(
      PyUnicode_FromStringAndSize(trace_id.data(), static_cast<Py_ssize_t>(trace_id.size())));
  if (!dict || !kind || !trace || PyDict_SetItemString(dict.get(), "kind", kind.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "value", python_value.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "trace_id", trace.get()) < 0) {
    return py::raised();
  }
  return dict;
}

}  // namespace tabulon::casework_py
