#include "python/vorn/record_results.h"

#include <string_view>
#include <utility>

#include "python/common/json_convert.h"
#include "python/common/ref.h"
#include "python/vorn/exception.h"
#include "python/vorn/convert.h"
#include "python/vorn/results.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn_py {
namespace {

using py::Ref;

// {"kind", "value", "trace_id", "etag", "location"} of a record read.
py::Outcome record_dictionary(py::Outcome value, const std::string& trace_id,
                              const std::optional<std::string>& entity_tag,
                              const std::optional<std::string>& location) {
  if (!value) return value;
  const Ref kind = text_object("complete");
  const Ref trace = text_object(trace_id);
  const Ref etag = text_or_none(entity_tag);
  const Ref where = text_or_none(location);
  return dict_of({{"kind", &kind},
                  {"value", &*value},
                  {"trace_id", &trace},
                  {"etag", &etag},
                  {"location", &where}});
}

// {"kind", "value", "trace_id", "etag", "continuation"} of a page; `continuation` null for
// none.
py::Outcome page_dictionary_of(py::Outcome value, const std::string& trace_id,
                               const std::optional<std::string>& entity_tag,
                               const JsonValue* continuation) {
  if (!value) return value;
  Ref next = Ref::borrow(Py_None);
  if (continuation) {
    auto converted = json_to_python(*continuation);
    if (!converted) return converted;
    next = std::move(*converted);
  }
  const Ref kind = text_object("complete");
  const Ref trace = text_object(trace_id);
  const Ref etag = text_or_none(entity_tag);
  return dict_of({{"kind", &kind},
                  {"value", &*value},
                  {"trace_id", &trace},
                  {"etag", &etag},
                  {"continuation", &next}});
}

// Sets the key to a new str; false with the Python error set.
bool set_text(PyObject* dict, const char* key, std::string_view value) {
  const Ref text = text_object(value);
  return text && PyDict_SetItemString(dict, key, text.get()) == 0;
}

}  // namespace

py::Outcome record_result_to_python(vorn::RecordResult result) {
  return record_dictionary(json_to_python(vorn::write_record_envelope(std::move(result.envelope))),
                           result.trace_id, result.entity_tag, result.location);
}

py::Outcome record_revision_to_python(const vorn::RecordRevision& revision) {
  return response_document_to_python(revision.document);
}

py::Outcome page_value_to_python(vorn::RecordEnvelope envelope) {
  return json_to_python(vorn::write_record_envelope(std::move(envelope)));
}

py::Outcome page_value_to_python(vorn::RecordListPage& page) {
  if (!page.outline_body) return page_value_to_python(std::move(page.envelope));
  const std::string_view body = page.outline_body->view();
  // Straight into Python objects; anything this read does not take (a fault, a nested
  // "@context", or what it cannot read this way) is left to the envelope reader over the whole
  // body, which refuses the page or gives its value exactly.
  if (py::Ref value = py::json_text_to_python(body, vorn::strict_json_rules(), "@context")) {
    return value;
  }
  const auto format =
      page.envelope.has_context ? vorn::RecordFormat::JsonLd : vorn::RecordFormat::Json;
  auto envelope = vorn::parse_record_body(body, format, 200, page.trace_id);
  if (!envelope) return std::unexpected(classify_client_error(envelope.error()));
  return page_value_to_python(std::move(*envelope));
}

py::Outcome page_dictionary(vorn::RecordListPage page, const JsonValue* continuation) {
  return page_dictionary_of(page_value_to_python(page), page.trace_id, page.entity_tag,
                            continuation);
}

py::Outcome snapshot_page_to_python(vorn::SnapshotPageResult result) {
  auto dict = page_result_to_python(std::move(result.list));
  if (!dict) return dict;
  if (!set_text(dict->get(), "snapshot", result.members.snapshot)) return py::raised();
  if (result.members.valid_at && !set_text(dict->get(), "valid_at", *result.members.valid_at)) {
    return py::raised();
  }
  return dict;
}

py::Outcome geojson_record_to_python(vorn::GeoJsonRecordAnswer answer) {
  return record_dictionary(json_to_python(vorn::geojson_feature_to_json(std::move(answer.feature))),
                           answer.trace_id, answer.entity_tag, answer.location);
}

py::Outcome geojson_page_to_python(vorn::GeoJsonPageResult result) {
  std::optional<JsonValue> continuation;
  if (result.continuation) continuation = vorn::geojson_continuation_to_json(*result.continuation);
  return page_dictionary_of(json_to_python(vorn::geojson_page_to_json(std::move(result.page))),
                            result.trace_id, result.entity_tag,
                            continuation ? &*continuation : nullptr);
}

}  // namespace tabulon::vorn_py
