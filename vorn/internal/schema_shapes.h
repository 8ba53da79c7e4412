// The narrow subset of JSON Schema the client accepts in a contract: closed objects, local
// references, a bounded canonical form, and, for batch bodies, exactly the batch the request
// descriptor announces.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/json_value.h"

namespace tabulon::vorn {

// Every object schema that has "properties" or "patternProperties", or types an object, says
// "additionalProperties": false; checked through every member value.
bool check_closed_objects(const JsonValue& value);
// The discriminators ("properties" > "operation" > "const" strings) of the alternatives,
// ascending by bytes, each once.
std::vector<std::string> operation_discriminators(std::span<const JsonValue> alternatives);
// The batch body schema: items with minItems 1 and maxItems `maximum_items`, one "oneOf"
// alternative per allowed operation and nothing else.
bool check_batch_body_schema(const JsonValue& schema, std::uint64_t maximum_items,
                             bool allow_create, bool allow_patch);
// The schema of a structured field's value: a closed object or an array of object items, a
// canonical form of at most 65,536 bytes, local references, closed objects, and a draft
// 2020-12 compile.
bool check_structured_field_schema(const JsonValue& schema);

}  // namespace tabulon::vorn
