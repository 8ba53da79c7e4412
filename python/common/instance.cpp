/*
 * Out-of-line helpers for the module's classes: deallocation of instances that hold no native
 * value, a representation that shows only the type name, and conversions of native fields into new
 * Python objects.
 */
#include "python/common/instance.h"

namespace tabulon::py {

void shell_dealloc(PyObject* self) noexcept {
  entered([self] {
    // The type is read before tp_free, because self is gone once it is freed; the instance's
    // reference to its type is dropped last.
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
  });
}

Outcome redacted_repr(PyObject* self) {
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(self)));
  if (!name) return raised();
  return checked(PyUnicode_FromFormat("%U(<redacted>)", name.get()));
}

Outcome text_result(const std::string& text) {
  PyObject* object =
      PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (object == nullptr) return internal_failure("a text field could not be converted");
  return Ref::steal(object);
}

Outcome unsigned_result(std::uint64_t value) {
  PyObject* object = PyLong_FromUnsignedLongLong(value);
  if (object == nullptr) return internal_failure("an integer field could not be converted");
  return Ref::steal(object);
}

}  // namespace tabulon::py
