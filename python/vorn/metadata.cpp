/*
 * Exposes a native VornMetadata value to Python as a read-only class. A property table turns
 * contract members into Python text, JSON-derived objects or None, and a method table selects
 * bindings out of the contract. Every method is declared through py::method with MetadataReceiver,
 * which supplies the stored metadata and builds the client error for a failed selection. The
 * selection function's result then goes to a converter that wraps it in a new instance of the
 * matching class. Getters and methods all read the same immutable native value from self.
 * new_metadata_object creates instances, and the two exported accessors give the class its rows.
 */
#include "python/vorn/metadata.h"

#include <utility>

#include "platform/try.h"
#include "python/common/entry.h"
#include "python/common/instance.h"
#include "python/common/method_table.h"
#include "python/vorn/classes.h"
#include "python/vorn/convert.h"
#include "python/vorn/exception.h"
#include "python/vorn/metadata_views.h"
#include "vorn/selection.h"

namespace tabulon::vorn_py {

namespace {

using vorn::VornMetadata;

// Returns a reference into the Python object's own native storage, so it stays usable only while
// self is alive, which holds for the length of each getter or method call.
const VornMetadata& metadata_of(PyObject* self) { return py::native_value<VornMetadata>(self); }

// Py_NewRef adds a reference to None and steal takes that reference over, so the returned Ref owns
// one count of its own instead of borrowing the singleton.
py::Outcome none() { return py::Ref::steal(Py_NewRef(Py_None)); }

// An absent optional becomes Python None. A present one is converted in full on every call, so two
// reads of the same property give two separate objects.
py::Outcome json_or_none(const std::optional<JsonValue>& value) {
  return value ? json_to_python(*value) : none();
}

// Rebuilds the whole list of per-operation views from the contract on every read; nothing is
// cached on the object.
py::Outcome operations(PyObject* self) {
  return json_to_python(operations_view(metadata_of(self).contract));
}

py::Outcome immediate_actions(PyObject* self) {
  return json_to_python(immediate_actions_view(metadata_of(self).contract));
}

// Both optional JSON members are passed through as stored, and each is None when the contract
// lacks it.
py::Outcome actions(PyObject* self) { return json_or_none(metadata_of(self).contract.actions); }

py::Outcome statistical_datasets(PyObject* self) {
  return json_or_none(metadata_of(self).contract.statistical_datasets);
}

py::Outcome tabulon_identifier(PyObject* self) { return py::text_result(metadata_of(self).contract.id); }
py::Outcome tabulon_version(PyObject* self) { return py::text_result(metadata_of(self).contract.version); }
py::Outcome tabulon_revision(PyObject* self) {
  return py::text_result(metadata_of(self).contract.revision);
}
py::Outcome trace_id(PyObject* self) { return py::text_result(metadata_of(self).trace_id); }

// The entity tag is optional, so etag is None when the metadata carries no tag rather than an
// empty string.
py::Outcome etag(PyObject* self) {
  const auto& tag = metadata_of(self).entity_tag;
  return tag ? py::text_result(*tag) : none();
}

// Each row gets a getter and no setter, which keeps the attributes read-only. The second argument
// is the docstring, with nullptr for none. The closing sentinel row must stay last.
PyGetSetDef properties[] = {
    py::property<&operations>("operations", nullptr),
    py::property<&actions>("actions", nullptr),
    py::property<&statistical_datasets>(
        "statistical_datasets",
        "Validated caller-filtered statistical dataset descriptions, without entity authority."),
    py::property<&immediate_actions>("immediate_actions", nullptr),
    py::property<&tabulon_identifier>("tabulon_identifier", nullptr),
    py::property<&tabulon_version>("tabulon_version", nullptr),
    py::property<&tabulon_revision>("tabulon_revision", nullptr),
    py::property<&trace_id>("trace_id", nullptr),
    py::property<&etag>("etag", nullptr),
    py::end_of_properties(),
};

// The receiver of VornMetadata's methods: the object's own contract, read with the
// interpreter lock held (the object never changes, so no borrow is counted).
struct MetadataReceiver {
  static constexpr const char* class_name = "VornMetadata";
  // Borrowing cannot fail here: it only takes the address of the stored value and returns it as a
  // success.
  static py::Expected<const VornMetadata*> borrow(PyObject* self) { return &metadata_of(self); }
  // The pointer comes from the reference taken in borrow, so the dereference always has a live
  // object.
  static const VornMetadata& target(const VornMetadata* metadata) noexcept { return *metadata; }
  // A failed selection: the same message whatever the reason, the reason as the code.
  static py::Failure failure(vorn::SelectionError error) {
    // The message is fixed for every failure, so Python callers can tell reasons apart only by
    // code, the name that selection_error_name gives the error.
    ClientErrorRecord record;
    record.message = "Base Tabulon Engine operation is not executable";
    record.kind = "metadata-selection";
    record.code = std::string(vorn::selection_error_name(error));
    // The record is moved into raise_client_error, and its result is the failure the method
    // returns.
    return raise_client_error(std::move(record));
  }
};

// Looks up the Python class for which. A null type returns the error already raised by the lookup.
// Otherwise the new instance takes ownership of the moved binding.
template <class Binding>
py::Outcome new_binding(VornClass which, Binding binding) {
  PyTypeObject* type = type_object(which);
  if (type == nullptr) return py::raised();
  return py::new_instance(type, std::move(binding));
}

// select_create and select_patch select the same way; each accepts only its own kind.
template <class Wanted, VornClass Which>
py::Outcome write_binding_object(vorn::WriteBinding binding) {
  // select_write_binding returns either write kind. When the kind differs from Wanted, the call
  // ends with an invalid-request error naming the expected kind; for example, select_patch on a
  // create operation gives "operation is not a patch".
  if (auto* wanted = std::get_if<Wanted>(&binding)) return new_binding(Which, std::move(*wanted));
  return std::unexpected(make_client_error(
      "invalid-request", Which == VornClass::create_binding ? "operation is not a create"
                                                            : "operation is not a patch"));
}

// Builds a list of exactly slots.size() entries, one attachment-slot object per slot, in the same
// order.
py::Outcome attachment_slot_objects(std::vector<vorn::VornAttachmentSlot> slots) {
  py::Ref list = py::Ref::steal(PyList_New(static_cast<Py_ssize_t>(slots.size())));
  if (!list) return py::raised();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // If creating slot i fails, the macro returns the error at once, and the Ref frees the partly
    // filled list whose later entries are still empty.
    TABULON_TRY_ASSIGN(auto slot, new_binding(VornClass::attachment_slot, std::move(slots[i])));
    // PyList_SET_ITEM steals the reference, so release hands ownership of the slot object to the
    // list.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), slot.release());
  }
  return list;
}

// Converter for selections whose result is one binding: it wraps any binding type in a new
// instance of class Which.
template <VornClass Which>
constexpr auto binding_object = [](auto binding) { return new_binding(Which, std::move(binding)); };

using py::TextArgument;
// Shared as the last positional argument of every select_ method, but not of
// change_request_capability.
constexpr auto kExpectedProfile = py::positional<TextArgument>("expected_profile");

// select_create and select_patch call the same selection function and differ only in their
// converter, so the kind check happens after the selection has succeeded. Each method runs with
// the interpreter lock kept held.
constexpr auto kSelectCreate =
    py::method<MetadataReceiver>(
        "select_create", &vorn::select_write_binding,
        &write_binding_object<vorn::VornCreateBinding, VornClass::create_binding>,
        py::positional<TextArgument>("operation_identifier"), kExpectedProfile)
        .holding_interpreter_lock();
constexpr auto kSelectPatch =
    py::method<MetadataReceiver>(
        "select_patch", &vorn::select_write_binding,
        &write_binding_object<vorn::VornPatchBinding, VornClass::patch_binding>,
        py::positional<TextArgument>("operation_identifier"), kExpectedProfile)
        .holding_interpreter_lock();
constexpr auto kSelectImmediateAction =
    py::method<MetadataReceiver>("select_immediate_action", &vorn::select_immediate_action_binding,
                                 binding_object<VornClass::immediate_action_binding>,
                                 py::positional<TextArgument>("action_identifier"),
                                 kExpectedProfile)
        .holding_interpreter_lock();
constexpr auto kSelectTombstone =
    py::method<MetadataReceiver>("select_tombstone", &vorn::select_tombstone_binding,
                                 binding_object<VornClass::tombstone_binding>,
                                 py::positional<TextArgument>("entity_identifier"),
                                 kExpectedProfile)
        .holding_interpreter_lock();
constexpr auto kSelectBatch =
    py::method<MetadataReceiver>("select_batch", &vorn::select_batch_binding,
                                 binding_object<VornClass::batch_binding>,
                                 py::positional<TextArgument>("entity_identifier"),
                                 kExpectedProfile)
        .holding_interpreter_lock();
constexpr auto kSelectLifecycle =
    py::method<MetadataReceiver>("select_lifecycle", &vorn::select_lifecycle_authority,
                                 binding_object<VornClass::lifecycle_authority>,
                                 py::positional<TextArgument>("entity_identifier"),
                                 kExpectedProfile)
        .holding_interpreter_lock();
// The selection yields a vector of slots, which attachment_slot_objects turns into a Python list
// instead of a single object.
constexpr auto kSelectAttachments =
    py::method<MetadataReceiver>("select_attachments", &vorn::select_attachment_slots,
                                 &attachment_slot_objects,
                                 py::positional<TextArgument>("entity_identifier"),
                                 kExpectedProfile)
        .holding_interpreter_lock();

// The first entity whose id matches decides the result, even if it has no capability. An unknown
// id and an entity without a change request both give nullopt, which Python sees as None, so the
// two cases look the same to callers.
std::optional<JsonValue> change_request_capability(const VornMetadata& metadata,
                                                   const std::string& entity_identifier) {
  for (const auto& entity : metadata.contract.entities) {
    if (entity.id != entity_identifier) continue;
    if (!entity.change_request) return std::nullopt;
    return change_request_view(*entity.change_request);
  }
  return std::nullopt;
}

// Unlike the select_ methods, this one takes no expected_profile. Its optional result goes through
// json_or_none, so a missing capability becomes None and is not an error.
constexpr auto kChangeRequestCapability =
    py::method<MetadataReceiver>("change_request_capability", &change_request_capability,
                                 &json_or_none, py::positional<py::TextArgument>("entity_identifier"))
        .holding_interpreter_lock();

// The methods appear on the class in this order, and the sentinel row must stay last.
PyMethodDef methods[] = {
    py::method_def<kChangeRequestCapability>(),
    py::method_def<kSelectCreate>(),
    py::method_def<kSelectPatch>(),
    py::method_def<kSelectImmediateAction>(),
    py::method_def<kSelectTombstone>(),
    py::method_def<kSelectBatch>(),
    py::method_def<kSelectLifecycle>(),
    py::method_def<kSelectAttachments>(),
    py::end_of_methods(),
};

}  // namespace

// A null type means the lookup failed with an exception already set. Otherwise the metadata is
// moved into the new instance.
py::Outcome new_metadata_object(VornMetadata metadata) {
  PyTypeObject* type = metadata_type_object();
  if (type == nullptr) return py::raised();
  return py::new_instance(type, std::move(metadata));
}

// Both tables have static storage, so the returned pointers stay valid for the whole process.
PyGetSetDef* metadata_properties() noexcept { return properties; }
PyMethodDef* metadata_methods() noexcept { return methods; }

}  // namespace tabulon::vorn_py
