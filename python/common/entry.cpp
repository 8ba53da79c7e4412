#include "python/common/entry.h"

#include <exception>
#include <new>
#include <string>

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

}  // namespace

void configure_binding_layer(const char* name) noexcept {
  const char* expected = nullptr;
  module_name.compare_exchange_strong(expected, name, std::memory_order_acq_rel);
}

PyObject* internal_fault_type() noexcept {
  try {
    return internal_fault_cell.get_or_create(&create_internal_fault_type);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, kUnexpectedException);
    return nullptr;
  }
}

void raise_internal_fault(std::string_view message) noexcept {
  PyObject* type = internal_fault_type();
  if (type == nullptr) return;  // the creation's own error stays set
  if (message.empty()) message = kDefaultInternalMessage;
  PyObject* text = PyUnicode_FromStringAndSize(message.data(),
                                               static_cast<Py_ssize_t>(message.size()));
  if (text == nullptr) return;
  PyErr_SetObject(type, text);
  Py_DECREF(text);
}

bool inside_module_call() noexcept { return call_depth > 0; }

namespace detail {

CallScope::CallScope() noexcept { ++call_depth; }
CallScope::~CallScope() { --call_depth; }

Failure failure_from_exception_in_flight() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, kUnexpectedException);
  }
  return Failure::raised();
}

PyObject* finish(Outcome&& outcome) noexcept {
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
  } catch (...) {
    Py_FatalError(kFatalMessage);
  }
}

}  // namespace detail

}  // namespace tabulon::py
