/*
 * Builds the Python dictionaries returned by the engine methods. text_object and text_or_none make
 * str or None references without checking them. dict_of then inserts the entries in the order
 * given and stops at the first null one, so a failure in any part surfaces once, with its Python
 * error still set. Probe, document and JSON results all use these helpers and share the "kind":
 * "complete" and "trace_id" entries. Every function here calls the Python C API, so the
 * interpreter lock must be held.
 */
#include "python/vorn/results.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json_value.h"
#include "python/common/ref.h"
#include "python/vorn/convert.h"

namespace tabulon::vorn_py {

using py::Ref;

Ref text_object(std::string_view value) {
  // PyUnicode_FromStringAndSize gives a new reference, or null with the error set, for example
  // when the bytes are not valid UTF-8. The null is kept in the Ref and caught later by dict_of.
  return Ref::steal(
      PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size())));
}

Ref text_or_none(const std::optional<std::string>& value) {
  // An absent value maps to None, which is borrowed rather than stolen because no new object is
  // made for it.
  return value ? text_object(*value) : Ref::borrow(Py_None);
}

py::Outcome dict_of(std::initializer_list<std::pair<const char*, const Ref*>> entries) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return py::raised();
  for (const auto& [key, value] : entries) {
    // Each entry's Ref is null-checked here, so callers can build all their parts before any
    // check. The first null part, or a failed insert, returns raised with the error already set,
    // and the partly filled dict is dropped.
    if (!*value || PyDict_SetItemString(dict.get(), key, value->get()) < 0) return py::raised();
  }
  return dict;
}

py::Outcome probe_result_to_python(const vorn::ProbeResult& probe) {
  // Made straight from the text: this result is built with the interpreter lock held, which
  // every thread calling the probe waits for.
  const Ref status = text_object(probe.status);
  // The inner {"status": ...} dict is built first, and its failure is returned before the outer
  // entries are made.
  auto value = dict_of({{"status", &status}});
  if (!value) return value;
  Ref kind = text_object("complete");
  Ref trace_id = text_object(probe.trace_id);
  Ref etag = text_or_none(probe.entity_tag);
  Ref location = text_or_none(probe.location);
  return dict_of({{"kind", &kind},
                  {"value", &*value},
                  {"trace_id", &trace_id},
                  {"etag", &etag},
                  {"location", &location}});
}

py::Outcome response_document_to_python(const vorn::ResponseDocument& document) {
  const std::string_view bytes = document.body.view();
  // The body is copied into a new bytes object. If that fails, the null Ref makes
  // document_with_body_to_python fail with the bytes error set.
  return document_with_body_to_python(
      document, Ref::steal(PyBytes_FromStringAndSize(bytes.data(),
                                                     static_cast<Py_ssize_t>(bytes.size()))));
}

py::Outcome document_with_body_to_python(const vorn::ResponseDocument& document, py::Ref body) {
  Ref kind = text_object("complete");
  Ref media_type = text_object(document.media_type);
  Ref repr_digest = text_or_none(document.repr_digest);
  Ref trace_id = text_object(document.trace_id);
  Ref etag = text_or_none(document.entity_tag);
  // A null body makes dict_of fail at the "body" entry with the error from making it. Entries
  // before it have been inserted but are dropped.
  return dict_of({{"kind", &kind},
                  {"body", &body},
                  {"media_type", &media_type},
                  {"repr_digest", &repr_digest},
                  {"trace_id", &trace_id},
                  {"etag", &etag}});
}

py::Outcome complete_json_result(const JsonValue& value, std::string_view trace_id) {
  // A failed conversion is returned before any str is made, so its Python error is the one raised.
  auto converted = json_to_python(value);
  if (!converted) return converted;
  py::Ref kind = text_object("complete");
  py::Ref trace = text_object(trace_id);
  // The single None reference serves both etag and location, since this result carries neither.
  py::Ref none = py::Ref::borrow(Py_None);
  return dict_of({{"kind", &kind},
                  {"value", &*converted},
                  {"trace_id", &trace},
                  {"etag", &none},
                  {"location", &none}});
}

}  // namespace tabulon::vorn_py
