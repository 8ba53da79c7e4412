// The engine's strict JSON reader: one JSON value in the engine's strict form, or a refusal.
// Stricter than an ordinary reader: a member named twice is refused, every number must read
// back exactly as written (no digits beyond what the parsed number holds, nothing that rounds
// silently), and only whitespace may follow the value. 64-bit integers are kept exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json_value.h"

namespace tabulon::json_internal {
struct BuildRules;
}  // namespace tabulon::json_internal

namespace tabulon::vorn {

enum class StrictJsonError : std::uint8_t {
  Syntax,              // not one JSON value (also: number too large, nesting too deep, empty)
  TrailingCharacters,  // something other than whitespace follows the value
  DuplicateMember,     // "duplicate JSON object member"
  InvalidNumber,       // "invalid JSON number": a number that becomes no finite double
  InexactNumber,       // a number token that fails the round-trip check
  ResourceBound,       // "metadata resource bound" (bounded mode only)
};

std::string_view strict_json_error_text(StrictJsonError error) noexcept;

// The general mode: the number check over the whole text, the value, then the trailing-text
// rule. A number without fraction or exponent becomes an unsigned 64-bit integer (0 to 2^64-1)
// or a negative signed one (-2^63 to -1); -0 and every other number the nearest double. At most
// 127 arrays and objects may be open at once. The text is bounded by the caller.
std::expected<JsonValue, StrictJsonError> parse_strict_json(std::string_view text);

// Whether parse_strict_json accepts `text` as a value inside `enclosing` open arrays and
// objects (0: the whole text), walked under its rules without building a value: true only when
// it accepts. False when it refuses, and also when the walk cannot tell: an object whose
// member names are not in strictly ascending byte order (which might repeat one), or a number
// the walk leaves to the builder.
bool strict_json_accepts_sorted(std::string_view text, std::size_t enclosing = 0);

// The builder rules of parse_strict_json, for readers that build something other than a
// JsonValue under the same rules (and fall back to parse_strict_json for every refusal).
const json_internal::BuildRules& strict_json_rules() noexcept;

// The number round-trip check over raw bytes: every number token outside strings must spell
// exactly the decimal value of the shortest form of the number it reads as. Refusal:
// InexactNumber. An unterminated string ends the scan with success.
std::expected<void, StrictJsonError> check_json_numbers(std::string_view text) noexcept;

// ± digits × 10^exponent; digits has no leading or trailing zero, or is "0" for zero (which
// is always non-negative with exponent 0).
struct DecimalNormalForm {
  bool negative = false;
  std::string digits;
  std::int64_t exponent = 0;
  friend bool operator==(const DecimalNormalForm&, const DecimalNormalForm&) = default;
};

// The normal form of a decimal number text ([-]mantissa[(e|E)[+|-]digits]), or nothing when
// the exponent is not a signed 64-bit decimal integer, the mantissa holds a byte other than a
// digit or ".", or the resulting exponent overflows.
std::optional<DecimalNormalForm> normalize_decimal(std::string_view text);

// One value read from the start of a text (leading whitespace skipped).
struct StrictJsonRead {
  JsonValue value;
  std::size_t end;  // offset after the value and the whitespace that follows it
};

// The value builder alone: no number check, no trailing-text rule.
std::expected<StrictJsonRead, StrictJsonError> build_strict_json_value(std::string_view text);

inline constexpr std::size_t kBoundedJsonMaxStringBytes = 65536;
inline constexpr std::size_t kBoundedJsonMaxEntries = 16384;

// The builder with bounds, for the contract document: a string or member name longer than
// 65,536 bytes (after unescaping), or a 16,385th array element or object member, is refused
// with ResourceBound (a member's bounds are checked before its duplicate check). The caller
// runs the trailing-text rule (`only_json_whitespace` on the text after `end`) and the number
// check.
std::expected<StrictJsonRead, StrictJsonError> build_bounded_json_value(std::string_view text);

// The bounded builder that also checks each number as it reads it: the first number that fails
// the round-trip check ends the read with InexactNumber, wherever other faults lie in the text.
// For a text this accepts, check_json_numbers accepts it too.
std::expected<StrictJsonRead, StrictJsonError> build_bounded_checked_json_value(
    std::string_view text);

// The trailing-text rule: only space, tab, line feed and carriage return.
bool only_json_whitespace(std::string_view rest) noexcept;

}  // namespace tabulon::vorn
