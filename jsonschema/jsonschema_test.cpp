// The validator's own contract beyond the official suite: where failures are reported, what
// compiling refuses, the limits that keep hostile schemas and patterns bounded, exact numbers.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "jsonschema/jsonschema.h"
#include "jsonschema/test_json.h"

namespace tabulon::jsonschema {
namespace {

using testing::parse_json;

// On failure this records the schema and error message without stopping the test, and returns
// nullptr.
std::shared_ptr<const Schema> must_compile(std::string_view schema, CompileOptions options = {}) {
  auto compiled = compile(parse_json(schema), options);
  EXPECT_TRUE(compiled) << schema << ": " << (compiled ? "" : compiled.error().message);
  return compiled ? *compiled : nullptr;
}

// If the instance unexpectedly validates, an empty ValidationFailure is returned, so the caller's
// field comparisons fail as well and show the case.
ValidationFailure must_fail(const Schema& schema, std::string_view instance) {
  auto result = validate(schema, parse_json(instance));
  EXPECT_FALSE(result) << instance;
  return result ? ValidationFailure{} : result.error();
}

TEST(JsonSchemaLocations, FirstFailureCarriesInstanceAndKeywordLocations) {
  // The property names "a/b" and "t~n" exercise the RFC 6901 escaping in both instance and keyword
  // locations.
  const auto schema = must_compile(R"({
    "type": "object", "additionalProperties": false,
    "properties": {
      "a/b": {"type": "integer"},
      "list": {"type": "array", "items": {"type": "object", "required": ["id"]}},
      "t~n": {"const": 1}
    }
  })");
  struct Case {
    std::string instance, location, keyword, message;
  };
  // '/' is written ~1 and '~' is written ~0. The instance location carries the array index
  // (/list/1), while the keyword location goes through "items" with no index. An unknown member is
  // blamed on /additionalProperties.
  const Case cases[] = {
      {"[]", "", "/type", "the value is not of type \"object\""},
      {R"({"a/b": "x"})", "/a~1b", "/properties/a~1b/type", "the value is not of type \"integer\""},
      {R"({"t~n": 2})", "/t~0n", "/properties/t~0n/const", "the value is not the const value"},
      {R"({"list": [{"id": 1}, {}]})", "/list/1", "/properties/list/items/required",
       "the required property \"id\" is missing"},
      {R"({"extra": 1})", "/extra", "/additionalProperties", "the property \"extra\" is not allowed"},
  };
  for (const Case& c : cases) {
    const ValidationFailure f = must_fail(*schema, c.instance);
    EXPECT_EQ(f.instance_location, c.location) << c.instance;
    EXPECT_EQ(f.keyword_location, c.keyword) << c.instance;
    EXPECT_EQ(f.message, c.message) << c.instance;
  }
  // A passing instance shows that each case above failed only for its stated reason.
  EXPECT_TRUE(validate(*schema, parse_json(R"({"a/b": 1, "list": [{"id": 2}]})")));
}

TEST(JsonSchemaLocations, BranchFailuresReportTheBranchingKeyword) {
  // The value 1 is not a string and is below 3, so both branches fail. The failure is reported at
  // the anyOf keyword itself, not inside either branch.
  const auto schema = must_compile(R"({"properties": {"v": {"anyOf": [{"type": "string"}, {"minimum": 3}]}}})");
  const ValidationFailure f = must_fail(*schema, R"({"v": 1})");
  EXPECT_EQ(f.instance_location, "/v");
  EXPECT_EQ(f.keyword_location, "/properties/v/anyOf");
  // A failure under "then" is reported where it happens.
  const auto conditional = must_compile(R"({"if": {"required": ["a"]}, "then": {"properties": {"a": {"maxLength": 2}}}})");
  const ValidationFailure g = must_fail(*conditional, R"({"a": "long"})");
  EXPECT_EQ(g.instance_location, "/a");
  EXPECT_EQ(g.keyword_location, "/then/properties/a/maxLength");
}

TEST(JsonSchemaCompile, RefusesWhatItCannotCompile) {
  // Each pair is a schema and a substring its error message must contain. The cases cover
  // references outside the document, pointers to nothing, a reference to a non-schema value,
  // meta-schema violations with their location, pattern syntax the validator refuses, and two
  // resources sharing one $id.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"$ref": "https://example.com/other.json"})", "does not resolve inside the schema"},
      {R"({"$ref": "other.json"})", "does not resolve inside the schema"},
      {R"({"$ref": "#/$defs/missing"})", "points to nothing inside the schema"},
      {R"({"$ref": "#nowhere"})", "does not resolve inside the schema"},
      {R"({"$dynamicRef": "https://example.com/s#meta"})", "does not resolve inside the schema"},
      {R"({"$defs": {"a": {"const": 1}}, "$ref": "#/$defs/a/const"})", "is not a schema"},
      {R"({"type": "strin"})", "does not conform to the 2020-12 meta-schema at /type"},
      {R"({"minLength": -1})", "does not conform to the 2020-12 meta-schema at /minLength"},
      {R"({"items": [{"type": "string"}]})", "does not conform to the 2020-12 meta-schema at /items"},
      {R"({"properties": {"a": {"$id": "#frag"}}})", "meta-schema at /properties/a/$id"},
      {"[]", "does not conform to the 2020-12 meta-schema at the root"},
      {R"({"pattern": "(?i)abc"})", "is not a regular expression this validator can run"},
      {R"({"pattern": "a++"})", "is not a regular expression this validator can run"},
      {R"({"patternProperties": {"\\a": true}})", "is not a regular expression this validator can run"},
      {R"({"pattern": "(?<=a+)b"})", "is not a regular expression this validator can run"},
      {R"({"$defs": {"a": {"$id": "x.json"}, "b": {"$id": "x.json"}}})", "two schema resources"},
  };
  for (const auto& [schema, message] : cases) {
    const auto compiled = compile(parse_json(schema));
    // ASSERT ends the test at the first schema that compiles, before error() is read from a value
    // that holds none.
    ASSERT_FALSE(compiled) << schema;
    EXPECT_NE(compiled.error().message.find(message), std::string::npos)
        << schema << ": " << compiled.error().message;
  }
}

TEST(JsonSchemaCompile, DialectIsAlways202012) {
  // Draft-07 named, 2020-12 read: "prefixItems" applies, a draft-07 "items" array is refused.
  const auto schema = must_compile(R"({"$schema": "http://json-schema.org/draft-07/schema#",
                                       "prefixItems": [{"type": "string"}]})");
  // "[1]" fails because prefixItems requires a string first, which shows the 2020-12 keyword
  // applied despite the draft-07 "$schema".
  EXPECT_FALSE(validate(*schema, parse_json("[1]")));
  EXPECT_FALSE(compile(parse_json(R"({"$schema": "http://json-schema.org/draft-07/schema#",
                                      "items": [{"type": "string"}]})")));
  // The bundled meta-schema is itself a schema that references resolve to.
  const auto meta = must_compile(R"({"$ref": "https://json-schema.org/draft/2020-12/schema"})");
  EXPECT_TRUE(validate(*meta, parse_json(R"({"type": "string"})")));
  EXPECT_FALSE(validate(*meta, parse_json(R"({"type": 3})")));
}

TEST(JsonSchemaLimits, CatastrophicPatternEndsWithTheLimitFailure) {
  // 64 'a's followed by 'b', as a JSON string. The trailing 'b' rules out a match, so "^(a+)+$"
  // backtracks through exponentially many splits until the match limit stops it.
  const std::string subject = "\"" + std::string(64, 'a') + "b\"";
  // The same pattern is tried three ways: alone, under "not", where a limit must not turn into
  // success, and inside anyOf next to a branch that also fails.
  for (const char* schema : {
           R"({"pattern": "^(a+)+$"})",
           R"({"not": {"pattern": "^(a+)+$"}})",  // a limit is never read as "no match"
           R"({"anyOf": [{"pattern": "^(a+)+$"}, {"type": "number"}]})",
       }) {
    const auto compiled = must_compile(schema);
    const ValidationFailure f = must_fail(*compiled, subject);
    EXPECT_NE(f.message.find("reached the regular expression match limit"), std::string::npos)
        << schema << ": " << f.message;
  }
  // The quoted subject serves as a property name here, so the limit is reached while matching
  // names.
  const auto names = must_compile(R"({"patternProperties": {"^(a+)+$": true}})");
  const ValidationFailure f = must_fail(*names, "{" + subject + ": 1}");
  EXPECT_NE(f.message.find("match limit"), std::string::npos) << f.message;
}

TEST(JsonSchemaLimits, ReferenceCyclesAndDeepSchemasAreBounded) {
  // a refers to b and b refers back to a, so no assertion is ever reached. Compiling succeeds, and
  // evaluation stops at the depth limit with an error.
  const auto cycle = must_compile(R"({"$defs": {"a": {"$ref": "#/$defs/b"}, "b": {"$ref": "#/$defs/a"}},
                                      "$ref": "#/$defs/a"})");
  const ValidationFailure f = must_fail(*cycle, "1");
  EXPECT_NE(f.message.find("subschemas deep"), std::string::npos) << f.message;

  // As deep as the JSON readers allow (127 levels): compiles, and validates values as deep.
  std::string nested = "true", value = "1";
  // Each round adds two object levels, so 63 rounds put 126 objects around the innermost true,
  // within the 127 levels allowed. The value gains one level per round.
  for (int i = 0; i < 63; ++i) {
    nested = R"({"properties": {"a": )" + nested + "}}";
    value = R"({"a": )" + value + "}";
  }
  const auto deep_ok = must_compile(nested);
  EXPECT_TRUE(validate(*deep_ok, parse_json(value)));

  // A schema nested far deeper than any reader produces, built by hand.
  JsonValue deep = JsonValue::object_from_sorted({});
  for (int i = 0; i < 400; ++i) {
    JsonObject o;
    o.push_back({"not", std::move(deep)});
    deep = JsonValue::object_from_sorted(std::move(o));
  }
  EXPECT_FALSE(compile(deep));
}

TEST(JsonSchemaLimits, InvalidUtf8SubjectIsAFailure) {
  const auto schema = must_compile(R"({"pattern": "a"})");
  // JsonValue::string takes the bytes without parsing. 0xff never occurs in UTF-8, so the
  // validator itself must detect it.
  const auto result = validate(*schema, JsonValue::string("a\xff"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "the string is not valid UTF-8");
}

TEST(JsonSchemaNumbers, CompareExactly) {
  struct Case {
    const char* schema;
    const char* instance;
    bool valid;
  };
  // 9007199254740992 is 2^53; it and 2^53+1 differ, though doubles cannot tell them apart.
  // 18446744073709551615 is 2^64-1, which is divisible by 3 but leaves remainder 1 when divided by
  // 7, and -9223372036854775808 is the int64 minimum. 1 equals 1.0, so [1, 1.0] is not unique,
  // while 0 and false are distinct. Decimal reading makes 0.3 a multiple of 0.1 and 19.99 a
  // multiple of 0.01. 1e300 has no fraction, so it is an integer.
  const Case cases[] = {
      {R"({"maximum": 9007199254740992})", "9007199254740993", false},
      {R"({"minimum": 18446744073709551615})", "18446744073709551615", true},
      {R"({"exclusiveMaximum": 18446744073709551615})", "18446744073709551615", false},
      {R"({"minimum": -9223372036854775808})", "-9223372036854775808", true},
      {R"({"maximum": -9223372036854775808})", "-9223372036854775807", false},
      {R"({"const": 9007199254740993})", "9007199254740992", false},
      {R"({"const": 1})", "1.0", true},
      {R"({"enum": [[1, {"a": 2.0}]]})", R"([1.0, {"a": 2}])", true},
      {R"({"uniqueItems": true})", "[1, 1.0]", false},
      {R"({"uniqueItems": true})", "[0, false]", true},
      {R"({"multipleOf": 0.1})", "0.3", true},
      {R"({"multipleOf": 0.01})", "19.99", true},
      {R"({"multipleOf": 0.01})", "19.999", false},
      {R"({"multipleOf": 3})", "18446744073709551615", true},
      {R"({"multipleOf": 7})", "18446744073709551615", false},
      {R"({"multipleOf": 1e-300})", "1e300", true},
      {R"({"type": "integer"})", "1e300", true},
      {R"({"type": "integer"})", "1.5", false},
      {R"({"maximum": 0.1})", "0.1", true},
      {R"({"exclusiveMinimum": 0.1})", "0.1", false},
  };
  for (const Case& c : cases) {
    const auto schema = must_compile(c.schema);
    EXPECT_EQ(validate(*schema, parse_json(c.instance)).has_value(), c.valid)
        << c.schema << " on " << c.instance;
  }
}

// The same schema is compiled twice: by default "format" only annotates, and with assert_formats a
// known format fails invalid text. 2024-02-30 is not a real date, and the unknown "x-custom"
// passes even when asserting.
TEST(JsonSchemaFormats, AnnotationByDefaultAssertionOnRequest) {
  const char* schema = R"({"properties": {"d": {"format": "date"}, "x": {"format": "x-custom"}}})";
  const auto annotating = must_compile(schema);
  CompileOptions asserting_options;
  asserting_options.assert_formats = true;
  const auto asserting = must_compile(schema, asserting_options);
  EXPECT_TRUE(validate(*annotating, parse_json(R"({"d": "2024-02-30"})")));
  const ValidationFailure f = must_fail(*asserting, R"({"d": "2024-02-30"})");
  EXPECT_EQ(f.message, "the string is not a valid date");
  EXPECT_EQ(f.instance_location, "/d");
  EXPECT_TRUE(validate(*asserting, parse_json(R"({"d": "2024-02-29", "x": "anything"})")));
}

// "é" is one code point in two UTF-8 bytes, and the emoji is one code point in four bytes, or two
// UTF-16 units. Only a count of code points gives 2 and 1.
TEST(JsonSchemaStrings, LengthCountsCodePoints) {
  const auto schema = must_compile(R"({"minLength": 2, "maxLength": 2})");
  EXPECT_TRUE(validate(*schema, parse_json(R"("é😀")")));
  EXPECT_FALSE(validate(*schema, parse_json(R"("😀")")));
}

TEST(JsonSchemaThreads, OneSchemaValidatesOnSeveralThreads) {
  const auto schema = must_compile(R"({"type": "array", "items": {
      "type": "object", "additionalProperties": false, "required": ["id"],
      "properties": {"id": {"type": "string", "pattern": "^[a-z]+-[0-9]+$"}}}})");
  const JsonValue good = parse_json(R"([{"id": "abc-1"}, {"id": "d-22"}])");
  const JsonValue bad = parse_json(R"([{"id": "abc-1"}, {"id": "D-22"}])");
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, so the counters need no locking.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (!validate(*schema, good)) ++wrong[t];
        const auto r = validate(*schema, bad);
        // "D-22" breaks the lowercase pattern, so every bad run must fail at the same location,
        // /1/id.
        if (r || r.error().instance_location != "/1/id") ++wrong[t];
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace tabulon::jsonschema
