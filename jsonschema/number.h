// Exact numbers for the validator: every JSON number as a sign, a decimal significand of at
// most 20 digits and a power of ten. Integers keep all their bits; a double counts as the
// decimal its shortest round-trip text writes, so 0.1 is exactly one tenth and 1.0 equals 1.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "platform/json_value.h"

namespace tabulon::jsonschema {

struct Decimal {
  bool negative = false;            // never set for zero
  std::uint64_t significand = 0;    // no trailing decimal zero; 0 only for zero
  std::int32_t exponent = 0;        // value = significand * 10^exponent; 0 for zero

  static Decimal of(const JsonValue& number);  // `number` must be a number
  bool is_zero() const noexcept { return significand == 0; }
  bool is_integer() const noexcept { return exponent >= 0; }
  std::string text() const;  // plain or exponent form, for messages

  friend bool operator==(const Decimal&, const Decimal&) = default;
  friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) noexcept;
};

// True when `value` is an integer multiple of `divisor` (which must be positive).
bool is_multiple_of(const Decimal& value, const Decimal& divisor) noexcept;

// JSON equality as the schema keywords see it: numbers by value (1 equals 1.0), strings by
// bytes, arrays element by element, objects member by member.
bool json_equal(const JsonValue& a, const JsonValue& b) noexcept;
std::size_t json_hash(const JsonValue& value) noexcept;

}  // namespace tabulon::jsonschema
