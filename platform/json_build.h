// The JSON value builder behind the strict readers (canonical and engine), and the raw-byte
// pass of their number checks. Internal to the JSON readers.
//
// Two builders share these rules. The direct builder reads the bytes itself in one pass and
// decides only acceptance; whenever it refuses a text (or cannot tell), the reference builder,
// a handler under Boost.JSON's SAX parser, reads the text again and gives the result: the
// value, or the kind, wording and offset of the failure. Every accepted text therefore reads
// as the reference reads it, failures keep the reference's positions and reasons, and the
// fast path carries no error reporting.
//
// What the builder does for every reader: RFC 8259 syntax, whitespace of space, tab, line feed
// and carriage return only; a repeated member name refused when the name is read, before its
// value; an explicit nesting bound; every number re-read from its own text (integer literals
// that fit 64 bits stay integers, -0 and every other number become the nearest double);
// optional bounds on strings and container entries; an optional number rule of the reader.
// What it leaves to the reader: the trailing-text rule and the wording of failures.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <optional>
#include <string_view>

#include "platform/json_value.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tabulon::json_internal {

// Eight bytes at a time: the high bit of each byte of `p[0..8)` that is a quotation mark or a
// reverse solidus, and with `kControls` also each byte below 0x20. Only the lowest flag is
// exact (borrows may flag bytes above a true match), which is all a scan for the first match
// needs. Little-endian only.
template <bool kControls>
inline std::uint64_t special_byte_flags(const char* p) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::uint64_t x = 0;
  std::memcpy(&x, p, 8);
  const std::uint64_t q = x ^ (kOnes * '"');
  const std::uint64_t b = x ^ (kOnes * '\\');
  std::uint64_t hit = ((q - kOnes) & ~q) | ((b - kOnes) & ~b);
  if constexpr (kControls) hit |= (x - kOnes * 0x20) & ~x;
  return hit & kHigh;
}

// The closing quotation mark of a string whose text begins at `p` (just after the opening
// quotation mark): a reverse solidus skips the byte after it. nullptr when the string does not
// end before `end`.
inline const char* find_string_end(const char* p, const char* end) noexcept {
  for (;;) {
#if defined(__SSE2__)
    // Sixteen bytes at a time while none is a quotation mark or a reverse solidus.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i solidus = _mm_set1_epi8('\\');
    while (end - p >= 16) {
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const int mask = _mm_movemask_epi8(
          _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, solidus)));
      if (mask != 0) {
        p += std::countr_zero(static_cast<unsigned>(mask));
        break;
      }
      p += 16;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
      // Eight bytes at a time while none is a quotation mark or a reverse solidus.
      while (end - p >= 8) {
        const std::uint64_t hit = special_byte_flags<false>(p);
        if (hit != 0) {
          p += std::countr_zero(hit) / 8;
          break;
        }
        p += 8;
      }
    }
    while (p < end && *p != '"' && *p != '\\') ++p;
    if (p >= end) return nullptr;
    if (*p == '"') return p;
    if (end - p < 2) return nullptr;
    p += 2;  // the reverse solidus and the byte it escapes
  }
}

// One pass over the raw bytes, as the number checks of the readers define it: strings are
// skipped unread (an unterminated string ends the pass), and at each '-' or digit outside
// strings `number(p, end, refused)` takes the number token and returns the first byte after
// it (at least p + 1); setting `refused` ends the pass with false.
template <class NumberScan>
bool scan_raw_text(std::string_view text, NumberScan&& number) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    switch (*p) {
      case '"': {
        const char* close = find_string_end(p + 1, end);
        if (close == nullptr) return true;
        p = close + 1;
        break;
      }
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        bool refused = false;
        p = number(p, end, refused);
        if (refused) return false;
        break;
      }
      default:
        ++p;
        break;
    }
  }
  return true;
}

// A number scan that checks nothing: the token is the run of number bytes (digits, '+', '-',
// '.', 'e', 'E').
inline const char* skip_number_token(const char* p, const char* end, bool&) noexcept {
  ++p;
  while (p < end && ((*p >= '0' && *p <= '9') || *p == '+' || *p == '-' || *p == '.' ||
                     *p == 'e' || *p == 'E'))
    ++p;
  return p;
}

// A number as a builder read it, for a reader's number rule.
struct NumberToken {
  std::string_view text;
  bool is_double;  // read as a double (not kept as a 64-bit integer)
  double value;    // that double
  // When the builder has them (the direct builder, for tokens of at most 19 digits): all of the
  // token's integer and fraction digits as one integer, and the power of ten that scales it,
  // so that a rule need not read the text again.
  struct Decimal {
    std::uint64_t digits;
    long scale;
  };
  std::optional<Decimal> decimal;
};

struct BuildRules {
  // Containers that may be open at once; one more is refused with TooDeep.
  std::size_t max_depth = 127;
  // Strings and member names longer than this (after unescaping) are refused.
  std::size_t max_string_bytes = std::numeric_limits<std::size_t>::max();
  // An array or object holding this many entries refuses a further one.
  std::size_t max_entries = std::numeric_limits<std::size_t>::max();
  // When set, every number must also pass this check; a refusal is NumberRefused. It must
  // decide alike whether or not the token comes with its decimal digits.
  bool (*accept_number)(const NumberToken& number) = nullptr;
  // For documents that carry secrets: every string value is built in its own heap block (no
  // short-string copy left behind when containers grow or entries move), the builder's
  // scratch is wiped when it grows and when reading ends, and whatever a failed read had built
  // is wiped. The caller wipes the finished tree (SecretJsonValue).
  bool secret = false;
  // A member name repeated within one object replaces the earlier member's value instead of
  // refusing the text (for readers whose peers rely on the last value winning).
  bool last_duplicate_wins = false;
};

enum class BuildFailureKind : std::uint8_t {
  Syntax,            // malformed text (message says what)
  EndOfInput,        // the text ended inside or before the value
  TooDeep,           // the nesting bound
  NumberOutOfRange,  // a number beyond the range of a double
  NonFiniteNumber,   // a number that reads as no finite double
  DuplicateMember,   // a member name repeated within one object
  ResourceBound,     // a string or container over its bound
  NumberRefused,     // refused by BuildRules::accept_number
};

struct BuildFailure {
  BuildFailureKind kind;
  std::string_view message;  // static text
  std::size_t offset;        // byte offset at which the failure was detected
};

struct BuiltValue {
  JsonValue value;
  // Where reading stopped: after the value and the whitespace that follows it.
  std::size_t end;
};

// Reads the one value that begins after the leading whitespace of `text`: the direct builder,
// then the reference builder when the direct one refuses.
std::expected<BuiltValue, BuildFailure> build_json_value(std::string_view text,
                                                         const BuildRules& rules);

// The direct builder alone: the value when the text holds one value under `rules` followed by
// nothing but whitespace (`end` is then the size of the text), nothing otherwise. It never
// accepts a text that the reference builder refuses, and then builds the same value.
std::optional<BuiltValue> build_json_value_direct(std::string_view text, const BuildRules& rules);

// True when a number token in `text` has an exponent of more digits than the direct builder
// reads itself (it leaves such texts to the reference builder, which bounds exponents its own
// way): the one kind of complete, valid text the direct builder refuses.
bool has_long_exponent(std::string_view text) noexcept;

// The reference builder alone (Boost.JSON's SAX parser under a handler of ours).
std::expected<BuiltValue, BuildFailure> build_json_value_reference(std::string_view text,
                                                                   const BuildRules& rules);

// Alternative indexes of JsonValue for in-place construction, as in JsonValue::Kind.
inline constexpr std::size_t kNull = 0;
inline constexpr std::size_t kBool = 1;
inline constexpr std::size_t kUInt = 2;
inline constexpr std::size_t kNegInt = 3;
inline constexpr std::size_t kDouble = 4;
inline constexpr std::size_t kString = 5;
inline constexpr std::size_t kArray = 6;
inline constexpr std::size_t kObject = 7;

// Makes the key of JsonValue's in-place construction for the builders.
class BuildAccess {
 public:
  static JsonValue::BuildKey key() noexcept { return {}; }
};

// Numbers as both builders read them from their text.
enum class NumberRead : std::uint8_t { Ok, OutOfRange, NonFinite };

struct Number {
  JsonValue::Kind kind = JsonValue::Kind::UInt;
  std::uint64_t unsigned_value = 0;  // UInt
  std::int64_t negative_value = 0;   // NegInt
  double double_value = 0;           // Double
};

// A well-formed number token. Integer literals that fit become unsigned (non-negative) or
// signed (negative) 64-bit integers; -0 and every other number become the nearest double. A
// magnitude below the smallest double reads as zero of its sign.
NumberRead read_number(std::string_view s, Number& out);

// The nearest double of a well-formed number token, as read_number reads any token that is
// not an integer of 64 bits.
NumberRead read_double(std::string_view s, Number& out);

// An integer literal that the parser found to fit 64 bits, re-read from its text.
NumberRead read_integer_literal(std::string_view s, Number& out);

// True when `rest` holds only space, tab, line feed and carriage return.
bool only_json_whitespace(std::string_view rest) noexcept;

}  // namespace tabulon::json_internal
