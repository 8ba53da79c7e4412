/*
 * Builds the engine's JSON document reads: every successful path ends in get_json_request, which
 * asks send_engine_request for an authorised GET that accepts application/json and must carry no
 * entity tag. It then moves the checked body, media type and trace identifier into a
 * ResponseDocument without parsing the body. get_json_document_request first turns the optional
 * access profile into the query. The schema, OpenAPI and contract reads only choose the path
 * segments.
 */
#include "vorn/documents.h"

#include <utility>

#include "platform/try.h"
#include "vorn/pipeline.h"

namespace tabulon::vorn {

std::expected<ResponseDocument, EngineClientError> get_json_request(
    const EngineClient& client, std::vector<std::string> segments, std::vector<QueryPair> query) {
  TABULON_TRY_ASSIGN(auto checked, send_engine_request({.client = client,
                                                        .path_segments = std::move(segments),
                                                        .query = std::move(query),
                                                        .accept = "application/json",
                                                        .authorize = true,
                                                        .expect_no_entity_tag = true}));
  // repr_digest and entity_tag stay empty because the exchange rejects an entity tag. body_in_sink
  // keeps its false default since the body is moved in here.
  return ResponseDocument{std::move(checked.body), std::move(checked.media_type), std::nullopt,
                          std::move(checked.trace_id), std::nullopt};
}

std::expected<ResponseDocument, EngineClientError> get_json_document_request(
    const EngineClient& client, std::vector<std::string> segments,
    std::optional<std::string_view> access_profile) {
  // The profile check runs before anything is sent, so an invalid profile costs no request. With
  // no profile given, no accessProfile pair is added.
  TABULON_TRY_ASSIGN(auto query, check_access_profile_id(access_profile));
  return get_json_request(client, std::move(segments), std::move(query));
}

std::expected<ResponseDocument, EngineClientError> entity_schema_request(
    const EngineClient& client, std::string_view entity_identifier,
    std::optional<std::string_view> access_profile) {
  // This check comes before the profile check, so an empty entity with an empty profile reports
  // the entity error.
  if (!is_entity_route(entity_identifier)) {
    return std::unexpected(EngineClientError::invalid_request(kEntityIdentifierInvalid));
  }
  return get_json_document_request(client, {"v1", "schemas", std::string(entity_identifier)},
                                   access_profile);
}

std::expected<ResponseDocument, EngineClientError> openapi_request(
    const EngineClient& client, std::optional<std::string_view> access_profile) {
  return get_json_document_request(client, {"openapi.json"}, access_profile);
}

std::expected<ResponseDocument, EngineClientError> contract_document_request(
    const EngineClient& client, std::optional<std::string_view> access_profile) {
  return get_json_document_request(client, {"v1", "tabulon"}, access_profile);
}

}  // namespace tabulon::vorn
