/*
 * Tests for the strict JSON reader. They cover which texts parse_strict_json accepts and how it
 * types their numbers, and which error wins when a text has several faults. They also cover the
 * builder alone, the raw-byte number check, the sorted walk, normalize_decimal, the bounded
 * builder and the error texts. plain_round_trip is the reference rule: read the token, render its
 * shortest form, and compare the two normal forms through normalize_decimal. number_tokens
 * generates the token sample that both agreement tests run against it, so the NormalizeDecimal
 * cases also back that reference rule.
 */
#include "vorn/strict_json.h"

#include <gtest/gtest.h>

#include "platform/json_build.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tabulon::vorn {
namespace {

using E = StrictJsonError;

// `depth` opening brackets then as many closing ones; 127 is the deepest nesting the reader
// accepts and 128 the shallowest it refuses.
std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Members may come in any order; a refusal by object_from_unsorted fails the test, but the value
// is still returned.
JsonValue object_of(std::vector<JsonMember> members) {
  JsonValue v;
  EXPECT_TRUE(JsonValue::object_from_unsorted(std::move(members), v));
  return v;
}

struct ValueCase {
  std::string text;
  JsonValue expected;
};

// Integer literals stay integers (unsigned when non-negative, signed when negative); a fraction,
// an exponent or a magnitude past 64 bits gives a double. "100000000000000000000" has 21 digits,
// so it becomes 1e20, and it passes because 1e20 has the same single digit and order.
// "9007199254740993" stays a uint even though no double holds it. "2.50" and "0.10" pass because
// trailing zeros are not significant digits.
TEST(EngineStrictJson, AcceptsAndClassifies) {
  const std::vector<ValueCase> cases = {
      {"1", JsonValue::uint(1)},
      {"-1", JsonValue::integer(-1)},
      {"0", JsonValue::uint(0)},
      {"1.5", JsonValue::number(1.5)},
      {"1e2", JsonValue::number(100.0)},
      {"1E+2", JsonValue::number(100.0)},
      {"100", JsonValue::uint(100)},
      {"0.5e1", JsonValue::number(5.0)},
      {"2.50", JsonValue::number(2.5)},
      {"0.10", JsonValue::number(0.1)},
      {"1.0E-1", JsonValue::number(0.1)},
      {"0.30000000000000004", JsonValue::number(0.30000000000000004)},
      {"100000000000000000000", JsonValue::number(1e20)},
      {"18446744073709551615", JsonValue::uint(std::numeric_limits<std::uint64_t>::max())},
      {"-9223372036854775808", JsonValue::integer(std::numeric_limits<std::int64_t>::min())},
      {"9007199254740993", JsonValue::uint(9007199254740993u)},
      {"\"12345.6789012345678901\"", JsonValue::string("12345.6789012345678901")},
      {"[1, 2]   \r\n\t", JsonValue::array({JsonValue::uint(1), JsonValue::uint(2)})},
      {R"({"a":{"b":1},"b":{"b":2}})",
       object_of({{"a", object_of({{"b", JsonValue::uint(1)}})},
                  {"b", object_of({{"b", JsonValue::uint(2)}})}})},
      {R"({"z":null,"\u00e9":true,"A":"x"})",
       object_of({{"z", JsonValue::null()}, {"\xc3\xa9", JsonValue::boolean(true)},
                  {"A", JsonValue::string("x")}})},
      {R"(["\ud83d\ude00", "\/"])",
       JsonValue::array({JsonValue::string("\xf0\x9f\x98\x80"), JsonValue::string("/")})},
  };
  for (const ValueCase& c : cases) {
    auto r = parse_strict_json(c.text);
    // The first refusal stops the test and prints the text with its error text.
    ASSERT_TRUE(r.has_value()) << c.text << ": " << strict_json_error_text(r.error());
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  // "-0" is the one integer literal that becomes a double, so its sign bit must survive.
  auto negative_zero = parse_strict_json("-0");
  ASSERT_TRUE(negative_zero.has_value());
  ASSERT_TRUE(negative_zero->is_double());
  EXPECT_TRUE(std::signbit(negative_zero->as_double()));
  EXPECT_TRUE(parse_strict_json(nested_arrays(127)).has_value());
}

struct RefusalCase {
  std::string text;
  E error;
};

// The number check outranks every other reason: when the build fails, parse_strict_json runs the
// raw-byte pass before it reports syntax. So "1e400" (a syntax error to the builder) and "[01]"
// (whose raw token "01" is no JSON number) both give InexactNumber. "\"abc" ends the raw scan
// inside an unterminated string with success, so Syntax stands. "1\f" fails because form feed is
// not JSON whitespace.
TEST(EngineStrictJson, Refusals) {
  const std::vector<RefusalCase> cases = {
      {R"({"a":1,"a":1})", E::DuplicateMember},
      {R"({"a":1,"\u0061":2})", E::DuplicateMember},
      {R"([{"a":[1,{"b":2,"b":3}]}])", E::DuplicateMember},
      {"0.3000000000000000444", E::InexactNumber},
      {"0.1000000000000000055511151231257827", E::InexactNumber},
      {"1e400", E::InexactNumber},
      {"1e-400", E::InexactNumber},
      {"18446744073709551616", E::InexactNumber},
      {"-9223372036854775809", E::InexactNumber},
      {"[01]", E::InexactNumber},  // a token that is no JSON number fails the number check
      {"[-]", E::InexactNumber},
      {"[1.]", E::InexactNumber},
      {"[1e5, 0.1000000000000000055511151231257827,,]", E::InexactNumber},  // checked first
      {"[1, 2] 0.1000000000000000055511151231257827", E::InexactNumber},      // before trailing
      {"[0.1000000000000000055511151231257827", E::InexactNumber},            // before syntax
      {"{\"a\":1,\"a\":0.1000000000000000055511151231257827}", E::InexactNumber},
      {"[1, 2] x", E::TrailingCharacters},
      {"[1, 2]]", E::TrailingCharacters},
      {"{} {}", E::TrailingCharacters},
      {"1\f", E::TrailingCharacters},
      {"", E::Syntax},
      {" \t\r\n", E::Syntax},
      {"\xef\xbb\xbf{}", E::Syntax},
      {nested_arrays(128), E::Syntax},
      {"[1,]", E::Syntax},
      {"{\"a\" 1}", E::Syntax},
      {"+1", E::Syntax},
      {".5", E::Syntax},
      {"NaN", E::Syntax},
      {"[Infinity]", E::Syntax},
      {"tru", E::Syntax},
      {"\"abc", E::Syntax},  // passes the number check, refused by the builder
      {"\"a\x1f\"", E::Syntax},
      {R"("\ud800")", E::Syntax},
      {R"("\ud800\u0041")", E::Syntax},
      {R"("\udc00")", E::Syntax},
      {R"("\q")", E::Syntax},
      {"\"\xff\"", E::Syntax},
      {"\"\xc0\xaf\"", E::Syntax},
  };
  for (const RefusalCase& c : cases) {
    auto r = parse_strict_json(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

// 500 members "k0".."k499", then a fresh last name (501 members) or a second "k250".
TEST(EngineStrictJson, FindsDuplicatesInLargeObjects) {
  std::string text = "{";
  for (int i = 0; i < 500; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  auto ok = parse_strict_json(text + "\"last\":0}");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->as_object().size(), 501u);
  auto dup = parse_strict_json(text + "\"k250\":0}");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error(), E::DuplicateMember);
}

// The builder alone accepts an inexact number and stops before trailing text. The token
// "0.3000000000000000444" is 21 bytes long; the one space after it brings `end` to 22, the offset
// of "x".
TEST(EngineStrictJson, BuilderAloneLeavesNumbersAndTrailingTextToTheCaller) {
  auto loose = build_strict_json_value("0.3000000000000000444 x");
  ASSERT_TRUE(loose.has_value());
  EXPECT_EQ(loose->value, JsonValue::number(0.3000000000000000444));
  EXPECT_EQ(loose->end, 22u);  // after the whitespace that follows the value
  EXPECT_FALSE(only_json_whitespace("x"));
  EXPECT_TRUE(only_json_whitespace(" \t\r\n"));

  // Alone, the builder reports an out-of-range double as Syntax; parse_strict_json reports the
  // same text as InexactNumber.
  auto huge = build_strict_json_value("1e400");
  ASSERT_FALSE(huge.has_value());
  EXPECT_EQ(huge.error(), E::Syntax);  // too large for a double

  // The magnitude underflows to zero, which the builder keeps.
  auto tiny = build_strict_json_value("-1e-400");
  ASSERT_TRUE(tiny.has_value());  // the nearest double is zero; the number check refuses it
  EXPECT_EQ(tiny->value.as_double(), 0.0);
}

// Only tokens outside strings are checked. In ["a\\", ...] the backslash pair is one escape, so
// the string closes and the number after it is checked. "1-1" is read as one token because '-' is
// a number byte, and that token is no JSON number.
TEST(EngineStrictJson, CheckJsonNumbers) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {R"(["1.00000000000000000001"])", true},
      {R"(["\"1.00000000000000000001"])", true},
      {R"(["a\\", 1.00000000000000000001])", false},  // the string ends after the escaped solidus
      {R"("unterminated 1.00000000000000000001)", true},
      {"[1,-2.5e-3,3E+10,0.5e1]", true},
      {"[1,2,3,1.00000000000000000001]", false},
      {"true false null", true},
      {"1-1", false},  // one token
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_json_numbers(c.text).has_value(), c.accepted) << c.text;
  }
  // Out of the double range, the raw check refuses with InexactNumber rather than Syntax.
  auto r = check_json_numbers("[1e400]");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), E::InexactNumber);
}

// The round-trip rule written out plainly (read, render the shortest form, compare normal
// forms), against which both number checks of the reader are compared.
bool plain_round_trip(const std::string& token) {
  // The grammar check repeats the JSON number pattern by hand: optional minus, then an integer
  // part with no leading zero.
  std::size_t i = token[0] == '-' ? 1 : 0;
  const std::size_t int_start = i;
  while (i < token.size() && std::isdigit(static_cast<unsigned char>(token[i]))) ++i;
  if (i == int_start || (token[int_start] == '0' && i - int_start > 1)) return false;
  bool integer = true;
  if (i < token.size() && token[i] == '.') {
    integer = false;
    const std::size_t f = ++i;
    while (i < token.size() && std::isdigit(static_cast<unsigned char>(token[i]))) ++i;
    if (i == f) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    integer = false;
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    const std::size_t x = i;
    while (i < token.size() && std::isdigit(static_cast<unsigned char>(token[i]))) ++i;
    if (i == x) return false;
  }
  if (i != token.size()) return false;
  // `rendered` is what the number prints as: the token itself for a kept integer, otherwise the
  // shortest scientific form of the double.
  std::string rendered;
  const char* first = token.data();
  const char* last = token.data() + token.size();
  std::uint64_t u = 0;
  const bool negative = token[0] == '-';
  // A 64-bit integer keeps its spelling. "-0" and magnitudes past 2^63 with a minus go to the
  // double path instead, as in the reader.
  if (integer && std::from_chars(first + (negative ? 1 : 0), last, u).ec == std::errc{} &&
      !(negative && (u == 0 || u > (std::uint64_t{1} << 63)))) {
    rendered = token;  // a 64-bit integer renders in plain decimal digits: itself
  } else {
    double d = 0;
    // A from_chars failure, including out of range in either direction, makes the token fail the
    // rule.
    if (std::from_chars(first, last, d).ec != std::errc{}) return false;
    char buf[64];
    rendered.assign(buf, std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr);
  }
  // Spellings compare by normal form: "0.10" and the rendering "1e-01" both give digits "1" with
  // exponent -1.
  auto a = normalize_decimal(token);
  auto b = normalize_decimal(rendered);
  return a && b && *a == *b;
}

// Spellings of the shortest digits of random doubles (moved points, padded zeros, exponent
// forms) and near misses of them, plus random digit strings.
std::vector<std::string> number_tokens() {
  std::vector<std::string> tokens;
  // A fixed seed makes the sample the same on every run.
  std::mt19937_64 rng(0x5eed);
  auto spell = [&](double d) {
    char buf[64];
    const std::string shortest(
        buf, std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr);
    // [-]D[.DDD]e(+|-)XX
    const bool negative = shortest[0] == '-';
    const std::size_t e = shortest.find('e');
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i)
      if (shortest[i] != '.') digits += shortest[i];
    const int exponent = std::stoi(shortest.substr(e + 1));
    const std::string sign = negative ? "-" : "";
    // The shortest scientific form and the shortest form of any style, both of which must pass.
    tokens.push_back(shortest);
    tokens.push_back(std::string(buf, std::to_chars(buf, buf + sizeof buf, d).ptr));
    const int shift = static_cast<int>(rng() % 8);
    // Decimal point after `shift` + 1 digits (zeros padded), exponent adjusted.
    std::string moved = digits;
    while (moved.size() < static_cast<std::size_t>(shift) + 1) moved += '0';
    moved.insert(static_cast<std::size_t>(shift) + 1, ".");
    if (moved.back() == '.') moved += '0';
    // Example: digits "12345" with exponent 2 and shift 3 give "1234.5E-1", which is 123.45 again.
    tokens.push_back(sign + moved + "E" + std::to_string(exponent - shift));
    // Leading zeros after the point: "0.00012345e6" is also 1.2345e2.
    tokens.push_back(sign + "0.000" + digits + "e" + std::to_string(exponent + 4));
    // Trailing zeros after the digits, which still pass.
    tokens.push_back(sign + digits.substr(0, 1) + "." + digits.substr(1) + "00e" +
                     std::to_string(exponent));
    // Near misses: the last digit moved by one, a digit added, a digit dropped.
    std::string off = digits;
    // 9 becomes 8 rather than 10, so the change never carries into other digits.
    off.back() = off.back() == '9' ? '8' : static_cast<char>(off.back() + 1);
    // The changed digits as an integer scaled back to the same order, e.g. "12346e-2" for 123.45.
    tokens.push_back(sign + off + "e" + std::to_string(exponent - static_cast<int>(off.size()) + 1));
    // One extra digit at the end, e.g. "123451e-3".
    tokens.push_back(sign + digits + "1e" + std::to_string(exponent - static_cast<int>(digits.size())));
    // The last digit dropped, e.g. "1234e-1".
    if (digits.size() > 1)
      tokens.push_back(sign + digits.substr(0, digits.size() - 1) + "e" +
                       std::to_string(exponent - static_cast<int>(digits.size()) + 2));
  };
  for (int i = 0; i < 20'000; ++i) {
    // Random bit patterns; only finite, nonzero ones are spelled.
    const double d = std::bit_cast<double>(rng());
    if (std::isfinite(d) && d != 0) spell(d);
    const double scale = std::pow(10.0, static_cast<double>(rng() % 12));
    // Short decimals: an integer below 10^9 divided by 10^0..10^11, plus 1e-3.
    spell(static_cast<double>(rng() % 1'000'000'000) / scale + 1e-3);
  }
  for (int i = 0; i < 20'000; ++i) {
    // Random digit strings of 1 to 19 digits, optionally with a point after the first digit, with
    // exponents from -350 to 349; many of them fail.
    std::string t = std::to_string(rng() % 10'000'000'000'000'000'000ULL);
    t.resize(1 + rng() % t.size());
    if (rng() % 2) t.insert(1, ".");
    if (t.back() == '.') t += '5';
    t += "e" + std::to_string(static_cast<int>(rng() % 700) - 350);
    tokens.push_back(t);
  }
  // Edge tokens: zeros, the subnormal limits, the largest double and spellings just past it,
  // 2^53+1, the 64-bit integer limits and one past each, and 18- and 19-digit integers.
  for (const char* t : {"0", "-0", "0.0", "-0.0e-999", "1e-400", "1e400", "5e-324", "2e-324",
                        "2.4703282292062328e-324", "4.9406564584124654e-324", "1.7976931348623157e308",
                        "1.7976931348623158e308", "1.7976931348623159e308", "9007199254740993",
                        "18446744073709551615", "18446744073709551616", "-9223372036854775808",
                        "-9223372036854775809", "123456789012345678", "1234567890123456789",
                        "0.1e1", "10e-1", "100e-2", "1.0", "1.5E+2", "2.2250738585072014e-308"}) {
    tokens.push_back(t);
  }
  return tokens;
}

TEST(EngineStrictJson, NumberChecksAgreeWithThePlainRule) {
  std::size_t accepted = 0;
  std::size_t mismatches = 0;
  for (const std::string& token : number_tokens()) {
    const bool expected = plain_round_trip(token);
    accepted += expected ? 1 : 0;
    // Raw-byte pass alone.
    const bool raw = check_json_numbers("[" + token + "]").has_value();
    // The full reader, whose builder checks each number as it reads it.
    const bool built = parse_strict_json("[" + token + "]").has_value();
    // Only the first 10 mismatches are reported, but all are counted.
    if ((raw != expected || built != expected) && ++mismatches <= 10) {
      ADD_FAILURE() << token << ": expected " << expected << ", raw check " << raw
                    << ", reader " << built;
    }
  }
  EXPECT_EQ(mismatches, 0u);
  // The sample must contain many accepted tokens, not only refusals.
  EXPECT_GT(accepted, 50'000u);  // the sample holds both outcomes in quantity
}

// The walk without a value decides as the reader wherever it decides: it never accepts what the
// reader refuses, and it accepts every text the reader accepts whose member names ascend.
TEST(EngineStrictJson, TheSortedWalkAgreesWithTheReader) {
  struct Case {
    std::string text;
    bool walk;  // the walk accepts
  };
  const std::vector<Case> cases = {
      {R"({"a":1,"b":[true,false,null,"x\u00e9\n"],"c":{"d":-1.5e300}})", true},
      {R"( [ 1 , 2.0 , {} , [] ] )", true},
      {R"({"a":{"b":{"c":[0.1,18446744073709551615,-9223372036854775808]}}})", true},
      {R"({"a\u0062":1,"ac":2})", true},   // an escaped name, ascending
      {R"({"b":1,"a":2})", false},            // out of order: the reader accepts, the walk cannot tell
      {R"({"a":1,"a":2})", false},            // a repeated name
      {R"({"ab":1,"a\u0062":2})", false},  // the same name, one escaped
      {R"({"é":1,"z":2})", false},            // byte order: "z" sorts before "é"
      {R"({"z":1,"é":2})", true},
      {"[0.10000000000000001]", false},       // inexact
      {"[1e400]", false},
      {"[1e0000000001]", false},              // a long exponent, left to the builder
      {"[1,]", false},
      {R"(["\ud800"])", false},
      {"[\"\x01\"]", false},
      {"[1] x", false},
      {"", false},
      {nested_arrays(127), true},
      {nested_arrays(128), false},
  };
  // Whenever the walk accepts, the full reader must accept too.
  for (const Case& c : cases) {
    EXPECT_EQ(strict_json_accepts_sorted(c.text), c.walk) << c.text;
    if (c.walk) {
      EXPECT_TRUE(parse_strict_json(c.text).has_value()) << c.text;
    }
  }
  // One level fewer inside an enclosing container.
  EXPECT_TRUE(strict_json_accepts_sorted(nested_arrays(126), 1));
  // With one enclosing container, 127 nested arrays exceed the remaining depth.
  EXPECT_FALSE(strict_json_accepts_sorted(nested_arrays(127), 1));
  // Numbers: the same decisions, bar exponents the walk leaves to the builder.
  std::size_t mismatches = 0;
  for (const std::string& token : number_tokens()) {
    const std::string text = "[" + token + "]";
    const bool walk = strict_json_accepts_sorted(text);
    // A disagreement counts unless the walk refused a text with a long exponent, which the walk
    // leaves to the builder.
    if (walk != parse_strict_json(text).has_value() &&
        (walk || !json_internal::has_long_exponent(text)) && ++mismatches <= 10)
      ADD_FAILURE() << token;
  }
  EXPECT_EQ(mismatches, 0u);
}

// Examples of the normal form: any run of leading minus signs counts as one; zero loses its sign
// and exponent; a trailing zero adds 1 to the exponent, so "10e9223372036854775807" overflows.
// Removing one fraction digit takes 1 from the minimum exponent and overflows.
TEST(EngineStrictJson, NormalizeDecimal) {
  struct Case {
    std::string text;
    std::optional<DecimalNormalForm> form;
  };
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::vector<Case> cases = {
      {"0", DecimalNormalForm{false, "0", 0}},
      {"-0", DecimalNormalForm{false, "0", 0}},
      {"-0.000e+5", DecimalNormalForm{false, "0", 0}},
      {"100", DecimalNormalForm{false, "1", 2}},
      {"0.10", DecimalNormalForm{false, "1", -1}},
      {"1.0E-1", DecimalNormalForm{false, "1", -1}},
      {"-2.50", DecimalNormalForm{true, "25", -1}},
      {"12345.6789", DecimalNormalForm{false, "123456789", -4}},
      {"1e+2", DecimalNormalForm{false, "1", 2}},
      {"0.0012300e3", DecimalNormalForm{false, "123", -2}},
      {"--5", DecimalNormalForm{true, "5", 0}},
      {"1e9223372036854775807", DecimalNormalForm{false, "1", kMax}},
      {"1e-9223372036854775808", DecimalNormalForm{false, "1", kMin}},
      {"10e9223372036854775807", std::nullopt},  // exponent overflow
      {"0.1e-9223372036854775808", std::nullopt},
      {"1e9223372036854775808", std::nullopt},
      {"0e99999999999999999999", std::nullopt},  // the exponent is read first, even for zero
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1e-", std::nullopt},
      {"1e+-5", std::nullopt},  // one sign at most
      {"1e-+5", std::nullopt},
      {"1e++5", std::nullopt},
      {"1e--5", std::nullopt},
      {"1e1x", std::nullopt},
      {"1x", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_decimal(c.text), c.form) << c.text;
  }
}

TEST(EngineStrictJson, BoundedModeBoundsStringsAndContainers) {
  const std::size_t s = kBoundedJsonMaxStringBytes;
  const std::size_t n = kBoundedJsonMaxEntries;
  auto quoted = [](const std::string& body) { return "\"" + body + "\""; };
  auto array_of = [](std::size_t count, const std::string& element) {
    std::string t = "[";
    for (std::size_t i = 0; i < count; ++i) t += (i ? "," : "") + element;
    return t + "]";
  };
  auto object_of_size = [](std::size_t count, const std::string& last_name) {
    std::string t = "{";
    for (std::size_t i = 0; i + 1 < count; ++i) t += "\"m" + std::to_string(i) + "\":0,";
    return t + "\"" + last_name + "\":0}";
  };
  // 65,536 "\n" escapes: 131,072 bytes of text but exactly the bound once unescaped.
  std::string escaped_max;
  for (std::size_t i = 0; i < s; ++i) escaped_max += "\\n";

  struct Case {
    const char* what;
    std::string text;
    std::optional<E> error;
  };
  // The 16,385th member named "m0" repeats a name, yet the bound is reported first.
  const std::vector<Case> cases = {
      {"string at the bound", quoted(std::string(s, 'a')), std::nullopt},
      {"string over the bound", quoted(std::string(s + 1, 'a')), E::ResourceBound},
      {"bound counted after unescaping", quoted(escaped_max), std::nullopt},
      {"escaped string over the bound", quoted(escaped_max + "x"), E::ResourceBound},
      {"array at the bound", array_of(n, "0"), std::nullopt},
      {"array over the bound", array_of(n + 1, "0"), E::ResourceBound},
      {"array of containers over the bound", array_of(n + 1, "[]"), E::ResourceBound},
      {"two arrays at the bound", "[" + array_of(n, "1") + "," + array_of(n, "2") + "]",
       std::nullopt},
      {"object at the bound", object_of_size(n, "last"), std::nullopt},
      {"object over the bound", object_of_size(n + 1, "last"), E::ResourceBound},
      {"member bound before the duplicate check", object_of_size(n + 1, "m0"), E::ResourceBound},
      {"name at the bound", "{" + quoted(std::string(s, 'k')) + ":1}", std::nullopt},
      {"name over the bound", "{" + quoted(std::string(s + 1, 'k')) + ":1}", E::ResourceBound},
      {"duplicate within the bounds", R"({"a":1,"a":2})", E::DuplicateMember},
      {"syntax", "[1,", E::Syntax},
  };
  for (const Case& c : cases) {
    auto r = build_bounded_json_value(c.text);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.what;
    } else {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error(), *c.error) << c.what;
    }
  }
  // The general mode has no bounds.
  EXPECT_TRUE(parse_strict_json(quoted(std::string(s + 1, 'a'))).has_value());
  EXPECT_TRUE(parse_strict_json(array_of(n + 1, "0")).has_value());
}

TEST(EngineStrictJson, ErrorTexts) {
  EXPECT_EQ(strict_json_error_text(E::DuplicateMember), "duplicate JSON object member");
  EXPECT_EQ(strict_json_error_text(E::InvalidNumber), "invalid JSON number");
  EXPECT_EQ(strict_json_error_text(E::ResourceBound), "metadata resource bound");
}

}  // namespace
}  // namespace tabulon::vorn
