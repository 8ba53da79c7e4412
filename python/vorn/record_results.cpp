#include "python/vorn/record_results.h"

#include <initializer_list>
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

// A new dict of the entries, in order; an entry that could not be made fails it.
py::Outcome dict_of(std::initializer_list<std::pair<const char*, const Ref*>> entries) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return py::raised();
  for (const auto& [key, item] : entries) {
    if (!*item || PyDict_SetItemString(dict.get(), key, item->get()) < 0) return py::raised();
  }
  return dict;
}

}  // namespace

py::Outcome record_result_to_python(vorn::RecordResult result) {
  auto value = json_to_python(vorn::write_record_envelope(std::move(result.envelope)));
  if (!value) return value;
  Ref kind = text("complete");
  Ref trace_id = text(result.trace_id);
  Ref etag = optional_text(result.entity_tag);
  Ref location = optional_text(result.location);
  return dict_of({{"kind", &kind},
                  {"value", &*value},
                  {"trace_id", &trace_id},
                  {"etag", &etag},
                  {"location", &location}});
}

py::Outcome page_dictionary(vorn::RecordListPage page, const JsonValue* continuation) {
  auto value = json_to_python(vorn::write_record_envelope(std::move(page.envelope)));
  if (!value) return value;
  Ref next = Ref::borrow(Py_None);
  if (continuation) {
    auto converted = json_to_python(*continuation);
    if (!converted) return converted;
    next = std::move(*converted);
  }
  Ref kind = text("complete");
  Ref trace_id = text(page.trace_id);
  Ref etag = optional_text(page.entity_tag);
  return dict_of({{"kind", &kind},
                  {"value", &*value},
                  {"trace_id", &trace_id},
                  {"etag", &etag},
                  {"continuation", &next}});
}

py::Outcome geojson_record_to_python(vorn::GeoJsonRecordAnswer answer) {
  auto value = json_to_python(vorn::geojson_feature_to_json(std::move(answer.feature)));
  if (!value) return value;
  Ref kind = text("complete");
  Ref trace_id = text(answer.trace_id);
  Ref etag = optional_text(answer.entity_tag);
  Ref location = optional_text(answer.location);
  return dict_of({{"kind", &kind},
                  {"value", &*value},
                  {"trace_id", &trace_id},
                  {"etag", &etag},
                  {"location", &location}});
}

py::Outcome geojson_page_to_python(vorn::GeoJsonPageResult result) {
  auto value = json_to_python(vorn::geojson_page_to_json(std::move(result.page)));
  if (!value) return value;
  Ref next = Ref::borrow(Py_None);
  if (result.continuation) {
    auto converted = json_to_python(vorn::geojson_continuation_to_json(*result.continuation));
    if (!converted) return converted;
    next = std::move(*converted);
  }
  Ref kind = text("complete");
  Ref trace_id = text(result.trace_id);
  Ref etag = optional_text(result.entity_tag);
  return dict_of({{"kind", &kind},
                  {"value", &*value},
                  {"trace_id", &trace_id},
                  {"etag", &etag},
                  {"continuation", &next}});
}

py::Outcome snapshot_page_to_python(vorn::SnapshotPageResult result) {
  auto dict = page_result_to_python(std::move(result.list));
  if (!dict) return dict;
  Ref snapshot = text(result.members.snapshot);
  if (!snapshot || PyDict_SetItemString(dict->get(), "snapshot", snapshot.get()) < 0) {
    return py::raised();
  }
  if (result.members.valid_at) {
    Ref valid_at = text(*result.members.valid_at);
    if (!valid_at || PyDict_SetItemString(dict->get(), "valid_at", valid_at.get()) < 0) {
      return py::raised();
    }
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
