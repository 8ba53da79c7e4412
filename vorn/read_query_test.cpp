// Read options, query strings, the value rules of their members, and lookup bodies.
#include "vorn/read_query.h"

#include <gtest/gtest.h>

#include "vorn/internal/rfc3339.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn {
namespace {

// Records a failure when the builder refused, and returns "<refused>" so the comparison fails
// readably instead of dereferencing an error.
std::string encoded(const std::expected<std::vector<QueryPair>, EngineClientError>& pairs) {
  EXPECT_TRUE(pairs.has_value());
  return pairs ? percent_encode_query_value(*pairs) : std::string("<refused>");
}

// Builds the expected error so it can be compared with .error() of a refused result.
EngineClientError invalid(std::string_view message) {
  return EngineClientError::invalid_request(message);
}

TEST(ReadQueryTest, ListQueryMembersInTheirOrderAndEncoded) {
  ListQueryOptions none;
  // With no option set there are no pairs, and the encoded query is empty.
  EXPECT_EQ(encoded(build_list_query(none)), "");
  ListQueryOptions top;
  top.top = 5;
  EXPECT_EQ(encoded(build_list_query(top)), "$top=5");

  ListQueryOptions all;
  all.read.access_profile = "p";
  all.read.select = {"a", "b"};
  // The filter mixes a space, quotes, '~', '-' and é: '~' and '-' stay plain while é becomes the
  // two escapes %C3%A9.
  all.filter = "x eq 'a b' ~-\xc3\xa9";
  all.orderby = "name desc";
  all.top = 100;
  all.count = false;
  // The four texts are joined with commas, which are encoded as %2C like the $select separator.
  all.bbox = BoundingBox{"-1.5", "2", "3", "4e1"};
  EXPECT_EQ(encoded(build_list_query(all)),
            "accessProfile=p&$select=a%2Cb&$filter=x%20eq%20%27a%20b%27%20~-%C3%A9"
            "&$orderby=name%20desc&$top=100&$count=false&bbox=-1.5%2C2%2C3%2C4e1");

  // asOf right after accessProfile, first without one; snapshot before validAt.
  EXPECT_EQ(encoded(build_as_of_list_query("2024-05-01T10:00:00Z", all)).substr(0, 50),
            "accessProfile=p&asOf=2024-05-01T10%3A00%3A00Z&$sel");
  // Without accessProfile, asOf comes first; its colons are encoded as %3A.
  EXPECT_EQ(encoded(build_as_of_list_query("2024-05-01T10:00:00Z", top)),
            "asOf=2024-05-01T10%3A00%3A00Z&$top=5");
  // A missing snapshot adds nothing, so only validAt precedes $top.
  EXPECT_EQ(encoded(build_snapshot_list_query(top, std::nullopt, std::string("today"))),
            "validAt=today&$top=5");
  const std::string ref = "vorn1_00000000-0000-0000-0000-000000000000";
  EXPECT_EQ(encoded(build_snapshot_list_query(top, ref, std::string("today"))),
            "snapshot=" + ref + "&validAt=today&$top=5");
  ListQueryOptions profile_only;
  profile_only.read.access_profile = "p";
  profile_only.count = true;
  // The snapshot goes between accessProfile and $count; validAt is absent.
  EXPECT_EQ(encoded(build_snapshot_list_query(profile_only, ref, std::nullopt)),
            "accessProfile=p&snapshot=" + ref + "&$count=true");
}

TEST(ReadQueryTest, RecordReadQueries) {
  RecordReadOptions options;
  std::vector<QueryPair> pairs;
  // Default options append nothing.
  append_request_history_cursor(options, pairs);
  EXPECT_TRUE(pairs.empty());
  options.select = {"a", "b"};
  options.access_profile = "p";
  // The largest uint32 is written in full decimal.
  options.request_history_cursor = 4294967295u;
  append_request_history_cursor(options, pairs);
  EXPECT_EQ(percent_encode_query_value(pairs),
            "accessProfile=p&$select=a%2Cb&requestHistoryAfterProposalVersion=4294967295");

  // Every read but the record GET refuses a cursor.
  EXPECT_EQ(build_lookup_query(options).error(), invalid(kHistoryCursorOnlyForRecordGet));
  // The list options copy the cursor, so each list builder refuses too.
  ListQueryOptions list;
  list.read = options;
  EXPECT_EQ(build_list_query(list).error(), invalid(kHistoryCursorOnlyForRecordGet));
  EXPECT_EQ(build_as_of_list_query("2024-05-01T10:00:00Z", list).error(),
            invalid(kHistoryCursorOnlyForRecordGet));
  // With the cursor cleared, the lookup query carries accessProfile and $select in that order.
  options.request_history_cursor.reset();
  EXPECT_EQ(encoded(build_lookup_query(options)), "accessProfile=p&$select=a%2Cb");
}

TEST(ReadQueryTest, TheEncodedBoundIsMeasuredAfterEscaping) {
  // "$filter=" is 8 bytes: 16376 plain bytes reach the bound exactly.
  ListQueryOptions options;
  // 8 + 16376 = 16384, exactly the bound, accepted; one more byte at 515 is refused.
  options.filter = std::string(16376, 'a');
  EXPECT_TRUE(build_list_query(options).has_value());
  options.filter = std::string(16377, 'a');
  EXPECT_EQ(build_list_query(options).error(), invalid(kQueryTooLong));
  // 5,500 spaces are far below 16384 raw bytes but 16,500 encoded ones.
  options.filter = std::string(5500, ' ');
  // Each space costs three encoded bytes: 5500 × 3 + 8 = 16508.
  EXPECT_EQ(build_list_query(options).error(), invalid(kQueryTooLong));
  // The as-of insertion counts too.
  options.filter = std::string(16376 - 29, 'a');
  EXPECT_TRUE(build_list_query(options).has_value());
  EXPECT_EQ(build_as_of_list_query("2024-05-01T10:00:00Z", options).error(),
            invalid(kQueryTooLong));
}

TEST(ReadQueryTest, SelectLists) {
  std::vector<std::string> distinct;
  // 128 distinct names is the largest accepted count.
  for (int i = 0; i < 128; ++i) distinct.push_back("f" + std::to_string(i));
  std::vector<std::string> too_many = distinct;
  // The count check comes first, so the malformed 129th name is never examined.
  too_many.push_back("bad!");
  const struct {
    std::vector<std::string> fields;
    std::optional<std::string_view> refusal;
  } cases[] = {
      {distinct, std::nullopt},
      {{"_a", "aB.c-d_e9"}, std::nullopt},
      {too_many, kSelectCountInvalid},
      {{}, kSelectCountInvalid},
      {{"Ab"}, kSelectFieldInvalid},
      {{"1a"}, kSelectFieldInvalid},
      {{""}, kSelectFieldInvalid},
      {{std::string(129, 'a')}, kSelectFieldInvalid},
      {{std::string(128, 'a')}, std::nullopt},
      {{"a", "a"}, kSelectFieldDuplicated},
      {{"a", "a", "B"}, kSelectFieldDuplicated},  // the first failing field decides
      {{"a", "B", "a"}, kSelectFieldInvalid},
  };
  for (const auto& c : cases) {
    const auto result = parse_select_list(c.fields);
    if (c.refusal) {
      // The field count identifies the failing case in the output.
      EXPECT_EQ(result, std::unexpected(*c.refusal)) << c.fields.size();
    } else {
      EXPECT_TRUE(result.has_value()) << c.fields.size();
    }
  }
}

TEST(ReadQueryTest, CanonicalUuidsAndSnapshotReferences) {
  EXPECT_TRUE(parse_canonical_uuid("00000000-0000-0000-0000-000000000000"));
  EXPECT_TRUE(parse_canonical_uuid("0190c0de-7d4e-7abc-8def-0123456789ab"));
  // Refused: upper-case hex, no hyphens, braces, a urn prefix, 35 and 37 characters, a non-hex
  // 'g', '+' where a hyphen belongs, and the empty string.
  for (std::string_view bad :
       {"0190C0DE-7d4e-7abc-8def-0123456789ab", "0190c0de7d4e7abc8def0123456789ab",
        "{0190c0de-7d4e-7abc-8def-0123456789ab}", "urn:uuid:0190c0de-7d4e-7abc-8def-0123456789ab",
        "0190c0de-7d4e-7abc-8def-0123456789a", "0190c0de-7d4e-7abc-8def-0123456789abc",
        "0190c0de-7d4e-7abc-8deg-0123456789ab", "0190c0de+7d4e-7abc-8def-0123456789ab", ""}) {
    EXPECT_FALSE(parse_canonical_uuid(bad)) << bad;
  }
  EXPECT_TRUE(is_snapshot_reference("vorn1_0190c0de-7d4e-7abc-8def-0123456789ab"));
  EXPECT_FALSE(is_snapshot_reference("vorn2_0190c0de-7d4e-7abc-8def-0123456789ab"));
  // The prefix is matched exactly and the UUID after it must still be lower case.
  EXPECT_FALSE(is_snapshot_reference("vorn1_0190C0DE-7d4e-7abc-8def-0123456789ab"));
  EXPECT_FALSE(is_snapshot_reference("vorn1_"));
}

TEST(ReadQueryTest, AsOfInstantsMustBeCanonicalUtc) {
  // Each accepted instant is already its own canonical form: Z offset, fractions without trailing
  // zeros.
  for (std::string_view good : {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00.25Z",
                                "2024-02-29T23:59:59.000000001Z", "2024-02-29T23:59:59.1Z",
                                "0001-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z"}) {
    EXPECT_TRUE(parse_as_of_instant(good).has_value()) << good;
  }
  // Refused cases include trailing fraction zeros, "+00:00", lower-case t and z, impossible dates
  // and times, a missing offset, an empty or ten-digit fraction and a one-digit month.
  for (std::string_view bad :
       {"2024-05-01T10:00:00.250Z", "2024-05-01T10:00:00+00:00", "2024-05-01t10:00:00z",
        "2024-02-29T23:59:59.10Z", "2023-02-29T00:00:00Z", "2024-05-01T24:00:00Z",
        "2024-05-01T10:00:60Z", "2024-05-01 10:00:00Z", "2024-05-01T10:00:00",
        "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00.0000000001Z", "2024-5-01T10:00:00Z", ""}) {
    EXPECT_EQ(parse_as_of_instant(bad), std::unexpected(kAsOfInstantInvalid)) << bad;
  }
}

TEST(ReadQueryTest, SnapshotValidityValues) {
  const struct {
    std::string text;
    std::optional<std::string> sent;  // nothing: refused
  } cases[] = {
      {"today", "today"},
      {"2024-01-01T00:00:00+01:00", "2024-01-01T00:00:00+01:00"},
      {"2024-01-01T00:00:00.000Z", "2024-01-01T00:00:00Z"},
      {"2024-05-01T10:00:00.500Z", "2024-05-01T10:00:00.5Z"},
      {"2024-05-01t10:00:00z", "2024-05-01T10:00:00Z"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {std::string(1024, 'v'), std::string(1024, 'v')},
      {std::string(1025, 'v'), std::nullopt},
      {"to\tday", std::nullopt},
      {"to\x7f", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto result = parse_snapshot_validity(c.text);
    if (c.sent) {
      EXPECT_EQ(result, *c.sent) << c.text;
    } else {
      EXPECT_EQ(result, std::unexpected(kSnapshotValidityInvalid)) << c.text;
    }
  }
}

// Parses with the strict JSON reader; on failure it records the error and returns a default value
// so the test goes on.
JsonValue json(std::string_view text) {
  auto value = parse_strict_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : JsonValue();
}

TEST(ReadQueryTest, LookupValuesAndTheirRefusals) {
  std::string sixteen = "{", seventeen;
  // Sixteen members "f10" to "f25", each followed by a comma for now.
  for (int i = 0; i < 16; ++i) sixteen += "\"f" + std::to_string(i + 10) + "\":1,";
  // Copied while sixteen still ends in a comma, so the appended "z" member makes seventeen.
  seventeen = sixteen + "\"z\":1}";
  // The trailing comma becomes the closing brace, giving exactly sixteen members.
  sixteen.back() = '}';
  const struct {
    std::string value;
    std::optional<std::string_view> refusal;
  } cases[] = {
      {R"({"code":"A-1","active":true,"n":-9223372036854775808,"m":9223372036854775807})",
       std::nullopt},
      {sixteen, std::nullopt},
      {seventeen, kLookupTooManyValues},
      {"[1]", kLookupValuesNotMapping},
      {"\"a\"", kLookupValuesNotMapping},
      {R"({"a":null})", kLookupValueInvalid},
      {R"({"a":1.0})", kLookupValueInvalid},
      {R"({"a":1.5})", kLookupValueInvalid},
      {R"({"a":[]})", kLookupValueInvalid},
      {R"({"a":{}})", kLookupValueInvalid},
      {R"({"a":9223372036854775808})", kLookupValueInvalid},
      {R"({"a":"tab\there"})", kLookupValueInvalid},
      {R"({"a":"\u0085"})", kLookupValueInvalid},
      {R"({"a":"\u007f"})", kLookupValueInvalid},
      {R"({"a":"\u00a0 ok"})", std::nullopt},
      {R"({"A":1})", kLookupFieldInvalid},
      // Members are examined in byte order: "A" comes before "z".
      {R"({"z":1.5,"A":true})", kLookupFieldInvalid},
      {"{\"a\":\"" + std::string(16384, 'x') + "\"}", std::nullopt},
      {"{\"a\":\"" + std::string(16385, 'x') + "\"}", kLookupValueInvalid},
  };
  for (const auto& c : cases) {
    const auto result = read_lookup_values(json(c.value));
    if (c.refusal) {
      EXPECT_EQ(result, std::unexpected(*c.refusal)) << c.value.substr(0, 60);
    } else {
      EXPECT_TRUE(result.has_value()) << c.value.substr(0, 60);
    }
  }
  // An empty object is accepted but yields no values.
  const auto empty = read_lookup_values(json("{}"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());
}

TEST(ReadQueryTest, LookupBodies) {
  const auto body = [](std::string selector, std::optional<std::string> values) {
    LookupRequest request{std::move(selector), std::nullopt, {}};
    // .value() throws if the values are refused, so every case here must pass read_lookup_values.
    if (values) request.values = read_lookup_values(json(*values)).value();
    return build_lookup_body(request);
  };
  // The output lists "active" before "code": the values object holds members in byte order of
  // their names, and the body follows that order.
  EXPECT_EQ(body("by_code", R"({"code":"A-1","active":true})"),
            R"({"selector":"by_code","values":{"active":true,"code":"A-1"}})");
  EXPECT_EQ(body("by_code", std::nullopt), R"({"selector":"by_code"})");
  EXPECT_EQ(body("s", R"({"code":1,"active":false,"aB":-7})"),
            R"({"selector":"s","values":{"aB":-7,"active":false,"code":1}})");
  EXPECT_EQ(body("s", R"({"q":"say \"hi\" \\ caf\u00e9"})"),
            "{\"selector\":\"s\",\"values\":{\"q\":\"say \\\"hi\\\" \\\\ caf\xc3\xa9\"}}");
  EXPECT_EQ(body("s", R"({"n":-9223372036854775808,"p":9223372036854775807})"),
            R"({"selector":"s","values":{"n":-9223372036854775808,"p":9223372036854775807}})");
  // A 16,384-byte string is a lookup value, but its body is over the bound; the largest body
  // that fits is accepted.
  EXPECT_EQ(body("s", "{\"a\":\"" + std::string(16384, 'x') + "\"}").error(),
            invalid(kLookupBodyTooLarge));
  // The empty-string body is 34 bytes, so 16384 - 34 x's fill it to exactly 16384.
  const std::size_t overhead = std::string(R"({"selector":"s","values":{"a":""}})").size();
  EXPECT_EQ(body("s", "{\"a\":\"" + std::string(16384 - overhead, 'x') + "\"}")->size(), 16384u);
  EXPECT_EQ(body("s", "{\"a\":\"" + std::string(16385 - overhead, 'x') + "\"}").error(),
            invalid(kLookupBodyTooLarge));
}

TEST(Rfc3339Test, FieldsAndCanonicalText) {
  const auto t = parse_rfc3339("2024-02-29T23:59:58.120-05:30");
  ASSERT_TRUE(t.has_value());
  // -05:30 is kept as -330 minutes and .120 as 120000000 nanoseconds.
  EXPECT_EQ(*t, (Rfc3339DateTime{2024, 2, 29, 23, 59, 58, 120000000, -330}));
  // The year is padded to four digits and a six-digit fraction is kept as is.
  EXPECT_EQ(write_canonical_utc(*parse_rfc3339("0999-01-02T03:04:05.000001Z")),
            "0999-01-02T03:04:05.000001Z");
  // 1900 is a century year that is not a leap year, while 2000 is.
  EXPECT_FALSE(parse_rfc3339("1900-02-29T00:00:00Z"));
  EXPECT_TRUE(parse_rfc3339("2000-02-29T00:00:00Z"));
  // An offset hour of 24, an offset without its colon and trailing text after the offset are each
  // refused.
  EXPECT_FALSE(parse_rfc3339("2024-01-01T00:00:00+24:00"));
  EXPECT_FALSE(parse_rfc3339("2024-01-01T00:00:00+0100"));
  EXPECT_FALSE(parse_rfc3339("2024-01-01T00:00:00Z "));
}

}  // namespace
}  // namespace tabulon::vorn
