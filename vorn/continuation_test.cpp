// Bounding-box coordinates, continuation tokens and their projections.
#include "vorn/continuation.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "platform/canonical_json.h"
#include "vorn/bbox.h"
#include "vorn/read_query.h"
#include "vorn/record_envelope.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn {
namespace {

// Each case canonicalises one coordinate within [-180, 180] or expects kBoundingBoxInvalid. Signs,
// trailing zeros and exponents are normalised, so "-0.0" gives "0" and "1.8e2" gives "180".
// Leading '+', leading zeros, bare '.', surrounding spaces and hex are refused.
TEST(BoundingBoxTest, CanonicalCoordinates) {
  const struct {
    std::string text;
    std::optional<std::string> canonical;
  } cases[] = {
      {"1.50", "1.5"},       {"-0.0", "0"},          {"-0", "0"},       {"1.8e2", "180"},
      {"5e-3", "0.005"},     {"0", "0"},             {"-12.250", "-12.25"}, {"1E1", "10"},
      {"1e+1", "10"},        {"100", "100"},         {"0.000", "0"},     {"12.5e-1", "1.25"},
      {"1e1000", std::nullopt}, {"1e-1000", std::nullopt},  // out of range, then scale
      {"+1", std::nullopt},  {"01", std::nullopt},   {"1.", std::nullopt}, {".5", std::nullopt},
      {"1e", std::nullopt},  {" 1", std::nullopt},   {"1 ", std::nullopt}, {"", std::nullopt},
      {"0x1", std::nullopt}, {"1e1001", std::nullopt}, {"--1", std::nullopt},
  };
  // A case with an empty `canonical` marks an input that must be refused.
  for (const auto& c : cases) {
    const auto result = parse_bbox_corners(c.text, "-180", "180");
    if (c.canonical) {
      EXPECT_EQ(result, *c.canonical) << c.text;
    } else {
      EXPECT_EQ(result, std::unexpected(kBoundingBoxInvalid)) << c.text;
    }
  }
  // An exponent of -1000 is still accepted at the digit level, while -1001 is refused even with a
  // zero mantissa.
  EXPECT_EQ(parse_coordinate_decimal("5e-1000"), (CoordinateDecimal{false, "5", 1000}));
  EXPECT_EQ(parse_coordinate_decimal("5e-1001"), std::nullopt);
  EXPECT_EQ(parse_coordinate_decimal("0e-1001"), std::nullopt);  // the exponent alone
  // A value a hair above 180 is refused rather than rounded to the bound.
  EXPECT_EQ(parse_bbox_corners("180.0000000000000001", "-180", "180"),
            std::unexpected(kBoundingBoxInvalid));
  EXPECT_EQ(parse_bbox_corners("-180.0", "-180", "180"), "-180");
  // Comparison is numeric rather than textual, so "-2" is greater than "-10" and "10" is greater
  // than "9.99".
  EXPECT_EQ(parse_bbox("-0", "0"), std::strong_ordering::equal);
  EXPECT_EQ(parse_bbox("-2", "-10"), std::strong_ordering::greater);
  EXPECT_EQ(parse_bbox("-2.5", "-2.25"), std::strong_ordering::less);
  EXPECT_EQ(parse_bbox("10", "9.99"), std::strong_ordering::greater);
}

// Whole-box checks take west, south, east and north in that order and return each corner in
// canonical form.
TEST(BoundingBoxTest, WholeBoxes) {
  const auto box = [](std::string w, std::string s, std::string e, std::string n) {
    return check_bbox_argument(w, s, e, n);
  };
  auto full = box("-180", "-90", "180", "90");
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->west + "," + full->south + "," + full->east + "," + full->north,
            "-180,-90,180,90");
  // A zero-width box at the antimeridian is accepted, and the west corner comes back canonical.
  auto line = box("180.0", "0", "180", "1");
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(line->west, "180");
  EXPECT_TRUE(box("10", "0", "10", "0").has_value());
  // Refused boxes: west above east, south above north, an out-of-range exponent, non-canonical
  // input, latitude beyond 90 and longitude beyond -180.
  for (const auto& bad : {std::array<std::string, 4>{"10.5", "0", "10", "1"},
                          {"0", "2", "1", "1"},
                          {"1e400", "0", "1", "1"},
                          {"+1", "0", "2", "1"},
                          {"01", "0", "2", "1"},
                          {"0", "90.5", "1", "91"},
                          {"-181", "0", "1", "1"}}) {
    EXPECT_EQ(box(bad[0], bad[1], bad[2], bad[3]), std::unexpected(kBoundingBoxInvalid))
        << bad[0] << "," << bad[1] << "," << bad[2] << "," << bad[3];
  }
  // Each coordinate within its range, but 254 canonical bytes together.
  const std::string d = "0." + std::string(60, '1');  // 62 bytes; three of them make 186
  // The three 62-byte corners plus a 67-byte north give 253 bytes and pass; a 68-byte north gives
  // 254 and is refused.
  EXPECT_TRUE(box(d, d, d, "0." + std::string(65, '1')).has_value());       // 253
  EXPECT_EQ(box(d, d, d, "0." + std::string(66, '1')), std::unexpected(kBoundingBoxInvalid));
}

// A token that passes every check; each test case changes one or two fields of it.
ListContinuation good_token() {
  return {"person", "c2", RecordFormat::Json, std::nullopt, "records", "people", "person"};
}

// Runs check_continuation_token on mutated copies of good_token and expects the message of the
// first rule that fails.
TEST(ContinuationTest, TokenChecksInOrder) {
  const auto with = [](auto change) {
    ListContinuation token = good_token();
    change(token);
    return check_continuation_token(std::move(token));
  };
  EXPECT_TRUE(with([](auto&) {}).has_value());
  // The skiptoken bound is inclusive at 10978 bytes, non-ASCII bytes are allowed, and "_internal"
  // is an accepted access profile.
  EXPECT_TRUE(with([](auto& t) { t.skiptoken = std::string(10978, '~'); }).has_value());
  EXPECT_TRUE(with([](auto& t) { t.skiptoken = "caf\xc3\xa9"; }).has_value());
  EXPECT_TRUE(with([](auto& t) { t.access_profile = "_internal"; }).has_value());
  const struct {
    std::function<void(ListContinuation&)> change;
    std::string_view message;
  } cases[] = {
      {[](auto& t) { t.route = "Orders"; }, kContinuationRouteInvalid},
      {[](auto& t) { t.route = std::string(65, 'a'); }, kContinuationRouteInvalid},
      {[](auto& t) { t.route = "Orders"; t.skiptoken = ""; }, kContinuationRouteInvalid},
      {[](auto& t) { t.skiptoken = std::string(10979, 'a'); }, kContinuationTokenInvalid},
      {[](auto& t) { t.skiptoken = ""; }, kContinuationTokenInvalid},
      {[](auto& t) { t.skiptoken = "a\tb"; }, kContinuationTokenInvalid},
      {[](auto& t) { t.skiptoken = "a\x7f"; }, kContinuationTokenInvalid},
      {[](auto& t) { t.access_profile = "Internal"; }, kAccessProfileInvalid},
      {[](auto& t) { t.access_profile = "Internal"; t.dataset_identifier = ""; },
       kAccessProfileInvalid},
      {[](auto& t) { t.dataset_identifier = ""; }, kContinuationBindingInvalid},
      {[](auto& t) { t.dataset_identifier = "_people"; }, kContinuationBindingInvalid},
      {[](auto& t) { t.tabulon_identifier = std::string(129, 'a'); }, kContinuationBindingInvalid},
      {[](auto& t) { t.entity_type_identifier = "Person"; }, kContinuationBindingInvalid},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(with(c.change), std::unexpected(c.message)) << c.message;
  }
}

// Each variant reports its own member's fault before the base route fault. The base route is
// reported only once the variant's own members are valid.
TEST(ContinuationTest, VariantsCheckTheirOwnMembersFirst) {
  ListContinuation bad_route = good_token();
  bad_route.route = "Bad";
  EXPECT_EQ(as_of_continuation_from_projection({bad_route, "2024-05-01T10:00:00.250Z"}),
            std::unexpected(kAsOfInstantInvalid));
  EXPECT_EQ(as_of_continuation_from_projection({bad_route, "2024-05-01T10:00:00Z"}),
            std::unexpected(kContinuationRouteInvalid));
  const std::string snapshot = "vorn1_0190c0de-7d4e-7abc-8def-0123456789ab";
  EXPECT_EQ(snapshot_continuation_from_projection({bad_route, "vorn1_x", "a\tb"}),
            std::unexpected(kSnapshotReferenceInvalid));
  EXPECT_EQ(snapshot_continuation_from_projection({bad_route, snapshot, "a\tb"}),
            std::unexpected(kSnapshotValidityInvalid));
  // A valid snapshot rebuild stores the canonical validity text, not the input text.
  const auto made =
      snapshot_continuation_from_projection({good_token(), snapshot, "2024-01-01T00:00:00.000Z"});
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->valid_at, "2024-01-01T00:00:00Z");
  // For relationships the path route is checked before the root UUID, and an uppercase UUID fails
  // as a root.
  EXPECT_EQ(relationship_continuation_from_projection(
                {bad_route, "0190C0DE-7D4E-7ABC-8DEF-0123456789AB", "Parent"}),
            std::unexpected(kContinuationRouteInvalid));
  EXPECT_EQ(relationship_continuation_from_projection(
                {bad_route, "0190C0DE-7D4E-7ABC-8DEF-0123456789AB", "parent"}),
            std::unexpected(kRelationshipRootInvalid));
  EXPECT_EQ(relationship_continuation_from_projection(
                {bad_route, "0190c0de-7d4e-7abc-8def-0123456789ab", "parent"}),
            std::unexpected(kContinuationRouteInvalid));
}

// Pairs keep their order through encoding: the profile first, then the percent-encoded skiptoken.
TEST(ContinuationTest, Queries) {
  auto q = build_continuation_query(std::string("p"), "a b");
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(percent_encode_query_value(*q), "accessProfile=p&$skiptoken=a%20b");
  q = build_continuation_query(std::nullopt, "caf\xc3\xa9");
  EXPECT_EQ(percent_encode_query_value(*q), "$skiptoken=caf%C3%A9");
  EXPECT_EQ(build_continuation_query(std::nullopt, std::string(5500, ' ')).error(),
            EngineClientError::invalid_request(kQueryTooLong));
}

// Parses test JSON strictly and throws on bad input through value().
JsonValue json(std::string_view text) { return parse_strict_json(text).value(); }

// Checks the sorted serialised form, a lossless read back, and which of the four readers accept
// each document.
TEST(ContinuationTest, ProjectionsRoundTripAndRefuseStrangers) {
  ListContinuation token = good_token();
  token.access_profile = "ops";
  const JsonValue written = continuation_to_json(token);
  EXPECT_EQ(canonical_json_encode_value(written),
            R"({"accessProfile":"ops","datasetIdentifier":"people","entityTypeIdentifier":"person",)"
            R"("format":"json","route":"person","skiptoken":"c2","tabulonIdentifier":"records"})");
  EXPECT_EQ(read_continuation_projection(written), token);
  // An unset profile produces no accessProfile member at all.
  EXPECT_FALSE(continuation_to_json(good_token()).find("accessProfile"));

  const std::string base =
      R"("route":"person","skiptoken":"c2","format":"json","tabulonIdentifier":"records",)"
      R"("datasetIdentifier":"people","entityTypeIdentifier":"person")";
  const struct {
    std::string document;
    bool plain, as_of, snapshot, relationship;
  } cases[] = {
      {"{" + base + "}", true, false, false, false},
      {"{" + base + R"(,"accessProfile":null})", true, false, false, false},
      {"{" + base + R"(,"asOf":"x"})", false, true, false, false},
      {"{" + base + R"(,"snapshot":"s"})", false, false, true, false},
      {"{" + base + R"(,"snapshot":"s","validAt":null})", false, false, true, false},
      {"{" + base + R"(,"rootRecordIdentifier":"r","pathRoute":"p"})", false, false, false, true},
      {"{" + base + R"(,"rootRecordIdentifier":"r"})", false, false, false, false},
      {"{" + base + R"(,"extra":1})", false, false, false, false},
      {R"({"route":"person","skiptoken":"c2","format":"json"})", false, false, false, false},
      {"{" + base.substr(0, base.find("\"format\"")) +
           R"("format":"JSON","tabulonIdentifier":"r","datasetIdentifier":"d","entityTypeIdentifier":"e"})",
       false, false, false, false},
      {"{" + base + R"(,"accessProfile":1})", false, false, false, false},
      {"[1]", false, false, false, false},
  };
  for (const auto& c : cases) {
    const JsonValue document = json(c.document);
    EXPECT_EQ(read_continuation_projection(document).has_value(), c.plain) << c.document;
    EXPECT_EQ(read_as_of_projection(document).has_value(), c.as_of) << c.document;
    EXPECT_EQ(read_snapshot_projection(document).has_value(), c.snapshot) << c.document;
    EXPECT_EQ(read_relationship_projection(document).has_value(), c.relationship) << c.document;
  }
}

// The page path applies the same bounds: a 10978-byte cursor passes, 10979 bytes fail, and an
// uppercase dataset identifier fails the binding.
TEST(ContinuationTest, FromAPage) {
  RecordMeta meta{"records", "people", "person", {}};
  EXPECT_TRUE(continuation_from_page("person", std::string(10978, 'c'), RecordFormat::JsonLd,
                                     std::nullopt, meta)
                  .has_value());
  EXPECT_EQ(continuation_from_page("person", std::string(10979, 'c'), RecordFormat::Json,
                                   std::nullopt, meta),
            std::unexpected(kContinuationTokenInvalid));
  meta.dataset_identifier = "People";
  EXPECT_EQ(continuation_from_page("person", "c", RecordFormat::Json, std::nullopt, meta),
            std::unexpected(kContinuationBindingInvalid));
}

}  // namespace
}  // namespace tabulon::vorn
