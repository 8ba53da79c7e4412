#include "python/vorn/prepared.h"

#include <optional>
#include <utility>

#include "python/common/instance.h"
#include "python/common/method_table.h"
#include "python/vorn/classes.h"
#include "python/vorn/client.h"
#include "vorn/prepared_action.h"
#include "vorn/prepared_create.h"
#include "vorn/prepared_documents.h"
#include "vorn/prepared_lifecycle.h"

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

// What tells the prepared classes apart: the class name, the document's reader and the
// refusal of a document over the bound (which the reader never sees).
struct CreateDocument {
  static constexpr const char* class_name = "VornPreparedCreate";
  static constexpr std::string_view refusal = vorn::kPreparedOperationInvalid;
  static constexpr auto read = &vorn::prepared_create_from_bytes;
  static constexpr auto make = &new_prepared_create_object;
};
struct ActionDocument {
  static constexpr const char* class_name = "VornPreparedAction";
  static constexpr std::string_view refusal = vorn::kPreparedActionMismatch;
  static constexpr auto read = &vorn::prepared_action_from_bytes;
  static constexpr auto make = &new_prepared_action_object;
};
struct LifecycleDocument {
  static constexpr const char* class_name = "VornPreparedLifecycle";
  static constexpr std::string_view refusal = vorn::kPreparedOperationInvalid;
  static constexpr auto read = &vorn::prepared_lifecycle_from_bytes;
  static constexpr auto make = &new_prepared_lifecycle_object;
};

// The static methods of a prepared class: no receiver object, the engine's failures.
template <class Document>
struct PreparedClass {
  static constexpr const char* class_name = Document::class_name;
  static py::Failure failure(const vorn::EngineClientError& error) {
    return EngineReceiver::failure(error);
  }
};

// The methods of a prepared object: its own document, read with the lock held (the object
// never changes).
template <class Document>
struct PreparedObject {
  static constexpr const char* class_name = Document::class_name;
  static py::Expected<const PreparedDocument*> borrow(PyObject* self) {
    return &py::native_value<PreparedDocument>(self);
  }
  static const PreparedDocument& target(const PreparedDocument* document) noexcept {
    return *document;
  }
};

template <class Document>
std::expected<PreparedDocument, vorn::EngineClientError> from_bytes(
    const std::optional<SecretBytes>& bytes) {
  if (!bytes) return std::unexpected(vorn::EngineClientError::invalid_request(Document::refusal));
  return Document::read(bytes->view());
}

py::Outcome document_to_bytes(const PreparedDocument* document) {
  return py::Ref::steal(PyBytes_FromStringAndSize(
      document->data(), static_cast<Py_ssize_t>(document->size())));
}

template <class Document>
constexpr auto kToBytes =
    py::method<PreparedObject<Document>>(
        "to_bytes", [](const PreparedDocument& document) { return &document; },
        document_to_bytes)
        .holding_interpreter_lock();

template <class Document>
constexpr auto kFromBytes =
    py::method<PreparedClass<Document>>("from_bytes", &from_bytes<Document>, Document::make,
                                        py::positional<DocumentBytesArgument>("bytes"))
        .holding_interpreter_lock();

PyMethodDef static_method(PyMethodDef def) noexcept {
  def.ml_flags |= METH_STATIC;
  return def;
}

template <class Document>
PyMethodDef methods_of[] = {
    py::method_def<kToBytes<Document>>(),
    static_method(py::method_def<kFromBytes<Document>>()),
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

PyMethodDef* prepared_create_methods() noexcept { return methods_of<CreateDocument>; }
PyMethodDef* prepared_action_methods() noexcept { return methods_of<ActionDocument>; }
PyMethodDef* prepared_lifecycle_methods() noexcept { return methods_of<LifecycleDocument>; }

}  // namespace tabulon::vorn_py
