#include "python/vorn/metadata.h"

#include <utility>

#include "python/common/entry.h"
#include "python/common/instance.h"
#include "python/common/method_table.h"
#include "python/vorn/classes.h"
#include "python/vorn/convert.h"
#include "python/vorn/metadata_views.h"

namespace tabulon::vorn_py {

namespace {

using vorn::VornMetadata;

const VornMetadata& metadata_of(PyObject* self) { return py::native_value<VornMetadata>(self); }

py::Outcome none() { return py::Ref::steal(Py_NewRef(Py_None)); }

py::Outcome json_or_none(const std::optional<JsonValue>& value) {
  return value ? json_to_python(*value) : none();
}

py::Outcome operations(PyObject* self) {
  return json_to_python(operations_view(metadata_of(self).contract));
}

py::Outcome immediate_actions(PyObject* self) {
  return json_to_python(immediate_actions_view(metadata_of(self).contract));
}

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

py::Outcome etag(PyObject* self) {
  const auto& tag = metadata_of(self).entity_tag;
  return tag ? py::text_result(*tag) : none();
}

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
  static py::Expected<const VornMetadata*> borrow(PyObject* self) { return &metadata_of(self); }
  static const VornMetadata& target(const VornMetadata* metadata) noexcept { return *metadata; }
};

std::optional<JsonValue> change_request_capability(const VornMetadata& metadata,
                                                   const std::string& entity_identifier) {
  for (const auto& entity : metadata.contract.entities) {
    if (entity.id != entity_identifier) continue;
    if (!entity.change_request) return std::nullopt;
    return change_request_view(*entity.change_request);
  }
  return std::nullopt;
}

constexpr auto kChangeRequestCapability =
    py::method<MetadataReceiver>("change_request_capability", &change_request_capability,
                                 &json_or_none, py::positional<py::TextArgument>("entity_identifier"))
        .holding_interpreter_lock();

PyMethodDef methods[] = {
    py::method_def<kChangeRequestCapability>(),
    py::end_of_methods(),
};

}  // namespace

py::Outcome new_metadata_object(VornMetadata metadata) {
  PyTypeObject* type = metadata_type_object();
  if (type == nullptr) return py::raised();
  return py::new_instance(type, std::move(metadata));
}

PyGetSetDef* metadata_properties() noexcept { return properties; }
PyMethodDef* metadata_methods() noexcept { return methods; }

}  // namespace tabulon::vorn_py
