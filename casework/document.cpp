/*
 * Turns a written document tree into output. append_written_text serialises it as compact JSON
 * text, with object members kept in declaration order. written_to_value instead moves the tree
 * into a JSON value whose objects are built from unsorted members. Both recurse through the same
 * three kinds: plain JSON, nested document and list.
 */
#include "casework/document.h"

#include "platform/canonical_json.h"
#include "platform/json_text.h"

namespace tabulon::casework {

// Stops at the first failing part and returns false, with out already holding the text written so
// far.
bool append_written_text(const WrittenValue& value, std::string& out) {
  if (value.kind == WrittenValue::Kind::json) {
    return append_compact_json(value.json, out).has_value();
  }
  if (value.kind == WrittenValue::Kind::document) {
    out.push_back('{');
    bool first = true;
    for (const auto& [name, member] : value.members) {
      if (!first) out.push_back(',');
      first = false;
      append_json_string(name, out);
      out.push_back(':');
      if (!append_written_text(member, out)) return false;
    }
    out.push_back('}');
    return true;
  }
  out.push_back('[');
  bool first = true;
  for (const WrittenValue& element : value.list) {
    if (!first) out.push_back(',');
    first = false;
    if (!append_written_text(element, out)) return false;
  }
  out.push_back(']');
  return true;
}

// Takes its argument by value and moves each member and element out, so the tree is consumed.
JsonValue written_to_value(WrittenValue value) {
  if (value.kind == WrittenValue::Kind::json) return std::move(value.json);
  if (value.kind == WrittenValue::Kind::document) {
    JsonObject object;
    object.reserve(value.members.size());
    for (auto& [name, member] : value.members) {
      object.push_back(JsonMember{std::string(name), written_to_value(std::move(member))});
    }
    JsonValue out;
    // Declared names are distinct, so this cannot fail.
    JsonValue::object_from_unsorted(std::move(object), out);
    return out;
  }
  JsonArray array;
  for (WrittenValue& element : value.list) {
    array.push_back(written_to_value(std::move(element)));
  }
  return JsonValue::array(std::move(array));
}

}  // namespace tabulon::casework
