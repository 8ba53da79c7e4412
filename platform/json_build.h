// The one JSON value builder behind the strict readers (canonical and engine), and the
// raw-byte pass of their number checks. Internal to the JSON readers; it keeps the SAX parser
// out of every other header.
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
#include <string_view>

#include "platform/json_value.h"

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

struct BuildRules {
  // Containers that may be open at once; one more is refused with TooDeep.
  std::size_t max_depth = 127;
  // Strings and member names longer than this (after unescaping) are refused.
  std::size_t max_string_bytes = std::numeric_limits<std::size_t>::max();
  // An array or object holding this many entries refuses a further one.
  std::size_t max_entries = std::numeric_limits<std::size_t>::max();
  // When set, every number must also pass this check of its text, given whether it was read
  // as a double and that double; a refusal is NumberRefused.
  bool (*accept_number)(std::string_view text, bool is_double, double value) = nullptr;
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

// Reads the one value that begins after the leading whitespace of `text`.
std::expected<BuiltValue, BuildFailure> build_json_value(std::string_view text,
                                                         const BuildRules& rules);

// True when `rest` holds only space, tab, line feed and carriage return.
bool only_json_whitespace(std::string_view rest) noexcept;

}  // namespace tabulon::json_internal
