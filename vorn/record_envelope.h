// The Tabulon Record envelope: one record under "data" or a page under "items" and
// "pageInfo", always with "meta" naming the collection, and "@context" in JSON-LD. The strict
// reader every record answer passes through, the record and profile-link checks that follow
// it, and the writers that give the document back for Python.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_value.h"
#include "platform/secret.h"
#include "vorn/error.h"
#include "platform/identifier_host.h"
#include "vorn/record_format.h"

namespace tabulon::vorn {

class EngineClient;
struct CheckedResponse;

inline constexpr std::string_view kRecordContextUri =
    "https://id.tabulon.example/contexts/tabulon-record/v1";
inline constexpr std::string_view kRecordProfileUri =
    "https://id.tabulon.example/profiles/tabulon-record/v1";
static_assert(kRecordContextUri.substr(8, kIdentifierHost.size()) == kIdentifierHost);
static_assert(kRecordProfileUri.substr(8, kIdentifierHost.size()) == kIdentifierHost);

// One record.
struct RecordProjection {
  std::string record_identifier;    // not empty
  std::string revision_identifier;  // not empty
  JsonObject domain_data;           // no reserved name directly inside
  JsonObject extensions;            // the record's other members ("request" among them)
};

// The collection the records belong to.
struct RecordMeta {
  std::string tabulon_identifier;
  std::string dataset_identifier;
  std::string entity_type_identifier;
  JsonObject extensions;
};

struct PageInfo {
  std::optional<std::string> next_cursor;  // null: the last page; never empty
  JsonObject extensions;
};

struct RecordEnvelope {
  bool has_context = false;  // JSON-LD: "@context" was the record context URI
  // The single shape holds exactly one record and no page info; the list shape any number of
  // records (in document order) and the page info.
  std::vector<RecordProjection> records;
  std::optional<PageInfo> page_info;
  RecordMeta meta;
  JsonObject extensions;  // top-level members that are not reserved

  bool is_list() const noexcept { return page_info.has_value(); }
};

// The one refusal of the envelope reader: no detail.
struct EnvelopeRefusal {
  friend bool operator==(EnvelopeRefusal, EnvelopeRefusal) = default;
};

// Reads a parsed value (consumed) as an envelope of the given representation.
std::expected<RecordEnvelope, EnvelopeRefusal> parse_record_envelope(JsonValue value,
                                                                     RecordFormat format);

// The engine's strict JSON reader, then parse_record_envelope; either refusal is
// Protocol(status, body, trace id).
std::expected<RecordEnvelope, EngineClientError> parse_record_body(std::string_view body,
                                                                   RecordFormat format,
                                                                   std::uint16_t status,
                                                                   const std::string& trace_id);

// A record answer: the single-shape envelope and the answer's facts.
struct RecordResult {
  RecordEnvelope envelope;
  std::string trace_id;
  std::optional<std::string> entity_tag;
  std::optional<std::string> location;
  std::optional<std::string> engine_version;
};

// A page answer: the list-shape envelope and the answer's facts.
struct RecordListPage {
  RecordEnvelope envelope;
  std::string trace_id;
  std::optional<std::string> entity_tag;
  std::optional<std::string> location;
  std::optional<std::string> engine_version;
};

// The path of the client's base URL (percent-encoded) without its trailing slashes: "" for a
// root path, "/engine" for "/engine/" or "/engine//".
std::string record_base_path(const EngineClient& client);

// An accepted answer read as one record: the body, the single shape, the record checks, then
// the profile link.
std::expected<RecordResult, EngineClientError> read_record_response(CheckedResponse&& response,
                                                                    RecordFormat format,
                                                                    std::string_view base_path);

// The same for a page: the list shape, and the record checks over every item in order.
std::expected<RecordListPage, EngineClientError> read_record_list_response(
    CheckedResponse&& response, RecordFormat format, std::string_view base_path);

// A name the envelope reserves: a record's data may not hold one directly.
bool is_reserved_record_name(std::string_view name) noexcept;

// A page judged on its outline, for callers that read the body into objects of their own: the
// body's value (read under the engine's strict reader) with each record's "domainData" object
// cut to null-valued members, which must keep every reserved name it holds and at least one of
// its names when it has any (the checks read nothing else of the record data: its reserved
// names and whether it is empty); then every step of read_record_list_response after the
// strict read. The page (without the body, which stays in `response`, and with the cut record
// data) when every step accepts; nothing otherwise. A page accepted here is accepted there,
// the same in every member outside the record data, whenever its record data holds no member
// "@context"; for a page refused here, read_record_list_response gives the outcome.
std::optional<RecordListPage> check_record_list_outline(JsonValue outline,
                                                        CheckedResponse& response,
                                                        RecordFormat format,
                                                        std::string_view base_path);

// The same for one record: its outline judged as read_record_response judges the body.
std::optional<RecordResult> check_record_outline(JsonValue outline, CheckedResponse& response,
                                                 RecordFormat format, std::string_view base_path);

// Per record: a canonical lower-case UUID identifier, a canonical positive signed 64-bit
// revision, a conforming lifecycle section (if any) whose history names the meta's entity
// type. The first broken rule is Protocol(status, body, trace id).
std::expected<void, EngineClientError> check_record_projections(
    std::span<const RecordProjection> records, std::string_view entity_type_identifier,
    std::uint16_t status, const std::string& trace_id);

// The Link header must be exactly the record profile link and the entity schema link under
// the base path: Protocol(profile-link) otherwise; an entity type that is not an entity route
// is Protocol(body).
std::expected<void, EngineClientError> check_profile_link(
    const std::optional<std::string>& link, std::string_view entity_type_identifier,
    std::string_view base_path, std::uint16_t status, const std::string& trace_id);

// The Link value the check expects.
std::string expected_profile_link(std::string_view entity_type_identifier,
                                  std::string_view base_path);

// Writers: every object comes out with its members in ascending byte order.
JsonValue write_record_projection(RecordProjection&& record);
void write_record_meta(JsonObject& object, RecordMeta&& meta);
void json_ld_record_context(JsonObject& object, const RecordEnvelope& envelope);

// The whole envelope as the JSON document it was read from (members in byte order): the
// record result's value, or a page's value.
JsonValue write_record_envelope(RecordEnvelope&& envelope);

}  // namespace tabulon::vorn
