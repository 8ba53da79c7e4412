/*
 * Shape checks on JSON Schema documents taken from a contract. check_closed_objects recurses
 * through every array element and member value, so any subschema that describes an object must set
 * additionalProperties to false, wherever it sits. operation_discriminators gathers the distinct
 * `operation` constants of a oneOf list, and check_batch_body_schema uses it to hold a batch body
 * to its item limits and its allowed create and patch alternatives. check_structured_field_schema
 * runs the cheap checks first, then the size and closure checks, and compiles the schema last.
 */
#include "vorn/internal/schema_shapes.h"

#include <algorithm>

#include "jsonschema/jsonschema.h"
#include "jsonschema/schema_shape.h"
#include "platform/canonical_json.h"

namespace tabulon::vorn {

namespace {

// Only a literal boolean false counts; an absent member, true or a schema all fail.
bool is_false(const JsonValue* value) { return value != nullptr && value->is_bool() && !value->as_bool(); }

bool is_uint(const JsonValue* value, std::uint64_t expected) {
  return value != nullptr && value->is_uint() && value->as_uint() == expected;
}

}  // namespace

bool check_closed_objects(const JsonValue& value) {
  if (value.is_array()) {
    return std::all_of(value.as_array().begin(), value.as_array().end(),
                       [](const JsonValue& v) { return check_closed_objects(v); });
  }
  if (!value.is_object()) return true;
  // An object describes an object when it has properties or patternProperties, or when
  // jsonschema::types_an_object says so; scalars above pass trivially.
  const bool describes_object = value.find("properties") != nullptr ||
                                value.find("patternProperties") != nullptr ||
                                jsonschema::types_an_object(value);
  if (describes_object && !is_false(value.find("additionalProperties"))) return false;
  // Recurses into every member value, not just known keywords, so entries inside a properties map
  // are checked as subschemas too.
  return std::all_of(value.as_object().begin(), value.as_object().end(),
                     [](const JsonMember& m) { return check_closed_objects(m.value); });
}

// Alternatives without a string properties.operation.const add nothing, and duplicates collapse,
// so the result is shorter than the input whenever one is missing or repeated.
std::vector<std::string> operation_discriminators(std::span<const JsonValue> alternatives) {
  std::vector<std::string> texts;
  for (const JsonValue& alternative : alternatives) {
    const JsonValue* properties = alternative.find("properties");
    const JsonValue* operation = properties != nullptr ? properties->find("operation") : nullptr;
    const JsonValue* constant = operation != nullptr ? operation->find("const") : nullptr;
    if (constant != nullptr && constant->is_string()) texts.push_back(constant->as_string());
  }
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  return texts;
}

bool check_batch_body_schema(const JsonValue& schema, std::uint64_t maximum_items,
                             bool allow_create, bool allow_patch) {
  const JsonValue* properties = schema.find("properties");
  const JsonValue* items = properties != nullptr ? properties->find("items") : nullptr;
  if (items == nullptr || !items->is_object()) return false;
  // The body's `items` array must declare minItems exactly 1 and maxItems exactly the binding's
  // maximum_items.
  if (!is_uint(items->find("minItems"), 1) || !is_uint(items->find("maxItems"), maximum_items))
    return false;
  const JsonValue* item = items->find("items");
  const JsonValue* one_of = item != nullptr ? item->find("oneOf") : nullptr;
  if (one_of == nullptr || !one_of->is_array()) return false;
  const std::size_t n = one_of->as_array().size();
  const std::vector<std::string> texts = operation_discriminators(one_of->as_array());
  // Equal sizes mean every alternative carries its own distinct discriminator.
  if (texts.size() != n) return false;
  const auto has = [&](const char* text) { return std::binary_search(texts.begin(), texts.end(), text); };
  if (has("create") != allow_create || has("patch") != allow_patch) return false;
  // No alternative beyond create and patch: with create only, an alternatives list of create and
  // delete passes both has() tests but n = 2 ≠ 1.
  return n == static_cast<std::size_t>(allow_create) + static_cast<std::size_t>(allow_patch);
}

bool check_structured_field_schema(const JsonValue& schema) {
  if (!schema.is_object()) return false;
  const bool closed_object =
      jsonschema::types_an_object(schema) && is_false(schema.find("additionalProperties"));
  // The top level must be either a closed object or an array whose items schema is an object.
  if (!closed_object) {
    const JsonValue* type = schema.find("type");
    const JsonValue* items = schema.find("items");
    if (type == nullptr || !type->is_string() || type->as_string() != "array" ||
        items == nullptr || !items->is_object())
      return false;
  }
  const auto canonical = canonical_json_encode_value(schema);
  // The canonical encoding must succeed and stay within 65536 bytes.
  if (!canonical || canonical->size() > 65536) return false;
  if (!jsonschema::refs_are_local(schema) || !check_closed_objects(schema)) return false;
  return jsonschema::compile(schema).has_value();
}

}  // namespace tabulon::vorn
