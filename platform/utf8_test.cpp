/*
 * Checks next_code_point on a valid sequence of each length and on each kind of malformed
 * sequence, then tests is_control_code_point at its edges.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace tabulon {
namespace {

TEST(Utf8, NextCodePoint) {
  struct Case {
    std::string_view text;
    std::optional<char32_t> point;  // of the first sequence; nothing when malformed
    std::size_t length = 0;
  };
  const Case cases[] = {
      {"a", U'a', 1},
      {"\xc3\xa9", U'\u00e9', 2},
      {"\xe2\x80\xa8", U'\u2028', 3},
      {"\xf0\x9f\x98\x80", U'\U0001F600', 4},
      {"\xf4\x8f\xbf\xbf", U'\U0010FFFF', 4},
      {"\xc0\x80", std::nullopt},          // overlong
      {"\xe0\x80\xaf", std::nullopt},      // overlong
      {"\xed\xa0\x80", std::nullopt},      // a surrogate
      {"\xf4\x90\x80\x80", std::nullopt},  // past U+10FFFF
      {"\xe2\x80", std::nullopt},          // truncated
      {"\x80", std::nullopt},              // a continuation byte first
      {"\xc3\x28", std::nullopt},          // no continuation
      {"\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    std::size_t at = 0;
    EXPECT_EQ(next_code_point(c.text, at), c.point) << c.text;
    // A refused sequence must leave `at` at 0. An accepted one moves it forward by the sequence's
    // byte length.
    EXPECT_EQ(at, c.point ? c.length : 0) << c.text;
  }
  // Tab and U+0085 are control code points. Space and U+00A0 are not, though both are white space.
  EXPECT_TRUE(is_control_code_point(U'\t') && is_control_code_point(U'\u0085'));
  EXPECT_FALSE(is_control_code_point(U' ') || is_control_code_point(U'\u00a0'));
}

}  // namespace
}  // namespace tabulon
