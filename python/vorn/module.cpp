// The tabulon_vorn_client extension module.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace {

int exec_module(PyObject* module) {
  PyObject* all = PyList_New(0);
  if (all == nullptr) return -1;
  if (PyModule_AddObject(module, "__all__", all) < 0) {
    Py_DECREF(all);
    return -1;
  }
  if (PyModule_AddStringConstant(module, "__version__", TABULON_VERSION) < 0) return -1;
  PyObject* name = PyUnicode_FromString("__version__");
  if (name == nullptr) return -1;
  int rc = PyList_Append(all, name);
  Py_DECREF(name);
  return rc;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "tabulon_vorn_client", nullptr, 0, nullptr, slots, nullptr, nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_tabulon_vorn_client() { return PyModuleDef_Init(&module_def); }
