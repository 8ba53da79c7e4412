// Compact JSON text (no whitespace) of a JsonValue into wiped storage: members in the value's
// own order (ascending bytes of their names), integers in plain decimal, doubles in the
// ECMAScript form, strings with the minimal escapes of RFC 8785. For texts that carry
// secrets (keys, configurations, assertion claims) or must be measured.
#pragma once

#include "platform/json_value.h"
#include "platform/secret.h"

namespace tabulon {

// Appends the text of `value`; false (with part of the text appended) for a non-finite double.
bool append_compact_json(const JsonValue& value, SecretBytes& out);

}  // namespace tabulon
