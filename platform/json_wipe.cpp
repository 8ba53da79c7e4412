/*
 * Zeroes every string and member name in a JSON tree in place; the three overloads recurse into
 * each other through arrays and objects, and numbers, booleans and null are left as they are.
 */
#include "platform/json_wipe.h"

#include "platform/secret.h"

namespace tabulon {

void wipe_string(std::string& text) noexcept {
  // The whole capacity is overwritten, so bytes left by earlier, longer contents are cleared too.
  secure_wipe(text.data(), text.capacity());
  text.clear();
}

void wipe_json_strings(JsonArray& items) noexcept {
  for (JsonValue& item : items) wipe_json_strings(item);
}

void wipe_json_strings(JsonObject& members) noexcept {
  for (JsonMember& member : members) {
    wipe_string(member.name);
    wipe_json_strings(member.value);
  }
}

void wipe_json_strings(JsonValue& value) noexcept {
  switch (value.kind()) {
    case JsonValue::Kind::String:
      wipe_string(value.as_string());
      break;
    case JsonValue::Kind::Array:
      wipe_json_strings(value.as_array());
      break;
    case JsonValue::Kind::Object:
      wipe_json_strings(value.as_object());
      break;
    default:
      break;
  }
}

}  // namespace tabulon
