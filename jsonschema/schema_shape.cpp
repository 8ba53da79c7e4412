#include "jsonschema/schema_shape.h"

#include <algorithm>
#include <string>

namespace tabulon::jsonschema {

bool types_an_object(const JsonValue& schema) {
  const JsonValue* type = schema.find("type");
  if (type == nullptr) return false;
  if (type->is_string()) return type->as_string() == "object";
  if (!type->is_array()) return false;
  return std::any_of(type->as_array().begin(), type->as_array().end(), [](const JsonValue& t) {
    return t.is_string() && t.as_string() == "object";
  });
}

bool refs_are_local(const JsonValue& value) {
  if (value.is_array()) {
    return std::all_of(value.as_array().begin(), value.as_array().end(),
                       [](const JsonValue& v) { return refs_are_local(v); });
  }
  if (!value.is_object()) return true;
  for (const JsonMember& member : value.as_object()) {
    if (member.name == "$ref") {
      if (!member.value.is_string()) return false;
      const std::string& ref = member.value.as_string();
      if (ref != "#" && !ref.starts_with("#/")) return false;
    } else if (!refs_are_local(member.value)) {
      return false;
    }
  }
  return true;
}

}  // namespace tabulon::jsonschema
