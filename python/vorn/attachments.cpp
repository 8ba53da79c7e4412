/*
 * Gives Python read-only VornAttachmentSlot and VornAttachmentUpload objects over native values.
 * Three slot methods run with the interpreter lock held. Extractors copy a slot or upload out of
 * its instance for the client's attachment methods. prepare_upload checks a content type and body
 * against the slot and returns a new upload object, which a later upload call receives through
 * UploadArgument. value_in finds this slot's engine-owned state in a record mapping the caller
 * already holds.
 */
#include "python/vorn/attachments.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/try.h"
#include "python/common/extract.h"
#include "python/common/instance.h"
#include "python/common/method_table.h"
#include "python/vorn/arguments.h"
#include "python/vorn/classes.h"
#include "python/vorn/convert.h"
#include "python/vorn/exception.h"
#include "python/vorn/read_arguments.h"

namespace tabulon::vorn_py {

namespace {

using vorn::VornAttachmentSlot;
using vorn::VornAttachmentUpload;

// Borrows the native slot; the reference is valid only while self is alive.
const VornAttachmentSlot& slot_of(PyObject* self) {
  return py::native_value<VornAttachmentSlot>(self);
}

py::Outcome bool_result(bool value) { return py::Ref::steal(PyBool_FromLong(value ? 1 : 0)); }

// One getter template serves every boolean member of the slot through a pointer to that member.
template <bool VornAttachmentSlot::*Field>
py::Outcome bool_field(PyObject* self) {
  return bool_result(slot_of(self).*Field);
}

// Builds a new list each read, so callers may change it freely.
py::Outcome content_types(PyObject* self) {
  const auto& types = slot_of(self).content_types;
  py::Ref list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(types.size())));
  // A failed list allocation reports the Python error already raised.
  if (!list) return py::raised();
  for (std::size_t i = 0; i < types.size(); ++i) {
    auto text = py::text_result(types[i]);
    // If one text fails midway, the partly filled list is released through its Ref and that
    // failure is returned.
    if (!text) return text;
    // PyList_SET_ITEM takes over the reference, so the text is released from its Ref instead of
    // being dropped twice.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), text->release());
  }
  return list;
}

py::Outcome classification(PyObject* self) {
  return py::text_result(std::string(vorn::attachment_classification_name(slot_of(self).classification)));
}

// Reads the size of the upload's shared body, so it is a property of uploads, not slots.
py::Outcome byte_size(PyObject* self) {
  return py::unsigned_result(py::native_value<VornAttachmentUpload>(self).body->size());
}

// Every slot row has no docstring and no setter, so all slot properties are read-only.
PyGetSetDef slot_properties[] = {
    py::property<&py::text_field_getter<VornAttachmentSlot, &VornAttachmentSlot::slot_identifier>>(
        "slot_identifier", nullptr),
    py::property<&py::text_field_getter<VornAttachmentSlot, &VornAttachmentSlot::entity_identifier>>(
        "entity_identifier", nullptr),
    py::property<&py::text_field_getter<VornAttachmentSlot, &VornAttachmentSlot::access_profile>>(
        "access_profile", nullptr),
    py::property<&bool_field<&VornAttachmentSlot::required_for_submit>>("required_for_submit",
                                                                         nullptr),
    py::property<&py::unsigned_field_getter<VornAttachmentSlot, &VornAttachmentSlot::maximum_bytes>>(
        "maximum_bytes", nullptr),
    py::property<&content_types>("content_types", nullptr),
    py::property<&classification>("classification", nullptr),
    py::property<&bool_field<&VornAttachmentSlot::can_download>>("can_download", nullptr),
    py::property<&bool_field<&VornAttachmentSlot::can_upload>>("can_upload", nullptr),
    py::property<&bool_field<&VornAttachmentSlot::can_remove>>("can_remove", nullptr),
    py::end_of_properties(),
};

PyGetSetDef upload_properties[] = {
    py::property<&py::text_field_getter<VornAttachmentUpload, &VornAttachmentUpload::content_type>>(
        "content_type", nullptr),
    py::property<&byte_size>("byte_size", nullptr),
    py::end_of_properties(),
};

// The slot's methods run on the slot itself, with the interpreter lock held (the slot never
// changes, so no borrow is counted); a refusal is invalid-request with its sentence.
struct SlotReceiver {
  static constexpr const char* class_name = "VornAttachmentSlot";
  // Borrowing never fails; it points into self's native value, which stays in place while self
  // lives.
  static py::Expected<const VornAttachmentSlot*> borrow(PyObject* self) { return &slot_of(self); }
  static const VornAttachmentSlot& target(const VornAttachmentSlot* slot) noexcept { return *slot; }
  // Every refusal from these methods becomes an invalid-request client error carrying the
  // refusal's sentence.
  static py::Failure failure(std::string_view message) {
    return make_client_error("invalid-request", message);
  }
};

// `body`: bytes, bytearray or a sequence of ints 0..255, copied once into shared storage.
struct BodyArgument {
  using Value = vorn::AttachmentBytes;
  // The bytes are copied once here, then moved into shared constant storage that later copies of
  // the upload point to.
  static py::Expected<Value> extract(PyObject* slot, const char* parameter) {
    TABULON_TRY_ASSIGN(auto bytes, py::extract_byte_sequence(slot, parameter));
    return std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
  }
};

// A refusal becomes its sentence, which SlotReceiver::failure turns into invalid-request before
// any request is made.
std::expected<VornAttachmentUpload, std::string_view> prepare_upload(
    const VornAttachmentSlot& slot, const std::string& content_type,
    const vorn::AttachmentBytes& body) {
  auto upload = vorn::prepare_attachment_upload(slot, content_type, body);
  if (!upload) return std::unexpected(vorn::attachment_upload_refusal_message(upload.error()));
  return std::move(*upload);
}

// When the type object is unavailable, the error already raised is reported; otherwise the upload
// is moved into a new instance.
py::Outcome new_upload_object(VornAttachmentUpload upload) {
  PyTypeObject* type = attachment_upload_type_object();
  if (type == nullptr) return py::raised();
  return py::new_instance(type, std::move(upload));
}

// The format first, then the record as one Tabulon Record response, then the slot's member.
std::expected<JsonValue, std::string_view> value_in(const VornAttachmentSlot& slot,
                                                    const AnyJsonArgument::Value& record,
                                                    const std::string& format) {
  // The format is checked before the record is used, so a bad format and a bad record report the
  // format.
  const auto parsed = vorn::parse_record_format(format);
  if (!parsed) return std::unexpected(kFormatInvalid);
  // A record that failed its own JSON conversion returns that failure here.
  TABULON_TRY(record);
  auto envelope = vorn::parse_record_envelope(*record, *parsed);
  // The record must parse as a single record envelope in the chosen format; a list envelope is
  // refused like an unparsable one.
  if (!envelope || envelope->is_list()) return std::unexpected(kRecordArgumentInvalid);
  auto value = vorn::read_attachment_slot_state(slot.slot_identifier, *envelope);
  // If the slot's state cannot be read for this slot's identifier, the mismatch sentence is
  // returned.
  if (!value) return std::unexpected(vorn::kAttachmentSlotValueMismatch);
  return vorn::attachment_slot_value_json(*value);
}

// Runs with the lock held, because the slot never changes and the check makes no request.
constexpr auto kAcceptsContentType =
    py::method<SlotReceiver>(
        "accepts_content_type",
        [](const VornAttachmentSlot& slot, const std::string& content_type) {
          return vorn::slot_accepts_content_type(slot, content_type);
        },
        &bool_result, py::positional<py::TextArgument>("content_type"))
        .holding_interpreter_lock();

// Refusals come from prepare_attachment_upload before any exchange, so a bad upload never reaches
// the client.
constexpr auto kPrepareUpload =
    py::method<SlotReceiver>("prepare_upload", &prepare_upload, &new_upload_object,
                             py::positional<py::TextArgument>("content_type"),
                             py::positional<BodyArgument>("body"))
        .with_doc("Bind exact bytes to this slot. Refusals happen here, before any request.")
        .holding_interpreter_lock();

// `format` can only be given by keyword and defaults to "json"; the result is converted with
// json_to_python.
constexpr auto kValueIn =
    py::method<SlotReceiver>("value_in", &value_in, &json_to_python,
                             py::positional<AnyJsonArgument>("record"),
                             py::keyword_only<FormatArgument>("format", "\"json\""))
        .with_doc("Read this slot's engine-owned state out of one Tabulon Record mapping.")
        .holding_interpreter_lock();

PyMethodDef slot_methods[] = {
    py::method_def<kAcceptsContentType>(),
    py::method_def<kPrepareUpload>(),
    py::method_def<kValueIn>(),
    py::end_of_methods(),
};

// An instance of the class, read with the lock held into the copy the operation owns.
template <class T>
py::Expected<T> copy_instance(PyObject* slot, PyTypeObject* (*type)(),
                              const char* parameter) {
  // A missing type object reports the Python error already raised.
  PyTypeObject* wanted = type();
  if (wanted == nullptr) return py::raised();
  TABULON_TRY_ASSIGN(auto instance, py::extract_instance(slot, wanted, parameter));
  // The native value is copied while the lock is held, and the copy belongs to the operation. An
  // upload copy shares its body bytes instead of duplicating them.
  return py::native_value<T>(instance.get());
}

}  // namespace

// These tables are static and live for the whole program, so Python can keep the pointers.
PyGetSetDef* attachment_slot_properties() noexcept { return slot_properties; }
PyMethodDef* attachment_slot_methods() noexcept { return slot_methods; }
PyGetSetDef* attachment_upload_properties() noexcept { return upload_properties; }

py::Expected<VornAttachmentSlot> SlotArgument::extract(PyObject* slot, const char* parameter) {
  return copy_instance<VornAttachmentSlot>(slot, &attachment_slot_type_object, parameter);
}

py::Expected<VornAttachmentUpload> UploadArgument::extract(PyObject* slot, const char* parameter) {
  return copy_instance<VornAttachmentUpload>(slot, &attachment_upload_type_object, parameter);
}

}  // namespace tabulon::vorn_py
