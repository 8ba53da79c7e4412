// ECMAScript regular expressions on PCRE2, bounded.
//
// A pattern is first read as ECMAScript syntax and written out as an equivalent PCRE2 pattern:
// constructs that ECMAScript does not have (possessive quantifiers, inline flags, comments,
// Python-style groups, letter escapes such as \a or \Z) are refused, "." and \s get their
// ECMAScript meaning, and \uXXXX escapes (surrogate pairs included) become code points. \d,
// \w and \b keep to ASCII as in ECMAScript. Matching runs with match, depth and heap limits;
// a match that reaches one answers LimitExceeded.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tabulon::jsonschema {

class Regex {
 public:
  enum class Result : std::uint8_t { Match, NoMatch, LimitExceeded, InvalidSubject };

  // The compiled pattern, or a message saying why it is not one.
  static std::expected<std::unique_ptr<Regex>, std::string> compile(std::string_view pattern);

  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex();

  // Searches `subject` (UTF-8) for a match anywhere; safe to call from several threads.
  Result search(std::string_view subject) const noexcept;

 private:
  explicit Regex(void* code) noexcept : code_(code) {}
  void* code_;  // pcre2_code_8
};

// True when `pattern` is an ECMAScript regular expression (the "regex" format).
bool is_ecmascript_regex(std::string_view pattern);

// Match limits, shared by every pattern.
inline constexpr std::uint32_t kRegexMatchLimit = 1'000'000;
inline constexpr std::uint32_t kRegexDepthLimit = 10'000;
inline constexpr std::uint32_t kRegexHeapLimitKib = 16 * 1024;

}  // namespace tabulon::jsonschema
