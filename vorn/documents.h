// Engine documents handed to the caller without interpretation: the OpenAPI description,
// entity schemas, the raw contract document and the other JSON document reads.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret.h"
#include "vorn/config.h"
#include "vorn/error.h"
#include "vorn/uri.h"

namespace tabulon::vorn {

inline constexpr std::string_view kEntityIdentifierInvalid =
    "the Base Tabulon Engine entity identifier is invalid";

// An answer handed over as it came.
struct ResponseDocument {
  SecretBytes body;  // the response body, unchanged
  std::string media_type;
  std::optional<std::string> repr_digest;  // the accepted `repr-digest` value
  std::string trace_id;
  std::optional<std::string> entity_tag;
  // The body was received into the memory of the request's body sink (whose owner keeps it);
  // `body` is empty then.
  bool body_in_sink = false;
};

// GET of the segments with `accept: application/json`, authorised, no entity tag allowed, and
// `accessProfile` when a profile is given (checked before anything is sent). The body is not
// parsed.
std::expected<ResponseDocument, EngineClientError> get_json_document_request(
    const EngineClient& client, std::vector<std::string> segments,
    std::optional<std::string_view> access_profile);

// The same GET with a query the caller built and checked.
std::expected<ResponseDocument, EngineClientError> get_json_request(
    const EngineClient& client, std::vector<std::string> segments, std::vector<QueryPair> query);

// The entity's JSON Schema at v1/schemas/<entity>; the identifier (an entity route) is checked
// before the access profile.
std::expected<ResponseDocument, EngineClientError> entity_schema_request(
    const EngineClient& client, std::string_view entity_identifier,
    std::optional<std::string_view> access_profile);

// The OpenAPI description at <base>/openapi.json (no "v1" segment).
std::expected<ResponseDocument, EngineClientError> openapi_request(
    const EngineClient& client, std::optional<std::string_view> access_profile);

// The contract document at v1/tabulon, as raw bytes.
std::expected<ResponseDocument, EngineClientError> contract_document_request(
    const EngineClient& client, std::optional<std::string_view> access_profile);

}  // namespace tabulon::vorn
