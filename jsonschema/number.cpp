/*
 * Turns JSON numbers into exact decimals (a sign, a significand without trailing zeros and a power
 * of ten) and compares, divides and hashes them without floating-point error. Decimal::of
 * dispatches on the value's kind: integers go straight to normalized, and doubles go through their
 * shortest scientific text in of_double. Ordering settles sign and zero first; compare_magnitude
 * then compares the position of the leading digit and, on a tie, the aligned significands.
 * json_equal and json_hash route every number through Decimal, so 1 and 1.0 compare equal and hash
 * alike, while other kinds are compared and hashed by structure.
 */
#include "jsonschema/number.h"

#include <charconv>
#include <cstring>
#include <functional>

namespace tabulon::jsonschema {
namespace {

// A GCC and Clang extension type; __extension__ keeps pedantic builds from warning about it.
// Products of two values below 2^64 fit in it.
__extension__ using u128 = unsigned __int128;

// Stripping trailing zeros gives each value one representation, which the defaulted operator==
// relies on: 1200 with exponent 0 becomes 12 with exponent 2. Zero returns the default, dropping
// any sign and exponent.
Decimal normalized(bool negative, std::uint64_t significand, std::int32_t exponent) {
  if (significand == 0) return {};
  while (significand % 10 == 0) {
    significand /= 10;
    ++exponent;
  }
  return {negative, significand, exponent};
}

// Zero counts as one digit.
int digit_count(std::uint64_t v) noexcept {
  int n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

Decimal of_double(double d) {
  // The readers refuse non-finite numbers; one built by hand orders beyond every finite value
  // (an infinity) or as zero (NaN), so that no keyword reads garbage digits.
  if (d != d) return {};
  // Only an infinity gives a non-zero difference here, since infinity minus infinity is NaN. The
  // exponent 2^30 puts its magnitude past any finite double's.
  if (d - d != 0) return {d < 0, 1, 1 << 30};
  // Shortest round-trip digits in scientific form: "d.ddde±x".
  char buf[64];
  // Without a precision, scientific to_chars writes the shortest digits that read back to d, at
  // most 17 of them, so the significand fits in 64 bits.
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const char* p = buf;
  bool negative = false;
  if (*p == '-') {
    negative = true;
    ++p;
  }
  std::uint64_t significand = 0;
  std::int32_t fraction_digits = 0;
  bool in_fraction = false;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p == '.') {
      in_fraction = true;
      continue;
    }
    significand = significand * 10 + static_cast<std::uint64_t>(*p - '0');
    if (in_fraction) ++fraction_digits;
  }
  std::int32_t exponent = 0;
  if (p < r.ptr && *p == 'e') {
    ++p;
    // from_chars does not accept a leading '+'.
    if (*p == '+') ++p;
    std::from_chars(p, r.ptr, exponent);
  }
  // The fraction digits move into the exponent: 12.5 prints as "1.25e+01", which gives 125 with 2
  // fraction digits and so 125 * 10^-1.
  return normalized(negative, significand, exponent - fraction_digits);
}

// Magnitude comparison of two non-zero decimals.
std::strong_ordering compare_magnitude(const Decimal& a, const Decimal& b) noexcept {
  // ma is one past the power of ten of the leading digit. 12.5 (125e-1) has da = 3 and ma = 2,
  // while 9 has ma = 1, so 12.5 is greater without looking at the digits. The 64-bit sum leaves
  // room even for the 2^30 exponent.
  const int da = digit_count(a.significand), db = digit_count(b.significand);
  const std::int64_t ma = std::int64_t{da} + a.exponent, mb = std::int64_t{db} + b.exponent;
  if (ma != mb) return ma <=> mb;
  // Same order of magnitude: align the significands to the same number of digits (at most 20,
  // so the padded value fits in 128 bits).
  u128 x = a.significand, y = b.significand;
  // Pads the shorter significand with zeros, so 125 against 9 compares 125 with 900.
  for (int i = da; i < db; ++i) x *= 10;
  for (int i = db; i < da; ++i) y *= 10;
  return x == y ? std::strong_ordering::equal
                : (x < y ? std::strong_ordering::less : std::strong_ordering::greater);
}

}  // namespace

Decimal Decimal::of(const JsonValue& number) {
  switch (number.kind()) {
    case JsonValue::Kind::UInt:
      return normalized(false, number.as_uint(), 0);
    case JsonValue::Kind::NegInt: {
      const std::int64_t i = number.as_neg_int();
      // Negating in unsigned arithmetic yields the magnitude even for the most negative int64,
      // whose positive value does not fit in int64_t.
      return normalized(true, ~static_cast<std::uint64_t>(i) + 1, 0);
    }
    default:
      // Every other kind is read as a double; callers must pass a number.
      return of_double(number.as_double());
  }
}

std::string Decimal::text() const {
  std::string out;
  if (negative) out += '-';
  out += std::to_string(significand);
  // A short positive exponent prints as trailing zeros (12e2 gives "1200"). A negative exponent
  // smaller than the digit count places a point (125e-1 gives "12.5"). Anything else, such as
  // 5e-324 or 1e7, keeps the exponent form.
  if (exponent > 0 && exponent <= 6) {
    out.append(static_cast<std::size_t>(exponent), '0');
  } else if (exponent < 0 && -exponent < static_cast<std::int32_t>(out.size() - negative) &&
             exponent > -20) {
    out.insert(out.size() - static_cast<std::size_t>(-exponent), 1, '.');
  } else if (exponent != 0) {
    out += 'e';
    out += std::to_string(exponent);
  }
  return out;
}

std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept {
  // Zero and mixed signs are settled by sign alone, with zero between the negatives and the
  // positives.
  if (a.is_zero() || b.is_zero() || a.negative != b.negative) {
    const int sa = a.is_zero() ? 0 : (a.negative ? -1 : 1);
    const int sb = b.is_zero() ? 0 : (b.negative ? -1 : 1);
    return sa <=> sb;
  }
  const auto m = compare_magnitude(a, b);
  // Among negatives the larger magnitude is the smaller number, so the magnitude order is
  // reversed.
  return a.negative ? 0 <=> m : m;
}

bool is_multiple_of(const Decimal& value, const Decimal& divisor) noexcept {
  // Zero is a multiple of every divisor, zero included. Only significands are used below, so signs
  // never matter.
  if (value.is_zero()) return true;
  if (divisor.is_zero()) return false;
  // value = A * 10^ea, divisor = B * 10^eb, neither significand ends in a zero digit. With
  // ea < eb the quotient needs A divisible by 10^(eb-ea), impossible for such an A.
  if (value.exponent < divisor.exponent) return false;
  // A * 10^(ea-eb) mod B, with the power taken by squaring (m < 2^64, so products fit).
  const u128 m = divisor.significand;
  // Taking 1 % m makes the result 0 when B is 1, so any value with ea >= eb is a multiple.
  // Example: 4.5 and 1.5 are 45e-1 and 15e-1, so k = 0 and 45 mod 15 = 0. For 35 and 1.5, k = 1
  // and factor is 10; 35 mod 15 = 5 and 5 * 10 mod 15 = 5, so 35 is not a multiple.
  u128 factor = 1 % m, base = 10 % m;
  // The loop runs once per bit of k, so even the 2^30 exponent of an infinity ends after about 30
  // squarings.
  for (auto k = static_cast<std::uint64_t>(std::int64_t{value.exponent} - divisor.exponent); k != 0;
       k >>= 1) {
    if (k & 1) factor = factor * base % m;
    base = base * base % m;
  }
  return value.significand % m * factor % m == 0;
}

bool json_equal(const JsonValue& a, const JsonValue& b) noexcept {
  if (a.is_number() && b.is_number()) {
    // Two integers of the same kind compare directly; any other pair of numbers is compared as
    // decimals.
    if (a.kind() == b.kind() && !a.is_double()) {
      return a.is_uint() ? a.as_uint() == b.as_uint() : a.as_neg_int() == b.as_neg_int();
    }
    return Decimal::of(a) == Decimal::of(b);
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case JsonValue::Kind::Null: return true;
    case JsonValue::Kind::Bool: return a.as_bool() == b.as_bool();
    case JsonValue::Kind::String: return a.as_string() == b.as_string();
    case JsonValue::Kind::Array: {
      const auto& x = a.as_array();
      const auto& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!json_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case JsonValue::Kind::Object: {
      const auto& x = a.as_object();
      const auto& y = b.as_object();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {  // both sorted by name
        if (x[i].name != y[i].name || !json_equal(x[i].value, y[i].value)) return false;
      }
      return true;
    }
    default: return false;
  }
}

std::size_t json_hash(const JsonValue& value) noexcept {
  constexpr std::size_t kMix = 0x9e3779b97f4a7c15ULL;
  auto combine = [](std::size_t h, std::size_t v) { return (h ^ v) * kMix + (h >> 29); };
  // Every numeric kind starts from the same seed and hashes its normalised decimal, so values that
  // json_equal calls equal, such as 1 and 1.0, hash alike.
  std::size_t h = static_cast<std::size_t>(value.is_number() ? 2 : static_cast<int>(value.kind()));
  switch (value.kind()) {
    case JsonValue::Kind::Bool: return combine(h, value.as_bool());
    case JsonValue::Kind::UInt:
    case JsonValue::Kind::NegInt:
    case JsonValue::Kind::Double: {
      const Decimal d = Decimal::of(value);
      h = combine(h, d.significand);
      h = combine(h, static_cast<std::size_t>(d.exponent));
      return combine(h, d.negative);
    }
    case JsonValue::Kind::String: return combine(h, std::hash<std::string>{}(value.as_string()));
    case JsonValue::Kind::Array:
      for (const auto& e : value.as_array()) h = combine(h, json_hash(e));
      return h;
    case JsonValue::Kind::Object:
      for (const auto& m : value.as_object()) {
        h = combine(h, std::hash<std::string>{}(m.name));
        h = combine(h, json_hash(m.value));
      }
      return h;
    // Null, and any other kind, hashes only its seed.
    default: return h;
  }
}

}  // namespace tabulon::jsonschema
