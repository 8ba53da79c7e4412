/*
 * Sends single-record reads to the engine and reads their answers. Each public function checks its
 * arguments first, so a refusal returns InvalidRequest before any request exists. The GET and
 * revision reads go through send_engine_request. The lookup builds its POST step by step, because
 * it has to attach a body and content type. get_record_answer stops before the body is read, and
 * get_record_request is that call followed by finish(read_record_response). The revision read also
 * keeps a copy of the raw body and compares the identifiers it gets back with the ones it asked
 * for.
 */
#include "vorn/record_reads.h"

#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "platform/try.h"
#include "vorn/pipeline.h"
#include "vorn/transport.h"
#include "vorn/uri.h"

namespace tabulon::vorn {
namespace {

// 2^63 - 1, the largest signed 64-bit value; a revision above it is refused before anything is
// sent.
constexpr std::uint64_t kMaxRevision = 9223372036854775807ULL;

// The route is checked before the identifier, so a call with both wrong reports the route. Callers
// run this before their own option checks, which is why a bad identifier is reported ahead of a
// bad revision or cursor.
std::expected<void, EngineClientError> check_route_and_identifier(
    std::string_view route, std::string_view record_identifier) {
  if (!is_entity_route(route)) {
    return std::unexpected(EngineClientError::invalid_request(kEntityRouteInvalid));
  }
  // Only the hyphenated lowercase form passes; the tests show uppercase and unhyphenated UUIDs
  // refused.
  if (!parse_canonical_uuid(record_identifier)) {
    return std::unexpected(EngineClientError::invalid_request(kRecordIdentifierInvalid));
  }
  return {};
}

// A uint64 has at most 20 digits, so the 24-byte buffer always fits and to_chars always succeeds.
// The string runs from the buffer to the returned end pointer, giving for example 7 -> "7" with no
// leading zeros.
std::string decimal(std::uint64_t value) {
  char buffer[24];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

}  // namespace

std::expected<AnsweredRecord, EngineClientError> get_record_answer(
    const EngineClient& client, std::string_view route, std::string_view record_identifier,
    const RecordReadOptions& options) {
  TABULON_TRY(check_route_and_identifier(route, record_identifier));
  std::vector<QueryPair> query;
  // Only the plain GET builds its query this way; the tests show it carries accessProfile, $select
  // and requestHistoryAfterProposalVersion, in that order.
  append_request_history_cursor(options, query);
  // An over-long query, such as a 16,384-byte $select, is refused here with nothing sent.
  TABULON_TRY(check_query_bound(query));
  // expect_no_entity_tag is false here because this read requires a strong entity tag; an answer
  // without one fails as an EntityTag protocol error.
  TABULON_TRY_ASSIGN(auto response,
                     send_engine_request(
                         {.client = client,
                          .path_segments = {"v1", "records", std::string(route),
                                            std::string(record_identifier)},
                          .query = std::move(query),
                          .accept = std::string(record_media_type(options.format)),
                          .authorize = true,
                          .expect_no_entity_tag = false}));
  // The base path is kept with the answer so that finish reads the profile link against the same
  // client base.
  return AnsweredRecord{std::move(response), options.format, record_base_path(client)};
}

std::expected<RecordResult, EngineClientError> get_record_request(
    const EngineClient& client, std::string_view route, std::string_view record_identifier,
    const RecordReadOptions& options) {
  TABULON_TRY_ASSIGN(auto answered, get_record_answer(client, route, record_identifier, options));
  return std::move(answered).finish(read_record_response);
}

std::expected<ResponseDocument, EngineClientError> record_revisions_request(
    const EngineClient& client, std::string_view route, std::string_view record_identifier,
    std::optional<std::string_view> access_profile) {
  // The revision list is not read as records; its body is returned as received, and an invalid
  // access profile is refused before sending.
  TABULON_TRY(check_route_and_identifier(route, record_identifier));
  return get_json_document_request(
      client, {"v1", "records", std::string(route), std::string(record_identifier), "revisions"},
      access_profile);
}

std::expected<RecordRevision, EngineClientError> get_record_revision_request(
    const EngineClient& client, std::string_view route, std::string_view record_identifier,
    std::uint64_t revision, const RecordReadOptions& options) {
  TABULON_TRY(check_route_and_identifier(route, record_identifier));
  // Checked after the route and identifier. Both 0 and 2^63 fall outside the range.
  if (revision < 1 || revision > kMaxRevision) {
    return std::unexpected(EngineClientError::invalid_request(kRevisionInvalid));
  }
  // This shares its query builder with the lookup, which refuses a history cursor; only the plain
  // GET accepts one.
  TABULON_TRY_ASSIGN(auto query, build_lookup_query(options));
  // Serves both as the last path segment and as the text the answer's revisionIdentifier must
  // equal.
  const std::string revision_text = decimal(revision);
  TABULON_TRY_ASSIGN(auto response,
                     send_engine_request(
         {.client = client,
          .path_segments = {"v1", "records", std::string(route), std::string(record_identifier),
                            "revisions", revision_text},
          .query = std::move(query),
          .accept = std::string(record_media_type(options.format)),
          .authorize = true,
          .expect_no_entity_tag = true}));
  // The caller gets the body as received; the record is read from a copy of it.
  ResponseDocument document{SecretBytes(response.body.view()), response.media_type,
                            std::nullopt, response.trace_id, std::nullopt};
  // Saved before response is moved into the reader, so the protocol error below can still report
  // the status.
  const std::uint16_t status = response.status;
  TABULON_TRY_ASSIGN(auto record,
      read_record_response(std::move(response), options.format, record_base_path(client)));
  const RecordProjection& read = record.envelope.records.front();
  // Plain string comparison. An answer of "07" for an asked 7 fails, as does any other record
  // identifier.
  if (read.record_identifier != record_identifier || read.revision_identifier != revision_text) {
    return std::unexpected(
        EngineClientError::protocol(status, ProtocolFailureKind::Body, record.trace_id));
  }
  return RecordRevision{std::move(record), std::move(document)};
}

std::expected<RecordResult, EngineClientError> lookup_record_request(
    const EngineClient& client, std::string_view route, const LookupRequest& lookup) {
  // Only the route is checked here; the selector and values are checked by the caller.
  if (!is_entity_route(route)) {
    return std::unexpected(EngineClientError::invalid_request(kEntityRouteInvalid));
  }
  TABULON_TRY_ASSIGN(auto query, build_lookup_query(lookup.options));
  // The action is fused into a single segment, so route "person" gives the target
  // v1/records/person:lookup.
  const std::string segment = std::string(route) + ":lookup";
  const std::string_view segments[] = {"v1", "records", segment};
  TABULON_TRY_ASSIGN(auto uri, build_request_uri(client, segments, query));
  // An oversized body is refused here with kLookupBodyTooLarge; the URI is already built, but
  // nothing has been sent.
  TABULON_TRY_ASSIGN(auto body, build_lookup_body(lookup));

  const std::string_view accept = record_media_type(lookup.options.format);
  http::HttpRequest request = start_engine_request(client, "POST", std::move(uri), accept);
  request.headers.push_back(http::RequestHeader{"content-type", SecretBytes(kJsonMediaType)});
  // The span points into the local `body`, which outlives the transport call below.
  request.body = std::span<const char>(body.data(), body.size());
  TABULON_TRY(apply_authorization(request, client, true));
  TABULON_TRY_ASSIGN(auto response, execute_transport_request(request, client));
  // The final argument makes an answer with an entity tag fail, as the tests show.
  TABULON_TRY_ASSIGN(auto checked, read_success_response(response, client, accept, true));
  return read_record_response(std::move(checked), lookup.options.format,
                              record_base_path(client));
}

}  // namespace tabulon::vorn
