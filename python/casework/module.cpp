// The tabulon_casework_client extension module: its definition and the exec step that adds the
// client class, the exception, the two constant lists and the version, in that order.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <new>
#include <string_view>

#include "casework/problem_catalogue.h"
#include "platform/library_gate.h"
#include "python/casework/client.h"
#include "python/casework/exception.h"
#include "python/common/entry.h"
#include "python/common/module_names.h"

namespace tabulon::casework_py {

namespace {

constexpr const char* kModuleName = "tabulon_casework_client";
constexpr auto kNonList = py::NonListAll::type_error;

std::array<std::string_view, casework::kRegisteredProblemCodes> problem_code_texts() {
  std::array<std::string_view, casework::kRegisteredProblemCodes> texts{};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    texts[i] = casework::registered_problem_code_text(i);
  }
  return texts;
}

std::array<std::string_view, casework::kValidationReasons> validation_reason_texts() {
  std::array<std::string_view, casework::kValidationReasons> texts{};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    texts[i] = casework::validation_reason_name(static_cast<casework::ValidationReason>(i));
  }
  return texts;
}

int exec_steps(PyObject* module) {
  try {
    start_openssl();  // before any other OpenSSL or libcurl call of the module
    py::configure_binding_layer(kModuleName);
    // Created now so that a failure path never has to create it (not a public name).
    if (py::internal_fault_type() == nullptr) return -1;
    PyTypeObject* client = client_type();
    if (client == nullptr ||
        !py::add_to_module(module, "CaseworkClient", reinterpret_cast<PyObject*>(client),
                           kNonList)) {
      return -1;
    }
    PyObject* error = casework_error_type();
    if (error == nullptr || !py::add_to_module(module, "CaseworkClientError", error, kNonList)) {
      return -1;
    }
    const auto codes = problem_code_texts();
    if (!py::add_str_list(module, "PROBLEM_CODES", codes, kNonList)) return -1;
    const auto reasons = validation_reason_texts();
    if (!py::add_str_list(module, "VALIDATION_REASONS", reasons, kNonList)) return -1;
    if (!py::add_str(module, "__version__", TABULON_VERSION, kNonList)) return -1;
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
int casework_module_init(PyObject* module) noexcept {
  return py::entered([module] { return exec_steps(module); });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&casework_module_init)},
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

}  // namespace tabulon::casework_py

PyMODINIT_FUNC PyInit_tabulon_casework_client() {
  return PyModuleDef_Init(&tabulon::casework_py::module_def);
}
