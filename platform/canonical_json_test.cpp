#include "platform/canonical_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "platform/canonical_reader.h"
#include "tests/support/cpp/test_paths.h"

namespace tabulon {
namespace {

JsonValue obj(std::vector<JsonMember> members) {
  JsonValue v;
  EXPECT_TRUE(JsonValue::object_from_unsorted(std::move(members), v));
  return v;
}

JsonValue arr(std::vector<JsonValue> elements) { return JsonValue::array(std::move(elements)); }

std::string encode(const JsonValue& v) {
  auto r = canonical_json_encode_value(v);
  EXPECT_TRUE(r.has_value());
  return r.value_or("<failed>");
}

struct WriteCase {
  const char* what;
  JsonValue value;
  std::string expected;
};

TEST(CanonicalJsonWriter, WritesTheCanonicalText) {
  const std::vector<WriteCase> cases = {
      {"null", JsonValue::null(), "null"},
      {"true", JsonValue::boolean(true), "true"},
      {"false", JsonValue::boolean(false), "false"},
      {"empty object", obj({}), "{}"},
      {"empty array", arr({}), "[]"},
      {"empty string", JsonValue::string(""), "\"\""},
      {"members sorted", obj({{"b", arr({})}, {"a", obj({})}}), R"({"a":{},"b":[]})"},
      {"nested",
       arr({JsonValue::uint(1), arr({JsonValue::null()}), obj({{"x", JsonValue::string("y")}})}),
       R"([1,[null],{"x":"y"}])"},
      {"+0", JsonValue::number(0.0), "0"},
      {"-0", JsonValue::number(-0.0), "0"},
      {"1.0", JsonValue::number(1.0), "1"},
      {"100.0", JsonValue::number(100.0), "100"},
      {"0.1", JsonValue::number(0.1), "0.1"},
      {"0.000001", JsonValue::number(0.000001), "0.000001"},
      {"1e-7", JsonValue::number(1e-7), "1e-7"},
      {"1.5e-7", JsonValue::number(1.5e-7), "1.5e-7"},
      {"1e20", JsonValue::number(1e20), "100000000000000000000"},
      {"1e21", JsonValue::number(1e21), "1e+21"},
      {"1.23e22", JsonValue::number(1.23e22), "1.23e+22"},
      {"-1.5", JsonValue::number(-1.5), "-1.5"},
      {"integer 0", JsonValue::uint(0), "0"},
      {"2^53", JsonValue::uint(9007199254740992u), "9007199254740992"},
      {"2^63 unsigned", JsonValue::uint(9223372036854775808u), "9223372036854776000"},
      {"2^64 - 2^11", JsonValue::uint(18446744073709549568u), "18446744073709550000"},
      {"-2^63", JsonValue::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854776000"},
      {"-(2^53)", JsonValue::integer(-9007199254740992), "-9007199254740992"},
      {"-1", JsonValue::integer(-1), "-1"},
      {"controls, DEL, solidus, e-acute",
       JsonValue::string("\x0b\x1f\x7f/\xc3\xa9"), "\"\\u000b\\u001f\x7f/\xc3\xa9\""},
      {"short escapes", JsonValue::string("\"\\\b\t\n\f\r\x01"),
       R"("\"\\\b\t\n\f\r\u0001")"},
      {"name escaped like a string", obj({{"a\"b\n", JsonValue::null()}}), R"({"a\"b\n":null})"},
  };
  for (const WriteCase& c : cases) {
    EXPECT_EQ(encode(c.value), c.expected) << c.what;
  }
}

TEST(CanonicalJsonWriter, OrdersMembersByUtf16CodeUnits) {
  // B before a (no case folding); a before aa; U+20AC, then U+1F600 (surrogates), then U+FFFD.
  const JsonValue v = obj({{"a", JsonValue::uint(1)},
                           {"aa", JsonValue::uint(2)},
                           {"B", JsonValue::uint(3)},
                           {"\xef\xbf\xbd", JsonValue::uint(4)},
                           {"\xf0\x9f\x98\x80", JsonValue::uint(5)},
                           {"\xe2\x82\xac", JsonValue::uint(6)}});
  EXPECT_EQ(encode(v),
            "{\"B\":3,\"a\":1,\"aa\":2,\"\xe2\x82\xac\":6,\"\xf0\x9f\x98\x80\":5,"
            "\"\xef\xbf\xbd\":4}");
}

TEST(CanonicalJsonWriter, CompareUtf16Keys) {
  struct Case {
    std::string a;
    std::string b;
    bool less;
  };
  const std::vector<Case> cases = {
      {"B", "a", true},
      {"a", "B", false},
      {"a", "aa", true},
      {"aa", "a", false},
      {"a", "a", false},
      {"", "a", true},
      {"\xf0\x9f\x98\x80", "\xef\xbf\xbd", true},   // U+1F600 < U+FFFD in UTF-16
      {"\xef\xbf\xbd", "\xf0\x9f\x98\x80", false},
      {"\xee\x80\x80", "\xf0\x90\x80\x80", false},  // U+E000 after U+10000
      {"\xe2\x82\xac", "\xf0\x9f\x98\x80", true},   // U+20AC before the surrogates
      {"x\xf0\x9f\x98\x80", "x\xf0\x9f\x98\x81", true},  // differ in the low surrogate
      {"x\xf0\x9f\x98\x81", "x\xf0\x9f\x98\x80", false},
      {"\xf0\x9f\x98\x80", "\xf0\xa0\x80\x80", true},    // differ in the high surrogate
      {"\xc3\xa9", "\xc3\xaa", true},                     // differ in a continuation byte
      {"\xed\x9f\xbf", "\xee\x80\x80", true},             // U+D7FF < U+E000
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compare_utf16_keys(c.a, c.b), c.less) << c.a << " vs " << c.b;
  }
}

TEST(CanonicalJsonWriter, RefusesInexactIntegersAndNonFiniteDoubles) {
  using E = CanonicalEncodeError;
  struct Case {
    const char* what;
    JsonValue value;
    E error;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Case> cases = {
      {"2^53 + 1", JsonValue::uint(9007199254740993u), E::InexactInteger},
      {"-(2^53 + 1)", JsonValue::integer(-9007199254740993), E::InexactInteger},
      {"2^64 - 1", JsonValue::uint(18446744073709551615u), E::InexactInteger},
      {"2^63 + 1", JsonValue::uint(9223372036854775809u), E::InexactInteger},
      {"-(2^63 - 1)", JsonValue::integer(-9223372036854775807), E::InexactInteger},
      {"inexact deep in an object", obj({{"a", arr({JsonValue::uint(9007199254740993u)})}}),
       E::InexactInteger},
      {"+inf", JsonValue::number(inf), E::NonFiniteNumber},
      {"-inf", JsonValue::number(-inf), E::NonFiniteNumber},
      {"nan", JsonValue::number(std::nan("")), E::NonFiniteNumber},
  };
  for (const Case& c : cases) {
    auto r = canonical_json_encode_value(c.value);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(CanonicalJsonWriter, TheIntegerCheckRunsBeforeWriting) {
  const JsonValue v = arr({JsonValue::number(std::numeric_limits<double>::infinity()),
                           JsonValue::uint(9007199254740993u)});
  auto whole = canonical_json_encode_value(v);
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error(), CanonicalEncodeError::InexactInteger);

  std::string out = "kept:";
  auto streamed = canonical_encode(v, out);
  ASSERT_FALSE(streamed.has_value());
  EXPECT_EQ(streamed.error(), CanonicalEncodeError::NonFiniteNumber);
  EXPECT_EQ(out, "kept:[");  // the caller discards what was appended

  EXPECT_FALSE(canonical_check_integers(v).has_value());
  EXPECT_TRUE(canonical_check_integers(arr({JsonValue::number(std::nan(""))})).has_value());
}

TEST(CanonicalJsonWriter, AppendsAndWritesSecretsAlike) {
  const JsonValue v = obj({{"k", JsonValue::string("s\xc3\xa9")}, {"n", JsonValue::number(2.5)}});
  std::string out = "prefix";
  ASSERT_TRUE(canonical_encode(v, out).has_value());
  EXPECT_EQ(out, "prefix{\"k\":\"s\xc3\xa9\",\"n\":2.5}");

  auto secret = canonical_json_encode_secret(v);
  ASSERT_TRUE(secret.has_value());
  EXPECT_EQ(secret->view(), encode(v));
  SecretBytes appended(std::string_view("x"));
  ASSERT_TRUE(canonical_encode(v, appended).has_value());
  EXPECT_EQ(appended.view(), "x" + encode(v));
}

// The published canonicalization examples, read with the strict reader and written again.
TEST(CanonicalJsonWriter, MatchesTheCanonicalizationExamples) {
  TABULON_CONFORMANCE_SUITE(dir, "jcs/testdata");
  ASSERT_TRUE(std::filesystem::is_directory(dir / "input")) << dir;
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "input")) {
    const std::string name = entry.path().filename().string();
    auto value = canonical_parse_strict(testkit::read_file(entry.path()));
    ASSERT_TRUE(value.has_value()) << name << ": " << value.error().message;
    auto written = canonical_json_encode_value(*value);
    ASSERT_TRUE(written.has_value()) << name;
    EXPECT_EQ(*written, testkit::read_file(dir / "output" / name)) << name;
    ++seen;
  }
  EXPECT_GE(seen, 6);
}

}  // namespace
}  // namespace tabulon
