// ECMAScript patterns on PCRE2: the constructs whose meaning differs between the two, the
// constructs refused, and the limits.
#include <gtest/gtest.h>

#include <string>

#include "jsonschema/regex.h"

namespace tabulon::jsonschema {
namespace {

TEST(EcmascriptRegex, MatchesAsEcmascriptDoes) {
  struct Case {
    const char* pattern;
    std::string subject;
    bool matches;
  };
  const Case cases[] = {
      {"^a.c$", "abc", true},
      {"^a.c$", "a\nc", false},            // "." stops at line terminators
      {"^a.c$", "a\u2028c", false},
      {"^a.c$", "a\u00e9c", true},          // one code point, not one byte
      {"^a$", "a\n", false},                // "$" is the end of the subject only
      {"^\\s$", "\u00a0", true},            // \s is Unicode white space
      {"^\\s$", "\ufeff", true},
      {"^\\S$", "\u3000", false},
      {"^[\\s]$", "\u2003", true},
      {"^\\d$", "\u0663", false},           // \d and \w stay ASCII
      {"^\\w$", "\u00e9", false},
      {"^[[:alpha:]]$", "[:]", false},      // no POSIX classes: "[" is a plain member
      {"^[[:alpha:]]+$", ":a]", false},
      {"^\\u0041\\x42$", "AB", true},
      {"^\\uD83D\\uDE00$", "\U0001F600", true},  // a surrogate pair is one code point
      {"^\\u{1F600}$", "\U0001F600", true},
      {"^\\p{Letter}+$", "\u03c0x", true},
      {"^\\p{Lu}$", "a", false},
      {"^\\p{Script=Greek}$", "\u03c0", true},
      {"^\\cJ$", "\n", true},
      {"^\\v\\0$", std::string("\v\0", 2), true},
      {"^[^]$", "\n", true},
      {"[]", "a", false},
      {"^a{2}\\{$", "aa{", true},
      {"a{,2}", "a{,2}", true},            // not a quantifier: literal braces
      {"^(?<y>a)\\k<y>$", "aa", true},
      {"(?<=x)y", "xy", true},
      {"^a+?$", "aaa", true},
  };
  for (const Case& c : cases) {
    auto r = Regex::compile(c.pattern);
    ASSERT_TRUE(r) << c.pattern << ": " << r.error();
    EXPECT_EQ((*r)->search(c.subject) == Regex::Result::Match, c.matches) << c.pattern;
  }
}

TEST(EcmascriptRegex, RefusesWhatEcmascriptDoesNotHave) {
  for (const char* pattern : {"(?i)a", "(?ims)a", "(?P<n>a)", "(?#c)a", "(?>a)", "a*+", "a++",
                              "a?+", "a{2}+", "a???", "\\a", "\\Z", "\\A", "\\z", "\\h", "\\K",
                              "\\Q", "\\e", "\\g1", "\\x4", "\\uD800", "\\u{110000}", "\\c1",
                              "(a", "a)", "[a", "\\", "\\01"}) {
    EXPECT_FALSE(Regex::compile(pattern)) << pattern;
    EXPECT_FALSE(is_ecmascript_regex(pattern)) << pattern;
  }
  // Variable-length lookbehind is ECMAScript, but this PCRE2 cannot run it.
  EXPECT_TRUE(is_ecmascript_regex("(?<=a+)b"));
  EXPECT_FALSE(Regex::compile("(?<=a+)b"));
}

TEST(EcmascriptRegex, LimitsEndCatastrophicBacktracking) {
  auto r = Regex::compile("^(a+)+$");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)->search(std::string(40, 'a') + "b"), Regex::Result::LimitExceeded);
  EXPECT_EQ((*r)->search(std::string(100000, 'a')), Regex::Result::Match);
  EXPECT_EQ((*r)->search("a\xc3"), Regex::Result::InvalidSubject);
}

}  // namespace
}  // namespace tabulon::jsonschema
