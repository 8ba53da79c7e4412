// Both strict readers (the engine's and the canonical one) against a public JSON parsing
// conformance suite: y_ texts must be accepted and n_ texts refused, except where a reader's
// own rules refuse a valid text; the i_ (implementation-defined) outcomes are pinned here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "platform/canonical_reader.h"
#include "tests/support/cpp/test_paths.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSuite = "json-parsing/test_parsing";

struct Outcome {
  bool engine;     // accepted by parse_strict_json
  bool canonical;  // accepted by canonical_parse_strict
};

Outcome read_both(const std::string& text) {
  return {parse_strict_json(text).has_value(), canonical_parse_strict(text).has_value()};
}

std::map<std::string, fs::path> suite_files(const fs::path& dir, char prefix) {
  std::map<std::string, fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 2 && name[0] == prefix && name[1] == '_') files.emplace(name, entry.path());
  }
  return files;
}

// Valid JSON that both readers refuse by rule: a member named twice.
const std::set<std::string> kRefusedByRule = {
    "y_object_duplicated_key.json",
    "y_object_duplicated_key_and_value.json",
};

TEST(JsonConformance, AcceptsValidTexts) {
  TABULON_CONFORMANCE_SUITE(dir, kSuite);
  const auto files = suite_files(dir, 'y');
  ASSERT_GT(files.size(), 90u) << dir;
  for (const auto& [name, path] : files) {
    const Outcome o = read_both(testkit::read_file(path));
    const bool expected = kRefusedByRule.count(name) == 0;
    EXPECT_EQ(o.engine, expected) << "engine reader: " << name;
    EXPECT_EQ(o.canonical, expected) << "canonical reader: " << name;
  }
}

TEST(JsonConformance, RefusesInvalidTexts) {
  TABULON_CONFORMANCE_SUITE(dir, kSuite);
  const auto files = suite_files(dir, 'n');
  ASSERT_GT(files.size(), 150u) << dir;
  for (const auto& [name, path] : files) {
    const Outcome o = read_both(testkit::read_file(path));
    EXPECT_FALSE(o.engine) << "engine reader: " << name;
    EXPECT_FALSE(o.canonical) << "canonical reader: " << name;
  }
}

// Every implementation-defined text refused by both readers except where noted.
TEST(JsonConformance, ImplementationDefinedOutcomes) {
  TABULON_CONFORMANCE_SUITE(dir, kSuite);
  const std::map<std::string, Outcome> expected = {
      // Numbers. The engine refuses every number that does not read back exactly; the
      // canonical reader reads magnitudes below the smallest double as zero, refuses those
      // beyond the largest ("number out of range") and integer literals inexact as doubles.
      {"i_number_double_huge_neg_exp.json", {false, true}},
      {"i_number_huge_exp.json", {false, false}},
      {"i_number_neg_int_huge_exp.json", {false, false}},
      {"i_number_pos_double_huge_exp.json", {false, false}},
      {"i_number_real_neg_overflow.json", {false, false}},
      {"i_number_real_pos_overflow.json", {false, false}},
      {"i_number_real_underflow.json", {false, true}},
      {"i_number_too_big_neg_int.json", {false, false}},
      {"i_number_too_big_pos_int.json", {true, true}},  // 1e20, exact as a double
      {"i_number_very_big_negative_int.json", {false, false}},
      // Strings: unpaired surrogate escapes and malformed UTF-8 are refused by both.
      {"i_object_key_lone_2nd_surrogate.json", {false, false}},
      {"i_string_1st_surrogate_but_2nd_missing.json", {false, false}},
      {"i_string_1st_valid_surrogate_2nd_invalid.json", {false, false}},
      {"i_string_UTF-16LE_with_BOM.json", {false, false}},
      {"i_string_UTF-8_invalid_sequence.json", {false, false}},
      {"i_string_UTF8_surrogate_U+D800.json", {false, false}},
      {"i_string_incomplete_surrogate_and_escape_valid.json", {false, false}},
      {"i_string_incomplete_surrogate_pair.json", {false, false}},
      {"i_string_incomplete_surrogates_escape_valid.json", {false, false}},
      {"i_string_invalid_lonely_surrogate.json", {false, false}},
      {"i_string_invalid_surrogate.json", {false, false}},
      {"i_string_invalid_utf-8.json", {false, false}},
      {"i_string_inverted_surrogates_U+1D11E.json", {false, false}},
      {"i_string_iso_latin_1.json", {false, false}},
      {"i_string_lone_second_surrogate.json", {false, false}},
      {"i_string_lone_utf8_continuation_byte.json", {false, false}},
      {"i_string_not_in_unicode_range.json", {false, false}},
      {"i_string_overlong_sequence_2_bytes.json", {false, false}},
      {"i_string_overlong_sequence_6_bytes.json", {false, false}},
      {"i_string_overlong_sequence_6_bytes_null.json", {false, false}},
      {"i_string_truncated-utf-8.json", {false, false}},
      {"i_string_utf16BE_no_BOM.json", {false, false}},
      {"i_string_utf16LE_no_BOM.json", {false, false}},
      // Structure: deeper than 127 levels; a byte-order mark is not whitespace.
      {"i_structure_500_nested_arrays.json", {false, false}},
      {"i_structure_UTF-8_BOM_empty_object.json", {false, false}},
  };
  const auto files = suite_files(dir, 'i');
  EXPECT_EQ(files.size(), expected.size());
  for (const auto& [name, path] : files) {
    const auto it = expected.find(name);
    if (it == expected.end()) {
      ADD_FAILURE() << "no recorded outcome for " << name;
      continue;
    }
    const Outcome o = read_both(testkit::read_file(path));
    EXPECT_EQ(o.engine, it->second.engine) << "engine reader: " << name;
    EXPECT_EQ(o.canonical, it->second.canonical) << "canonical reader: " << name;
  }
}

}  // namespace
}  // namespace tabulon::vorn
