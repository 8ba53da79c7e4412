// The result dictionaries of the record reads and lists.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "python/common/outcome.h"
#include "vorn/record_envelope.h"
#include "vorn/record_reads.h"

namespace tabulon::vorn_py {

// {"kind": "complete", "value": the record document, "trace_id", "etag", "location"}; the
// value iterates its keys in byte order at every level ("@context" only in JSON-LD).
py::Outcome record_result_to_python(vorn::RecordResult result);

// The document mapping of a revision read: the body exactly as received.
py::Outcome record_revision_to_python(const vorn::RecordRevision& revision);

// The page value: the list envelope as its document.
py::Outcome page_value_to_python(vorn::RecordEnvelope envelope);

}  // namespace tabulon::vorn_py
