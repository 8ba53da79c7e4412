#define PCRE2_CODE_UNIT_WIDTH 8
#include "jsonschema/regex.h"
#include "platform/try.h"

#include <pcre2.h>

#include <optional>

namespace tabulon::jsonschema {
namespace {

// ECMAScript \s: the white space and line terminator characters, as class members (UTF-8
// literals beyond ASCII, so that no \x{...} escape is needed under PCRE2_ALT_BSUX).
constexpr std::string_view kSpaceMembers =
    "\\t\\n\\x0b\\f\\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff";
// ECMAScript ".": anything but a line terminator.
constexpr std::string_view kDot = "[^\\n\\r\u2028\u2029]";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_alnum(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
unsigned hex_value(std::string_view h) {
  unsigned v = 0;
  // The caller has checked that every character is a hex digit; OR-ing with 0x20 lowercases a
  // letter, so "1F6" gives 0x1F6.
  for (const char c : h) v = v * 16 + static_cast<unsigned>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
  return v;
}

// A code point below 0x100 becomes a two-digit \x escape, which keeps ASCII metacharacters literal
// and is the \x form PCRE2_ALT_BSUX accepts. Larger code points are written as literal UTF-8
// bytes, which the UTF option reads as one character: 0x1F600 gives F0 9F 98 80.
void append_code_point(std::string& out, unsigned cp) {
  if (cp < 0x100) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[cp >> 4];
    out += kHex[cp & 15];
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// ECMAScript names a property value by its long name ("Letter") or short one ("L"), optionally
// behind "General_Category=", "gc=", "Script=", "sc=", "Script_Extensions=" or "scx=". This
// PCRE2 knows the short general categories, script names and the "scx:" prefix.
std::string pcre_property(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kCategories[] = {
      {"Letter", "L"}, {"Cased_Letter", "L&"}, {"Uppercase_Letter", "Lu"},
      {"Lowercase_Letter", "Ll"}, {"Titlecase_Letter", "Lt"}, {"Modifier_Letter", "Lm"},
      {"Other_Letter", "Lo"}, {"Mark", "M"}, {"Combining_Mark", "M"}, {"Nonspacing_Mark", "Mn"},
      {"Spacing_Mark", "Mc"}, {"Enclosing_Mark", "Me"}, {"Number", "N"},
      {"Decimal_Number", "Nd"}, {"digit", "Nd"}, {"Letter_Number", "Nl"}, {"Other_Number", "No"},
      {"Punctuation", "P"}, {"punct", "P"}, {"Connector_Punctuation", "Pc"},
      {"Dash_Punctuation", "Pd"}, {"Open_Punctuation", "Ps"}, {"Close_Punctuation", "Pe"},
      {"Initial_Punctuation", "Pi"}, {"Final_Punctuation", "Pf"}, {"Other_Punctuation", "Po"},
      {"Symbol", "S"}, {"Math_Symbol", "Sm"}, {"Currency_Symbol", "Sc"},
      {"Modifier_Symbol", "Sk"}, {"Other_Symbol", "So"}, {"Separator", "Z"},
      {"Space_Separator", "Zs"}, {"Line_Separator", "Zl"}, {"Paragraph_Separator", "Zp"},
      {"Other", "C"}, {"Control", "Cc"}, {"cntrl", "Cc"}, {"Format", "Cf"}, {"Surrogate", "Cs"},
      {"Private_Use", "Co"}, {"Unassigned", "Cn"},
  };
  std::string prefix;
  // The key matters only for "scx", which needs PCRE2's "scx:" prefix; General_Category and Script
  // values are passed bare, so "Script=Greek" becomes "Greek".
  if (const auto eq = name.find('='); eq != std::string_view::npos) {
    const std::string_view key = name.substr(0, eq);
    if (key == "Script_Extensions" || key == "scx") prefix = "scx:";
    name = name.substr(eq + 1);
  }
  // A long category name maps to its short form whatever key came before it, so "Letter" becomes
  // "L".
  for (const auto& [long_name, short_name] : kCategories) {
    if (long_name == name) return std::string(short_name);
  }
  // Unknown names pass through unchanged, and PCRE2's compile accepts or refuses them.
  return prefix + std::string(name);
}

// Reads an ECMAScript pattern and writes its PCRE2 form.
class Translator {
 public:
  explicit Translator(std::string_view in) : in_(in) {}

  // Reads in_ once from left to right with i_ as the cursor, appends to out_, and returns the
  // translation or the first error. out_ is moved out, so each Translator runs only once.
  std::expected<std::string, std::string> run() {
    bool in_class = false;
    bool after_quantifier = false;  // a quantifier just ended (a second one is an error)
    while (i_ < in_.size()) {
      const char c = in_[i_];
      // Inside a class only '\' and '[' need work. Escaping '[' keeps PCRE2 from reading
      // "[:alpha:]" as a POSIX class, and ']' ends the class.
      if (in_class) {
        if (c == '\\') {
          TABULON_TRY(escape(true));
        } else if (c == '[') {
          out_ += "\\[";
          ++i_;
        } else {
          if (c == ']') in_class = false;
          out_ += c;
          ++i_;
        }
        continue;
      }
      // Each token outside a class clears the flag, so it is set only when the token just before
      // was a quantifier.
      const bool quantifier_before = after_quantifier;
      after_quantifier = false;
      switch (c) {
        case '\\':
          TABULON_TRY(escape(false));
          break;
        case '[':
          in_class = true;
          out_ += c;
          ++i_;
          // Copying a leading '^' here leaves a following ']' to the class branch, which closes
          // the class. With PCRE2_ALLOW_EMPTY_CLASS, "[]" then means nothing and "[^]" any
          // character, as in ECMAScript.
          if (i_ < in_.size() && in_[i_] == '^') {
            out_ += '^';
            ++i_;
          }
          break;
        case '.':
          out_ += kDot;
          ++i_;
          break;
        case '(':
          TABULON_TRY(group());
          break;
        case ')':
          // A ')' with no open group is refused here, before PCRE2 sees it.
          if (depth_ == 0) return std::unexpected("unmatched ')'");
          --depth_;
          out_ += c;
          ++i_;
          break;
        case '*':
        case '+':
        case '?':
          if (quantifier_before) {
            if (c != '?' || lazy_seen_) return std::unexpected("nothing to repeat");
            lazy_seen_ = true;
            after_quantifier = true;
          } else {
            // A fresh quantifier clears lazy_seen_ so that its own lazy '?' is allowed.
            lazy_seen_ = false;
            after_quantifier = true;
          }
          out_ += c;
          ++i_;
          break;
        case '{': {
          const std::size_t end = braced_quantifier_end();
          if (end == 0) {
            out_ += "\\{";  // a literal brace, as ECMAScript reads one outside a quantifier
            ++i_;
            break;
          }
          // "a{2}" after a quantifier, as in "a*{2}", repeats a quantifier, which ECMAScript
          // refuses.
          if (quantifier_before) return std::unexpected("nothing to repeat");
          // The braced quantifier is copied unchanged, since both dialects read "{n}", "{n,}" and
          // "{n,m}" the same way.
          out_.append(in_.substr(i_, end - i_));
          i_ = end;
          lazy_seen_ = false;
          after_quantifier = true;
          break;
        }
        default:
          out_ += c;
          ++i_;
      }
    }
    // Both checks report unclosed syntax in ECMAScript terms rather than with PCRE2's messages.
    if (in_class) return std::unexpected("missing terminating ']' for a character class");
    if (depth_ != 0) return std::unexpected("missing ')'");
    return std::move(out_);
  }

 private:
  // "{n}", "{n,}" or "{n,m}" at i_: the offset after it, or 0.
  std::size_t braced_quantifier_end() const {
    // For "{2,5}" the first run of digits ends at ',', the second at '}', and the offset past '}'
    // is returned. "{,2}" has no first digits and gives 0, so its braces stay literal.
    std::size_t j = i_ + 1;
    const std::size_t first = j;
    while (j < in_.size() && is_digit(in_[j])) ++j;
    if (j == first) return 0;
    if (j < in_.size() && in_[j] == ',') {
      ++j;
      while (j < in_.size() && is_digit(in_[j])) ++j;
    }
    return j < in_.size() && in_[j] == '}' ? j + 1 : 0;
  }

  std::expected<void, std::string> group() {
    // "(*" repeats nothing in ECMAScript; PCRE2 would read a verb or an option setting there
    // ("(*ACCEPT)", "(*UTF)", "(*LIMIT_MATCH=1)").
    if (in_.substr(i_, 2) == "(*") return std::unexpected("nothing to repeat");
    // Every accepted group raises depth_, and run lowers it at the matching ')'.
    ++depth_;
    if (in_.substr(i_, 2) != "(?") {
      out_ += '(';
      ++i_;
      return {};
    }
    const std::string_view rest = in_.substr(i_ + 2);
    std::size_t len = 0;
    // Non-capturing groups and lookaheads are "(?" plus one character, copied as they are.
    if (rest.starts_with(":") || rest.starts_with("=") || rest.starts_with("!")) {
      len = 3;
    } else if (rest.starts_with("<=") || rest.starts_with("<!")) {
      // Lookbehinds, "(?<=" and "(?<!", are four characters long.
      len = 4;
    } else if (rest.starts_with("<")) {
      // A named group's name, made of letters, digits, '_' and '$', must be non-empty, must not
      // start with a digit and must end at '>'. For "(?<y>" j stops at 2, so len = 2 + 2 + 1 = 5,
      // the whole opening.
      std::size_t j = 1;
      while (j < rest.size() && (is_alnum(rest[j]) || rest[j] == '_' || rest[j] == '$')) ++j;
      if (j == 1 || j >= rest.size() || rest[j] != '>' || is_digit(rest[1])) {
        return std::unexpected("invalid group name");
      }
      len = 2 + j + 1;
    } else {
      // Inline flags, comments, atomic groups and "(?P<" names are all refused here.
      return std::unexpected("unsupported group syntax '(?'");
    }
    out_.append(in_.substr(i_, len));
    i_ += len;
    return {};
  }

  std::expected<void, std::string> escape(bool in_class) {
    // i_ points at the backslash; the backslash and the escaped character are both consumed before
    // the switch.
    if (i_ + 1 >= in_.size()) return std::unexpected("'\\' at the end of the pattern");
    const char c = in_[i_ + 1];
    i_ += 2;
    switch (c) {
      // These escapes mean the same in both dialects.
      case 'd': case 'D': case 'w': case 'W': case 'b': case 'B':
      case 'f': case 'n': case 'r': case 't':
        out_ += '\\';
        out_ += c;
        return {};
      case 'v':
        // PCRE2 reads \v as a class of vertical white space, whereas ECMAScript means the single
        // character U+000B.
        out_ += "\\x0b";
        return {};
      case 's':
        // Inside a class only the members are added, since the brackets are already open.
        if (in_class) {
          out_ += kSpaceMembers;
        } else {
          out_ += '[';
          out_ += kSpaceMembers;
          out_ += ']';
        }
        return {};
      case 'S':
        if (in_class) {
          out_ += "\\S";  // PCRE2's ASCII \S: the one approximation inside a class
        } else {
          out_ += "[^";
          out_ += kSpaceMembers;
          out_ += ']';
        }
        return {};
      case 'c':
        // \c takes exactly one ASCII letter after it; anything else, as in "\c1", is refused.
        if (i_ < in_.size() && ((in_[i_] >= 'a' && in_[i_] <= 'z') || (in_[i_] >= 'A' && in_[i_] <= 'Z'))) {
          out_ += "\\c";
          out_ += in_[i_++];
          return {};
        }
        return std::unexpected("invalid control escape");
      case '0':
        // \0 followed by another digit would read as octal, so only a bare \0, the NUL character,
        // is accepted.
        if (i_ < in_.size() && is_digit(in_[i_])) return std::unexpected("invalid octal escape");
        out_ += "\\x00";
        return {};
      case 'x':
        // Exactly two hex digits are required, so "\x4" is refused.
        if (i_ + 2 <= in_.size() && is_hex(in_[i_]) && is_hex(in_[i_ + 1])) {
          out_ += "\\x";
          out_.append(in_.substr(i_, 2));
          i_ += 2;
          return {};
        }
        return std::unexpected("invalid \\x escape");
      case 'u': {
        auto cp = unicode_escape();
        if (!cp) return std::unexpected("invalid \\u escape");
        // PCRE2 receives only the decoded code point, never the braced form or a surrogate pair.
        append_code_point(out_, *cp);
        return {};
      }
      case 'k': {
        const auto end = in_.find('>', i_);
        // The name is copied without checks up to the first '>' after "\k".
        if (i_ >= in_.size() || in_[i_] != '<' || end == std::string_view::npos) {
          return std::unexpected("invalid named reference");
        }
        out_ += "\\k";
        out_.append(in_.substr(i_, end + 1 - i_));
        i_ = end + 1;
        return {};
      }
      case 'p':
      case 'P': {
        const auto end = in_.find('}', i_);
        if (i_ >= in_.size() || in_[i_] != '{' || end == std::string_view::npos) {
          return std::unexpected("invalid property escape");
        }
        out_ += '\\';
        out_ += c;
        out_ += '{';
        // The text between the braces goes through pcre_property; both braces must be present.
        out_ += pcre_property(in_.substr(i_ + 1, end - i_ - 1));
        out_ += '}';
        i_ = end + 1;
        return {};
      }
      default:
        break;
    }
    if (is_digit(c)) {  // a back reference \1 to \99...
      if (in_class) return std::unexpected("back reference in a character class");
      out_ += '\\';
      out_ += c;
      while (i_ < in_.size() && is_digit(in_[i_])) out_ += in_[i_++];
      return {};
    }
    // Letters, digits and '_' not handled above, such as \a, \Z or \K, have no ECMAScript meaning
    // and are refused here instead of reaching PCRE2.
    if (is_alnum(c) || c == '_') {
      return std::unexpected(std::string("'\\") + c + "' is not an ECMAScript escape");
    }
    // Any other escaped character stands for itself, and it stays escaped, so PCRE2 reads it
    // literally too.
    out_ += '\\';  // an identity escape of a non-alphanumeric character
    out_ += c;
    return {};
  }

  // After "\u": XXXX (a surrogate pair written as two escapes combines) or {X...}.
  std::optional<unsigned> unicode_escape() {
    if (i_ < in_.size() && in_[i_] == '{') {
      const auto end = in_.find('}', i_);
      // The braced form takes one to six hex digits, and the value must be at most 0x10FFFF and
      // not a surrogate.
      if (end == std::string_view::npos || end == i_ + 1 || end - i_ - 1 > 6) return std::nullopt;
      const auto digits = in_.substr(i_ + 1, end - i_ - 1);
      for (const char h : digits) {
        if (!is_hex(h)) return std::nullopt;
      }
      const unsigned cp = hex_value(digits);
      i_ = end + 1;
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
      return cp;
    }
    // Reads four hex digits at an offset without moving i_, so the second half of a pair can be
    // tried and given up.
    auto four = [&](std::size_t at) -> std::optional<unsigned> {
      if (at + 4 > in_.size()) return std::nullopt;
      for (std::size_t k = at; k < at + 4; ++k) {
        if (!is_hex(in_[k])) return std::nullopt;
      }
      return hex_value(in_.substr(at, 4));
    };
    const auto first = four(i_);
    if (!first) return std::nullopt;
    i_ += 4;
    if (*first >= 0xD800 && *first <= 0xDBFF && in_.substr(i_, 2) == "\\u") {
      if (const auto second = four(i_ + 2); second && *second >= 0xDC00 && *second <= 0xDFFF) {
        i_ += 6;
        return 0x10000 + ((*first - 0xD800) << 10) + (*second - 0xDC00);
      }
    }
    // A high surrogate without its low half, or a low surrogate alone, is refused.
    if (*first >= 0xD800 && *first <= 0xDFFF) return std::nullopt;  // a lone surrogate
    return first;
  }

  // Borrowed pattern text; it must outlive the translator.
  std::string_view in_;
  std::size_t i_ = 0;
  // The number of groups opened and not yet closed.
  std::size_t depth_ = 0;
  // Whether the current quantifier has already taken its lazy '?'.
  bool lazy_seen_ = false;
  std::string out_;
};

// The compile result: code is null on failure, error holds PCRE2's error code and offset gives the
// position in the pattern.
struct PcreCompiled {
  pcre2_code* code = nullptr;
  int error = 0;
  std::size_t offset = 0;
};

PcreCompiled pcre_compile(const std::string& translated) {
  // Built on the first call and kept for every later one; static initialisation runs once even
  // when threads call it at the same time. Lines end at LF alone.
  static pcre2_compile_context* const context = [] {
    pcre2_compile_context* c = pcre2_compile_context_create(nullptr);
    pcre2_set_newline(c, PCRE2_NEWLINE_LF);
    return c;
  }();
  PcreCompiled r;
  constexpr std::uint32_t kOptions =
      PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_DOLLAR_ENDONLY | PCRE2_ALLOW_EMPTY_CLASS |
      PCRE2_NEVER_BACKSLASH_C;
  r.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                         kOptions, &r.error, &r.offset, context);
  return r;
}

pcre2_match_context* match_context() {
  // One context holding the match, depth and heap limits, built once and used by every search.
  static pcre2_match_context* const context = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(c, kRegexMatchLimit);
    pcre2_set_depth_limit(c, kRegexDepthLimit);
    pcre2_set_heap_limit(c, kRegexHeapLimitKib);
    return c;
  }();
  return context;
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* d) const noexcept { pcre2_match_data_free(d); }
};

// Every match writes to its match data, so each thread gets its own block while the compiled code
// is shared. The block is created on the thread's first search and freed when the thread ends.
pcre2_match_data* thread_match_data() {
  // One ovector pair is enough: only whether there is a match is used.
  thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create(1, nullptr));
  return data.get();
}

}  // namespace

std::expected<std::unique_ptr<Regex>, std::string> Regex::compile(std::string_view pattern) {
  // A translation error is returned as its message; PCRE2 never sees such a pattern.
  TABULON_TRY_ASSIGN(auto translated, Translator(pattern).run());
  PcreCompiled c = pcre_compile(translated);
  if (c.code == nullptr) {
    // PCRE2 writes the message for the error code into the buffer and cuts it short if it is
    // longer.
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(c.error, buffer, sizeof buffer);
    return std::unexpected(std::string(reinterpret_cast<const char*>(buffer)));
  }
  // JIT where the platform has it; the interpreter otherwise. Both honour the match limit.
  pcre2_jit_compile(c.code, PCRE2_JIT_COMPLETE);
  // The constructor is private, so the object is made with new here rather than by make_unique.
  return std::unique_ptr<Regex>(new Regex(c.code));
}

// Each Regex owns its pcre2_code and frees it here; copying is deleted, so no other object frees
// the same code.
Regex::~Regex() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

Regex::Result Regex::search(std::string_view subject) const noexcept {
  pcre2_match_data* data = thread_match_data();
  // If this thread's block could not be created, the search reports LimitExceeded.
  if (data == nullptr) return Result::LimitExceeded;
  auto* code = static_cast<pcre2_code*>(code_);
  const auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
  // Searches from offset 0 with no options, so a match may start anywhere in the subject.
  int rc = pcre2_match(code, s, subject.size(), 0, 0, data, match_context());
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    // The JIT's own stack is small; the interpreter keeps its frames on the bounded heap.
    rc = pcre2_match(code, s, subject.size(), 0, PCRE2_NO_JIT, data, match_context());
  }
  if (rc >= 0) return Result::Match;
  if (rc == PCRE2_ERROR_NOMATCH) return Result::NoMatch;
  // PCRE2's UTF-8 error codes are negative and run from ERR1 down to ERR21, so this range covers
  // every malformed-subject error.
  if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) return Result::InvalidSubject;
  // Any other error, including the match, depth and heap limits, is reported as LimitExceeded.
  return Result::LimitExceeded;
}

bool is_ecmascript_regex(std::string_view pattern) {
  // Runs the same translation and compile as Regex::compile but without JIT, and frees the code at
  // once, since only success matters here.
  auto translated = Translator(pattern).run();
  if (!translated) return false;
  PcreCompiled c = pcre_compile(*translated);
  if (c.code != nullptr) {
    pcre2_code_free(c.code);
    return true;
  }
  // ECMAScript allows lookbehind of any length; this PCRE2 only fixed-length ones. Such a
  // pattern is still an ECMAScript regular expression, though `compile` refuses to run it.
  return c.error == PCRE2_ERROR_LOOKBEHIND_NOT_FIXED_LENGTH;
}

}  // namespace tabulon::jsonschema
