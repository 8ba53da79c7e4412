// Test-only: what a method's Python entry hands its caller for an outcome, as one text to
// compare: the value's repr, or the exception's type, message and attributes (the interpreter's
// error is taken). The interpreter lock must be held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "python/common/outcome.h"
#include "python/common/ref.h"

namespace tabulon::testkit {

inline std::string python_repr(PyObject* object) {
  py::Ref text = py::Ref::steal(PyObject_Repr(object));
  const char* utf8 = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  if (utf8 == nullptr) {
    PyErr_Clear();
    return "<no repr>";
  }
  return utf8;
}

inline std::string handed_outcome(py::Outcome outcome) {
  if (outcome) return "value " + python_repr(outcome->get());
  if (outcome.error().is_internal()) return "internal " + outcome.error().message();
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* trace = nullptr;
  PyErr_Fetch(&type, &value, &trace);
  PyErr_NormalizeException(&type, &value, &trace);
  py::Ref error = py::Ref::steal(value);
  Py_XDECREF(type);
  Py_XDECREF(trace);
  if (!error) return "no error";
  py::Ref args = py::Ref::steal(PyObject_GetAttrString(error.get(), "args"));
  py::Ref attributes = py::Ref::steal(PyObject_GenericGetDict(error.get(), nullptr));
  if (!args || !attributes) {
    PyErr_Clear();
    return "an error without its attributes";
  }
  return std::string(Py_TYPE(error.get())->tp_name) + " " + python_repr(args.get()) + " " +
         python_repr(attributes.get());
}

}  // namespace tabulon::testkit
