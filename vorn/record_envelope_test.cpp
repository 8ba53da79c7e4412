// The record envelope reader, the record and profile-link checks, and the writers.
#include "vorn/record_envelope.h"

#include <gtest/gtest.h>

#include "platform/canonical_json.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn {
namespace {

// Canonical lowercase identifier shared by kRecord and the record checks; RecordChecks shows that
// the same value in uppercase is refused.
constexpr std::string_view kId = "0190c0de-7d4e-7abc-8def-0123456789ab";
// A bare member fragment, not an object: callers splice it after a comma inside the envelope's
// braces, so each case text stays one JSON object.
const std::string kMeta =
    R"("meta":{"tabulonIdentifier":"records","datasetIdentifier":"people","entityTypeIdentifier":"person"})";
// A minimal accepted record: the revision is a JSON string and domainData is an object; cases that
// change any of these expect a refusal.
const std::string kRecord = R"({"recordIdentifier":"0190c0de-7d4e-7abc-8def-0123456789ab",)"
                            R"("revisionIdentifier":"7","domainData":{"name":"Ada"}})";
// The only accepted context form: a single string equal to kRecordContextUri, and only when the
// format is JsonLd.
const std::string kContextMember = "\"@context\":\"" + std::string(kRecordContextUri) + "\"";

// Asserts the text is valid strict JSON before the envelope is read, so a typo in a case shows up
// as a test failure instead of quietly satisfying an expected refusal.
std::expected<RecordEnvelope, EnvelopeRefusal> parse(std::string_view text, RecordFormat format) {
  auto value = parse_strict_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  // Any refusal value will do here, because the table compares only has_value().
  if (!value) return std::unexpected(EnvelopeRefusal{});
  return parse_record_envelope(std::move(*value), format);
}

// Builds a single-record envelope; extra is pasted after the meta member and must begin with a
// comma, as in the zeta case below.
std::string single(const std::string& record = kRecord, const std::string& extra = "") {
  return "{\"data\":" + record + "," + kMeta + extra + "}";
}

// Each row is one envelope text, the format it is read as, and whether the reader must accept it.
// The rows show that "@context" is refused anywhere below the top level, even inside nested
// arrays. They show that either data or items with pageInfo is required, always alongside meta,
// and never both. They also show that record member names are refused in domainData only at its
// top level.
TEST(RecordEnvelopeTest, ShapesAndMemberRules) {
  const auto J = RecordFormat::Json;
  const auto L = RecordFormat::JsonLd;
  // Two identical records in one page are accepted, so the reader does not compare identifiers
  // across items; the cursor "c1" is just a non-empty string.
  const std::string page = "\"items\":[" + kRecord + "," + kRecord + "],\"pageInfo\":{\"nextCursor\":\"c1\"}";
  const struct {
    std::string text;
    RecordFormat format;
    bool accepted;
  } cases[] = {
      {single(), J, true},
      {"{" + kContextMember + ",\"data\":" + kRecord + "," + kMeta + "}", L, true},
      {"{" + page + "," + kMeta + "}", J, true},
      {"{\"items\":[],\"pageInfo\":{\"nextCursor\":null}," + kMeta + "}", J, true},
      {single(kRecord, ",\"links\":{\"self\":\"x\"},\"zeta\":[1]"), J, true},
      // "@context" rules
      {"{" + kContextMember + ",\"data\":" + kRecord + "," + kMeta + "}", J, false},
      {single(), L, false},
      {"{\"@context\":[\"" + std::string(kRecordContextUri) + "\"],\"data\":" + kRecord + "," +
           kMeta + "}",
       L, false},
      {"{\"@context\":\"https://id.tabulon.example/contexts/other\",\"data\":" + kRecord + "," +
           kMeta + "}",
       L, false},
      {"{\"@context\":null,\"data\":" + kRecord + "," + kMeta + "}", L, false},
      {single(R"({"recordIdentifier":"a","revisionIdentifier":"1","domainData":{"x":{"@context":1}}})"),
       J, false},
      {single(kRecord, ",\"ext\":[{\"a\":[{\"@context\":\"x\"}]}]"), J, false},
      {single(R"({"recordIdentifier":"a","revisionIdentifier":"1","domainData":{"x":[[{"@context":1}]]}})"),
       J, false},
      // shapes
      {"{\"data\":" + kRecord + ",\"pageInfo\":{\"nextCursor\":null}," + kMeta + "}", J, false},
      {"{" + kMeta + "}", J, false},
      {"{\"pageInfo\":{\"nextCursor\":null}," + kMeta + "}", J, false},
      {"{\"items\":[]," + kMeta + "}", J, false},
      {"{\"data\":" + kRecord + "}", J, false},
      {"{\"items\":{},\"pageInfo\":{\"nextCursor\":null}," + kMeta + "}", J, false},
      {"[" + single() + "]", J, false},
      // reserved names at the wrong level
      {single(kRecord, ",\"recordIdentifier\":\"x\""), J, false},
      {single(kRecord, ",\"nextCursor\":null"), J, false},
      {single(kRecord, ",\"domainData\":{}"), J, false},
      {single(R"({"recordIdentifier":"a","revisionIdentifier":"1","domainData":{"meta":1}})"), J,
       false},
      {single(R"({"recordIdentifier":"a","revisionIdentifier":"1","domainData":{"recordIdentifier":1}})"),
       J, false},
      {single(R"({"recordIdentifier":"a","revisionIdentifier":"1","domainData":{"x":{"meta":1}}})"),
       J, true},
      {single(R"({"recordIdentifier":"a","revisionIdentifier":"1","domainData":{},"data":{}})"), J,
       false},
      // record, meta and pageInfo members
      {single(R"({"recordIdentifier":"","revisionIdentifier":"1","domainData":{}})"), J, false},
      {single(R"({"recordIdentifier":"a","revisionIdentifier":1,"domainData":{}})"), J, false},
      {single(R"({"recordIdentifier":"a","revisionIdentifier":"1"})"), J, false},
      {single(R"({"recordIdentifier":"a","revisionIdentifier":"1","domainData":[]})"), J, false},
      {single(R"({"revisionIdentifier":"1","domainData":{}})"), J, false},
      {"{\"data\":" + kRecord +
           R"(,"meta":{"tabulonIdentifier":"r","datasetIdentifier":"","entityTypeIdentifier":"p"}})",
       J, false},
      {"{\"data\":" + kRecord +
           R"(,"meta":{"tabulonIdentifier":"r","datasetIdentifier":"d","entityTypeIdentifier":"p","items":1}})",
       J, false},
      {"{\"data\":" + kRecord + R"(,"meta":{"tabulonIdentifier":"r","datasetIdentifier":"d"}})", J,
       false},
      {"{\"items\":[],\"pageInfo\":{\"nextCursor\":\"\"}," + kMeta + "}", J, false},
      {"{\"items\":[],\"pageInfo\":{}," + kMeta + "}", J, false},
      {"{\"items\":[],\"pageInfo\":{\"nextCursor\":1}," + kMeta + "}", J, false},
      {"{\"items\":[1],\"pageInfo\":{\"nextCursor\":null}," + kMeta + "}", J, false},
      {"{\"items\":[],\"pageInfo\":{\"nextCursor\":null,\"count\":3,\"meta\":{}}," + kMeta + "}", J,
       false},
  };
  // Only has_value() is compared; the text is printed so a failing row can be found.
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.text, c.format).has_value(), c.accepted) << c.text;
  }
}

TEST(RecordEnvelopeTest, ExtensionMembersAreKeptAndWrittenBackInByteOrder) {
  // Members in every object are out of byte order, with unknown members at the top level ("zz",
  // "Ab"), in meta ("m") and in the record ("request").
  const std::string text =
      R"({"zz":{"b":1,"a":2},"meta":{"tabulonIdentifier":"records","entityTypeIdentifier":"person","datasetIdentifier":"people","m":true},)"
      R"("data":{"request":null,"revisionIdentifier":"7","domainData":{"b":1,"a":[1.5]},"recordIdentifier":"0190c0de-7d4e-7abc-8def-0123456789ab"},"Ab":0,)" +
      kContextMember + "}";
  auto envelope = parse(text, RecordFormat::JsonLd);
  ASSERT_TRUE(envelope.has_value());
  EXPECT_TRUE(envelope->has_context);
  EXPECT_FALSE(envelope->is_list());
  ASSERT_EQ(envelope->records.size(), 1u);
  EXPECT_EQ(envelope->records[0].record_identifier, kId);
  // Only "request" is kept; the identifiers and domainData are read into their own fields.
  EXPECT_EQ(envelope->records[0].extensions.size(), 1u);
  EXPECT_EQ(envelope->meta.extensions.size(), 1u);
  // "zz" and "Ab"; "@context" is not counted because it is held as has_context.
  EXPECT_EQ(envelope->extensions.size(), 2u);
  // Canonical encoding sorts names by byte. "@context" comes before "Ab" because '@' is 0x40 and
  // 'A' is 0x41. "Ab" comes before "data" because uppercase letters sort before lowercase ones.
  // Nested objects such as domainData are sorted too.
  const auto written = canonical_json_encode_value(write_record_envelope(std::move(*envelope)));
  EXPECT_EQ(written,
            "{\"@context\":\"" + std::string(kRecordContextUri) +
                R"(","Ab":0,"data":{"domainData":{"a":[1.5],"b":1},"recordIdentifier":"0190c0de-7d4e-7abc-8def-0123456789ab","request":null,"revisionIdentifier":"7"},)"
                R"("meta":{"datasetIdentifier":"people","entityTypeIdentifier":"person","m":true,"tabulonIdentifier":"records"},"zz":{"a":2,"b":1}})");

  // A page keeps unknown members both inside pageInfo ("x") and at the top level ("snapshot").
  auto page = parse("{\"items\":[" + kRecord + "],\"pageInfo\":{\"nextCursor\":null,\"x\":1}," +
                        kMeta + ",\"snapshot\":\"s\"}",
                    RecordFormat::Json);
  ASSERT_TRUE(page.has_value());
  // Read as Json, the page is written back with no "@context" member.
  EXPECT_EQ(canonical_json_encode_value(write_record_envelope(std::move(*page))),
            R"({"items":[{"domainData":{"name":"Ada"},"recordIdentifier":"0190c0de-7d4e-7abc-8def-0123456789ab","revisionIdentifier":"7"}],)"
            R"("meta":{"datasetIdentifier":"people","entityTypeIdentifier":"person","tabulonIdentifier":"records"},)"
            R"("pageInfo":{"nextCursor":null,"x":1},"snapshot":"s"})");
}

// Only the identifier and revision matter to the record checks; the two remaining members stay
// empty.
RecordProjection record_with(std::string id, std::string revision) {
  return RecordProjection{std::move(id), std::move(revision), {}, {}};
}

TEST(RecordEnvelopeTest, RecordChecks) {
  // The trace id is passed in and must reappear in the error, since refusals are compared by
  // value.
  const std::string trace = "0af7651916cd43dd8448eb211c80319c";
  // Every refused case expects this exact error: status 200 and the Body kind, with no separate
  // kind for each rule.
  const auto body = EngineClientError::protocol(200, ProtocolFailureKind::Body, trace);
  const struct {
    std::string id;
    std::string revision;
    bool accepted;
  } cases[] = {
      {std::string(kId), "1", true},
      {std::string(kId), "9223372036854775807", true},
      {std::string(kId), "0", false},
      {std::string(kId), "07", false},
      {std::string(kId), "+7", false},
      {std::string(kId), "-7", false},
      {std::string(kId), "9223372036854775808", false},
      {std::string(kId), "7 ", false},
      {"0190C0DE-7D4E-7ABC-8DEF-0123456789AB", "7", false},
      {"person-1", "7", false},
  };
  // Accepted revisions are decimal strings from 1 up to 9223372036854775807 with no sign, leading
  // zero or whitespace; identifiers must be in the lowercase form of kId.
  for (const auto& c : cases) {
    const RecordProjection records[] = {record_with(c.id, c.revision)};
    const auto result = check_record_projections(records, "person", 200, trace);
    if (c.accepted) {
      EXPECT_TRUE(result.has_value()) << c.id << " " << c.revision;
    } else {
      EXPECT_EQ(result, std::unexpected(body)) << c.id << " " << c.revision;
    }
  }
  // The first refused record of a page decides; an empty page passes.
  const RecordProjection page[] = {record_with(std::string(kId), "1"), record_with("x", "1")};
  EXPECT_EQ(check_record_projections(page, "person", 200, trace), std::unexpected(body));
  // An empty span has nothing to refuse and passes.
  EXPECT_TRUE(check_record_projections({}, "person", 200, trace).has_value());
}

TEST(RecordEnvelopeTest, ProfileLinks) {
  const std::string trace = "0af7651916cd43dd8448eb211c80319c";
  // The profile link plus its separator; most cases append the describedby link after it.
  const std::string profile = "<" + std::string(kRecordProfileUri) + ">; rel=\"profile\", ";
  // Header faults give the ProfileLink kind; both errors carry status 200 and the trace.
  const auto link = EngineClientError::protocol(200, ProtocolFailureKind::ProfileLink, trace);
  const auto body = EngineClientError::protocol(200, ProtocolFailureKind::Body, trace);
  const struct {
    std::optional<std::string> header;
    std::string entity;
    std::string base_path;
    // nullopt means the header must be accepted.
    std::optional<EngineClientError> failure;
  } cases[] = {
      {profile + "</v1/schemas/person>; rel=\"describedby\"", "person", "", std::nullopt},
      {profile + "</engine/v1/schemas/person>; rel=\"describedby\"", "person", "/engine",
       std::nullopt},
      {profile + "</v1/schemas/person>; rel=\"describedby\"", "person", "/engine", link},
      {profile + "<http://127.0.0.1:5000/engine/v1/schemas/person>; rel=\"describedby\"",
       "person", "/engine", link},
      {"</v1/schemas/person>; rel=\"describedby\", <" + std::string(kRecordProfileUri) +
           ">; rel=\"profile\"",
       "person", "", link},
      {profile + "</v1/schemas/person>;rel=\"describedby\"", "person", "", link},
      {profile + "</v1/schemas/person>; rel=describedby", "person", "", link},
      {std::nullopt, "person", "", link},
      {profile + "</v1/schemas/Person>; rel=\"describedby\"", "Person", "", body},
  };
  // The describedby target must equal base_path followed by /v1/schemas/ and the entity, as a
  // relative reference. The rows refuse an absolute URL, a missing base path, reversed link order,
  // no space after ';', an unquoted rel and an absent header. The last row gives Body, not
  // ProfileLink, for entity "Person" even though the header path matches it.
  for (const auto& c : cases) {
    const auto result = check_profile_link(c.header, c.entity, c.base_path, 200, trace);
    if (c.failure) {
      EXPECT_EQ(result, std::unexpected(*c.failure)) << c.header.value_or("<none>");
    } else {
      EXPECT_TRUE(result.has_value()) << c.header.value_or("<none>");
    }
  }
}

}  // namespace
}  // namespace tabulon::vorn
