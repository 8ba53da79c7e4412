/*
 * Creates the module's exception type once and raises it from ClientErrorRecord values.
 * client_error_type builds the type lazily through a shared OnceCell. raise_client_error calls the
 * type with the message as its only argument, sets eleven attributes on the new instance and makes
 * it the current Python error. classify_client_error, token_error_to_client_error and
 * make_client_error only build a record and pass it to raise_client_error.
 */
#include "python/vorn/exception.h"

#include <utility>

#include "platform/judged_call.h"
#include "python/common/entry.h"
#include "python/common/once_cell.h"
#include "python/common/ref.h"

namespace tabulon::vorn_py {

namespace {

using py::Ref;

// PyErr_NewExceptionWithDoc takes the part after the last dot as the class name and the part
// before it as __module__.
constexpr const char* kName = "tabulon_vorn_client.BaseTabulonClientError";
constexpr const char* kDoc = "A stable, value-free Base Tabulon Engine client failure.";

// Shared by every call. It holds the type once one creation has succeeded.
py::OnceCell client_error_cell;

PyObject* create_client_error_type() {
  // The new type derives directly from Exception and gets no extra class dictionary.
  PyObject* type = PyErr_NewExceptionWithDoc(kName, kDoc, PyExc_Exception, nullptr);
  if (type == nullptr) {
    // The Python error from the failed creation is cleared before the internal fault is reported.
    PyErr_Clear();
    py::raise_internal_fault("Failed to initialize new exception type.");
  }
  return type;
}

// An absent text becomes None. A failed str creation gives an empty Ref, which the attribute loop
// in raise_client_error turns into an internal failure.
Ref optional_text(const std::optional<std::string>& text) {
  if (!text) return Ref::borrow(Py_None);
  return Ref::steal(
      PyUnicode_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size())));
}

Ref static_text(const char* text) {
  if (text == nullptr) return Ref::borrow(Py_None);
  return Ref::steal(PyUnicode_FromString(text));
}

}  // namespace

py::Failure classify_client_error(const vorn::EngineClientError& error) {
  return raise_client_error(client_error_record(error));
}

py::Failure token_error_to_client_error(const TokenProviderError& error) {
  return raise_client_error(token_error_record(error));
}

PyObject* client_error_type() {
  try {
    return client_error_cell.get_or_create(&create_client_error_type);
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is ending: its entry parks it
  } catch (...) {
    py::raise_internal_fault("Failed to initialize new exception type.");
    return nullptr;
  }
}

py::Failure raise_client_error(ClientErrorRecord record) {
  // An answer the client refused: its connection carries no other request.
  if (record.kind != nullptr && std::string_view(record.kind) == "protocol") {
    http::refuse_last_answer();
  }
  PyObject* type = client_error_type();
  // A null type means client_error_type has already set the Python error.
  if (type == nullptr) return py::Failure::raised();
  Ref message = Ref::steal(PyUnicode_FromStringAndSize(
      record.message.data(), static_cast<Py_ssize_t>(record.message.size())));
  if (!message) return py::Failure::raised();
  // The type is called with the message alone, so the exception's args is (message,) and str() of
  // it gives the message.
  Ref error = Ref::steal(PyObject_CallOneArg(type, message.get()));
  if (!error) return py::Failure::raised();

  // The uint16_t status becomes a Python int, or None when the record has no status.
  Ref status = record.status ? Ref::steal(PyLong_FromUnsignedLong(*record.status))
                             : Ref::borrow(Py_None);
  // All eleven attributes are set on every raised error, None when absent, so Python code can read
  // any of them without checking. The names and their order are fixed.
  const std::pair<const char*, Ref> attributes[] = {
      {"kind", static_text(record.kind)},
      {"code", optional_text(record.code)},
      {"plan_refusal", optional_text(record.plan_refusal)},
      {"refusal_code", optional_text(record.refusal_code)},
      {"reason_code", optional_text(record.reason_code)},
      {"field_path", optional_text(record.field_path)},
      {"status", std::move(status)},
      {"trace_id", optional_text(record.trace_id)},
      {"transport_kind", static_text(record.transport_kind)},
      {"token_kind", static_text(record.token_kind)},
      {"outcome_unknown", Ref::borrow(record.outcome_unknown ? Py_True : Py_False)},
  };
  for (const auto& [name, value] : attributes) {
    // An attribute value that failed to convert and a failed setattr both end in the same internal
    // failure, and the error is then never raised.
    if (!value || PyObject_SetAttrString(error.get(), name, value.get()) < 0) {
      return py::Failure::internal("fresh exception accepts attributes");
    }
  }
  // The instance is set as the current exception, so the caller only has to return the failure.
  PyErr_SetObject(type, error.get());
  return py::Failure::raised();
}

py::Failure make_client_error(const char* kind, std::string_view message) {
  ClientErrorRecord record;
  record.message.assign(message);
  record.kind = kind;
  return raise_client_error(std::move(record));
}

}  // namespace tabulon::vorn_py
