// Compact JSON text (no whitespace) of a JsonValue into wiped storage: members in the value's
// own order (ascending bytes of their names), integers in plain decimal, doubles in the
// ECMAScript form or the float-keeping form, strings with the minimal escapes of RFC 8785. For
// texts that carry secrets (keys, configurations, assertion claims), must be measured, or are
// sent as engine mutation bodies.
#pragma once

#include <cstdint>

#include "platform/json_value.h"
#include "platform/secret.h"

namespace tabulon {

enum class CompactDoubleForm : std::uint8_t {
  Ecmascript,    // ECMAScript Number::toString: 1.0 is "1"
  KeepFraction,  // shortest round-trip digits, a whole double keeping ".0": 1.0 is "1.0", so
                 // the text reads back as a double, never as an integer
};

// Appends the text of `value`; false (with part of the text appended) for a non-finite double.
bool append_compact_json(const JsonValue& value, SecretBytes& out,
                         CompactDoubleForm doubles = CompactDoubleForm::Ecmascript);

}  // namespace tabulon
