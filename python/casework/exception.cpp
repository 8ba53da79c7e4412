/*
 * Turns ErrorFields into a raised Python exception of one lazily created type, and rewrites
 * argument TypeErrors so they name their parameter. client_error_to_py gets the type through
 * error_cell, builds an instance from the message, sets ten attributes in a fixed order, and sets
 * it as the current error. Failing to build the message or an attribute yields an internal
 * failure. A failed type creation or constructor call returns raised with Python's error left set.
 */
#include "python/casework/exception.h"

#include <utility>

#include "platform/judged_call.h"
#include "python/common/entry.h"
#include "python/common/once_cell.h"
#include "python/common/ref.h"

namespace tabulon::casework_py {

namespace {

using py::Ref;

constexpr const char* kName = "tabulon_casework_client.CaseworkClientError";
constexpr const char* kDoc = "A stable, value-free Tabulon Duvorozi client failure.";

py::OnceCell error_cell;

PyObject* create_error_type() {
  // The type derives directly from Exception and is given no extra class dict.
  PyObject* type = PyErr_NewExceptionWithDoc(kName, kDoc, PyExc_Exception, nullptr);
  if (type == nullptr) {
    // Cleared so that only the internal fault raised next is pending.
    PyErr_Clear();
    py::raise_internal_fault("Failed to initialize new exception type.");
  }
  return type;
}

Ref text(std::string_view value) {
  return Ref::steal(PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}

template <class T>
Ref optional_text(const std::optional<T>& value) {
  // Absent values become a borrowed None with no allocation; text yields a null Ref if the string
  // cannot be made.
  if (!value) return Ref::borrow(Py_None);
  return text(*value);
}

// {"path": ..., "reason": ...}, keys in that order.
Ref validation_dict(const std::optional<casework::ValidationDetail>& validation) {
  if (!validation) return Ref::borrow(Py_None);
  Ref dict = Ref::steal(PyDict_New());
  Ref path = text(validation->path);
  Ref reason = text(casework::validation_reason_name(validation->reason));
  // A failure at any step returns a null Ref, which the attribute loop in client_error_to_py turns
  // into an internal failure.
  if (!dict || !path || !reason || PyDict_SetItemString(dict.get(), "path", path.get()) < 0 ||
      PyDict_SetItemString(dict.get(), "reason", reason.get()) < 0) {
    return Ref();
  }
  return dict;
}

}  // namespace

PyObject* casework_error_type() {
  try {
    // create_error_type runs only when the cell is still empty; later calls get the stored type.
    return error_cell.get_or_create(&create_error_type);
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is ending: its entry parks it
  } catch (...) {
    py::raise_internal_fault("Failed to initialize new exception type.");
    return nullptr;
  }
}

py::Failure client_error_to_py(ErrorFields fields) {
  // An answer the client refused: its connection carries no other request.
  if (std::string_view(fields.kind) == "protocol") http::refuse_last_answer();
  PyObject* type = casework_error_type();
  // casework_error_type has already set a Python error when it returns null.
  if (type == nullptr) return py::Failure::raised();
  Ref message = text(fields.message);
  if (!message) return py::Failure::internal("the exception message could not be created");
  // Called with the message as its only argument, so str(error) is that message.
  Ref error = Ref::steal(PyObject_CallOneArg(type, message.get()));
  if (!error) return py::Failure::raised();

  // status is 16-bit, so the conversion cannot overflow; a null result is still caught by the loop
  // below.
  Ref status = fields.status ? Ref::steal(PyLong_FromUnsignedLong(*fields.status))
                             : Ref::borrow(Py_None);
  // Every attribute is set, absent ones as None, so Python code can read any of them without
  // checking for it first.
  const std::pair<const char*, Ref> attributes[] = {
      {"kind", text(fields.kind)},
      {"code", optional_text(fields.code)},
      {"detail", optional_text(fields.detail)},
      {"status", std::move(status)},
      {"trace_id", optional_text(fields.trace_id)},
      {"original_attempt_id", optional_text(fields.original_attempt_id)},
      {"validation", validation_dict(fields.validation)},
      {"transport_kind", optional_text(fields.transport_kind)},
      {"protocol_failure", optional_text(fields.protocol_failure)},
      {"outcome_unknown", Ref::borrow(fields.outcome_unknown ? Py_True : Py_False)},
  };
  for (const auto& [name, value] : attributes) {
    if (!value || PyObject_SetAttrString(error.get(), name, value.get()) < 0) {
      return py::Failure::internal("fresh exception accepts attributes");
    }
  }
  PyErr_SetObject(type, error.get());
  return py::Failure::raised();
}

py::Failure argument_type_failure(const char* parameter, py::Failure failure) {
  // Internal failures and errors other than TypeError pass through with their pending exception
  // untouched.
  if (failure.is_internal() || !PyErr_ExceptionMatches(PyExc_TypeError)) return failure;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalizing turns a lazily stored value into an exception instance, so str() gives its real
  // message.
  PyErr_NormalizeException(&type, &value, &traceback);
  const Ref owned_type = Ref::steal(type);
  const Ref owned_value = Ref::steal(value);
  const Ref owned_traceback = Ref::steal(traceback);
  // A TypeError without a value yields an empty message, giving "argument 'name': ".
  const Ref message = Ref::steal(value == nullptr ? PyUnicode_FromString("")
                                                  : PyObject_Str(value));
  // If str() fails, its error is pending instead and the original TypeError is dropped.
  if (!message) return py::Failure::raised();
  // The new TypeError replaces the fetched one, whose references the three Refs release on return.
  PyErr_Format(PyExc_TypeError, "argument '%s': %U", parameter, message.get());
  return py::Failure::raised();
}

}  // namespace tabulon::casework_py
