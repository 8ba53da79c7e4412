/*
 * Tests canonical_parse_strict and canonical_integer_literals_exact with tables of cases. The
 * tables cover which numbers become unsigned, signed or double values, how objects are sorted,
 * which texts are refused and with which kind and message, and where errors are reported. Further
 * tests cover duplicate detection in objects of many sizes, the spare capacity left in parsed
 * containers, and the integer-literal pre-scan. Each table runs in a loop that streams the case
 * text into the failure message, so a failing row can be identified. power_of_two and
 * nested_arrays build inputs too long to write by hand.
 */
#include "platform/canonical_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tabulon {
namespace {

using Kind = CanonicalParseError::Kind;

// 2^k in decimal.
std::string power_of_two(int k) {
  // Digits are kept least significant first so a carry can be appended at the end, then reversed
  // on return; for k = 4 the digits go "1", "2", "4", "8", "61", and the result is "16".
  std::string digits = "1";  // least significant first
  for (int i = 0; i < k; ++i) {
    int carry = 0;
    for (char& d : digits) {
      // A doubled digit plus an incoming carry is at most 19, so the carry is always 0 or 1.
      const int x = (d - '0') * 2 + carry;
      d = static_cast<char>('0' + x % 10);
      carry = x / 10;
    }
    if (carry != 0) digits.push_back(static_cast<char>('0' + carry));
  }
  return {digits.rbegin(), digits.rend()};
}

// Depth 127 is the deepest text accepted and 128 exceeds the recursion limit, as the tests below
// use it.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

struct ValueCase {
  std::string text;
  JsonValue expected;
};

TEST(CanonicalStrictReader, ReadsNumbersAsTheirClass) {
  // 2^63 fits in uint64 but not int64, so it stays unsigned; a fraction or exponent makes a double
  // rounded to 2^53 instead of a refusal; 2^64 is too large for uint64 but exact as a double, so
  // it becomes one.
  const std::vector<ValueCase> cases = {
      {"0", JsonValue::uint(0)},
      {"9007199254740992", JsonValue::uint(9007199254740992u)},
      {"-1", JsonValue::integer(-1)},
      {"-9223372036854775808", JsonValue::integer(std::numeric_limits<std::int64_t>::min())},
      {"9223372036854775808", JsonValue::uint(9223372036854775808u)},
      {"9007199254740993.0", JsonValue::number(9007199254740992.0)},
      {"9007199254740993e0", JsonValue::number(9007199254740992.0)},
      {"18446744073709551616", JsonValue::number(18446744073709551616.0)},
      {"-18446744073709551616", JsonValue::number(-18446744073709551616.0)},
      {power_of_two(1023), JsonValue::number(std::ldexp(1.0, 1023))},
      {"1.5", JsonValue::number(1.5)},
      {"1E2", JsonValue::number(100.0)},
      {"1e-400", JsonValue::number(0.0)},  // below the smallest double: zero
      {"\"123456789012345678901234567890\"", JsonValue::string("123456789012345678901234567890")},
      {R"("\"\\\"123456789012345678901234567890")",
       JsonValue::string("\"\\\"123456789012345678901234567890")},
  };
  for (const ValueCase& c : cases) {
    auto r = canonical_parse_strict(c.text);
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message;
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  // -0 is the one integer literal that becomes a double, so that its sign survives; signbit checks
  // that it did.
  auto negative_zero = canonical_parse_strict("-0");
  ASSERT_TRUE(negative_zero.has_value());
  ASSERT_TRUE(negative_zero->is_double());
  EXPECT_TRUE(std::signbit(negative_zero->as_double()));
}

TEST(CanonicalStrictReader, BuildsSortedObjects) {
  // The surrounding spaces and the unsorted members at both levels must all be accepted and
  // sorted.
  auto r = canonical_parse_strict(R"( {"b": 1, "a": [true, null, "x"], "B": {"d": {}, "c": -2.5}} )");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  JsonValue empty;
  ASSERT_TRUE(JsonValue::object_from_unsorted({}, empty));
  JsonValue inner;
  ASSERT_TRUE(JsonValue::object_from_unsorted(
      {{"d", empty}, {"c", JsonValue::number(-2.5)}}, inner));
  JsonValue expected;
  ASSERT_TRUE(JsonValue::object_from_unsorted(
      {{"b", JsonValue::uint(1)},
       {"a", JsonValue::array({JsonValue::boolean(true), JsonValue::null(), JsonValue::string("x")})},
       {"B", inner}},
      expected));
  EXPECT_EQ(*r, expected);
  // Sorting is by bytes: "B" (0x42) comes before "a" (0x61) and "b".
  ASSERT_EQ(r->as_object().size(), 3u);
  EXPECT_EQ(r->as_object()[0].name, "B");
  EXPECT_EQ(r->as_object()[1].name, "a");
}

struct RefusalCase {
  std::string what;
  std::string text;
  Kind kind;
  std::string message;  // empty for InexactInteger
};

TEST(CanonicalStrictReader, Refusals) {
  // 2^64 - 1 fits in uint64 yet is refused, so exactness as a double decides, not fitting; a
  // malformed array and a truncated object still report the earlier check; a form feed is not JSON
  // white space at either end.
  const std::vector<RefusalCase> cases = {
      {"2^53 + 1", "9007199254740993", Kind::InexactInteger, ""},
      {"-(2^53 + 1)", "-9007199254740993", Kind::InexactInteger, ""},
      {"2^64 - 1", "18446744073709551615", Kind::InexactInteger, ""},
      {"thirty digits", "123456789012345678901234567890", Kind::InexactInteger, ""},
      {"2^1024: more than 1024 bits", power_of_two(1024), Kind::InexactInteger, ""},
      {"310 digits", "1" + std::string(309, '0'), Kind::InexactInteger, ""},
      {"inexact inside an array", "[1, 2, 9007199254740993]", Kind::InexactInteger, ""},
      {"pre-scan runs before syntax", "[9007199254740993,,]", Kind::InexactInteger, ""},
      {"duplicate member", R"({"a":1,"a":1})", Kind::Json, "duplicate JSON object member"},
      {"duplicate through an escape", R"({"a":1,"\u0061":2})", Kind::Json,
       "duplicate JSON object member"},
      {"duplicate refused before its value", R"({"a":1,"a":[)", Kind::Json,
       "duplicate JSON object member"},
      {"1e400", "1e400", Kind::Json, "number out of range"},
      {"-1e400 in an array", "[-1e400]", Kind::Json, "number out of range"},
      {"trailing text", "[1] x", Kind::Json, "trailing characters"},
      {"trailing value", "{} {}", Kind::Json, "trailing characters"},
      {"trailing form feed", "1\f", Kind::Json, "trailing characters"},
      {"128 nested arrays", nested_arrays(128), Kind::Json, "recursion limit exceeded"},
      {"empty text", "", Kind::Json, "EOF while parsing a value"},
      {"only whitespace", " \t\r\n", Kind::Json, "EOF while parsing a value"},
      {"unterminated array", "[1,", Kind::Json, "EOF while parsing a value"},
      {"leading form feed", "\f1", Kind::Json, "JSON syntax error"},
      {"byte-order mark", "\xef\xbb\xbf{}", Kind::Json, "JSON syntax error"},
      {"trailing comma", "[1,]", Kind::Json, "JSON syntax error"},
      {"leading zero", "[01]", Kind::Json, "JSON syntax error"},
      {"control character in a string", "\"a\x01\"", Kind::Json, "JSON syntax error"},
      {"bad escape", R"("\x")", Kind::Json, "JSON syntax error"},
      {"lone surrogate", R"("\udc00")", Kind::Json, "lone surrogate in hex escape"},
      {"invalid UTF-8", "\"\xc3\x28\"", Kind::Json, "JSON syntax error"},
  };
  // The message is compared as text, since the error holds a string_view.
  for (const RefusalCase& c : cases) {
    auto r = canonical_parse_strict(c.text);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
  }
}

TEST(CanonicalStrictReader, AcceptsSurroundingWhitespaceAndDepth127) {
  const std::vector<std::string> texts = {" \t\r\n[1] \t\r\n", "true", nested_arrays(127)};
  for (const std::string& text : texts) {
    auto r = canonical_parse_strict(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message);
  }
}

TEST(CanonicalStrictReader, ReportsLineAndColumn) {
  struct Case {
    std::string text;
    std::size_t line;
    std::size_t column;
  };
  const std::vector<Case> cases = {
      {"[1] x", 1, 5},
      {"{\n  \"a\": 1\n}\n\n  x", 5, 3},
      {"[\n1,\n  ]", 3, 3},
  };
  for (const Case& c : cases) {
    auto r = canonical_parse_strict(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().line, c.line) << c.text;
    EXPECT_EQ(r.error().column, c.column) << c.text;
  }
  // An InexactInteger refusal carries no position and no message.
  auto inexact = canonical_parse_strict("9007199254740993");
  ASSERT_FALSE(inexact.has_value());
  EXPECT_EQ(inexact.error().line, 0u);
  EXPECT_TRUE(inexact.error().message.empty());
}

// Large objects switch the duplicate check to an index; it must agree with the small case.
TEST(CanonicalStrictReader, FindsDuplicatesInLargeObjects) {
  // The sizes span small and large objects, so that both ways of finding duplicates are exercised.
  for (const int size : {5, 13, 40, 1000}) {
    std::string unique = "{";
    // Members are written in descending index order, so the reader must reorder all of them; byte
    // order puts "m10" before "m2".
    for (int i = size - 1; i >= 0; --i) {
      unique += "\"m" + std::to_string(i) + "\":" + std::to_string(i);
      if (i > 0) unique += ",";
    }
    auto r = canonical_parse_strict(unique + "}");
    ASSERT_TRUE(r.has_value()) << size;
    ASSERT_EQ(r->as_object().size(), static_cast<std::size_t>(size));
    EXPECT_EQ(r->find("m0")->as_uint(), 0u);
    // Each adjacent pair must be strictly ascending, which also shows that no name is left twice.
    for (std::size_t i = 1; i < r->as_object().size(); ++i)
      EXPECT_LT(r->as_object()[i - 1].name, r->as_object()[i].name);

    // The repeated name is appended after the last member, and matches the member written last
    // (m0), one in the middle, and the one written first.
    for (const int repeated : {0, size / 2, size - 1}) {
      auto dup = canonical_parse_strict(unique + ",\"m" + std::to_string(repeated) + "\":0}");
      ASSERT_FALSE(dup.has_value()) << size << " " << repeated;
      EXPECT_EQ(dup.error().message, "duplicate JSON object member");
    }
  }
}

// Room reserved from the shape of earlier records never leaves more spare room than growth.
TEST(CanonicalStrictReader, RecordsOfDifferentShapesKeepLittleSpareRoom) {
  // A 1000-element array in the first record, followed by small ones, would expose capacity
  // reserved from an earlier record's shape.
  std::string big = "[";
  for (int i = 0; i < 1000; ++i) big += (i ? ",1" : "1");
  big += "]";
  auto r = canonical_parse_strict(R"([{"a":)" + big + R"(,"b":{"x":1,"y":2,"z":3}},)" +
                                  R"({"a":[1],"b":{}},{"a":[],"b":{"x":1}},{"a":[1,2,3]}])");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  const JsonArray& records = r->as_array();
  ASSERT_EQ(records.size(), 4u);
  const std::size_t sizes[] = {1000, 1, 0, 3};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const JsonArray& a = records[i].find("a")->as_array();
    EXPECT_EQ(a.size(), sizes[i]);
    // 2 * size + 8 allows ordinary doubling growth plus a little slack; a record holding capacity
    // taken from the 1000-element array would fail.
    EXPECT_LE(a.capacity(), 2 * a.size() + 8) << i;
    EXPECT_LE(records[i].as_object().capacity(), 2 * records[i].as_object().size() + 8) << i;
  }
  EXPECT_EQ(records[2].find("b")->as_object().size(), 1u);
}

TEST(CanonicalStrictReader, IntegerLiteralPreScan) {
  struct Case {
    std::string text;
    bool exact;
  };
  // In the sixth case the text holds a string of one escaped backslash and then a bare literal
  // outside it; leading zeros add no magnitude; 2^55 is exact because its low bits are zero, while
  // 2^55 + 1 needs 56 significant bits.
  const std::vector<Case> cases = {
      {"9007199254740992", true},
      {"9007199254740993", false},
      {"9007199254740993.5", true},  // fractions are not examined
      {"9007199254740993E1", true},  // nor exponents
      {"\"9007199254740993\"", true},
      {"\"\\\\\" 9007199254740993", false},  // the escaped solidus does not hide the end quote
      {"-x9007199254740993", false},         // a digit starts a literal on its own
      {"0000000000000000000000000000001", true},
      {power_of_two(1023), true},
      {power_of_two(1023) + "1", false},
      {"36028797018963968", true},  // 2^55
      {"36028797018963969", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(canonical_integer_literals_exact(c.text), c.exact) << c.text;
  }
}

}  // namespace
}  // namespace tabulon
