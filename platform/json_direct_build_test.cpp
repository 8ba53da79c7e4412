// The direct builder against the reference builder: whatever the direct builder accepts, the
// reference accepts with the same value and the text ends after it; and the direct builder
// refuses only what the reference refuses or reports trailing text for (so the fast path is
// taken for every complete text), apart from the exponents it leaves to the reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/json_build.h"
#include "tests/support/cpp/test_paths.h"

namespace tabulon::json_internal {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> suite_texts(const fs::path& dir) {
  std::vector<std::string> texts;
  for (const auto& entry : fs::directory_iterator(dir)) {
    texts.push_back(testkit::read_file(entry.path()));
  }
  return texts;
}

bool no_exponent(const NumberToken& number) {
  return number.text.find_first_of("eE") == std::string_view::npos;
}

struct NamedRules {
  const char* name;
  BuildRules rules;
};

const NamedRules kRuleSets[] = {
    {"plain", BuildRules{}},
    {"bounded", BuildRules{.max_depth = 3, .max_string_bytes = 5, .max_entries = 3}},
    {"number rule", BuildRules{.accept_number = no_exponent}},
};

// One text under every rule set; returns false (with a failure recorded) on a disagreement.
void expect_agreement(const std::string& text) {
  for (const NamedRules& set : kRuleSets) {
    const auto direct = build_json_value_direct(text, set.rules);
    const auto reference = build_json_value_reference(text, set.rules);
    if (direct) {
      ASSERT_TRUE(reference.has_value()) << set.name << ": direct accepted " << testing::PrintToString(text);
      EXPECT_EQ(reference->end, text.size()) << set.name << ": " << testing::PrintToString(text);
      EXPECT_TRUE(direct->value == reference->value)
          << set.name << ": values differ for " << testing::PrintToString(text);
      EXPECT_EQ(direct->end, text.size());
    } else if (reference && reference->end == text.size() && !has_long_exponent(text)) {
      ADD_FAILURE() << set.name << ": direct refused " << testing::PrintToString(text);
    }
    // What the readers see agrees with the reference in every case.
    const auto combined = build_json_value(text, set.rules);
    ASSERT_EQ(combined.has_value(), reference.has_value()) << testing::PrintToString(text);
    if (combined) {
      EXPECT_TRUE(combined->value == reference->value);
      EXPECT_EQ(combined->end, reference->end);
    } else {
      EXPECT_EQ(combined.error().kind, reference.error().kind);
      EXPECT_EQ(combined.error().message, reference.error().message);
      EXPECT_EQ(combined.error().offset, reference.error().offset);
    }
  }
}

TEST(JsonDirectBuild, AgreesWithTheReferenceOnTheConformanceSuite) {
  TABULON_CONFORMANCE_SUITE(dir, "json-parsing/test_parsing");
  const auto texts = suite_texts(dir);
  ASSERT_GT(texts.size(), 300u);
  for (const std::string& text : texts) expect_agreement(text);
}

TEST(JsonDirectBuild, AgreesOnEdgeCases) {
  const char* const cases[] = {
      // numbers: integer limits, -0, the exact double fast path and its edges
      "18446744073709551615", "18446744073709551616", "-9223372036854775808",
      "-9223372036854775809", "-0", "-0.0", "0e0", "1E+2", "123456789012345678901234567890",
      "9007199254740993.0", "900719925474099.3", "1.7976931348623157e308", "1e309", "-1e-400",
      "4.9e-324", "2.2250738585072014e-308", "0.1", "1e22", "1e23", "123456789012345e-22",
      "9007199254740992e22", "1e999999999", "1e0000000001", "0.00000000000000000000001",
      "[1.5e+9999999999]", "[0.4e0066999999999999999999999]", "1e123456789", "1e-1234567890",
      "01", "1.", ".5", "-", "1e", "1e+", "+1", "[1,]", "[-01]", "2.e3",
      // strings: escapes, surrogates, UTF-8 boundaries, control bytes
      R"("\u0000")", R"("\ud83d\ude00")", R"("\ud83d")", R"("\ude00")", R"("\ud83d\u0041")",
      R"("\uD834\uDD1E")", R"("\u00e9\n\t\"\\\/\b\f\r")", R"("\x")", R"("\u12")",
      "\"\xc3\xa9\"", "\"\xe0\xa0\x80\"", "\"\xe0\x9f\xbf\"", "\"\xed\x9f\xbf\"", "\"\xed\xa0\x80\"",
      "\"\xf0\x90\x80\x80\"", "\"\xf0\x8f\xbf\xbf\"", "\"\xf4\x8f\xbf\xbf\"", "\"\xf4\x90\x80\x80\"",
      "\"\xc0\xaf\"", "\"\xc2\"", "\"\x80\"", "\"\xff\"", "\"a\tb\"", "\"a\x7f\"",
      "\"abcdefghijklmnopqrstuvwxyz0123456789\"", "\"abcdefghijklmnopq\\\"rstuvwxyz\"",
      // structure, whitespace, trailing text, bounds
      " [ ] ", "{}", "{ }", "[[[]]]", "[[[[]]]]", "{\"a\":{\"b\":{\"c\":{}}}}", "[1,2,3]",
      "[1,2,3,4]", "{\"a\":1,\"b\":2,\"c\":3,\"d\":4}", "{\"b\":1,\"a\":2}", "{\"a\":1,\"a\":2}",
      "{\"b\":1,\"a\":2,\"b\":3}", "{\"abcdef\":1}", "\"abcdef\"", "\"\\u00e9\\u00e9\\u00e9\"",
      "1 2", "[] x", "{} \n", "\t\r\n true \t", "truex", "nul", "[true,false,null]", "",
      "   ", "[", "{\"a\"", "{\"a\":", "{\"a\" 1}", "{1:2}", "[1 2]", "\xef\xbb\xbf[]",
      "{\"\":0,\"\\u0000\":1}", "{\"a\\u0000\":1,\"a\":2}",
  };
  for (const char* text : cases) expect_agreement(text);
  std::string long_array = "[";
  for (int i = 0; i < 200; ++i) long_array += (i ? ",{\"k" : "{\"k") + std::to_string(i % 50) + "\":1}";
  expect_agreement(long_array + "]");
  std::string wide = "{";
  for (int i = 0; i < 300; ++i) wide += (i ? ",\"m" : "\"m") + std::to_string((i * 7919) % 1000) + "\":[]";
  expect_agreement(wide + "}");
  expect_agreement(wide + ",\"m0\":1}");  // a duplicate among many members
  expect_agreement(std::string(200, '[') + std::string(200, ']'));
  expect_agreement(std::string(127, '[') + std::string(127, ']'));
  expect_agreement(std::string(128, '[') + std::string(128, ']'));
}

// Deterministic single-byte changes, insertions and cuts of small documents.
TEST(JsonDirectBuild, AgreesOnMutatedDocuments) {
  const std::string seeds[] = {
      R"({"id":12,"name":"caf\u00e9 \ud83d\ude00","tags":["a","b"],"x":-0.5e-3,"ok":true})",
      R"([{"b":1,"a":[1.25,null,false]},{"a":18446744073709551615,"b":"\n"}])",
      "{\"z\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\",\"y\":[[],{}],\"x\":1e22}",
      R"({"items":[{"domainData":{"b":[1,{"q":"\"]}"}],"a":{}},"id":"x"},{"domainData":{}}],"x":{"y":[2]}})",
      R"([{"a":{"\u0062":"}","c":-1},"b":{"d":0}},{"a":[{"e":1}]}])",
  };
  const std::string alphabet = "{}[]\",:\\u0123456789.eE+-tfn \xc3\xa9\x80\xff";
  std::mt19937_64 rng(7);
  for (const std::string& seed : seeds) {
    expect_agreement(seed);
    for (int round = 0; round < 3000; ++round) {
      std::string text = seed;
      const std::size_t at = rng() % text.size();
      switch (rng() % 3) {
        case 0:
          text[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          text.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        default:
          text.resize(at);
          break;
      }
      expect_agreement(text);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
}  // namespace tabulon::json_internal
