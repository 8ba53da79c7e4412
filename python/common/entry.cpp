#include "python/common/entry.h"

#include <exception>
#include <new>
#include <string>
#include <utility>

#include "python/common/once_cell.h"

namespace tabulon::py {

namespace {

thread_local unsigned call_depth = 0;

std::atomic<const char*> module_name{nullptr};
OnceCell internal_fault_cell;

constexpr const char* kInternalFaultDoc =
    "An internal fault of the binding layer: a failure that no caller input should reach.";
constexpr const char* kDefaultInternalMessage = "an internal failure ended the call";
constexpr const char* kUnexpectedException = "an unexpected internal failure ended the call";
constexpr const char* kFatalMessage =
    "tabulon: a failure escaped the Python call boundary";

PyObject* create_internal_fault_type() {
  const char* name = module_name.load(std::memory_order_acquire);
  std::string full_name = name != nullptr ? name : "tabulon";
  full_name += ".InternalFault";
  return PyErr_NewExceptionWithDoc(full_name.c_str(), kInternalFaultDoc, PyExc_BaseException,
                                   nullptr);
}

// The state the calling thread saved when it released the interpreter lock for a stretch of a
// call, while that stretch runs; null outside one, and while a callback has the lock back.
thread_local PyThreadState* released_state = nullptr;

// Takes the pending Python error (normalized, its traceback attached) out of the error
// indicator; null when none is pending.
PyObject* fetch_error() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return nullptr;
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr && traceback != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return value;
}

// Makes `cause` (a new reference, may be null) the __cause__ and __context__ of the pending
// Python error.
void chain_to_current_error(PyObject* cause) {
  if (cause == nullptr) return;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) {
    // Nothing replaced it: the earlier error stays the one raised.
    PyObject* cause_type = reinterpret_cast<PyObject*>(Py_TYPE(cause));
    Py_INCREF(cause_type);
    PyErr_Restore(cause_type, cause, PyException_GetTraceback(cause));
    return;
  }
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr && value != cause) {
    Py_INCREF(cause);
    PyException_SetCause(value, cause);
    PyException_SetContext(value, cause);
  } else {
    Py_DECREF(cause);
  }
  PyErr_Restore(type, value, traceback);
}

}  // namespace

void configure_binding_layer(const char* name) noexcept {
  const char* expected = nullptr;
  module_name.compare_exchange_strong(expected, name, std::memory_order_acq_rel);
}

PyObject* internal_fault_type() {
  try {
    return internal_fault_cell.get_or_create(&create_internal_fault_type);
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is ending: its entry parks it
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, kUnexpectedException);
    return nullptr;
  }
}

void raise_internal_fault(std::string_view message) {
  // The C API is not called with an error pending: the pending one is taken aside and chained
  // to whatever ends up set (the fault, or the error that kept it from being raised).
  PyObject* pending = fetch_error();
  PyObject* type = internal_fault_type();
  if (type != nullptr) {
    if (message.empty()) message = kDefaultInternalMessage;
    PyObject* text = PyUnicode_FromStringAndSize(message.data(),
                                                 static_cast<Py_ssize_t>(message.size()));
    if (text != nullptr) {
      PyErr_SetObject(type, text);
      Py_DECREF(text);
    }
  }
  chain_to_current_error(pending);
}

ReleasedInterpreterLock::ReleasedInterpreterLock() noexcept
    : thread_(PyEval_SaveThread()), outer_(std::exchange(released_state, thread_)) {
  enter_library_work();
}

ReleasedInterpreterLock::~ReleasedInterpreterLock() {
  if (thread_ != nullptr) reacquire();
}

// Finalization may begin while the thread waits for the lock, so no check made before asking
// could spare it being ended there: park_if_ended stops it where it asked.
void ReleasedInterpreterLock::reacquire() noexcept {
  PyThreadState* thread = std::exchange(thread_, nullptr);
  released_state = outer_;
  leave_library_work();
  park_if_ended([thread] { PyEval_RestoreThread(thread); });
}

namespace detail {

// A thread parked with the lock taken back (the interpreter ended it there) no longer counts as
// inside library work, though libcurl's frames sit above it: it never returns to them.
InterpreterLockForCallback::InterpreterLockForCallback()
    : released_(std::exchange(released_state, nullptr)) {
  if (released_ == nullptr) return;
  was_working_ = leave_library_work();
  PyEval_RestoreThread(released_);
}

InterpreterLockForCallback::~InterpreterLockForCallback() {
  if (released_ == nullptr) return;
  released_state = released_;
  if (!holds_interpreter_lock()) return;  // ended inside the callback
  PyEval_SaveThread();
  if (was_working_) enter_library_work();
}

}  // namespace detail

bool inside_module_call() noexcept { return call_depth > 0; }

namespace detail {

CallScope::CallScope() noexcept { ++call_depth; }
CallScope::~CallScope() { --call_depth; }

Failure failure_from_exception_in_flight() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, kUnexpectedException);
  }
  return Failure::raised();
}

PyObject* finish(Outcome&& outcome) {
  try {
    if (outcome.has_value()) {
      PyObject* result = outcome->release();
      if (result != nullptr && PyErr_Occurred() == nullptr) return result;
      Py_XDECREF(result);
      if (PyErr_Occurred() == nullptr) {
        PyErr_SetString(PyExc_SystemError, "a call returned no result and set no error");
      }
      return nullptr;
    }
    if (outcome.error().is_internal()) {
      raise_internal_fault(outcome.error().message());
    } else if (PyErr_Occurred() == nullptr) {
      PyErr_SetString(PyExc_SystemError, "a call failed without setting an error");
    }
    return nullptr;
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is ending: its entry parks it
  } catch (...) {
    Py_FatalError(kFatalMessage);
  }
}

}  // namespace detail

}  // namespace tabulon::py
