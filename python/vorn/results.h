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
#include "vorn/documents.h"
#include "vorn/probes.h"

namespace tabulon::vorn_py {

// Parts of the result dictionaries: a new str, a str or None, and a dict of entries in order
// (an entry that could not be made fails it with the Python error set).
py::Ref text_object(std::string_view value);
py::Ref text_or_none(const std::optional<std::string>& value);
py::Outcome dict_of(std::initializer_list<std::pair<const char*, const py::Ref*>> entries);

// {"kind": "complete", "value": {"status": ...}, "trace_id", "etag", "location"}.
py::Outcome probe_result_to_python(const vorn::ProbeResult& probe);

// {"kind": "complete", "body": bytes, "media_type", "repr_digest", "trace_id", "etag"}; the
// body exactly as received.
py::Outcome response_document_to_python(const vorn::ResponseDocument& document);

}  // namespace tabulon::vorn_py
