// Exact decimal numbers: order, multiples and the uniform equality the keywords use.
#include <gtest/gtest.h>

#include <limits>

#include "jsonschema/number.h"
#include "jsonschema/uri.h"

namespace tabulon::jsonschema {
namespace {

// Shorthands that build a Decimal from a double, an unsigned and a signed JSON number.
Decimal d(double v) { return Decimal::of(JsonValue::number(v)); }
Decimal u(std::uint64_t v) { return Decimal::of(JsonValue::uint(v)); }
Decimal i(std::int64_t v) { return Decimal::of(JsonValue::integer(v)); }

TEST(Decimal, ReadsShortestDigitsAndIntegersExactly) {
  EXPECT_EQ(d(0.1), (Decimal{false, 1, -1}));
  // "-1.5e+300" reads as 15 with one fraction digit, so the exponent is 300 - 1 = 299.
  EXPECT_EQ(d(-1.5e300), (Decimal{true, 15, 299}));
  // Negative zero normalises to the default zero, which has no sign.
  EXPECT_EQ(d(-0.0), Decimal{});
  // 100.0 prints as "1e+02" and becomes 1 * 10^2, the same fields as the integer 100.
  EXPECT_EQ(d(100.0), u(100));
  EXPECT_EQ(u(18446744073709551615u), (Decimal{false, 18446744073709551615u, 0}));
  EXPECT_EQ(i(std::numeric_limits<std::int64_t>::min()),
            (Decimal{true, 9223372036854775808u, 0}));
  // A single digit leaves no room for a point, so the exponent form stays.
  EXPECT_EQ(d(5e-324).text(), "5e-324");
  EXPECT_EQ(d(12.5).text(), "12.5");
  EXPECT_EQ(u(1200).text(), "1200");
}

TEST(Decimal, OrdersByValue) {
  EXPECT_LT(u(9007199254740992), u(9007199254740993));
  // The double is exactly that integer, so it stays below the next integer instead of rounding up
  // to it.
  EXPECT_LT(d(9007199254740992.0), u(9007199254740993));
  // The double's shortest digits 18446744073709552 with exponent 3 exceed the largest uint64 once
  // both are padded to 20 digits.
  EXPECT_GT(d(1.8446744073709552e19), u(18446744073709551615u));
  EXPECT_LT(i(-3), d(-2.5));
  EXPECT_LT(d(-1e-300), d(0));
  // The two doubles have different shortest digits, so they stay apart.
  EXPECT_LT(d(0.09999999999999999), d(0.1));
  EXPECT_EQ(d(1e2) <=> u(100), std::strong_ordering::equal);
  EXPECT_GT(d(1e21), u(18446744073709551615u));
}

TEST(Decimal, MultiplesHaveNoFloatError) {
  EXPECT_TRUE(is_multiple_of(d(0.3), d(0.1)));
  EXPECT_TRUE(is_multiple_of(d(4.5), d(1.5)));
  EXPECT_FALSE(is_multiple_of(u(35), d(1.5)));
  EXPECT_TRUE(is_multiple_of(d(0.0075), d(0.0001)));
  EXPECT_FALSE(is_multiple_of(d(0.00751), d(0.0001)));
  // 123456789 does not divide 10^317, so the modular power leaves a non-zero remainder.
  EXPECT_FALSE(is_multiple_of(d(1e308), d(0.123456789)));
  // A divisor significand of 1 divides every value with a larger exponent.
  EXPECT_TRUE(is_multiple_of(d(1e308), d(1e-308)));
  EXPECT_TRUE(is_multiple_of(i(-36), u(12)));
  EXPECT_TRUE(is_multiple_of(u(0), d(0.7)));
  EXPECT_FALSE(is_multiple_of(d(0.5), u(1)));
  EXPECT_TRUE(is_multiple_of(u(18446744073709551615u), u(5)));
  // The value normalises to 1 * 10^18, and 10^18 mod the divisor's significand is not zero.
  EXPECT_FALSE(is_multiple_of(u(1000000000000000000u), u(18446744073709551615u)));
  EXPECT_FALSE(is_multiple_of(d(1.8446744073709552e35), u(18446744073709551615u)));
  // 3e300 over 3e-1: the significands divide evenly, whatever the power of ten between them.
  EXPECT_TRUE(is_multiple_of(d(3e300), d(0.3)));
  // A hand-built infinity orders beyond every number and still answers at once.
  EXPECT_FALSE(is_multiple_of(d(std::numeric_limits<double>::infinity()), d(0.3)));
}

TEST(JsonEquality, NumbersByValueEverythingElseByKind) {
  EXPECT_TRUE(json_equal(JsonValue::uint(1), JsonValue::number(1.0)));
  EXPECT_EQ(json_hash(JsonValue::uint(1)), json_hash(JsonValue::number(1.0)));
  // Zero and false differ in kind, so numeric equality never applies to them.
  EXPECT_FALSE(json_equal(JsonValue::uint(0), JsonValue::boolean(false)));
  EXPECT_FALSE(json_equal(JsonValue::string("1"), JsonValue::uint(1)));
  EXPECT_TRUE(json_equal(JsonValue::array({JsonValue::number(-2.0)}),
                         JsonValue::array({JsonValue::integer(-2)})));
  // An empty array and an empty object differ by kind, though both are empty.
  EXPECT_FALSE(json_equal(JsonValue::array({}), JsonValue::object_from_sorted({})));
}

TEST(UriReference, ResolvesAsRfc3986) {
  // RFC 3986 section 5.4, against http://a/b/c/d;p?q.
  const std::pair<const char*, const char*> cases[] = {
      {"g", "http://a/b/c/g"},           {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},         {"/g", "http://a/g"},
      {"//g", "http://g"},               {"?y", "http://a/b/c/d;p?y"},
      {"#s", "http://a/b/c/d;p?q#s"},    {"", "http://a/b/c/d;p?q"},
      {"../g", "http://a/b/g"},          {"../../../g", "http://a/g"},
      {"g;x=1/../y", "http://a/b/c/y"},  {"http:g", "http:g"},
      {"urn:x:y#/a", "urn:x:y#/a"},
  };
  for (const auto& [ref, want] : cases) {
    // The reference is printed with any failure, to tell the cases apart.
    EXPECT_EQ(resolve_uri("http://a/b/c/d;p?q", ref), want) << ref;
  }
  // A fragment reference replaces only the base's fragment, also when the base is a URN.
  EXPECT_EQ(resolve_uri("urn:uuid:1234#x", "#/$defs/a"), "urn:uuid:1234#/$defs/a");
}

TEST(JsonPointer, EscapesAndParses) {
  std::string p;
  append_pointer_token(p, "a/b~c");
  // '~' escapes to "~0" and '/' to "~1".
  EXPECT_EQ(p, "/a~1b~0c");
  std::vector<std::string> tokens;
  // A trailing '/' gives an empty last token.
  ASSERT_TRUE(parse_pointer("/a~1b~0c/0/", tokens));
  EXPECT_EQ(tokens, (std::vector<std::string>{"a/b~c", "0", ""}));
  // A pointer must start with '/', and '~' may only be followed by 0 or 1.
  EXPECT_FALSE(parse_pointer("a", tokens));
  EXPECT_FALSE(parse_pointer("/~2", tokens));
  std::string decoded;
  EXPECT_TRUE(percent_decode("/a%25b%22", decoded));
  EXPECT_EQ(decoded, "/a%b\"");
  // A percent sign needs two hex digits after it.
  EXPECT_FALSE(percent_decode("%4", decoded));
}

}  // namespace
}  // namespace tabulon::jsonschema
