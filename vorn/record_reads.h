// Single-record reads: one record by identifier, by lookup selector, or at a revision, and the
// record's revision list. Arguments are checked before anything is built; a refused argument
// is InvalidRequest and nothing is sent. None of them retries.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vorn/config.h"
#include "vorn/documents.h"
#include "vorn/error.h"
#include "vorn/pipeline.h"
#include "vorn/read_query.h"
#include "vorn/record_envelope.h"

namespace tabulon::vorn {

inline constexpr std::string_view kEntityRouteInvalid =
    "the Base Tabulon Engine entity route is invalid";
inline constexpr std::string_view kRecordIdentifierInvalid =
    "the Base Tabulon Engine record identifier must be a canonical lowercase UUID";
inline constexpr std::string_view kRevisionInvalid =
    "the Base Tabulon Engine revision must be a positive signed 64-bit integer";

// GET v1/records/{route}/{id}: accessProfile, $select, requestHistoryAfterProposalVersion; a
// strong entity tag is required. The returned identifiers are not compared with the asked ones.
std::expected<RecordResult, EngineClientError> get_record_request(
    const EngineClient& client, std::string_view route, std::string_view record_identifier,
    const RecordReadOptions& options);

// A record read sent and its answer accepted by the read checks, the body not read yet, so
// that the caller can read it into its own objects (and where it likes). `finish` reads it
// with `read` (CheckedResponse&&, RecordFormat, std::string_view base path) ->
// std::expected<RecordResult, EngineClientError>: read_record_response, or a reader that
// accepts and refuses exactly as it does.
struct AnsweredRecord {
  CheckedResponse response;
  RecordFormat format = RecordFormat::Json;
  std::string base_path;

  template <class Read>
  std::expected<RecordResult, EngineClientError> finish(Read&& read) && {
    return std::forward<Read>(read)(std::move(response), format, std::string_view(base_path));
  }
};

// get_record_request up to the body.
std::expected<AnsweredRecord, EngineClientError> get_record_answer(
    const EngineClient& client, std::string_view route, std::string_view record_identifier,
    const RecordReadOptions& options);

// GET v1/records/{route}/{id}/revisions with accessProfile only; the body as received.
std::expected<ResponseDocument, EngineClientError> record_revisions_request(
    const EngineClient& client, std::string_view route, std::string_view record_identifier,
    std::optional<std::string_view> access_profile);

// One revision read as a record, whose identifiers must be the asked ones.
struct RecordRevision {
  RecordResult record;
  ResponseDocument document;  // the body exactly as received, with the answer's facts
};

// GET v1/records/{route}/{id}/revisions/{revision} (1 to 2^63 - 1): accessProfile, $select; no
// entity tag allowed.
std::expected<RecordRevision, EngineClientError> get_record_revision_request(
    const EngineClient& client, std::string_view route, std::string_view record_identifier,
    std::uint64_t revision, const RecordReadOptions& options);

// POST v1/records/{route}:lookup with {"selector", "values"}: accessProfile, $select; no entity
// tag allowed. The selector and values are checked by the caller (read_lookup_values).
std::expected<RecordResult, EngineClientError> lookup_record_request(
    const EngineClient& client, std::string_view route, const LookupRequest& lookup);

}  // namespace tabulon::vorn
