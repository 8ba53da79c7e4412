// The tabulon_vorn_client extension module: its definition and the exec step that fills the
// namespace with the classes, the exception and the version, in that order.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>
#include <string>

#include "platform/library_gate.h"
#include "python/common/entry.h"
#include "python/common/module_names.h"
#include "python/common/ref.h"
#include "python/vorn/classes.h"
#include "python/vorn/exception.h"
#include "python/vorn/ingestion.h"

namespace tabulon::vorn_py {

namespace {

using py::Ref;

constexpr const char* kModuleName = "tabulon_vorn_client";

bool add_classes(PyObject* module) {
  for (std::size_t i = 0; i < kClassCount; ++i) {
    const auto which = static_cast<VornClass>(i);
    PyTypeObject* type = type_object(which);
    if (type == nullptr) return false;
    if (!py::add_to_module(module, class_name(which), reinterpret_cast<PyObject*>(type))) return false;
  }
  return true;
}

bool add_client_error_type(PyObject* module) {
  PyObject* type = client_error_type();
  return type != nullptr && py::add_to_module(module, "BaseTabulonClientError", type);
}

bool add_version_attribute(PyObject* module) {
  return py::add_str(module, "__version__", TABULON_VERSION);
}

int exec_steps(PyObject* module) {
  try {
    start_openssl();  // before any other OpenSSL or libcurl call of the module
    py::configure_binding_layer(kModuleName);
    if (!PyModule_Check(module)) {
      PyErr_Format(PyExc_TypeError, "expected a 'module' object, got '%.200s'",
                   Py_TYPE(module)->tp_name);
      return -1;
    }
    // Created now so that a failure path never has to create it (not a public name).
    if (py::internal_fault_type() == nullptr) return -1;
    if (!add_classes(module)) return -1;
    if (!add_client_error_type(module)) return -1;
    if (!add_ingestion_function(module)) return -1;
    if (!add_version_attribute(module)) return -1;
    return 0;
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is ending: the exec step parks it
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "an unexpected internal failure ended the import");
  }
  return -1;
}

// The exec step, an entry from the interpreter.
int module_exec(PyObject* module) noexcept {
  return py::entered([module] { return exec_steps(module); });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
#if PY_VERSION_HEX >= 0x030C0000
    // The type objects are process-wide, so the module cannot live in several interpreters.
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    kModuleName,
    "",  // the module docstring is empty
    0,   // no per-module state
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

}  // namespace tabulon::vorn_py

PyMODINIT_FUNC PyInit_tabulon_vorn_client() {
  return PyModuleDef_Init(&tabulon::vorn_py::module_def);
}
