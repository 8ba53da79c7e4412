// The action input check: one table per declared kind, then the scope and order rules.
#include "vorn/action_inputs.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "vorn/strict_json.h"

namespace tabulon::vorn {
namespace {

using E = ActionError;
using Scope = ActionInputScope;

// Parses with the strict reader used for action bodies; a parse failure is recorded as a non-fatal
// test failure and a default JsonValue is returned, so one bad table row does not stop the
// remaining rows.
JsonValue json(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) ADD_FAILURE() << "not JSON: " << text;
  return value ? std::move(*value) : JsonValue();
}

// An action with one optional, non-nullable input "v" of the given field type.
VornImmediateActionBinding one_input(std::string_view field_type) {
  VornImmediateActionBinding binding;
  // The two flags are required then nullable, the same order claim_action uses, so "v" may be
  // omitted but never sent as null.
  binding.inputs.push_back({"v", json(field_type), false, false});
  binding.maximum_snapshot_bytes = 65536;
  return binding;
}

// One row of a kind table: the field type and the value are both JSON text, parsed per row, and
// `accepted` is the expected outcome of the whole check.
struct KindCase {
  const char* field_type;
  const char* value;  // JSON text of the input value
  bool accepted;
};

// Each value is the only member "v" of an AllInputs object, and "v" is declared and optional, so
// the unknown-member and missing-input checks cannot fire and the kind rule alone decides the
// result.
void run_kind_table(const std::vector<KindCase>& cases) {
  for (const KindCase& c : cases) {
    const auto binding = one_input(c.field_type);
    // For example the value "abcd" becomes the input object {"v":"abcd"}.
    const auto result =
        validate_action_input(binding, json(std::string(R"({"v":)") + c.value + "}"), Scope::AllInputs);
    EXPECT_EQ(result.has_value(), c.accepted) << c.field_type << " with " << c.value;
    // Every refusal a kind rule or the value domain makes must surface as InputTypeOrBounds, never
    // as one of the scope errors.
    if (!result) {
      EXPECT_EQ(result.error(), E::InputTypeOrBounds) << c.value;
    }
  }
}

// maximumLength counts characters, not bytes. A maximumLength written as 3.0 or left out refuses
// every value, so the parameter must be an integer.
TEST(ActionInputKinds, Text) {
  run_kind_table({
      {R"({"type":"text","maximumLength":3})", R"("äöü")", true},  // 3 characters, 6 bytes
      {R"({"type":"text","maximumLength":3})", R"("abcd")", false},
      {R"({"type":"text","maximumLength":3})", R"("")", true},
      {R"({"type":"text","maximumLength":3})", "3", false},
      {R"({"type":"text","maximumLength":3.0})", R"("a")", false},  // not an integer parameter
      {R"({"type":"text"})", R"("a")", false},
  });
}

// The byte bound is separate from the character bound: "äöü" is 3 characters and 6 UTF-8 bytes, so
// it passes a 6-byte bound and fails a 5-byte one.
TEST(ActionInputKinds, TextAgainstTheInputStringByteBound) {
  auto binding = one_input(R"({"type":"text","maximumLength":3})");
  binding.maximum_input_string_bytes = 6;
  EXPECT_TRUE(validate_action_input(binding, json(R"({"v":"äöü"})"), Scope::AllInputs));
  binding.maximum_input_string_bytes = 5;
  EXPECT_EQ(validate_action_input(binding, json(R"({"v":"äöü"})"), Scope::AllInputs).error(),
            E::InputTypeOrBounds);
  // Only the top-level string is bounded.
  auto nested = one_input(R"({"type":"structured","maximumBytes":100,"schema":true})");
  nested.maximum_input_string_bytes = 2;
  // The nested string "abcdef" is 6 bytes against a 2-byte bound and is still accepted, because
  // only a string that is itself the input value is measured.
  EXPECT_TRUE(validate_action_input(nested, json(R"({"v":["abcdef"]})"), Scope::AllInputs));
}

// Both length bounds are inclusive. A missing minimumLength counts as 0, and the row where
// minimumLength is the string "2" accepts an empty value, so a non-numeric minimum has no effect.
TEST(ActionInputKinds, String) {
  const char* type = R"({"type":"string","minimumLength":2,"maximumLength":5})";
  run_kind_table({
      {type, R"("a")", false},
      {type, R"("ab")", true},
      {type, R"("abcde")", true},
      {type, R"("abcdef")", false},
      {R"({"type":"string","maximumLength":5})", R"("")", true},  // minimum absent: 0
      {R"({"type":"string","minimumLength":"2","maximumLength":5})", R"("")", true},
  });
}

// An int64 value must be an integer that a double holds exactly and that lies in the signed 64-bit
// range. -2^63 is exactly INT64_MIN and passes. The spelling 5.0 and the string "5" are both
// refused.
TEST(ActionInputKinds, Int64) {
  const char* type = R"({"type":"int64"})";
  run_kind_table({
      {type, "9007199254740992", true},   // 2^53
      {type, "9007199254740993", false},  // 2^53 + 1: not exact as a double
      {type, "9223372036854775808", false},  // 2^63: exact, but beyond int64
      {type, "4611686018427387904", true},   // 2^62: exact
      {type, "-9223372036854775808", true},
      {type, "-5", true},
      {type, "5.0", false},
      {type, R"("5")", false},
  });
}

TEST(ActionInputKinds, Boolean) {
  run_kind_table({{R"({"type":"boolean"})", "true", true},
                  {R"({"type":"boolean"})", "false", true},
                  {R"({"type":"boolean"})", "0", false}});
}

// Decimals arrive as JSON strings and must match the grammar exactly. With precision 5 and scale 2
// there are at most 3 integer digits and exactly 2 fraction digits. A lone "0" integer part passes
// even when precision equals scale, but "1.0000" does not. String bounds are inclusive and are
// compared on the scaled value. A bound that breaks the grammar, such as "-1" at scale 2, refuses
// every value, while the numeric bound -1 is ignored. Precision 39 and a scale above precision
// refuse everything.
TEST(ActionInputKinds, Decimal) {
  const char* p4s4 = R"({"type":"decimal","precision":4,"scale":4})";
  const char* p4s0 = R"({"type":"decimal","precision":4,"scale":0})";
  const char* p5s2 = R"({"type":"decimal","precision":5,"scale":2})";
  const char* bounded = R"({"type":"decimal","precision":5,"scale":2,"minimum":"-1.00","maximum":"10.50"})";
  run_kind_table({
      {p4s4, R"("0.1234")", true},
      {p4s4, R"("1.0000")", false},
      {p4s0, R"("12")", true},
      {p4s0, R"("12.")", false},
      {p4s0, R"("12.0")", false},
      {p5s2, R"("123.45")", true},
      {p5s2, R"("0.50")", true},
      {p5s2, R"("-7.00")", true},
      {p5s2, R"("1.5")", false},
      {p5s2, R"("1234.00")", false},
      {p5s2, R"("01.00")", false},
      {p5s2, R"("+1.00")", false},
      {p5s2, R"("-0.00")", false},
      {p5s2, R"("1e2")", false},
      {p5s2, R"("12")", false},
      {p5s2, "12.5", false},
      {bounded, R"("10.50")", true},
      {bounded, R"("10.51")", false},
      {bounded, R"("-1.00")", true},
      {bounded, R"("-1.01")", false},
      {R"({"type":"decimal","precision":5,"scale":2,"minimum":"-1"})", R"("1.00")", false},
      {R"({"type":"decimal","precision":5,"scale":2,"minimum":-1})", R"("-9.00")", true},
      {R"({"type":"decimal","precision":39,"scale":0})", R"("1")", false},
      {R"({"type":"decimal","precision":2,"scale":3})", R"("0.100")", false},
      {R"({"type":"decimal","precision":2,"scale":2})", R"("0.10")", true},
      {R"({"type":"decimal","precision":2,"scale":2})", R"("1.10")", false},
  });
}

TEST(ActionInputKinds, ScaledDecimalValues) {
  // Digits times 10^scale: 123.45 at scale 2 gives 12345, and -7.00 gives -700.
  EXPECT_EQ(parse_scaled_decimal("123.45", 5, 2), ScaledDecimal{12345});
  EXPECT_EQ(parse_scaled_decimal("0.50", 5, 2), ScaledDecimal{50});
  EXPECT_EQ(parse_scaled_decimal("-7.00", 5, 2), ScaledDecimal{-700});
  // 38 nines: the largest the grammar allows, beyond 64 bits.
  const std::string nines(38, '9');
  const auto big = parse_scaled_decimal(nines, 38, 0);
  ASSERT_TRUE(big);
  // 38 nines is about 1e38, far above UINT64_MAX (about 1.8e19), so the 128-bit type is needed. A
  // 39th digit goes past precision and yields nothing.
  EXPECT_GT(*big, static_cast<ScaledDecimal>(UINT64_MAX));
  EXPECT_FALSE(parse_scaled_decimal(nines + "9", 38, 0));
}

// Dates are fixed-width YYYY-MM-DD under the Gregorian leap rule: 2024 and 2000 are leap years,
// 2023 is not, and 1900 is not because it is divisible by 100 but not by 400. Year 0000, one-digit
// months, day 31 in April and any time part are refused.
TEST(ActionInputKinds, Date) {
  const char* type = R"({"type":"date"})";
  run_kind_table({
      {type, R"("2024-02-29")", true},
      {type, R"("2023-02-29")", false},
      {type, R"("1900-02-29")", false},
      {type, R"("2000-02-29")", true},
      {type, R"("0001-01-01")", true},
      {type, R"("0000-01-01")", false},
      {type, R"("9999-12-31")", true},
      {type, R"("2024-2-01")", false},
      {type, R"("2024-04-31")", false},
      {type, R"("2024-13-01")", false},
      {type, R"("2024-02-29T00:00:00Z")", false},
  });
}

// uuid and reference accept only the lowercase hyphenated 8-4-4-4-12 text. Uppercase,
// unhyphenated, braced and urn-prefixed forms are refused.
TEST(ActionInputKinds, UuidAndReference) {
  for (const char* type : {R"({"type":"uuid"})", R"({"type":"reference","target":"person"})"}) {
    run_kind_table({
        {type, R"("0190c0de-7d4e-7abc-8def-0123456789ab")", true},
        {type, R"("0190C0DE-7D4E-7ABC-8DEF-0123456789AB")", false},
        {type, R"("0190c0de7d4e7abc8def0123456789ab")", false},
        {type, R"("{0190c0de-7d4e-7abc-8def-0123456789ab}")", false},
        {type, R"("urn:uuid:0190c0de-7d4e-7abc-8def-0123456789ab")", false},
    });
  }
}

// The date, time and zone separators must be uppercase "T" and "Z", or a numeric offset (including
// -00:00). A zone is required, fractional seconds up to nine digits pass, and second 60 is
// refused.
TEST(ActionInputKinds, Timestamp) {
  const char* type = R"({"type":"timestamp"})";
  run_kind_table({
      {type, R"("2025-03-01T12:30:00Z")", true},
      {type, R"("2025-03-01T12:30:00.123456789+02:00")", true},
      {type, R"("2024-02-29T23:59:59-00:00")", true},
      {type, R"("2025-03-01t12:30:00Z")", false},
      {type, R"("2025-03-01T12:30:00z")", false},
      {type, R"("2025-03-01 12:30:00Z")", false},
      {type, R"("2025-03-01T12:30:00 UTC")", false},
      {type, R"("2025-06-30T23:59:60Z")", false},
      {type, R"("2025-03-01T12:30:00")", false},
      {type, R"("2025-03-01")", false},
  });
}

// Both maximumBytes and schema are required. Size is measured on the canonical encoding:
// {"a":"0123456789ab"} is exactly 20 bytes and passes, while the 16-character string makes 24
// bytes and fails.
TEST(ActionInputKinds, Structured) {
  const char* schema = R"({"type":"structured","maximumBytes":20,"schema":{"type":"object","required":["a"]}})";
  run_kind_table({
      {schema, R"({"a":1})", true},
      {schema, R"({"b":1})", false},
      {schema, R"({"a":"0123456789abcdef"})", false},  // 24 canonical bytes
      {schema, R"({"a":"0123456789ab"})", true},       // exactly 20
      {R"({"type":"structured","maximumBytes":20})", R"({"a":1})", false},
      {R"({"type":"structured","schema":true})", R"({"a":1})", false},
      // The dialect is 2020-12 whatever the schema names.
      {R"({"type":"structured","maximumBytes":99,"schema":{"$schema":"http://json-schema.org/draft-04/schema#","prefixItems":[{"type":"string"}]}})",
       "[1]", false},
      {R"({"type":"structured","maximumBytes":99,"schema":{"type":"integer"}})", "3.5", false},
  });
}

// A schema that names another document does not compile, so every value is refused; the
// document is never fetched.
TEST(ActionInputKinds, StructuredReferenceToAnotherDocumentFetchesNothing) {
  // A loopback listener stands in for the referenced document's server. Binding with port 0 lets
  // the system pick a free port, which getsockname then reads back into the URL.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url =
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/schema.json";
  const auto binding = one_input(R"({"type":"structured","maximumBytes":99,"schema":{"$ref":")" +
                                 url + R"("}})");
  // Validation returns before the socket is inspected, so any fetch would already have queued a
  // connection on the listener.
  EXPECT_EQ(validate_action_input(binding, json(R"({"v":{"a":1}})"), Scope::AllInputs).error(),
            E::InputTypeOrBounds);
  ::fcntl(listener, F_SETFL, O_NONBLOCK);
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
  ::close(listener);
}

// Only a GeoJSON object with type "Point", exactly two numeric coordinates and no other members
// passes. Longitude lies in [-180, 180] and latitude in [-90, 90], both inclusive. Precision
// counts the fraction digits of each number's written text: 13.255 has 3, over a precision of 2.
// Precision 10 refuses every value. Box edges are inclusive, and each edge must be a string within
// the same precision.
TEST(ActionInputKinds, Crs84Point) {
  const char* p2 = R"({"type":"crs84-point","precision":2})";
  const char* p0 = R"({"type":"crs84-point","precision":0})";
  const char* boxed = R"({"type":"crs84-point","precision":2,"bbox":{"west":"13.00","south":"52.00","east":"14.00","north":"53.00"}})";
  run_kind_table({
      {p2, R"({"type":"Point","coordinates":[13.25,52.5]})", true},
      {p2, R"({"type":"Point","coordinates":[13.255,52.5]})", false},
      {p2, R"({"type":"Point","coordinates":[181,0]})", false},
      {p2, R"({"type":"Point","coordinates":[-180,-90]})", true},
      {p2, R"({"type":"Point","coordinates":[13.25,52.5,3]})", false},
      {p2, R"({"type":"Point","coordinates":[13.25,52.5],"bbox":[1,2,3,4]})", false},
      {p2, R"({"type":"Point","coordinates":["13.25",52.5]})", false},
      {p2, R"({"type":"point","coordinates":[13.25,52.5]})", false},
      {p2, R"({"type":"Point","coordinates":[1e-7,0]})", false},
      {R"({"type":"crs84-point","precision":9})", R"({"type":"Point","coordinates":[1e-7,0]})", false},
      {p0, R"({"type":"Point","coordinates":[180,0]})", true},
      {p0, R"({"type":"Point","coordinates":[180.0,0]})", false},  // written "180.0"
      {R"({"type":"crs84-point","precision":10})", R"({"type":"Point","coordinates":[1,0]})", false},
      {boxed, R"({"type":"Point","coordinates":[13.5,52.5]})", true},
      {boxed, R"({"type":"Point","coordinates":[13,53]})", true},
      {boxed, R"({"type":"Point","coordinates":[12.99,52.5]})", false},
      {boxed, R"({"type":"Point","coordinates":[13.5,53.01]})", false},
      {R"({"type":"crs84-point","precision":2,"bbox":{"west":"14.00","south":"52.00","east":"13.00","north":"53.00"}})",
       R"({"type":"Point","coordinates":[13.5,52.5]})", false},  // west east of east
      {R"({"type":"crs84-point","precision":2,"bbox":{"west":"13.001","south":"52.00","east":"14.00","north":"53.00"}})",
       R"({"type":"Point","coordinates":[13.5,52.5]})", false},
      {R"({"type":"crs84-point","precision":2,"bbox":{"west":13,"south":"52.00","east":"14.00","north":"53.00"}})",
       R"({"type":"Point","coordinates":[13.5,52.5]})", false},
      {R"({"type":"crs84-point","precision":2,"bbox":{"south":"52.00","east":"14.00","north":"53.00"}})",
       R"({"type":"Point","coordinates":[13.5,52.5]})", false},
      {R"({"type":"crs84-point","precision":2,"bbox":"all"})", R"({"type":"Point","coordinates":[13.5,52.5]})", false},
  });
}

// The coordinate text grammar: "12." (empty fraction) passes, while a leading "+", an exponent, a
// leading zero, a bare ".5", an empty text or a lone "-" fail. The range is inclusive, so "180.00"
// passes and "180.01" does not.
TEST(ActionInputKinds, CoordinateTexts) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"13.25", true}, {"-0.5", true},  {"12.", true},     {"0", true},
               {"+1", false},   {"1e2", false},  {"1E2", false},    {"01", false},
               {".5", false},   {"", false},     {"1.234", false},  {"-", false},
               {"180.00", true}, {"180.01", false}};
  for (const auto& c : cases)
    EXPECT_EQ(check_decimal_in_range(c.text, 2, -180, 180).ok, c.ok) << c.text;
  EXPECT_DOUBLE_EQ(check_decimal_in_range("-12.5", 2, -180, 180).value, -12.5);
}

// Only an exact match against a string entry of values passes. The number 1 in the list admits
// neither "1" nor 1, and an empty or missing values list refuses everything.
TEST(ActionInputKinds, VocabularyCode) {
  const char* type = R"({"type":"vocabulary-code","values":["a",1,"b"]})";
  run_kind_table({
      {type, R"("b")", true},
      {type, R"("1")", false},
      {type, "1", false},
      {type, R"("c")", false},
      {R"({"type":"vocabulary-code","values":[]})", R"("a")", false},
      {R"({"type":"vocabulary-code"})", R"("a")", false},
  });
}

// An unknown or malformed field type refuses every non-null value. A null still passes for a
// nullable input, because the null rule is decided before the kind rule is consulted.
TEST(ActionInputKinds, UnknownAndMalformedKindsAcceptNoValue) {
  for (const char* type : {R"({"type":"money"})", "{}", R"({"type":1})", R"("text")", "[]"}) {
    run_kind_table({{type, R"("a")", false}});
    auto nullable = one_input(type);
    nullable.inputs[0].nullable = true;
    EXPECT_TRUE(validate_action_input(nullable, json(R"({"v":null})"), Scope::AllInputs)) << type;
  }
}

// ---- value domain

std::string nested(std::size_t containers, std::string_view scalar) {
  // n containers around the scalar: nested(2, "1") gives [[1]]. An empty scalar leaves the
  // innermost array empty.
  return std::string(containers, '[') + std::string(scalar) + std::string(containers, ']');
}

// The input value is level 1. 125 arrays around 1 put the innermost array at level 125 and the
// scalar at 126, the deepest accepted. The body adds {"input":…} and the input object, making 127
// open containers, the most the strict reader holds.
TEST(ActionInputDomain, DepthKeepsTheBodyReadable) {
  const auto binding = one_input(R"({"type":"structured","maximumBytes":100000,"schema":true})");
  struct Case {
    std::size_t containers;
    const char* scalar;
    bool accepted;
  } cases[] = {
      {125, "1", true},   // innermost array at level 125, scalar at 126
      {126, "", false},   // an array at level 126
      {126, "1", false},
      {124, "[]", true},  // level 125
  };
  for (const auto& c : cases) {
    const auto value = json(R"({"v":)" + nested(c.containers, c.scalar) + "}");
    EXPECT_EQ(validate_action_input(binding, value, Scope::AllInputs).has_value(), c.accepted)
        << c.containers << " " << c.scalar;
  }
  // The deepest accepted input reads back from its body.
  EXPECT_TRUE(parse_strict_json(R"({"input":{"v":)" + nested(125, "1") + "}}"));
}

// Number rules apply inside structured values too: 2^53+1 is not exact as a double and is refused,
// while -2^53 is exact and accepted. Infinity cannot be written in JSON text, so that case is
// built directly from values.
TEST(ActionInputDomain, NumbersAtAnyDepth) {
  const auto binding = one_input(R"({"type":"structured","maximumBytes":1000,"schema":true})");
  EXPECT_FALSE(validate_action_input(binding, json(R"({"v":{"a":[9007199254740993]}})"), Scope::AllInputs));
  EXPECT_TRUE(validate_action_input(binding, json(R"({"v":{"a":[-9007199254740992]}})"), Scope::AllInputs));
  // object_from_sorted takes members already in order, which a single member trivially is.
  JsonObject members;
  members.push_back({"v", JsonValue::array({JsonValue::number(std::numeric_limits<double>::infinity())})});
  EXPECT_FALSE(validate_action_input(binding, JsonValue::object_from_sorted(std::move(members)),
                                     Scope::AllInputs));
}

// ---- scopes and order

// "amount" (decimal, required), "claim" (reference, required, the condition key), "note"
// (text, optional, nullable), "tag" (vocabulary, optional, not nullable).
VornImmediateActionBinding claim_action() {
  VornImmediateActionBinding binding;
  binding.inputs = {
      {"claim", json(R"({"type":"reference","target":"claim"})"), true, false},
      {"amount", json(R"({"type":"decimal","precision":10,"scale":2})"), true, false},
      {"note", json(R"({"type":"text","maximumLength":10})"), false, true},
      {"tag", json(R"({"type":"vocabulary-code","values":["x"]})"), false, false},
  };
  // "claim" is both a reference input and the only required condition key, so the condition scope
  // allows exactly this one name.
  binding.reference_inputs = {{"claim", "claim", "claim"}};
  binding.required_condition_keys = {"claim"};
  binding.target_conditions_path = "/v1/actions/pay/target-conditions";
  binding.maximum_snapshot_bytes = 65536;
  return binding;
}

// A canonical lowercase UUID, given as JSON text including its quotes.
constexpr const char* kClaim = R"("0190c0de-7d4e-7abc-8def-0123456789ab")";

TEST(ActionInputScopes, OrderOfChecks) {
  const auto binding = claim_action();
  struct Case {
    Scope scope;
    std::string inputs;
    std::optional<E> error;
  } cases[] = {
      {Scope::AllInputs, std::string(R"({"amount":"1.00","claim":)") + kClaim + "}", std::nullopt},
      {Scope::AllInputs, "{}", E::MissingRequiredInput},
      // Unknown members are found before any declared input is looked at.
      {Scope::AllInputs, R"({"amount":5,"zzz":1})", E::UnknownInputMember},
      // Names in ascending byte order: "amount" is judged before the missing "claim".
      {Scope::AllInputs, R"({"amount":5})", E::InputTypeOrBounds},
      {Scope::AllInputs, R"({"amount":"1.00"})", E::MissingRequiredInput},
      {Scope::AllInputs, std::string(R"({"amount":null,"claim":)") + kClaim + "}", E::InputTypeOrBounds},
      {Scope::AllInputs, std::string(R"({"amount":"1.00","claim":)") + kClaim + R"(,"note":null})", std::nullopt},
      {Scope::AllInputs, std::string(R"({"amount":"1.00","claim":)") + kClaim + R"(,"tag":null})", E::InputTypeOrBounds},
      {Scope::ConditionInputs, std::string(R"({"claim":)") + kClaim + "}", std::nullopt},
      {Scope::ConditionInputs, std::string(R"({"amount":"1.00","claim":)") + kClaim + "}", E::UnknownInputMember},
      {Scope::ConditionInputs, "{}", E::MissingRequiredInput},
      {Scope::ConditionInputs, R"({"claim":"0190C0DE-7D4E-7ABC-8DEF-0123456789AB"})", E::InputTypeOrBounds},
  };
  for (const auto& c : cases) {
    const auto result = validate_action_input(binding, json(c.inputs), c.scope);
    if (c.error) {
      ASSERT_FALSE(result) << c.inputs;
      EXPECT_EQ(result.error(), *c.error) << c.inputs;
    } else {
      EXPECT_TRUE(result) << c.inputs;
    }
  }
}

// In AllInputs scope an optional "claim" may be left out, but the condition scope requires every
// condition key regardless of its declaration.
TEST(ActionInputScopes, ConditionKeysAreRequiredEvenWhenDeclaredOptional) {
  auto binding = claim_action();
  binding.inputs[0].required = false;
  EXPECT_TRUE(validate_action_input(binding, json(R"({"amount":"1.00"})"), Scope::AllInputs));
  EXPECT_EQ(validate_action_input(binding, json("{}"), Scope::ConditionInputs).error(),
            E::MissingRequiredInput);
}

TEST(ActionInputScopes, ConditionKeyWithoutReferenceInput) {
  auto binding = claim_action();
  // With no reference inputs, the condition key "claim" names none. That first check fails with
  // InputTypeOrBounds even on an empty object, before the missing member is ever noticed.
  binding.reference_inputs.clear();
  EXPECT_EQ(validate_action_input(binding, json("{}"), Scope::ConditionInputs).error(),
            E::InputTypeOrBounds);
  // A declared-nowhere allowed name: the declaration check fails.
  auto undeclared = claim_action();
  // inputs[0] is the "claim" declaration. Removing it leaves "claim" allowed as a condition key
  // but undeclared.
  undeclared.inputs.erase(undeclared.inputs.begin());
  EXPECT_EQ(validate_action_input(undeclared, json(std::string(R"({"claim":)") + kClaim + "}"),
                                  Scope::ConditionInputs)
                .error(),
            E::InputTypeOrBounds);
}

// A default binding allows no names, so an empty object passes in either scope and any member at
// all is unknown.
TEST(ActionInputScopes, EmptyAllowedSetRefusesAnyMember) {
  VornImmediateActionBinding binding;
  EXPECT_TRUE(validate_action_input(binding, json("{}"), Scope::AllInputs));
  EXPECT_TRUE(validate_action_input(binding, json("{}"), Scope::ConditionInputs));
  EXPECT_EQ(validate_action_input(binding, json(R"({"a":1})"), Scope::ConditionInputs).error(),
            E::UnknownInputMember);
}

// The messages are fixed sentences, and the test pins their exact text.
TEST(ActionErrors, EveryMessage) {
  EXPECT_EQ(action_error_message(E::UnknownInputMember),
            "the Base Tabulon Engine action input object contains an unknown field");
  EXPECT_EQ(action_error_message(E::ResponseMismatch),
            "the Base Tabulon Engine action response does not match the selected action");
  EXPECT_EQ(action_error_message(E::BodyNotEncodable),
            "the Base Tabulon Engine action body could not be encoded");
}

}  // namespace
}  // namespace tabulon::vorn
