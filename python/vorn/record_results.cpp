#include "python/vorn/record_results.h"

#include <string_view>
#include <utility>

#include "python/common/ref.h"
#include "python/vorn/convert.h"
#include "python/vorn/results.h"

namespace tabulon::vorn_py {
namespace {

using py::Ref;

Ref text(std::string_view value) {
  return Ref::steal(
      PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}

Ref optional_text(const std::optional<std::string>& value) {
  return value ? text(*value) : Ref::borrow(Py_None);
}

}  // namespace

py::Outcome record_result_to_python(vorn::RecordResult result) {
  auto value = json_to_python(vorn::write_record_envelope(std::move(result.envelope)));
  if (!value) return value;
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return py::raised();
  Ref kind = text("complete");
  Ref trace_id = text(result.trace_id);
  Ref etag = optional_text(result.entity_tag);
  Ref location = optional_text(result.location);
  const std::pair<const char*, const Ref*> entries[] = {
      {"kind", &kind}, {"value", &*value}, {"trace_id", &trace_id}, {"etag", &etag},
      {"location", &location}};
  for (const auto& [key, item] : entries) {
    if (!*item || PyDict_SetItemString(dict.get(), key, item->get()) < 0) return py::raised();
  }
  return dict;
}

py::Outcome record_revision_to_python(const vorn::RecordRevision& revision) {
  return response_document_to_python(revision.document);
}

py::Outcome page_value_to_python(vorn::RecordEnvelope envelope) {
  return json_to_python(vorn::write_record_envelope(std::move(envelope)));
}

}  // namespace tabulon::vorn_py
