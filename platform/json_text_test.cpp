/*
 * Tests the compact writer on values read by read_json_document, then the reader's refusals; each
 * `compact` call reads a text, expects success and returns its compact form.
 */
#include "platform/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/json_document.h"

namespace tabulon {
namespace {

std::string compact(std::string_view text) {
  auto value = read_json_document(text);
  EXPECT_TRUE(value.has_value()) << text;
  std::string out;
  EXPECT_TRUE(append_compact_json(*value, out));
  return out;
}

TEST(CompactJson, Forms) {
  // Whitespace is dropped, members come out in name order, whole doubles keep ".0", -0.0 keeps its
  // sign and exponents are written as "e+300".
  EXPECT_EQ(compact(R"( { "b" : [1, -2, 1.0, 0.5, 1e300, -0.0, true, null], "a" : "x\"\n" } )"),
            R"({"a":"x\"\n","b":[1,-2,1.0,0.5,1e+300,-0.0,true,null]})");
  // The extreme unsigned and signed 64-bit integers stay integer text.
  EXPECT_EQ(compact("18446744073709551615"), "18446744073709551615");
  EXPECT_EQ(compact("-9223372036854775808"), "-9223372036854775808");
  EXPECT_EQ(compact("[[],{}]"), "[[],{}]");
  // Whole doubles from 2^53 up keep their shortest digits (the fixed form would spell the
  // exact binary value, which reads back as another number).
  EXPECT_EQ(compact("[7.770000106160191e20,123456789012345680000.0,9007199254740993.0]"),
            "[7.770000106160191e+20,1.2345678901234568e+20,9.007199254740992e+15]");
  // Non-finite doubles are refused.
  std::string out;
  EXPECT_FALSE(append_compact_json(JsonValue::number(std::nan("")), out));
  EXPECT_FALSE(
      append_compact_json(JsonValue::number(std::numeric_limits<double>::infinity()), out));
}

TEST(JsonDocument, Refusals) {
  EXPECT_EQ(read_json_document(R"({"a":1,"a":2})").error(), JsonDocumentError::DuplicateMember);
  EXPECT_EQ(read_json_document("{} x").error(), JsonDocumentError::Trailing);
  EXPECT_EQ(read_json_document("").error(), JsonDocumentError::Syntax);
  // A number beyond double range maps to Syntax.
  EXPECT_EQ(read_json_document("1e400").error(), JsonDocumentError::Syntax);
  // 128 nested arrays pass the bound of 127 open containers; 127 are accepted.
  EXPECT_EQ(read_json_document(std::string(128, '[') + std::string(128, ']')).error(),
            JsonDocumentError::TooDeep);
  EXPECT_TRUE(read_json_document(std::string(127, '[') + std::string(127, ']')));
  EXPECT_TRUE(read_json_document(" {} \t\r\n"));
}

}  // namespace
}  // namespace tabulon
