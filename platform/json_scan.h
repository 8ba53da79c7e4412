// The byte-level reading shared by the direct builders (the JsonValue builder of the strict
// readers and the Python object builder of the read path): whitespace, literals, strings with
// their escapes and UTF-8 rules, numbers as the readers read them, container punctuation and
// depth, and the byte order of member names. It decides acceptance only: every refusal goes to
// the reference builder, which reports it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_build.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tabulon::json_internal {

// Up to this many digits an integer cannot overflow 64 bits (10^19 - 1 < 2^64).
inline constexpr std::size_t kInlineIntegerDigits = 19;
// Exponents of more digits go to the reference builder, which bounds them itself.
inline constexpr std::ptrdiff_t kMaxExponentDigits = 9;

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Whether the eight bytes at `p` are all decimal digits.
inline bool eight_digits(const char* p) noexcept {
  std::uint64_t x = 0;
  std::memcpy(&x, p, 8);
  // Each byte is 0x30..0x39 exactly when its high half is 3 and adding 6 leaves it 3.
  return ((x & 0xF0F0F0F0F0F0F0F0ULL) |
          (((x + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4)) ==
         0x3333333333333333ULL;
}

// The value of eight decimal digits at `p`, the first the most significant (little-endian).
inline std::uint32_t eight_digit_value(const char* p) noexcept {
  std::uint64_t x = 0;
  std::memcpy(&x, p, 8);
  x = (x & 0x0F0F0F0F0F0F0F0FULL) * 2561 >> 8;             // pairs of digits
  x = (x & 0x00FF00FF00FF00FFULL) * 6553601 >> 16;         // groups of four
  return static_cast<std::uint32_t>((x & 0x0000FFFF0000FFFFULL) * 42949672960001ULL >> 32);
}

// Eight bytes at a time: flags every byte that is a quotation mark, a reverse solidus, below
// 0x20 or above 0x7F (the lowest flag is exact, see special_byte_flags).
inline std::uint64_t string_stop_flags(const char* p) noexcept {
  std::uint64_t x = 0;
  std::memcpy(&x, p, 8);
  return special_byte_flags<true>(p) | (x & 0x8080808080808080ULL);
}

// The length of the well-formed UTF-8 sequence that begins with the byte at `p` (0x80 or
// above), or 0 when none begins there (overlong forms, surrogates and values past U+10FFFF
// are not well formed).
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char c = p[0];
  const auto room = end - p;
  const auto tail = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c < 0xC2) return 0;
  if (c < 0xE0) return room >= 2 && tail(p[1]) ? 2 : 0;
  if (c < 0xF0) {
    if (room < 3 || !tail(p[2])) return 0;
    const unsigned char b = p[1];
    const bool second = c == 0xE0 ? (b >= 0xA0 && b <= 0xBF)
                        : c == 0xED ? (b >= 0x80 && b <= 0x9F)
                                    : tail(b);
    return second ? 3 : 0;
  }
  if (c < 0xF5) {
    if (room < 4 || !tail(p[2]) || !tail(p[3])) return 0;
    const unsigned char b = p[1];
    const bool second = c == 0xF0 ? (b >= 0x90 && b <= 0xBF)
                        : c == 0xF4 ? (b >= 0x80 && b <= 0x8F)
                                    : tail(b);
    return second ? 4 : 0;
  }
  return 0;
}

// The value of four hexadecimal digits, or -1.
inline long hex4(const char* p) noexcept {
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const char c = p[i];
    int d = 0;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

inline void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    const char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 2);
  } else if (cp < 0x10000) {
    const char b[3] = {static_cast<char>(0xE0 | (cp >> 12)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 3);
  } else {
    const char b[4] = {static_cast<char>(0xF0 | (cp >> 18)),
                       static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                       static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (cp & 0x3F))};
    out.append(b, 4);
  }
}

// Powers of ten that a double holds exactly.
inline constexpr double kExactPowersOfTen[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A builder skips the whitespace before the document's value; every step after that (opening
// a container, a comma, a colon) leaves the reading position past the whitespace that follows.
class JsonScanner {
 public:
  JsonScanner(std::string_view text, const BuildRules& rules)
      : p_(text.data()), end_(text.data() + text.size()), rules_(rules) {}

  bool at_end() const noexcept { return p_ == end_; }
  // The byte at the reading position; not at the end.
  char peek() const noexcept { return *p_; }
  // The text from the reading position on, and a step past `bytes` of it (a token that a
  // reader took by other means).
  std::string_view rest() const noexcept {
    return std::string_view(p_, static_cast<std::size_t>(end_ - p_));
  }
  void skip(std::size_t bytes) noexcept { p_ += bytes; }

  void skip_whitespace() noexcept {
    // Compact text has none: one test settles most calls.
    if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ') return;
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(std::string_view word) noexcept {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  // Past the opening bracket at p_ and the whitespace after it, within the depth bound.
  bool open() noexcept {
    if (depth_ >= rules_.max_depth) return false;
    ++depth_;
    ++p_;
    skip_whitespace();
    return true;
  }

  // At `close` right after opening: the container is empty.
  bool close_empty(char close) noexcept {
    if (p_ == end_ || *p_ != close) return false;
    ++p_;
    --depth_;
    return true;
  }

  // After an entry: true with `more` set at a comma, true with `more` clear at `close`.
  bool next(char close, bool& more) noexcept {
    skip_whitespace();
    if (p_ == end_) return false;
    if (*p_ == ',') {
      ++p_;
      more = true;
      skip_whitespace();
      return true;
    }
    if (*p_ != close) return false;
    ++p_;
    more = false;
    --depth_;
    return true;
  }

  // Past the colon after a member name and the whitespace after it.
  bool colon() noexcept {
    skip_whitespace();
    if (p_ == end_ || *p_ != ':') return false;
    ++p_;
    skip_whitespace();
    return true;
  }

  bool entries_bound_reached(std::size_t entries) const noexcept {
    return entries >= rules_.max_entries;
  }

  // Containers open at the reading position (the document's own value, once opened, is 1).
  std::size_t depth() const noexcept { return depth_; }

 private:
  // Past the bytes at `p` that are ASCII string text, checked a block at a time: at the first
  // byte that is a quotation mark, a reverse solidus, a control byte or above 0x7F, or where
  // fewer bytes than a block remain (every byte before the result is plain ASCII).
  [[gnu::always_inline]] const char* ascii_blocks(const char* p) const noexcept {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i solidus = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end_ - p >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      // Signed comparison: bytes below 0x20 and bytes from 0x80 on are both "less".
      const __m128i stop = _mm_or_si128(
          _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, solidus)),
          _mm_cmplt_epi8(x, space));
      const int mask = _mm_movemask_epi8(stop);
      if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
      p += 16;
    }
#else
    if constexpr (std::endian::native == std::endian::little) {
      while (end_ - p >= 8) {
        const std::uint64_t hit = string_stop_flags(p);
        if (hit != 0) return p + std::countr_zero(hit) / 8;
        p += 8;
      }
    }
#endif
    return p;
  }

  // The first byte at or after `p` that is not plain string text (a quotation mark, a reverse
  // solidus, a control byte or a byte that begins no well-formed UTF-8 sequence), or `end_`.
  // Clears ascii_ when the run holds a byte above 0x7F.
  const char* plain_run(const char* p) noexcept {
    for (;;) {
      p = ascii_blocks(p);
      if (p == end_) return p;
      const auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20) return p;
      if (c < 0x80) {
        ++p;
        continue;
      }
      const std::size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(p),
                                          reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) return p;
      ascii_ = false;
      p += n;
    }
  }

  // One escape sequence at p_ (a reverse solidus), appended to `out`.
  bool escape(std::string& out) {
    if (end_ - p_ < 2) return false;
    char c = 0;
    switch (p_[1]) {
      case '"': c = '"'; break;
      case '\\': c = '\\'; break;
      case '/': c = '/'; break;
      case 'b': c = '\b'; break;
      case 'f': c = '\f'; break;
      case 'n': c = '\n'; break;
      case 'r': c = '\r'; break;
      case 't': c = '\t'; break;
      case 'u': {
        if (end_ - p_ < 6) return false;
        const long unit = hex4(p_ + 2);
        if (unit < 0) return false;
        p_ += 6;
        auto cp = static_cast<std::uint32_t>(unit);
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a trailing surrogate alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
          const long low = hex4(p_ + 2);
          if (low < 0xDC00 || low > 0xDFFF) return false;
          p_ += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
        }
        if (cp >= 0x80) ascii_ = false;
        append_utf8(out, cp);
        return true;
      }
      default:
        return false;
    }
    out.push_back(c);
    p_ += 2;
    return true;
  }

 public:
  // A string whose opening quotation mark is at p_: its unescaped text, a view of the input or
  // of scratch_ that lasts until the next string is read.
  [[gnu::always_inline]] bool string(std::string_view& text) {
    ascii_ = true;
    const char* const start = ++p_;
    // Most strings are short ASCII text: their closing quotation mark is the first stop.
    const char* const q = ascii_blocks(start);
    if (q != end_ && *q == '"') {
      text = std::string_view(start, static_cast<std::size_t>(q - start));
      p_ = q + 1;
      return text.size() <= rules_.max_string_bytes;
    }
    return string_from(start, q, text);
  }

 private:
  // The rest of a string whose text begins at `start` and is plain ASCII up to `q`.
  [[gnu::noinline]] bool string_from(const char* start, const char* q, std::string_view& text) {
    q = plain_run(q);
    if (q == end_) return false;
    if (*q == '"') {
      text = std::string_view(start, static_cast<std::size_t>(q - start));
      p_ = q + 1;
      return text.size() <= rules_.max_string_bytes;
    }
    if (*q != '\\') return false;
    scratch_.assign(start, q);
    p_ = q;
    for (;;) {
      if (!escape(scratch_)) return false;
      q = plain_run(p_);
      if (q == end_) return false;
      scratch_.append(p_, q);
      p_ = q;
      if (*q == '"') break;
      if (*q != '\\') return false;
    }
    ++p_;
    text = scratch_;
    return text.size() <= rules_.max_string_bytes;
  }

 public:
  // Whether the last string read holds only ASCII characters.
  bool last_string_ascii() const noexcept { return ascii_; }

  // A number at p_ (a '-' or a digit, else refused) read as both builders read it and passed
  // through the rules' number check; `n` gets it.
  bool number(Number& n) {
    const char* const start = p_;
    const char* p = p_;
    const bool negative = *p == '-';
    if (negative) ++p;
    if (p == end_ || !is_digit(*p)) return false;
    // The digits of the integer and fraction parts, accumulated while they cannot overflow.
    std::uint64_t m = 0;
    std::size_t digits = 0;
    if (*p == '0') {
      ++p;
      digits = 1;
    } else {
      const char* const first = p;
      p = digit_run(p, m);
      digits = static_cast<std::size_t>(p - first);
    }
    const std::size_t integer_digits = digits;
    bool integral = true;
    std::size_t fraction_digits = 0;
    if (p < end_ && *p == '.') {
      integral = false;
      const char* const fraction = ++p;
      p = digit_run(p, m);
      fraction_digits = static_cast<std::size_t>(p - fraction);
      if (fraction_digits == 0) return false;
    }
    long exponent = 0;
    if (p < end_ && (*p == 'e' || *p == 'E')) {
      integral = false;
      ++p;
      bool exponent_negative = false;
      if (p < end_ && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
      const char* const first = p;
      while (p < end_ && is_digit(*p) && p - first < kMaxExponentDigits)
        exponent = exponent * 10 + (*p++ - '0');
      if (p == first || (p < end_ && is_digit(*p))) return false;  // none, or too many
      if (exponent_negative) exponent = -exponent;
    }
    // A number runs up to a byte that cannot continue it.
    if (p < end_ && (is_digit(*p) || *p == '.' || *p == 'e' || *p == 'E' || *p == '+' ||
                     *p == '-'))
      return false;
    p_ = p;
    const std::string_view token(start, static_cast<std::size_t>(p - start));

    if (integral) {
      if (integer_digits <= kInlineIntegerDigits && (!negative || m <= (std::uint64_t{1} << 63))) {
        if (!negative) {
          n.kind = JsonValue::Kind::UInt;
          n.unsigned_value = m;
        } else if (m == 0) {
          n.kind = JsonValue::Kind::Double;
          n.double_value = -0.0;
        } else {
          n.kind = JsonValue::Kind::NegInt;
          n.negative_value = static_cast<std::int64_t>(~m + 1);
        }
      } else if (read_number(token, n) != NumberRead::Ok) {
        return false;
      }
    } else {
      // Digits and a power of ten that a double holds exactly give the correctly rounded
      // double in one multiplication or division; anything else is read in full.
      const long scale = exponent - static_cast<long>(fraction_digits);
      if (integer_digits + fraction_digits <= kInlineIntegerDigits &&
          m <= (std::uint64_t{1} << 53) && scale >= -22 && scale <= 22) {
        double d = static_cast<double>(m);
        d = scale < 0 ? d / kExactPowersOfTen[-scale] : d * kExactPowersOfTen[scale];
        n.kind = JsonValue::Kind::Double;
        n.double_value = negative ? -d : d;
      } else if (read_double(token, n) != NumberRead::Ok) {
        return false;
      }
    }
    const bool is_double = n.kind == JsonValue::Kind::Double;
    if (rules_.accept_number == nullptr) return true;
    NumberToken read{.text = token, .is_double = is_double, .value = n.double_value, .decimal = {}};
    if (integer_digits + fraction_digits <= kInlineIntegerDigits)
      read.decimal = NumberToken::Decimal{m, exponent - static_cast<long>(fraction_digits)};
    return rules_.accept_number(read);
  }

 private:
  // Past the digits at `p`, each accumulated into `m` (which wraps past 19 digits; the caller
  // then leaves it unused).
  const char* digit_run(const char* p, std::uint64_t& m) const noexcept {
    if constexpr (std::endian::native == std::endian::little) {
      while (end_ - p >= 8 && eight_digits(p)) {
        m = m * 100000000 + eight_digit_value(p);
        p += 8;
      }
    }
    while (p < end_ && is_digit(*p)) m = m * 10 + static_cast<unsigned>(*p++ - '0');
    return p;
  }

  const char* p_;
  const char* const end_;
  const BuildRules& rules_;
  std::size_t depth_ = 0;
  std::string scratch_;  // a string with escapes, unescaped
  bool ascii_ = true;    // of the last string read
};

// Byte order of two names (as unsigned bytes); a prefix sorts first.
constexpr bool name_before(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// The order of an object's members by the byte order of their names. Objects of one shape
// tend to follow each other (records in an array), so the order found for the last object of
// as many members is tried first.
class MemberOrder {
 public:
  // The positions 0..count-1 ordered by `name(i)`; nullptr when a name occurs twice. The
  // order lasts until the next call.
  template <class Name>
  const std::vector<std::uint32_t>* sort(std::size_t count, const Name& name) {
    std::vector<std::uint32_t>& order = count < kRemembered ? remembered_[count] : large_;
    if (order.size() == count && strictly_ascending(order, name)) return &order;
    order.resize(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
    if (strictly_ascending(order, name)) return &order;
    const auto before = [&name](std::uint32_t a, std::uint32_t b) {
      return name_before(name(a), name(b));
    };
    if (count <= kInsertionSort) {
      for (std::size_t i = 1; i < count; ++i) {
        const std::uint32_t held = order[i];
        std::size_t j = i;
        for (; j > 0 && before(held, order[j - 1]); --j) order[j] = order[j - 1];
        order[j] = held;
      }
    } else {
      std::sort(order.begin(), order.end(), before);
    }
    // Sorted but not strictly ascending: a name occurs twice.
    if (strictly_ascending(order, name)) return &order;
    order.clear();
    return nullptr;
  }

  // Orders are remembered for objects of fewer members than this.
  static constexpr std::size_t kRemembered = 33;

  // The order the last call for `count` (below kRemembered) members gave, when it gave one; for
  // a caller that knows the names are those of that call, in the same positions.
  const std::vector<std::uint32_t>* last(std::size_t count) const noexcept {
    if (count >= kRemembered || remembered_[count].size() != count) return nullptr;
    return &remembered_[count];
  }

 private:
  // Objects of at most this many members are sorted by insertion.
  static constexpr std::size_t kInsertionSort = 24;

  template <class Name>
  static bool strictly_ascending(const std::vector<std::uint32_t>& order, const Name& name) {
    for (std::size_t i = 1; i < order.size(); ++i) {
      if (!name_before(name(order[i - 1]), name(order[i]))) return false;
    }
    return true;
  }

  std::vector<std::uint32_t> remembered_[kRemembered];
  std::vector<std::uint32_t> large_;
};

}  // namespace tabulon::json_internal
