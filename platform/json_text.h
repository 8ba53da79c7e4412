// Compact JSON text of a JsonValue, for request bodies: no white space, object members in the
// value's order, integers as integers, and doubles in their shortest round-trip form keeping a
// float form ("1.0" stays "1.0", never "1"). Only canonical bytes use the canonical writer.
#pragma once

#include <expected>
#include <string>

#include "platform/json_value.h"

namespace tabulon {

enum class JsonTextError : std::uint8_t { NonFiniteNumber };

// Appends the text of `value` to `out`; on failure what was appended is the caller's to drop.
std::expected<void, JsonTextError> append_compact_json(const JsonValue& value, std::string& out);

}  // namespace tabulon
