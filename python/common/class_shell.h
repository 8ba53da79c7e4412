// The module classes' shells: process-wide heap types built from type specs. Every class is
// final, keeps no instance dictionary or weak-reference slot, is not tracked by the cyclic
// collector and cannot be changed from Python. A class without a constructor cannot be called
// from Python.
//
// A class gains its native value by setting `basic_size` to sizeof(py::Instance<T>) and
// `dealloc` to &py::instance_dealloc<T>; methods and properties are rows of the PyMethodDef /
// PyGetSetDef tables named here (ending with py::end_of_methods() / py::end_of_properties()),
// added as their bodies are built; a constructor is a py::constructor_entry<&body>.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tabulon::py {

struct ClassShell {
  const char* name;  // "<module>.<class>"
  const char* doc;   // null: no docstring
  Py_ssize_t basic_size;
  destructor dealloc;
  newfunc constructor;  // null: refuses construction from Python
  reprfunc repr;        // null: the interpreter's default representation
  PyMethodDef* methods;
  PyGetSetDef* properties;
};

// The class name after the module prefix ("VornMetadata").
const char* class_shell_name(const ClassShell& shell) noexcept;

// A new type from the shell; null with RuntimeError "An error occurred while initializing
// class <name>" set, caused by the creation's own error, when it cannot be created.
PyObject* create_class_from_shell(const ClassShell& shell);

}  // namespace tabulon::py
