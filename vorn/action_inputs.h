// The input object of an immediate action, checked against the action's declared inputs
// before any request is built: which members may stand in it, which must, and the rule of
// each declared kind. Pure functions over parsed values; nothing is repaired or rounded.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "platform/json_value.h"
#include "vorn/bindings.h"

namespace tabulon::vorn {

// Every failure of an action operation, each with one fixed sentence.
enum class ActionError : std::uint8_t {
  UnknownInputMember,
  MissingRequiredInput,
  InputTypeOrBounds,
  NoTargetConditionExchange,
  TargetInputsMismatch,
  ForeignTargetConditions,
  BodyOverByteBound,
  BodyNotEncodable,
  ResponseMismatch,
};

std::string_view action_error_message(ActionError error) noexcept;

enum class ActionInputScope : std::uint8_t {
  AllInputs,        // the whole input object of an action request
  ConditionInputs,  // only the inputs that identify the target records
};

// Checks `inputs` (a JSON object) in this order, stopping at the first failure: in the
// condition scope, every condition key must name a reference input; no member outside the
// allowed names; then per allowed name in ascending byte order: declared, present when
// required (always, in the condition scope), null only when nullable, the value domain, the
// top-level string byte bound, and the declared kind.
//
// The value domain: finite numbers, integers exact as doubles, and a depth that keeps the
// action body readable again: an array or object at most at level 125 (the input value is
// level 1), a scalar at most at level 126. The body wraps the value in two more objects, and
// the engine's strict reader holds at most 127 open containers.
std::expected<void, ActionError> validate_action_input(const VornImmediateActionBinding& binding,
                                                       const JsonValue& inputs,
                                                       ActionInputScope scope);

// ---- the kind rules: (value, declared field type) -> accepted

bool check_text_length(const JsonValue& value, const JsonValue& field_type);    // "text"
bool check_string_length(const JsonValue& value, const JsonValue& field_type);  // "string"
bool check_decimal_input(const JsonValue& value, const JsonValue& field_type);  // "decimal"
bool check_calendar_date(const JsonValue& value);                               // "date"
bool check_timestamp_input(const JsonValue& value);                             // "timestamp"
bool check_structured_input(const JsonValue& value, const JsonValue& field_type);
bool check_point_input(const JsonValue& value, const JsonValue& field_type);    // "crs84-point"
bool is_vocabulary_value(const JsonValue& value, const JsonValue& field_type);  // "vocabulary-code"

// A signed 128-bit integer (38 decimal digits need more than 64 bits).
__extension__ typedef __int128 ScaledDecimal;

// A decimal text under precision (1..38) and scale (0..precision) as its value times
// 10^scale: an optional "-", one digit or more without a leading zero and at most
// precision - scale of them, then exactly `scale` fraction digits after a "." (no "." at all
// when scale is 0). "-0" in any spelling, "+", exponents and other spellings give nothing.
std::optional<ScaledDecimal> parse_scaled_decimal(std::string_view text, std::uint64_t precision,
                                             std::uint64_t scale) noexcept;

// A coordinate judged on its text: plain decimal digits, an optional "-", at most `precision`
// digits after the ".", no exponent; `ok` when its value lies in [minimum, maximum].
struct CoordinateCheck {
  bool ok = false;
  double value = 0;
};
CoordinateCheck check_decimal_in_range(std::string_view text, std::uint64_t precision,
                                       double minimum, double maximum) noexcept;
// A JSON number judged on the text the mutation writer gives it (a whole double keeps its
// ".0", a very small or large one is written with an exponent and so refused).
CoordinateCheck check_number_in_range(const JsonValue& value, std::uint64_t precision,
                                      double minimum, double maximum);
// West, south, east and north of a declared box: each present, a string and a coordinate.
std::array<CoordinateCheck, 4> check_bbox_members(const JsonValue& bbox,
                                                  std::uint64_t precision) noexcept;

}  // namespace tabulon::vorn
