/*
 * Builds a heap type from a ClassShell by turning its non-null members into type slots and flags.
 * Any creation failure, including a C++ exception, becomes a RuntimeError naming the class and
 * chained to the original error.
 */
#include "python/common/class_shell.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "python/common/ref.h"
#include "python/common/thread_end.h"

namespace tabulon::py {

namespace {

template <class F>
void* slot_function(F function) noexcept {
  return reinterpret_cast<void*>(function);
}

PyObject* create_from_shell(const ClassShell& shell) {
  std::vector<PyType_Slot> slots;
  slots.push_back({Py_tp_dealloc, slot_function(shell.dealloc)});
  // Only non-null members become slots; the zero slot pushed last ends the list PyType_FromSpec
  // reads.
  if (shell.doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(shell.doc)});
  if (shell.constructor != nullptr) slots.push_back({Py_tp_new, slot_function(shell.constructor)});
  if (shell.repr != nullptr) slots.push_back({Py_tp_repr, slot_function(shell.repr)});
  if (shell.methods != nullptr) slots.push_back({Py_tp_methods, shell.methods});
  if (shell.properties != nullptr) slots.push_back({Py_tp_getset, shell.properties});
  slots.push_back({0, nullptr});

  unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
  // Without a constructor this flag makes calling the class from Python raise TypeError.
  if (shell.constructor == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  PyType_Spec spec{shell.name, static_cast<int>(shell.basic_size), 0, flags, slots.data()};
  return PyType_FromSpec(&spec);
}

// Replaces the pending creation error by RuntimeError naming the class, caused by it.
void raise_initialization_error(const ClassShell& shell) {
  PyObject* type = nullptr;
  PyObject* cause = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &cause, &traceback);
  // Normalizing makes cause an exception instance that can be chained; its traceback is attached
  // to it before the type and traceback references are dropped.
  PyErr_NormalizeException(&type, &cause, &traceback);
  if (cause != nullptr && traceback != nullptr) PyException_SetTraceback(cause, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  Ref error = Ref::steal(PyObject_CallFunction(
      PyExc_RuntimeError, "s",
      (std::string("An error occurred while initializing class ") + class_shell_name(shell)).c_str()));
  if (!error) {
    Py_XDECREF(cause);
    return;
  }
  if (cause != nullptr) {
    // SetContext and SetCause each steal a reference, so the one held plus this one covers both.
    Py_INCREF(cause);
    PyException_SetContext(error.get(), cause);
    PyException_SetCause(error.get(), cause);
  }
  PyErr_SetObject(PyExc_RuntimeError, error.get());
}

}  // namespace

const char* class_shell_name(const ClassShell& shell) noexcept {
  // Example: "mod.Cls" gives "Cls"; a name without a dot is returned whole.
  const char* dot = std::strrchr(shell.name, '.');
  return dot == nullptr ? shell.name : dot + 1;
}

PyObject* create_class_from_shell(const ClassShell& shell) {
  try {
    PyObject* type = create_from_shell(shell);
    if (type == nullptr) raise_initialization_error(shell);
    return type;
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is ending: its entry parks it
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "an unexpected internal failure ended the call");
  }
  // Reached after bad_alloc or another exception; the error just set becomes the RuntimeError's
  // cause.
  raise_initialization_error(shell);
  return nullptr;
}

}  // namespace tabulon::py
