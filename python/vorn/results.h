// The result dictionaries that the engine methods return.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "python/common/outcome.h"
#include "vorn/documents.h"
#include "vorn/probes.h"

namespace tabulon::vorn_py {

// {"kind": "complete", "value": {"status": ...}, "trace_id", "etag", "location"}.
py::Outcome probe_result_to_python(const vorn::ProbeResult& probe);

// {"kind": "complete", "body": bytes, "media_type", "repr_digest", "trace_id", "etag"}; the
// body exactly as received.
py::Outcome response_document_to_python(const vorn::ResponseDocument& document);

}  // namespace tabulon::vorn_py
