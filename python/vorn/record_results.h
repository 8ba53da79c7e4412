// The result dictionaries of the record reads and lists.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <expected>
#include <string_view>

#include "python/common/outcome.h"
#include "python/common/ref.h"
#include "python/vorn/exception.h"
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

// The page reader of the list methods, run with the interpreter lock held: the body straight
// into Python objects (kept in `value`), then every check of the page on the outline taken
// from those objects (vorn::check_record_list_outline). Whatever this way does not take (a
// fault anywhere in the body, a nested "@context", a number the direct read leaves to the
// tree, a page the checks refuse) is read by vorn::read_record_list_response without the lock,
// which refuses the page or accepts it exactly as it would have alone (`value` then stays
// empty).
struct PageIntoPython {
  py::Ref value;

  std::expected<vorn::RecordListPage, vorn::EngineClientError> operator()(
      vorn::CheckedResponse&& response, vorn::RecordFormat format, std::string_view base_path);
};

// The same for one record (vorn::check_record_outline, else vorn::read_record_response).
struct RecordIntoPython {
  py::Ref value;

  std::expected<vorn::RecordResult, vorn::EngineClientError> operator()(
      vorn::CheckedResponse&& response, vorn::RecordFormat format, std::string_view base_path);
};

// The record's value: `read` when the record was read into Python objects, else its
// envelope's.
py::Outcome record_value_to_python(vorn::RecordResult& result, py::Ref read);

// A record read's answer read under the interpreter lock, then its record dictionary.
py::Outcome answered_record_to_python(vorn::AnsweredRecord answered);

// The page's value: `read` when the page was read into Python objects, else its envelope's.
py::Outcome page_value_to_python(vorn::RecordListPage& page, py::Ref read);

// {"kind": "complete", "value": the page, "trace_id", "etag", "continuation"}: the page's
// value, and the continuation as its mapping (keys in byte order) or None after the last
// page. `continuation` is null for none.
py::Outcome page_dictionary(vorn::RecordListPage page, py::Ref read, const JsonValue* continuation);

// A list method's answer read and finished under the interpreter lock, then its dictionary.
template <class Continuation>
py::Outcome page_result_to_python(vorn::AnsweredListPage<Continuation> answered) {
  PageIntoPython reader;
  auto result = std::move(answered).finish(reader);
  if (!result) return std::unexpected(classify_client_error(result.error()));
  if (!result->continuation) {
    return page_dictionary(std::move(result->page), std::move(reader.value), nullptr);
  }
  const JsonValue continuation = vorn::continuation_to_json(*result->continuation);
  return page_dictionary(std::move(result->page), std::move(reader.value), &continuation);
}

// The page dictionary of a snapshot page, then "snapshot" and, when the page has one,
// "valid_at".
py::Outcome snapshot_page_to_python(vorn::AnsweredSnapshotPage answered);

// The record dictionary of a GeoJSON Feature ("etag" and "location" None on this read).
py::Outcome geojson_record_to_python(vorn::GeoJsonRecordAnswer answer);

// The page dictionary of a FeatureCollection page, its continuation as the three-member
// mapping.
py::Outcome geojson_page_to_python(vorn::GeoJsonPageResult result);

}  // namespace tabulon::vorn_py
