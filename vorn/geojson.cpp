/*
 * Reads the engine's GeoJSON answers strictly and writes them back. Each reader takes the members
 * it knows out of a sorted object one at a time. It refuses the document if anything is left over,
 * so unknown members never pass through. Record and page reads send a GET under
 * v1/records/<route>, pass the response through a shared link check and strict JSON step, then
 * parse a Feature or a FeatureCollection. A page with a next cursor gets a ListContinuation
 * carrying the fixed "geojson" binding and the request's access profile; the writers rebuild
 * documents with members in name order.
 */
#include "vorn/geojson.h"

#include <algorithm>
#include <utility>

#include "platform/try.h"
#include "vorn/pipeline.h"
#include "vorn/record_reads.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn {
namespace {

// The one binding value used for every GeoJSON continuation token, whatever the route.
constexpr std::string_view kGeoJsonBinding = "geojson";
// Upper bound for revisions and counts, 2^63 - 1; the tests accept 9223372036854775807 and refuse
// one more.
constexpr std::uint64_t kMaxRevision = 9223372036854775807ULL;

using Refused = std::unexpected<GeoJsonRefusal>;
// Every reader failure carries no detail; callers turn it into a Body protocol failure.
constexpr Refused refused() { return Refused(GeoJsonRefusal{}); }

// Takes the member `name` out of `members` (sorted); nullopt when absent.
std::optional<JsonValue> take(JsonObject& members, std::string_view name) {
  // Binary search needs members sorted by name; on an unsorted object a present member could be
  // reported absent.
  const auto it = std::lower_bound(
      members.begin(), members.end(), name,
      [](const JsonMember& member, std::string_view n) { return member.name < n; });
  if (it == members.end() || it->name != name) return std::nullopt;
  // Moving the value out and erasing the entry is what lets callers detect leftover, unknown
  // members by checking for an empty object at the end.
  JsonValue value = std::move(it->value);
  members.erase(it);
  return value;
}

// Absent, non-string and differently cased text all fail, so "feature" does not match "Feature".
bool is_text(const std::optional<JsonValue>& value, std::string_view text) {
  return value && value->is_string() && value->as_string() == text;
}

// Widens each of the three number forms to double for range checks only; the stored JsonValue
// keeps its own form.
double as_double(const JsonValue& number) {
  if (number.is_uint()) return static_cast<double>(number.as_uint());
  if (number.is_neg_int()) return static_cast<double>(number.as_neg_int());
  return number.as_double();
}

bool within(const JsonValue& number, double bound) {
  if (!number.is_number()) return false;
  const double value = as_double(number);
  // Inclusive on both ends, so [180,90] and [-180.0,-9e1] pass while 180.000001 or 90.5 fail.
  return value >= -bound && value <= bound;
}

std::optional<std::uint64_t> bounded_integer(const std::optional<JsonValue>& value,
                                             std::uint64_t low, std::uint64_t high) {
  // Only the unsigned form qualifies, so 1.0 (a double), -1 and null are refused even when their
  // value is in range.
  if (!value || !value->is_uint() || value->as_uint() < low || value->as_uint() > high) {
    return std::nullopt;
  }
  return value->as_uint();
}

bool is_cursor(std::string_view text) {
  // Non-empty, within the skiptoken byte bound, and free of C0 controls and DEL; bytes of 0x80 and
  // above pass, so UTF-8 such as "café" is accepted.
  return !text.empty() && text.size() <= kMaxSkiptokenBytes &&
         std::none_of(text.begin(), text.end(), [](char ch) {
           const auto c = static_cast<unsigned char>(ch);
           return c < 0x20 || c == 0x7F;
         });
}

JsonValue text(std::string value) { return JsonValue::string(std::move(value)); }

// Unlike the direct object_from_sorted calls below, this sorts first, so its caller may push
// members in any order.
JsonValue sorted(JsonObject members) {
  std::sort(members.begin(), members.end(),
            [](const JsonMember& a, const JsonMember& b) { return a.name < b.name; });
  return JsonValue::object_from_sorted(std::move(members));
}

// Keeps the response's own status and trace id in the error so callers can correlate the failure.
EngineClientError failure(const CheckedResponse& response, ProtocolFailureKind kind) {
  return EngineClientError::protocol(response.status, kind, response.trace_id);
}

// The profile link check and the strict reader shared by both answers.
std::expected<JsonValue, EngineClientError> geojson_body(const CheckedResponse& response) {
  // A Link header is refused before the body is read, so such a response reports ProfileLink even
  // when its body is a valid document.
  if (response.link) return std::unexpected(failure(response, ProtocolFailureKind::ProfileLink));
  auto value = parse_strict_json(response.body.view());
  if (!value) return std::unexpected(failure(response, ProtocolFailureKind::Body));
  return std::move(*value);
}

// Checks run in this order: type, features (at most kMaxGeoJsonFeatures, each a valid Feature),
// numberReturned, tabulon, pageInfo, nextCursor, count. Then no member may remain at any of the
// three levels.
std::expected<GeoJsonFeaturePage, GeoJsonRefusal> read_page(JsonValue value) {
  if (!value.is_object()) return refused();
  JsonObject& members = value.as_object();
  if (!is_text(take(members, "type"), "FeatureCollection")) return refused();
  GeoJsonFeaturePage page;
  auto features = take(members, "features");
  if (!features || !features->is_array() || features->as_array().size() > kMaxGeoJsonFeatures) {
    return refused();
  }
  // Elements are moved out of the parsed array into features, so the input value is consumed.
  page.features.reserve(features->as_array().size());
  for (JsonValue& element : features->as_array()) {
    auto feature = parse_geojson_feature(std::move(element));
    if (!feature) return refused();
    page.features.push_back(std::move(*feature));
  }
  const auto returned = bounded_integer(take(members, "numberReturned"), 0, UINT32_MAX);
  // The declared count must equal the features actually read: one feature with "numberReturned":2
  // is refused.
  if (!returned || *returned != page.features.size()) return refused();
  page.number_returned = static_cast<std::uint32_t>(*returned);
  auto tabulon = take(members, "tabulon");
  if (!tabulon || !tabulon->is_object()) return refused();
  auto page_info = take(tabulon->as_object(), "pageInfo");
  if (!page_info || !page_info->is_object()) return refused();
  // nextCursor is required but may be null, which marks the last page and leaves next_cursor
  // empty.
  auto cursor = take(page_info->as_object(), "nextCursor");
  if (!cursor) return refused();
  if (!cursor->is_null()) {
    if (!cursor->is_string() || !is_cursor(cursor->as_string())) return refused();
    page.next_cursor = std::move(cursor->as_string());
  }
  // count is optional but, when present, must be an unsigned integer; "count":null or -1 is
  // refused.
  if (auto count = take(tabulon->as_object(), "count")) {
    page.count = bounded_integer(count, 0, kMaxRevision);
    if (!page.count) return refused();
  }
  // A "count" placed inside pageInfo, or any "links" member at either level, is left over here and
  // refuses the page.
  if (!members.empty() || !tabulon->as_object().empty() || !page_info->as_object().empty()) {
    return refused();
  }
  return page;
}

// Shared by first-page and continued list reads: it sends the GET, parses the page, and turns the
// cursor into a continuation for the same route and access profile.
std::expected<GeoJsonPageResult, EngineClientError> geojson_read_request(
    const EngineClient& client, std::string_view route, std::vector<QueryPair> query,
    const std::optional<std::string>& access_profile) {
  if (!is_entity_route(route)) {
    return std::unexpected(EngineClientError::invalid_request(kEntityRouteInvalid));
  }
  TABULON_TRY_ASSIGN(auto response,
                     send_engine_request({.client = client,
                                          .path_segments = {"v1", "records", std::string(route)},
                                          .query = std::move(query),
                                          .accept = std::string(kGeoJsonMediaType),
                                          .authorize = true,
                                          .expect_no_entity_tag = true}));
  // The response is parsed as a page; this is where continuation is first set, as
  // parse_feature_collection_page leaves it empty.
  TABULON_TRY_ASSIGN(auto page, parse_feature_collection_page(std::move(response)));
  if (page.page.next_cursor) {
    auto token = geojson_continuation_from_page(route, *page.page.next_cursor, access_profile);
    // A cursor the page reader accepted can still fail the continuation token checks; that is
    // reported as a Body protocol failure with status 200 and the page's trace id.
    if (!token) {
      return std::unexpected(
          EngineClientError::protocol(200, ProtocolFailureKind::Body, page.trace_id));
    }
    page.continuation = std::move(*token);
  }
  return page;
}

}  // namespace

std::expected<GeoJsonPoint, GeoJsonRefusal> parse_geojson_geometry(JsonValue value) {
  if (!value.is_object()) return refused();
  JsonObject& members = value.as_object();
  // Point is the only geometry type accepted; LineString and the rest are refused.
  if (!is_text(take(members, "type"), "Point")) return refused();
  // Exactly two coordinates and no other members, so a third altitude value or a "bbox" member is
  // refused.
  auto coordinates = take(members, "coordinates");
  if (!coordinates || !coordinates->is_array() || coordinates->as_array().size() != 2 ||
      !members.empty()) {
    return refused();
  }
  JsonArray& pair = coordinates->as_array();
  // The first coordinate is longitude (±180) and the second latitude (±90); non-numbers such as
  // "10" fail within.
  if (!within(pair[0], 180) || !within(pair[1], 90)) return refused();
  // The coordinate values are moved as read, so 10 stays an integer and 10.5 a double when written
  // back.
  return GeoJsonPoint{std::move(pair[0]), std::move(pair[1])};
}

std::expected<GeoJsonFeature, GeoJsonRefusal> parse_geojson_feature(JsonValue value) {
  if (!value.is_object()) return refused();
  JsonObject& members = value.as_object();
  if (!is_text(take(members, "type"), "Feature")) return refused();
  GeoJsonFeature feature;
  auto id = take(members, "id");
  // Only canonical UUID text passes; the tests refuse upper case, braces, missing hyphens and a
  // urn:uuid: prefix, and a numeric id is not a string.
  if (!id || !id->is_string() || !parse_canonical_uuid(id->as_string())) return refused();
  feature.id = std::move(id->as_string());
  // The geometry member must be present even when null; a feature without it is refused.
  auto geometry = take(members, "geometry");
  if (!geometry) return refused();
  if (!geometry->is_null()) {
    auto point = parse_geojson_geometry(std::move(*geometry));
    if (!point) return refused();
    feature.geometry = std::move(*point);
  }
  auto properties = take(members, "properties");
  // properties must be an object; null or an array is refused, while {} is accepted.
  if (!properties || !properties->is_object()) return refused();
  feature.properties = std::move(properties->as_object());
  auto tabulon = take(members, "tabulon");
  if (!tabulon || !tabulon->is_object()) return refused();
  // tabulon must hold only revision, from 1 to 2^63 - 1; 0, 1.0 and {} are refused.
  const auto revision = bounded_integer(take(tabulon->as_object(), "revision"), 1, kMaxRevision);
  if (!revision || !tabulon->as_object().empty() || !members.empty()) return refused();
  feature.revision = *revision;
  return feature;
}

std::expected<GeoJsonRecordAnswer, EngineClientError> read_geojson_record_response(
    CheckedResponse&& response) {
  TABULON_TRY_ASSIGN(auto value, geojson_body(response));
  auto feature = parse_geojson_feature(std::move(value));
  if (!feature) return std::unexpected(failure(response, ProtocolFailureKind::Body));
  // The trace id, entity tag and location are moved out of the response into the answer.
  return GeoJsonRecordAnswer{std::move(*feature), std::move(response.trace_id),
                             std::move(response.entity_tag), std::move(response.location)};
}

std::expected<GeoJsonPageResult, EngineClientError> parse_feature_collection_page(
    CheckedResponse&& response) {
  TABULON_TRY_ASSIGN(auto value, geojson_body(response));
  auto page = read_page(std::move(value));
  if (!page) return std::unexpected(failure(response, ProtocolFailureKind::Body));
  // The continuation stays empty here; geojson_read_request adds it when the page has a cursor.
  return GeoJsonPageResult{std::move(*page), std::move(response.trace_id),
                           std::move(response.entity_tag), std::nullopt};
}

std::expected<std::vector<QueryPair>, EngineClientError> build_geojson_record_query(
    const RecordReadOptions& options) {
  // No GeoJSON-specific pairs are added to the lookup query.
  return build_lookup_query(options);
}

std::expected<ListContinuation, std::string_view> geojson_continuation_from_projection(
    std::string route, std::string skiptoken, std::optional<std::string> access_profile) {
  // The same binding text fills three token fields; the tests show one of them is
  // dataset_identifier.
  const std::string binding(kGeoJsonBinding);
  return check_continuation_token({std::move(route), std::move(skiptoken), RecordFormat::Json,
                                   std::move(access_profile), binding, binding, binding});
}

// Copies the views into owned strings so the checked token owns its route and cursor.
std::expected<ListContinuation, std::string_view> geojson_continuation_from_page(
    std::string_view route, std::string_view next_cursor,
    const std::optional<std::string>& access_profile) {
  return geojson_continuation_from_projection(std::string(route), std::string(next_cursor),
                                              access_profile);
}

std::expected<ListContinuation, ProjectionRefusal> read_geojson_projection(
    const JsonValue& document) {
  // One refusal value, returned by copy from every failing branch.
  const auto refused_projection = std::unexpected(ProjectionRefusal{});
  if (!document.is_object()) return refused_projection;
  ListContinuation token;
  bool route = false, skiptoken = false;
  // Any member other than the three, or one of them with the wrong type, refuses the whole
  // document.
  for (const JsonMember& member : document.as_object()) {
    if (member.name == "route" && member.value.is_string()) {
      token.route = member.value.as_string();
      route = true;
    } else if (member.name == "skiptoken" && member.value.is_string()) {
      token.skiptoken = member.value.as_string();
      skiptoken = true;
    } else if (member.name == "accessProfile" &&
               (member.value.is_string() || member.value.is_null())) {
      // A null accessProfile is accepted and leaves the profile unset, the same as an absent
      // member.
      if (member.value.is_string()) token.access_profile = member.value.as_string();
    } else {
      return refused_projection;
    }
  }
  // Only route, skiptoken and access_profile are set here; the values are not run through
  // check_continuation_token.
  if (!route || !skiptoken) return refused_projection;
  return token;
}

JsonValue geojson_continuation_to_json(const ListContinuation& token) {
  JsonObject members;
  // Members are pushed in name order (accessProfile, route, skiptoken) because object_from_sorted
  // relies on that order.
  if (token.access_profile) members.push_back({"accessProfile", text(*token.access_profile)});
  members.push_back({"route", text(token.route)});
  members.push_back({"skiptoken", text(token.skiptoken)});
  return JsonValue::object_from_sorted(std::move(members));
}

// Consumes the feature, moving its values into the document; members are pushed in name order
// (geometry, id, properties, tabulon, type) for object_from_sorted.
JsonValue geojson_feature_to_json(GeoJsonFeature&& feature) {
  JsonObject members;
  if (feature.geometry) {
    JsonArray coordinates;
    coordinates.push_back(std::move(feature.geometry->longitude));
    coordinates.push_back(std::move(feature.geometry->latitude));
    JsonObject point;
    point.push_back({"coordinates", JsonValue::array(std::move(coordinates))});
    // "coordinates" before "type" keeps the point object in name order.
    point.push_back({"type", text("Point")});
    members.push_back({"geometry", JsonValue::object_from_sorted(std::move(point))});
  } else {
    members.push_back({"geometry", JsonValue::null()});
  }
  members.push_back({"id", text(std::move(feature.id))});
  // properties are passed on in the member order they were read in.
  members.push_back({"properties", JsonValue::object_from_sorted(std::move(feature.properties))});
  JsonObject tabulon;
  tabulon.push_back({"revision", JsonValue::uint(feature.revision)});
  members.push_back({"tabulon", JsonValue::object_from_sorted(std::move(tabulon))});
  members.push_back({"type", text("Feature")});
  return JsonValue::object_from_sorted(std::move(members));
}

JsonValue geojson_page_to_json(GeoJsonFeaturePage&& page) {
  JsonArray features;
  features.reserve(page.features.size());
  for (GeoJsonFeature& feature : page.features) {
    features.push_back(geojson_feature_to_json(std::move(feature)));
  }
  JsonObject page_info;
  // nextCursor is always written, as null on the last page, matching what read_page requires.
  page_info.push_back({"nextCursor", page.next_cursor ? text(std::move(*page.next_cursor))
                                                      : JsonValue::null()});
  JsonObject tabulon;
  // count is written only when it was read, and sorts before pageInfo.
  if (page.count) tabulon.push_back({"count", JsonValue::uint(*page.count)});
  tabulon.push_back({"pageInfo", JsonValue::object_from_sorted(std::move(page_info))});
  JsonObject members;
  members.push_back({"features", JsonValue::array(std::move(features))});
  members.push_back({"numberReturned", JsonValue::uint(page.number_returned)});
  members.push_back({"tabulon", JsonValue::object_from_sorted(std::move(tabulon))});
  members.push_back({"type", text("FeatureCollection")});
  // Consumes the page; the top-level members go through sorted rather than being passed on as
  // pushed.
  return sorted(std::move(members));
}

std::expected<GeoJsonRecordAnswer, EngineClientError> get_geojson_record_request(
    const EngineClient& client, std::string_view route, std::string_view record_identifier,
    const RecordReadOptions& options) {
  if (!is_entity_route(route)) {
    return std::unexpected(EngineClientError::invalid_request(kEntityRouteInvalid));
  }
  // The identifier is checked before the query is built or anything is sent, so a bad identifier
  // never reaches the engine.
  if (!parse_canonical_uuid(record_identifier)) {
    return std::unexpected(EngineClientError::invalid_request(kRecordIdentifierInvalid));
  }
  TABULON_TRY_ASSIGN(auto query, build_geojson_record_query(options));
  TABULON_TRY_ASSIGN(auto response,
                     send_engine_request(
         {.client = client,
          .path_segments = {"v1", "records", std::string(route), std::string(record_identifier)},
          .query = std::move(query),
          .accept = std::string(kGeoJsonMediaType),
          .authorize = true,
          .expect_no_entity_tag = true}));
  // Any error from the request is returned before the response is parsed.
  return read_geojson_record_response(std::move(response));
}

std::expected<GeoJsonPageResult, EngineClientError> list_geojson_records_request(
    const EngineClient& client, std::string_view route, const ListQueryOptions& options) {
  if (!is_entity_route(route)) {
    return std::unexpected(EngineClientError::invalid_request(kEntityRouteInvalid));
  }
  // Query option errors come back unchanged.
  TABULON_TRY_ASSIGN(auto query, build_list_query(options));
  return geojson_read_request(client, route, std::move(query), options.read.access_profile);
}

std::expected<GeoJsonPageResult, EngineClientError> continue_geojson_list_request(
    const EngineClient& client, const ListContinuation& continuation) {
  // Only the access profile and the skiptoken go into the query; the route comes from the token
  // and is checked inside geojson_read_request.
  TABULON_TRY_ASSIGN(auto query,
                     build_continuation_query(continuation.access_profile, continuation.skiptoken));
  return geojson_read_request(client, continuation.route, std::move(query),
                              continuation.access_profile);
}

}  // namespace tabulon::vorn
