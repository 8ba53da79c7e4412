// The GeoJSON readers and writers: features, points, collections, bounds and number forms.
#include "vorn/geojson.h"

#include <gtest/gtest.h>

#include "platform/canonical_json.h"
#include "vorn/pipeline.h"

namespace tabulon::vorn {
namespace {

// Trace id placed on every test response and expected back inside each protocol error.
constexpr std::string_view kTrace = "0af7651916cd43dd8448eb211c80319c";
// A canonical lower-case UUID used as the default feature id.
const std::string kId = "0190c0de-7d4e-7abc-8def-0123456789ab";

// Builds a 200 response with the GeoJSON media type and the trace id; a link value, when given,
// exercises the ProfileLink refusal.
CheckedResponse answer(std::string_view body, std::optional<std::string> link = std::nullopt) {
  CheckedResponse response;
  response.status = 200;
  response.trace_id = std::string(kTrace);
  response.link = std::move(link);
  response.media_type = std::string(kGeoJsonMediaType);
  response.body = SecretBytes(body);
  return response;
}

// Assembles a Feature body from its parts. The default properties list "b" before "a" so writer
// output shows the sort. The extra text is appended after tabulon inside the object, which is how
// unknown members are injected.
std::string feature(std::string_view geometry = R"({"type":"Point","coordinates":[10,20]})",
                    std::string_view extra = "", std::string_view id = kId,
                    std::string_view properties = R"({"b":{"x":[1,2.5]},"a":null})",
                    std::string_view tabulon = R"({"revision":7})") {
  return R"({"type":"Feature","id":")" + std::string(id) + R"(","geometry":)" +
         std::string(geometry) + R"(,"properties":)" + std::string(properties) +
         R"(,"tabulon":)" + std::string(tabulon) + std::string(extra) + "}";
}

// Acceptance goes through the full record reader, so body, link and feature checks all apply.
bool feature_accepted(const std::string& body) {
  return read_geojson_record_response(answer(body)).has_value();
}

// Covers both inclusive coordinate bounds, coordinate count, geometry type, the id forms, the
// properties type, the revision range, extra members and trailing text after the document.
TEST(GeoJsonTest, Features) {
  const struct {
    std::string body;
    bool accepted;
  } cases[] = {
      {feature(), true},
      {feature("null"), true},
      {feature(R"({"type":"Point","coordinates":[180,90]})"), true},
      {feature(R"({"type":"Point","coordinates":[-180,-90]})"), true},
      {feature(R"({"type":"Point","coordinates":[-180.0,-9e1]})"), true},
      {feature(R"({"type":"Point","coordinates":[180.000001,0]})"), false},
      {feature(R"({"type":"Point","coordinates":[0,90.5]})"), false},
      {feature(R"({"type":"Point","coordinates":[10,20,5]})"), false},
      {feature(R"({"type":"Point","coordinates":[10]})"), false},
      {feature(R"({"type":"Point","coordinates":["10",20]})"), false},
      {feature(R"({"type":"LineString","coordinates":[[0,0],[1,1]]})"), false},
      {feature(R"({"type":"Point","coordinates":[1,2],"bbox":[1,2,1,2]})"), false},
      {feature(R"({"coordinates":[1,2]})"), false},
      {feature("[]"), false},
      {R"({"type":"Feature","id":")" + kId + R"(","properties":{},"tabulon":{"revision":1}})",
       false},  // no geometry member
      {feature("null", "", kId, "{}"), true},
      {feature("null", "", kId, "null"), false},
      {feature("null", "", kId, "[]"), false},
      {feature("null", "", "0190C0DE-7D4E-7ABC-8DEF-0123456789AB"), false},
      {feature("null", "", "{0190c0de-7d4e-7abc-8def-0123456789ab}"), false},
      {feature("null", "", "0190c0de7d4e7abc8def0123456789ab"), false},
      {feature("null", "", "urn:uuid:" + kId), false},
      {R"({"type":"Feature","id":7,"geometry":null,"properties":{},"tabulon":{"revision":1}})",
       false},
      {feature("null", R"(,"bbox":[0,0,1,1])"), false},
      {feature("null", "", kId, "{}", R"({"revision":1,"x":1})"), false},
      {feature("null", "", kId, "{}", R"({"revision":0})"), false},
      {feature("null", "", kId, "{}", R"({"revision":1.0})"), false},
      {feature("null", "", kId, "{}", R"({"revision":9223372036854775807})"), true},
      {feature("null", "", kId, "{}", R"({"revision":9223372036854775808})"), false},
      {feature("null", "", kId, "{}", R"({})"), false},
      {R"({"type":"feature","id":")" + kId +
           R"(","geometry":null,"properties":{},"tabulon":{"revision":1}})",
       false},
      {"[]", false},
      {feature() + " x", false},
  };
  // Streams the body on failure so the failing case is identified.
  for (const auto& c : cases) EXPECT_EQ(feature_accepted(c.body), c.accepted) << c.body;
}

// Checks that integral coordinates come back as 10 and 20 rather than doubles, that properties are
// written in name order, and that a fractional point keeps the double form.
TEST(GeoJsonTest, NumbersKeepTheirFormAndFailuresTheirKind) {
  auto integral = read_geojson_record_response(answer(feature()));
  ASSERT_TRUE(integral.has_value());
  EXPECT_EQ(canonical_json_encode_value(geojson_feature_to_json(std::move(integral->feature))),
            R"({"geometry":{"coordinates":[10,20],"type":"Point"},"id":")" + kId +
                R"(","properties":{"a":null,"b":{"x":[1,2.5]}},"tabulon":{"revision":7},"type":"Feature"})");
  auto fractional = read_geojson_record_response(
      answer(feature(R"({"type":"Point","coordinates":[10.5,-20.25]})")));
  ASSERT_TRUE(fractional.has_value());
  EXPECT_TRUE(fractional->feature.geometry->longitude.is_double());
  EXPECT_TRUE(fractional->feature.geometry->latitude.is_double());
  EXPECT_TRUE(integral->trace_id == kTrace);

  // A valid Feature with a Link header still fails, as ProfileLink, because the link is checked
  // before the body.
  const auto link = read_geojson_record_response(answer(feature(), "</x>; rel=\"profile\""));
  EXPECT_EQ(link.error(), EngineClientError::protocol(200, ProtocolFailureKind::ProfileLink,
                                                      std::string(kTrace)));
  // Malformed JSON is a Body failure carrying the response's status and trace id.
  EXPECT_EQ(read_geojson_record_response(answer("{")).error(),
            EngineClientError::protocol(200, ProtocolFailureKind::Body, std::string(kTrace)));
}

// Assembles a FeatureCollection; numberReturned is raw text so non-integers such as "1.0" can be
// tested, and extra lands at the top level.
std::string page(std::string features, std::string returned, std::string tabulon,
                 std::string extra = "") {
  return R"({"type":"FeatureCollection","features":[)" + features + R"(],"numberReturned":)" +
         returned + R"(,"tabulon":)" + tabulon + extra + "}";
}

TEST(GeoJsonTest, Pages) {
  const std::string f = feature("null");
  std::string hundred, hundred_one;
  // Joins 100 copies of the feature with commas, with no leading comma before the first.
  for (int i = 0; i < 100; ++i) hundred += (i ? "," : "") + f;
  hundred_one = hundred + "," + f;
  // The smallest valid tabulon member: a last page with a null cursor and no count.
  const std::string last = R"({"pageInfo":{"nextCursor":null}})";
  const struct {
    std::string body;
    bool accepted;
  } cases[] = {
      {page("", "0", last), true},
      {page(f + "," + f, "2", R"({"pageInfo":{"nextCursor":"c2"},"count":0})"), true},
      {page(hundred, "100", last), true},
      {page(hundred_one, "101", last), false},
      {page(f, "2", last), false},
      {page(f, "1.0", last), false},
      {page(f, "1", R"({"pageInfo":{"nextCursor":"caf\u00e9"}})"), true},
      {page(f, "1", R"({"pageInfo":{"nextCursor":""}})"), false},
      {page(f, "1", R"({"pageInfo":{"nextCursor":"a\tb"}})"), false},
      {page(f, "1", R"({"pageInfo":{"nextCursor":")" + std::string(10978, 'c') + "\"}}"), true},
      {page(f, "1", R"({"pageInfo":{"nextCursor":")" + std::string(10979, 'c') + "\"}}"), false},
      {page(f, "1", R"({"pageInfo":{}})"), false},
      {page(f, "1", R"({"pageInfo":{"nextCursor":null,"count":1}})"), false},
      {page(f, "1", R"({"pageInfo":{"nextCursor":null},"count":null})"), false},
      {page(f, "1", R"({"pageInfo":{"nextCursor":null},"count":-1})"), false},
      {page(f, "1", R"({"pageInfo":{"nextCursor":null},"links":[]})"), false},
      {page(f, "1", last, R"(,"links":[])"), false},
      {page(f, "1", "{}"), false},
      {page("1", "1", last), false},
      {R"({"type":"Feature","features":[],"numberReturned":0,"tabulon":)" + last + "}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_feature_collection_page(answer(c.body)).has_value(), c.accepted)
        << c.body.substr(0, 120);
  }
  // A page with a cursor and a count, used to check both the fields read and the written form.
  auto read = parse_feature_collection_page(
      answer(page(f, "1", R"({"pageInfo":{"nextCursor":"c1"},"count":9})")));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->page.next_cursor, "c1");
  EXPECT_EQ(read->page.count, 9u);
  // The expected output orders tabulon's members count, pageInfo, and the top level features,
  // numberReturned, tabulon, type.
  EXPECT_EQ(canonical_json_encode_value(geojson_page_to_json(std::move(read->page))),
            R"({"features":[{"geometry":null,"id":")" + kId +
                R"(","properties":{"a":null,"b":{"x":[1,2.5]}},"tabulon":{"revision":7},"type":"Feature"}],)"
                R"("numberReturned":1,"tabulon":{"count":9,"pageInfo":{"nextCursor":"c1"}},"type":"FeatureCollection"})");
  // Any Link value, even one without a profile relation, fails a page with ProfileLink.
  EXPECT_EQ(parse_feature_collection_page(answer(page("", "0", last), "<x>")).error().as_protocol()->kind,
            ProtocolFailureKind::ProfileLink);
}

// The cases check that a valid token gets the "geojson" dataset identifier and serialises to the
// three-member form, and which sentence each invalid input reports.
TEST(GeoJsonTest, ContinuationsAndQueries) {
  auto token = geojson_continuation_from_projection("place", "c2", std::string("ops"));
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->dataset_identifier, "geojson");
  EXPECT_EQ(canonical_json_encode_value(geojson_continuation_to_json(*token)),
            R"({"accessProfile":"ops","route":"place","skiptoken":"c2"})");
  // Both the route and the skiptoken are invalid here, and the expected error is the route one.
  EXPECT_EQ(geojson_continuation_from_projection("Place", "", std::nullopt),
            std::unexpected(kContinuationRouteInvalid));
  EXPECT_EQ(geojson_continuation_from_projection("place", "a\tb", std::nullopt),
            std::unexpected(kContinuationTokenInvalid));
  // An empty access profile is refused, while an absent one is accepted.
  EXPECT_EQ(geojson_continuation_from_projection("place", "c", std::string("")),
            std::unexpected(kAccessProfileInvalid));

  RecordReadOptions options;
  // Default options produce no query pairs.
  EXPECT_TRUE(build_geojson_record_query(options)->empty());
  // Any request-history cursor makes the GeoJSON record query refuse.
  options.request_history_cursor = 1;
  EXPECT_EQ(build_geojson_record_query(options).error(),
            EngineClientError::invalid_request(kHistoryCursorOnlyForRecordGet));
}

}  // namespace
}  // namespace tabulon::vorn
