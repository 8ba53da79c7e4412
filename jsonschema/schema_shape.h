// Questions about a schema's shape that the clients' narrower schema rules ask, answered on the
// JSON value without compiling it.
#pragma once

#include "platform/json_value.h"

namespace tabulon::jsonschema {

// "type" is the string "object", or an array holding the string "object".
bool types_an_object(const JsonValue& schema);

// Every member named "$ref", in every object of the value (also where "$ref" names a declared
// property), holds a string that is "#" or begins with "#/". Recursive: callers that take outside
// values bound their nesting first.
bool refs_are_local(const JsonValue& value);

}  // namespace tabulon::jsonschema
