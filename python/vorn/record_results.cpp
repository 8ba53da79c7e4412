#include "python/vorn/record_results.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "python/common/extract.h"
#include "python/common/entry.h"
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

// The outline of a page read into Python objects (see vorn::check_record_list_outline): the
// document as JSON with each record's "domainData" object cut to what the checks read. Nothing
// when some part does not convert (which a page read by the strict reader never has).
constexpr py::ConversionLimits kOutlineLimits{
    .max_depth = 256,
    .max_values = std::numeric_limits<std::size_t>::max(),
    .max_text_bytes = std::numeric_limits<std::size_t>::max()};

std::optional<JsonValue> whole_value(PyObject* object) {
  if (PyUnicode_CheckExact(object)) {  // identifiers and revisions: most of what is converted
    auto text = py::str_utf8(object);
    if (!text) return std::nullopt;
    return JsonValue::string(std::string(*text));
  }
  auto value = py::python_to_json(object, kOutlineLimits);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The UTF-8 of a key of the direct read (always a str), or nothing (no Python error left).
std::optional<std::string_view> key_text(PyObject* key) {
  if (!PyUnicode_CheckExact(key)) return std::nullopt;
  return py::str_utf8(key);
}

// A dict's members, each value given by `member(name, value)`, in byte order of their names
// (the order the direct read keeps).
template <class Member>
std::optional<JsonValue> object_outline(PyObject* dict, Member member) {
  JsonObject members;
  members.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
  bool sorted = true;
  std::string_view previous;
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &position, &key, &value)) {
    const auto name_text = key_text(key);
    if (!name_text) return std::nullopt;
    const std::string_view name = *name_text;
    sorted = sorted && (members.empty() || previous < name);
    previous = name;
    auto outline = member(name, value);
    if (!outline) return std::nullopt;
    members.push_back(JsonMember{std::string(name), std::move(*outline)});
  }
  if (!sorted) {
    std::sort(members.begin(), members.end(),
              [](const JsonMember& a, const JsonMember& b) { return a.name < b.name; });
  }
  return JsonValue::object_from_sorted(std::move(members));
}

// A record's data as its checks need it: its first name and every reserved name, null-valued.
// The read marks the dicts that hold a reserved name (`holding_reserved`, sorted); the names of
// any other record's data are never read again.
std::optional<JsonValue> data_outline(PyObject* dict,
                                      std::span<PyObject* const> holding_reserved) {
  const bool reserved_held =
      std::binary_search(holding_reserved.begin(), holding_reserved.end(), dict);
  JsonObject members;
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(dict, &position, &key, &value)) {
    const auto name = key_text(key);
    if (!name) return std::nullopt;
    if (members.empty() || vorn::is_reserved_record_name(*name)) {
      members.push_back(JsonMember{std::string(*name), JsonValue::null()});
    }
    if (!reserved_held) break;
  }
  std::sort(members.begin(), members.end(),
            [](const JsonMember& a, const JsonMember& b) { return a.name < b.name; });
  return JsonValue::object_from_sorted(std::move(members));
}

// The outline of a record object: its data cut by data_outline, every other member whole.
std::optional<JsonValue> record_outline(PyObject* record,
                                        std::span<PyObject* const> holding_reserved) {
  if (!PyDict_Check(record)) return whole_value(record);
  return object_outline(record, [&](std::string_view name, PyObject* value) {
    if (name == "domainData" && PyDict_Check(value)) return data_outline(value, holding_reserved);
    return whole_value(value);
  });
}

// The outline of a record document ("data") or a page ("items").
std::optional<JsonValue> document_outline(PyObject* document,
                                          std::vector<PyObject*>& holding_reserved) {
  if (!PyDict_Check(document)) return whole_value(document);
  std::sort(holding_reserved.begin(), holding_reserved.end());
  return object_outline(document, [&](std::string_view name, PyObject* value) {
    if (name == "data") return record_outline(value, holding_reserved);
    if (name != "items" || !PyList_Check(value)) return whole_value(value);
    JsonArray items;
    items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(value)));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) {
      auto outline = record_outline(PyList_GET_ITEM(value, i), holding_reserved);
      if (!outline) return std::optional<JsonValue>();
      items.push_back(std::move(*outline));
    }
    return std::optional<JsonValue>(JsonValue::array(std::move(items)));
  });
}

// The body read straight into Python objects (kept in `value`), then judged on its outline by
// `check_outline`; whatever this way does not take is read by `read_whole` without the lock,
// which refuses the body or accepts it exactly as it would have alone (`value` stays empty).
template <class CheckOutline, class ReadWhole>
auto read_into_python(vorn::CheckedResponse&& response, vorn::RecordFormat format,
                      std::string_view base_path, Ref& value, CheckOutline check_outline,
                      ReadWhole read_whole) -> decltype(read_whole(std::move(response), format,
                                                                   base_path)) {
  // A member "@context" below the top level refuses the document: the direct read stops there
  // and leaves the refusal to the whole reader.
  py::MarkedObjects holding_reserved{.marked = vorn::is_reserved_record_name, .objects = {}};
  if (Ref read = py::json_text_to_python(response.body.view(), vorn::strict_json_rules(),
                                         "@context", &holding_reserved)) {
    if (auto outline = document_outline(read.get(), holding_reserved.objects)) {
      if (auto result = check_outline(std::move(*outline), response, format, base_path)) {
        value = std::move(read);
        return std::move(*result);
      }
    }
  }
  // The whole reader builds no Python object: other threads run meanwhile.
  py::ReleasedInterpreterLock released;
  return read_whole(std::move(response), format, base_path);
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

std::expected<vorn::RecordResult, vorn::EngineClientError> PageIntoPython::operator()(
    vorn::CheckedResponse&& response, vorn::RecordFormat format, std::string_view base_path) {
  return read_into_python(std::move(response), format, base_path, value,
                          vorn::check_record_list_outline, vorn::read_record_list_response);
}

std::expected<vorn::RecordResult, vorn::EngineClientError> RecordIntoPython::operator()(
    vorn::CheckedResponse&& response, vorn::RecordFormat format, std::string_view base_path) {
  return read_into_python(std::move(response), format, base_path, value,
                          vorn::check_record_outline, vorn::read_record_response);
}

py::Outcome record_value_to_python(vorn::RecordResult& result, py::Ref read) {
  if (read) return read;
  return json_to_python(vorn::write_record_envelope(std::move(result.envelope)));
}

namespace {

// An answered record read or create finished by RecordIntoPython, then its dictionary.
template <class Answered>
py::Outcome answered_to_python(Answered answered) {
  RecordIntoPython reader;
  auto result = std::move(answered).finish(reader);
  if (!result) return std::unexpected(classify_client_error(result.error()));
  return record_dictionary(record_value_to_python(*result, std::move(reader.value)),
                           result->trace_id, result->entity_tag, result->location);
}

}  // namespace

py::Outcome answered_record_to_python(vorn::AnsweredRecord answered) {
  return answered_to_python(std::move(answered));
}

py::Outcome answered_create_to_python(vorn::AnsweredCreate answered) {
  return answered_to_python(std::move(answered));
}

py::Outcome page_value_to_python(vorn::RecordResult& page, py::Ref read) {
  if (read) return read;
  return page_value_to_python(std::move(page.envelope));
}

py::Outcome page_dictionary(vorn::RecordResult page, py::Ref read,
                            const JsonValue* continuation) {
  return page_dictionary_of(page_value_to_python(page, std::move(read)), page.trace_id,
                            page.entity_tag, continuation);
}

py::Outcome snapshot_page_to_python(vorn::AnsweredSnapshotPage answered) {
  PageIntoPython reader;
  auto result = std::move(answered).finish(reader);
  if (!result) return std::unexpected(classify_client_error(result.error()));
  vorn::ListPageResult<vorn::SnapshotContinuation>& list = result->list;
  std::optional<JsonValue> continuation;
  if (list.continuation) continuation = vorn::continuation_to_json(*list.continuation);
  auto dict = page_dictionary(std::move(list.page), std::move(reader.value),
                              continuation ? &*continuation : nullptr);
  if (!dict) return dict;
  if (!set_text(dict->get(), "snapshot", result->members.snapshot)) return py::raised();
  if (result->members.valid_at && !set_text(dict->get(), "valid_at", *result->members.valid_at)) {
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
