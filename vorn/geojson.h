// GeoJSON answers of the engine (RFC 7946 with the engine's "tabulon" and "numberReturned"
// members), read strictly: one record as a Feature, one page as a FeatureCollection, Point the
// only geometry. The GeoJSON reads and their continuation, which carries only the route, the
// cursor and the access profile.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_value.h"
#include "vorn/config.h"
#include "vorn/continuation.h"
#include "vorn/error.h"
#include "vorn/read_query.h"

namespace tabulon::vorn {

struct CheckedResponse;

inline constexpr std::string_view kGeoJsonMediaType = "application/geo+json";
inline constexpr std::size_t kMaxGeoJsonFeatures = 100;

// Longitude and latitude in the number form they were read in (unsigned, negative or double).
struct GeoJsonPoint {
  JsonValue longitude;
  JsonValue latitude;
};

struct GeoJsonFeature {
  std::string id;  // canonical lower-case UUID, not compared with the asked identifier
  std::optional<GeoJsonPoint> geometry;
  JsonObject properties;
  std::uint64_t revision = 0;  // 1 to 2^63 - 1
};

struct GeoJsonFeaturePage {
  std::vector<GeoJsonFeature> features;
  std::uint32_t number_returned = 0;
  std::optional<std::string> next_cursor;
  std::optional<std::uint64_t> count;
};

struct GeoJsonRecordAnswer {
  GeoJsonFeature feature;
  std::string trace_id;
  std::optional<std::string> entity_tag;
  std::optional<std::string> location;
};

struct GeoJsonPageResult {
  GeoJsonFeaturePage page;
  std::string trace_id;
  std::optional<std::string> entity_tag;
  std::optional<ListContinuation> continuation;  // the fixed "geojson" binding and json format
};

struct GeoJsonRefusal {
  friend bool operator==(GeoJsonRefusal, GeoJsonRefusal) = default;
};

std::expected<GeoJsonFeature, GeoJsonRefusal> parse_geojson_feature(JsonValue value);
std::expected<GeoJsonPoint, GeoJsonRefusal> parse_geojson_geometry(JsonValue value);

// A Link header is Protocol(profile-link); a body that is not one Feature is Protocol(body).
std::expected<GeoJsonRecordAnswer, EngineClientError> read_geojson_record_response(
    CheckedResponse&& response);
// The same for a FeatureCollection page (no continuation made here).
std::expected<GeoJsonPageResult, EngineClientError> parse_feature_collection_page(
    CheckedResponse&& response);

// accessProfile, $select within the bound; a request-history cursor is refused.
std::expected<std::vector<QueryPair>, EngineClientError> build_geojson_record_query(
    const RecordReadOptions& options);

// Route, skiptoken and access profile as a ListContinuation with the fixed binding, checked.
std::expected<ListContinuation, std::string_view> geojson_continuation_from_projection(
    std::string route, std::string skiptoken, std::optional<std::string> access_profile);
std::expected<ListContinuation, std::string_view> geojson_continuation_from_page(
    std::string_view route, std::string_view next_cursor,
    const std::optional<std::string>& access_profile);

// Only "route", "skiptoken" and "accessProfile" (a string, null or absent).
std::expected<ListContinuation, ProjectionRefusal> read_geojson_projection(
    const JsonValue& document);
// {"accessProfile" (when set), "route", "skiptoken"}.
JsonValue geojson_continuation_to_json(const ListContinuation& token);

// The documents written back, members in byte order, numbers in their read form.
JsonValue geojson_feature_to_json(GeoJsonFeature&& feature);
JsonValue geojson_page_to_json(GeoJsonFeaturePage&& page);

std::expected<GeoJsonRecordAnswer, EngineClientError> get_geojson_record_request(
    const EngineClient& client, std::string_view route, std::string_view record_identifier,
    const RecordReadOptions& options);
std::expected<GeoJsonPageResult, EngineClientError> list_geojson_records_request(
    const EngineClient& client, std::string_view route, const ListQueryOptions& options);
std::expected<GeoJsonPageResult, EngineClientError> continue_geojson_list_request(
    const EngineClient& client, const ListContinuation& continuation);

}  // namespace tabulon::vorn
