// The result dictionaries of the record reads and lists.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "python/common/outcome.h"
#include "vorn/continuation.h"
#include "vorn/geojson.h"
#include "vorn/record_envelope.h"
#include "vorn/record_lists.h"
#include "vorn/record_reads.h"

namespace tabulon::vorn_py {

// {"kind": "complete", "value": the record document, "trace_id", "etag", "location"}; the
// value iterates its keys in byte order at every level ("@context" only in JSON-LD).
py::Outcome record_result_to_python(vorn::RecordResult result);

// The document mapping of a revision read: the body exactly as received.
py::Outcome record_revision_to_python(const vorn::RecordRevision& revision);

// The page value: the list envelope as its document.
py::Outcome page_value_to_python(vorn::RecordEnvelope envelope);

// The same for a page (whose envelope it may consume): a page read from its outline is read
// from its body here, and a fault in its record data raises the page's protocol failure.
py::Outcome page_value_to_python(vorn::RecordListPage& page);

// {"kind": "complete", "value": the page, "trace_id", "etag", "continuation"}: the page's
// value, and the continuation as its mapping (keys in byte order) or None after the last
// page. `continuation` is null for none.
py::Outcome page_dictionary(vorn::RecordListPage page, const JsonValue* continuation);

template <class Continuation>
py::Outcome page_result_to_python(vorn::ListPageResult<Continuation> result) {
  if (!result.continuation) return page_dictionary(std::move(result.page), nullptr);
  const JsonValue continuation = vorn::continuation_to_json(*result.continuation);
  return page_dictionary(std::move(result.page), &continuation);
}

// The page dictionary of a snapshot page, then "snapshot" and, when the page has one,
// "valid_at".
py::Outcome snapshot_page_to_python(vorn::SnapshotPageResult result);

// The record dictionary of a GeoJSON Feature ("etag" and "location" None on this read).
py::Outcome geojson_record_to_python(vorn::GeoJsonRecordAnswer answer);

// The page dictionary of a FeatureCollection page, its continuation as the three-member
// mapping.
py::Outcome geojson_page_to_python(vorn::GeoJsonPageResult result);

}  // namespace tabulon::vorn_py
