#include "casework/document.h"

#include "platform/canonical_json.h"
#include "platform/json_text.h"

namespace tabulon::casework {

bool append_written_text(const WrittenValue& value, std::string& out) {
  if (const auto* json = std::get_if<JsonValue>(&value.v)) {
    return append_compact_json(*json, out).has_value();
  }
  if (const auto* members = std::get_if<WrittenMembers>(&value.v)) {
    out.push_back('{');
    bool first = true;
    for (const auto& [name, member] : *members) {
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
  for (const WrittenValue& element : std::get<WrittenList>(value.v)) {
    if (!first) out.push_back(',');
    first = false;
    if (!append_written_text(element, out)) return false;
  }
  out.push_back(']');
  return true;
}

JsonValue written_to_value(WrittenValue value) {
  if (auto* json = std::get_if<JsonValue>(&value.v)) return std::move(*json);
  if (auto* members = std::get_if<WrittenMembers>(&value.v)) {
    JsonObject object;
    object.reserve(members->size());
    for (auto& [name, member] : *members) {
      object.push_back(JsonMember{std::string(name), written_to_value(std::move(member))});
    }
    JsonValue out;
    // Declared names are distinct, so this cannot fail.
    JsonValue::object_from_unsorted(std::move(object), out);
    return out;
  }
  JsonArray array;
  for (WrittenValue& element : std::get<WrittenList>(value.v)) {
    array.push_back(written_to_value(std::move(element)));
  }
  return JsonValue::array(std::move(array));
}

}  // namespace tabulon::casework
