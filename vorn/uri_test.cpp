/*
 * Tests the URI helpers: exact query encoding, joining segments under base URLs with and without a
 * trailing slash, refusal of empty and dot segments, the inclusive 16384-byte bound, the route,
 * profile and path grammars case by case, and the text of a record UUID. Each refusal is compared
 * with the exact error kind and message the header states, so a change to either fails here.
 */
#include "vorn/uri.h"

#include <gtest/gtest.h>

#include "vorn/testing/test_answers.h"

namespace tabulon::vorn {
namespace {

using testing::make_client;

// Takes vectors by value so tests can pass brace lists, which then convert to the spans
// build_request_uri takes.
std::expected<std::string, EngineClientError> uri(const EngineClient& client,
                                                  std::vector<std::string_view> segments,
                                                  std::vector<QueryPair> query = {}) {
  return build_request_uri(client, segments, query);
}

TEST(PercentEncodeQueryTest, EncodesValuesByteByByte) {
  const std::vector<QueryPair> pairs{
      {"accessProfile", "_ops.reader-1~x"},
      {"$filter", "name eq 'Ann & Bob'/é"},
      {"$top", "10"},
  };
  // Names such as "$filter" pass unencoded. In values, the UTF-8 bytes of 'é' become "%C3%A9", and
  // "/" and "'" are encoded too.
  EXPECT_EQ(percent_encode_query_value(pairs),
            "accessProfile=_ops.reader-1~x&$filter=name%20eq%20%27Ann%20%26%20Bob%27%2F%C3%A9&"
            "$top=10");
  // An empty list writes nothing, not even a separator, while an empty value still writes "name=".
  EXPECT_EQ(percent_encode_query_value({}), "");
  const std::vector<QueryPair> empty_value{{"$select", ""}};
  EXPECT_EQ(percent_encode_query_value(empty_value), "$select=");
}

TEST(BuildRequestUriTest, JoinsSegmentsUnderTheBasePath) {
  // Both forms of the base path give the same URL, so the trailing slash is never doubled.
  for (std::string_view base : {"http://127.0.0.1:8080/engine/", "http://127.0.0.1:8080/engine"}) {
    const auto client = make_client(base);
    EXPECT_EQ(uri(client, {"v1", "records"}), "http://127.0.0.1:8080/engine/v1/records");
  }
  const auto root = make_client("http://127.0.0.1:8080");
  EXPECT_EQ(uri(root, {"ready"}), "http://127.0.0.1:8080/ready");
  // With no segments, the URL is the base with a root slash.
  EXPECT_EQ(uri(root, {}), "http://127.0.0.1:8080/");
}

TEST(BuildRequestUriTest, SegmentsStayWholeAndQueryIsEncoded) {
  const auto client = make_client("http://127.0.0.1:8080/");
  // Each segment is encoded whole: "/" and "?" become %2F and %3F, and "%" becomes %25, so a
  // pre-encoded "%2e%2e" cannot turn into "..".
  EXPECT_EQ(uri(client, {"v1", "records", "a/b?c", "%2e%2e"}),
            "http://127.0.0.1:8080/v1/records/a%2Fb%3Fc/%252e%252e");
  EXPECT_EQ(uri(client, {"v1", "tabulon"}, {{"accessProfile", "ops"}}),
            "http://127.0.0.1:8080/v1/tabulon?accessProfile=ops");
}

TEST(BuildRequestUriTest, RefusedSegments) {
  const auto client = make_client("http://127.0.0.1:8080/");
  for (std::string_view bad : {"", ".", ".."}) {
    EXPECT_EQ(uri(client, {"v1", bad}).error(),
              EngineClientError::configuration("a route identifier cannot be encoded"))
        << bad;
  }
}

TEST(BuildRequestUriTest, UriBoundIsInclusive) {
  const auto client = make_client("http://127.0.0.1:8080/");
  const std::string prefix = "http://127.0.0.1:8080/v1?q=";
  // Worked numbers: the prefix is 27 bytes, so the value is 16357 'a's and the URI is exactly
  // 16384 bytes.
  const std::string fits(kMaxRequestUriBytes - prefix.size(), 'a');
  const auto exact = uri(client, {"v1"}, {{"q", fits}});
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(exact->size(), 16384u);
  EXPECT_EQ(uri(client, {"v1"}, {{"q", fits + "a"}}).error(),
            EngineClientError::invalid_request(
                "the Base Tabulon Engine request URI exceeds the client bound"));
  // Encoding counts: one space is three bytes.
  EXPECT_FALSE(uri(client, {"v1"}, {{"q", fits.substr(2) + " "}}).has_value());
}

TEST(EntityRouteTest, Grammar) {
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"a", true},           {"a_1", true},          {"case-file", true},
      {std::string(64, 'r'), true},                  {std::string(65, 'r'), false},
      {"", false},           {"Case", false},        {"1case", false},
      {"_case", false},      {"-case", false},       {"case.file", false},
      {"case file", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_entity_route(c.text), c.ok) << c.text;
}

TEST(AccessProfileTest, Grammar) {
  const auto invalid =
      EngineClientError::invalid_request("the Base Tabulon Engine access profile identifier is invalid");
  EXPECT_TRUE(check_access_profile_id(std::nullopt)->empty());
  // 128 bytes with a leading "_" is the longest valid profile.
  const auto one = check_access_profile_id("_" + std::string(127, 'a'));
  ASSERT_TRUE(one.has_value());
  ASSERT_EQ(one->size(), 1u);
  EXPECT_EQ((*one)[0].first, "accessProfile");
  EXPECT_EQ(check_access_profile_id("ops.reader-2_x")->at(0).second, "ops.reader-2_x");
  for (std::string bad : {std::string(), std::string(129, 'a'), std::string("1ops"),
                          std::string("-ops"), std::string(".ops"), std::string("opsReader")}) {
    EXPECT_EQ(check_access_profile_id(std::string_view(bad)).error(), invalid) << bad;
  }
}

TEST(OperationPathTest, Grammar) {
  const auto segments = check_operation_path("/v1/records/case-file_2");
  ASSERT_TRUE(segments.has_value());
  EXPECT_EQ(*segments, (std::vector<std::string_view>{"v1", "records", "case-file_2"}));
  // Every segment is valid: first 129 bytes, then 101-byte steps until at least 2048, giving 2121
  // more bytes and 2250 in total, so only the total bound refuses it.
  const std::string long_path = "/" + std::string(128, 'a') + [] {
    std::string s;
    while (s.size() < 2048) s += "/" + std::string(100, 'b');
    return s;
  }();
  for (std::string bad : {std::string("/v1/records/"), std::string("/v1//records"),
                          std::string("/v1/Records"), std::string("/v1/rec%41"),
                          std::string("/v1/./records"), std::string("/v1/../x"),
                          std::string("v1/records"), std::string("/"), std::string(""),
                          std::string("/v1/records?x"), std::string("/v1/records#x"),
                          std::string("/v1\\records"), std::string("/" + std::string(129, 'a')),
                          long_path}) {
    // Every bad path gives the same error, whether it is refused for length, slash placement or a
    // character.
    EXPECT_FALSE(check_operation_path(bad).has_value()) << bad;
    EXPECT_EQ(check_operation_path(bad).error(),
              EngineClientError::invalid_request(
                  "the selected Base Tabulon Engine operation path is invalid"));
  }
}

TEST(FormatRecordUuidTest, CanonicalLowerCase) {
  std::array<std::uint8_t, 16> bytes{};
  for (std::uint8_t i = 0; i < 16; ++i) bytes[i] = i;
  // The bytes 0 to 15 in order show the 8-4-4-4-12 grouping and the lower-case hex.
  EXPECT_EQ(format_record_uuid(bytes), JsonValue::string("00010203-0405-0607-0809-0a0b0c0d0e0f"));
  bytes.fill(0xAB);
  EXPECT_EQ(format_record_uuid(bytes).as_string(), "abababab-abab-abab-abab-abababababab");
}

}  // namespace
}  // namespace tabulon::vorn
