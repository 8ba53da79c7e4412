#include "python/vorn/prepared.h"

#include <optional>
#include <utility>

#include "python/common/instance.h"
#include "python/common/method_table.h"
#include "python/vorn/classes.h"
#include "python/vorn/client.h"
#include "vorn/prepared_create.h"
#include "vorn/prepared_documents.h"

namespace tabulon::vorn_py {

namespace {

py::Outcome new_prepared(VornClass which, PreparedDocument document) {
  PyTypeObject* type = type_object(which);
  if (type == nullptr) return py::raised();  // `document` is wiped on the way out
  return py::new_instance(type, std::move(document));
}

// `bytes` of from_bytes: a byte sequence (a str refused) of at most 16,777,216 bytes, its
// length judged before anything is copied; a longer one is kept as nothing, for the reader to
// refuse with its own message.
struct DocumentBytesArgument {
  using Value = std::optional<SecretBytes>;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter) {
    return py::extract_bounded_secret_byte_sequence(slot, parameter,
                                                    vorn::kMaxPreparedDocumentBytes);
  }
};

// The static methods of the prepared classes: no receiver object, the engine's failures.
struct PreparedCreateClass {
  static constexpr const char* class_name = "VornPreparedCreate";
  static py::Failure failure(const vorn::EngineClientError& error) {
    return EngineReceiver::failure(error);
  }
};

// The methods of a prepared object: its own document, read with the lock held (the object
// never changes).
struct PreparedCreateObject {
  static constexpr const char* class_name = "VornPreparedCreate";
  static py::Expected<const PreparedDocument*> borrow(PyObject* self) {
    return &py::native_value<PreparedDocument>(self);
  }
  static const PreparedDocument& target(const PreparedDocument* document) noexcept {
    return *document;
  }
};

std::expected<PreparedDocument, vorn::EngineClientError> from_bytes(
    const std::optional<SecretBytes>& bytes) {
  if (!bytes)
    return std::unexpected(
        vorn::EngineClientError::invalid_request(vorn::kPreparedOperationInvalid));
  return vorn::prepared_create_from_bytes(bytes->view());
}

py::Outcome document_to_bytes(const PreparedDocument* document) {
  return py::Ref::steal(PyBytes_FromStringAndSize(
      document->data(), static_cast<Py_ssize_t>(document->size())));
}

constexpr auto kToBytes =
    py::method<PreparedCreateObject>(
        "to_bytes", [](const PreparedDocument& document) { return &document; },
        document_to_bytes)
        .holding_interpreter_lock();

constexpr auto kFromBytes =
    py::method<PreparedCreateClass>("from_bytes", &from_bytes, new_prepared_create_object,
                                    py::positional<DocumentBytesArgument>("bytes"))
        .holding_interpreter_lock();

PyMethodDef static_method(PyMethodDef def) noexcept {
  def.ml_flags |= METH_STATIC;
  return def;
}

PyMethodDef create_methods[] = {
    py::method_def<kToBytes>(),
    static_method(py::method_def<kFromBytes>()),
    py::end_of_methods(),
};

}  // namespace

py::Outcome new_prepared_create_object(PreparedDocument document) {
  return new_prepared(VornClass::prepared_create, std::move(document));
}

py::Outcome new_prepared_action_object(PreparedDocument document) {
  return new_prepared(VornClass::prepared_action, std::move(document));
}

py::Outcome new_prepared_lifecycle_object(PreparedDocument document) {
  return new_prepared(VornClass::prepared_lifecycle, std::move(document));
}

py::Outcome new_recovered_create_object(vorn::RecordCreateRequest request) {
  PyTypeObject* type = type_object(VornClass::recovered_create);
  if (type == nullptr) return py::raised();
  if (!request.recovery) return py::internal_failure("a recovered create without its recovery");
  vorn::IdempotencyKey key = request.recovery->key;
  const vorn::RecordFormat format = request.recovery->format;
  auto shared = std::make_shared<const vorn::RecordCreateRequest>(std::move(request));
  return py::new_instance(type, RecoveredCreate{std::move(shared), std::move(key), format});
}

PyMethodDef* prepared_create_methods() noexcept { return create_methods; }

}  // namespace tabulon::vorn_py
