// The result dictionaries that the engine methods return.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "python/common/outcome.h"
#include "python/common/ref.h"
#include "platform/json_value.h"
#include "vorn/documents.h"
#include "vorn/probes.h"

namespace tabulon::vorn_py {

// Parts of the result dictionaries: a new str, a str or None, and a dict of entries in order
// (an entry that could not be made fails it with the Python error set).
py::Ref text_object(std::string_view value);
py::Ref text_or_none(const std::optional<std::string>& value);
py::Outcome dict_of(std::initializer_list<std::pair<const char*, const py::Ref*>> entries);

// {"kind": "complete", "value": the JSON value converted, "trace_id", "etag": None,
// "location": None}: the result of an answer that carries neither entity tag nor Location.
py::Outcome complete_json_result(const JsonValue& value, std::string_view trace_id);

// {"kind": "complete", "value": {"status": ...}, "trace_id", "etag", "location"}.
py::Outcome probe_result_to_python(const vorn::ProbeResult& probe);

// {"kind": "complete", "body": bytes, "media_type", "repr_digest", "trace_id", "etag"}; the
// body exactly as received.
py::Outcome response_document_to_python(const vorn::ResponseDocument& document);
// The same with the body as a bytes object made already (null when it could not be made).
py::Outcome document_with_body_to_python(const vorn::ResponseDocument& document, py::Ref body);

}  // namespace tabulon::vorn_py
