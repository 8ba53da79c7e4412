// The validator's rules on single values: the text rules and the schema check.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "casework/request.h"
#include "casework/review_kind_validation.h"
#include "jsonschema/jsonschema.h"
#include "jsonschema/schema_shape.h"
#include "platform/canonical_json.h"
#include "platform/utf8.h"

namespace tabulon::casework {
namespace {

// These byte classes are ASCII only, so every byte of a multi-byte UTF-8 character fails them,
// whether char is signed or not.
bool is_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
bool is_letter(char c) noexcept { return is_lower(c) || (c >= 'A' && c <= 'Z'); }

// A member named `name` holding exactly `expected`.
bool holds(const JsonValue& object, std::string_view name, const JsonValue& expected) {
  // An absent member counts as not holding the value, so a schema without "additionalProperties"
  // fails a test for false.
  const JsonValue* member = object.find(name);
  return member != nullptr && *member == expected;
}

// Members that make a schema describe objects (besides a "type" that names them).
constexpr std::array<std::string_view, 8> kObjectKeywords{
    "properties",    "patternProperties", "required",         "minProperties",
    "maxProperties", "dependentRequired", "dependentSchemas", "propertyNames"};
// Members in subschema positions: one subschema, a map of them, a list of them.
constexpr std::array<std::string_view, 12> kOneSubschema{
    "if",       "then",          "else",          "not",
    "items",    "contains",      "propertyNames", "contentSchema",
    "additionalItems", "unevaluatedItems", "additionalProperties", "unevaluatedProperties"};
// Only the values of these maps are subschemas; the map's own keys are names and are never
// checked.
constexpr std::array<std::string_view, 5> kSubschemaMaps{
    "properties", "patternProperties", "dependentSchemas", "$defs", "definitions"};
constexpr std::array<std::string_view, 4> kSubschemaLists{"allOf", "anyOf", "oneOf",
                                                           "prefixItems"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A schema counts as describing objects even with no "type": {"required":["a"]} does, and so must
// be closed.
bool describes_objects(const JsonValue& schema) {
  return jsonschema::types_an_object(schema) ||
         std::any_of(kObjectKeywords.begin(), kObjectKeywords.end(),
                     [&](std::string_view name) { return schema.find(name) != nullptr; });
}

// Callers check is_array first; an empty array passes.
bool all_elements(const JsonValue& array, bool (*check)(const JsonValue&)) {
  const JsonArray& elements = array.as_array();
  return std::all_of(elements.begin(), elements.end(), check);
}

// The single false value that holds() compares "additionalProperties" against.
const JsonValue kFalse = JsonValue::boolean(false);

}  // namespace

// For example, "1.2-rc_3" passes, while the empty text, a 65-byte text and "v 1" (which has a
// space) fail.
bool is_review_version(std::string_view text) noexcept {
  return !text.empty() && text.size() <= kMaxIdentifierBytes &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return is_letter(c) || is_digit(c) || c == '.' || c == '-' || c == '_';
         });
}

bool is_outcome_label(std::string_view text) noexcept {
  // Only the 120-byte bound is set here; the rest of the label rule is is_visible_text's.
  return is_visible_text(text, kMaxOutcomeLabelBytes);
}


bool check_schema_depth(const JsonValue& value) {
  // An explicit stack of (node, level) pairs keeps deep input from deepening the call stack.
  // Children of a level-16 node are still pushed, at level 17, and fail when popped.
  std::vector<std::pair<const JsonValue*, std::size_t>> work{{&value, 1}};
  while (!work.empty()) {
    const auto [next, level] = work.back();
    work.pop_back();
    // Scalars count as levels too: sixteen nested objects around a number put the number at level
    // 17, which is refused.
    if (level > kMaxSchemaDepth) return false;
    if (next->is_array()) {
      for (const JsonValue& element : next->as_array()) work.emplace_back(&element, level + 1);
    } else if (next->is_object()) {
      for (const JsonMember& member : next->as_object()) {
        work.emplace_back(&member.value, level + 1);
      }
    }
  }
  return true;
}

bool check_local_refs(const JsonValue& value) { return jsonschema::refs_are_local(value); }

bool check_closed_subschemas(const JsonValue& value) {
  // Arrays are checked element by element, so an "items" that holds a list gets each of its
  // entries checked.
  if (value.is_array()) return all_elements(value, check_closed_subschemas);
  // Boolean schemas and other scalars have no members to close.
  if (!value.is_object()) return true;
  // {"type":"object"} without "additionalProperties":false is refused here, while
  // {"type":"string"} passes.
  if (describes_objects(value) && !holds(value, "additionalProperties", kFalse)) return false;
  // Only known subschema positions are entered; values under "const", "enum" or "default" are data
  // and are not required to be closed.
  for (const JsonMember& member : value.as_object()) {
    const std::string_view name = member.name;
    const JsonValue& sub = member.value;
    if (among(kOneSubschema, name)) {
      if (!check_closed_subschemas(sub)) return false;
    } else if (among(kSubschemaMaps, name) && sub.is_object()) {
      for (const JsonMember& entry : sub.as_object()) {
        if (!check_closed_subschemas(entry.value)) return false;
      }
    } else if (among(kSubschemaLists, name) && sub.is_array()) {
      if (!all_elements(sub, check_closed_subschemas)) return false;
    }
  }
  return true;
}

ReviewKindCheck check_document_schema(const JsonValue& schema) {
  constexpr auto kRefused = ReviewKindCheck::Schemas;
  // Built once, on the first call.
  static const JsonValue kObject = JsonValue::string("object");
  if (!schema.is_object() || !holds(schema, "type", kObject) ||
      !holds(schema, "additionalProperties", kFalse)) {
    return kRefused;
  }
  // The nesting bound first, without recursion: the walks and the encoding below recurse.
  if (!check_schema_depth(schema) || !check_local_refs(schema) ||
      !check_closed_subschemas(schema)) {
    return kRefused;
  }
  const auto text = canonical_json_encode_value(schema);
  // A schema with no canonical form, such as one holding an integer no double represents, is
  // refused as Schemas. The bound is inclusive: 65,536 bytes pass.
  if (!text || text->size() > kMaxSchemaBytes) return kRefused;
  // Compiling runs last, only on schemas that already passed every shape and size test.
  return jsonschema::compile(schema) ? ReviewKindCheck::Valid : kRefused;
}

}  // namespace tabulon::casework
