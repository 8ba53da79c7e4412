// Compact JSON text of a JsonValue, for request bodies: no white space, object members in the
// value's order, integers as integers, and doubles in their shortest round-trip form keeping a
// float form ("1.0" stays "1.0", never "1"). Only canonical bytes use the canonical writer.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "platform/json_value.h"

namespace tabulon {

enum class JsonTextError : std::uint8_t { NonFiniteNumber };

// The float-keeping text of a finite double: its shortest round-trip digits, ".0" after a whole
// value ("1.0"), and the exponent form for whole values from 2^53 up, whose fixed form would
// spell the exact binary value ("777000010616019091456") instead of the shortest digits.
std::string_view keep_fraction_double_text(double value, std::span<char, 40> buf) noexcept;

// Appends the text of `value` to `out` (the compact writer's float-keeping form); on failure
// nothing is appended.
std::expected<void, JsonTextError> append_compact_json(const JsonValue& value, std::string& out);

}  // namespace tabulon
