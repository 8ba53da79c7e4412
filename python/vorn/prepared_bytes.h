// The two methods of a prepared class, over the class's own strict reader: to_bytes(), the
// document exactly as held, and the static from_bytes(bytes), which reads a byte sequence (a
// str refused; the bound judged on its length before anything is copied) and keeps a copy when
// the reader accepts it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <expected>
#include <optional>
#include <string_view>

#include "platform/secret.h"
#include "python/common/extract.h"
#include "python/common/instance.h"
#include "python/common/method_table.h"
#include "python/vorn/client.h"
#include "python/vorn/prepared.h"
#include "vorn/error.h"
#include "vorn/prepared_documents.h"

namespace tabulon::vorn_py::prepared_bytes {

// A prepared class's reader: the accepted copy of the bytes, or the prepared-operation failure.
using DocumentReader = std::expected<PreparedDocument, vorn::EngineClientError> (*)(
    std::string_view bytes);

// `bytes` of from_bytes; a sequence longer than 16,777,216 bytes is kept as nothing, for the
// reader's own message.
struct DocumentBytesArgument {
  using Value = std::optional<SecretBytes>;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter) {
    return py::extract_bounded_secret_byte_sequence(slot, parameter,
                                                    vorn::kMaxPreparedDocumentBytes);
  }
};

// The static method's receiver: no object, the engine's failures.
template <const char* ClassName>
struct PreparedClass {
  static constexpr const char* class_name = ClassName;
  static py::Failure failure(const vorn::EngineClientError& error) {
    return EngineReceiver::failure(error);
  }
};

// A prepared object's own document, read with the lock held (the object never changes).
template <const char* ClassName>
struct PreparedObject {
  static constexpr const char* class_name = ClassName;
  static py::Expected<const PreparedDocument*> borrow(PyObject* self) {
    return &py::native_value<PreparedDocument>(self);
  }
  static const PreparedDocument& target(const PreparedDocument* document) noexcept {
    return *document;
  }
};

inline py::Outcome document_to_bytes(const PreparedDocument* document) {
  return py::Ref::steal(PyBytes_FromStringAndSize(
      document->data(), static_cast<Py_ssize_t>(document->size())));
}

template <DocumentReader Reader>
std::expected<PreparedDocument, vorn::EngineClientError> from_bytes(
    const std::optional<SecretBytes>& bytes) {
  if (!bytes)
    return std::unexpected(
        vorn::EngineClientError::invalid_request(vorn::kPreparedOperationInvalid));
  return Reader(bytes->view());
}

template <const char* ClassName>
inline constexpr auto kToBytes =
    py::method<PreparedObject<ClassName>>(
        "to_bytes", [](const PreparedDocument& document) { return &document; },
        document_to_bytes)
        .holding_interpreter_lock();

template <const char* ClassName, DocumentReader Reader, py::Outcome (*NewObject)(PreparedDocument)>
inline constexpr auto kFromBytes =
    py::method<PreparedClass<ClassName>>("from_bytes", &from_bytes<Reader>, NewObject,
                                         py::positional<DocumentBytesArgument>("bytes"))
        .holding_interpreter_lock();

// {to_bytes, from_bytes (static), end} of one prepared class.
template <const char* ClassName, DocumentReader Reader, py::Outcome (*NewObject)(PreparedDocument)>
PyMethodDef* methods() noexcept {
  static PyMethodDef table[] = {
      py::method_def<kToBytes<ClassName>>(),
      [] {
        PyMethodDef def = py::method_def<kFromBytes<ClassName, Reader, NewObject>>();
        def.ml_flags |= METH_STATIC;
        return def;
      }(),
      py::end_of_methods(),
  };
  return table;
}

}  // namespace tabulon::vorn_py::prepared_bytes
