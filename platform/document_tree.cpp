#include "platform/document_tree.h"

#include <algorithm>
#include <cstring>

namespace tabulon {

JsonValue* tree_member(JsonValue& object, std::string_view name) noexcept {
  auto& members = object.as_object();
  // Objects are mostly small: comparing lengths first skips most members without touching
  // their bytes. Large objects (sorted by name) are searched by halves.
  if (members.size() <= 32) {
    for (JsonMember& member : members) {
      if (member.name.size() == name.size() &&
          std::memcmp(member.name.data(), name.data(), name.size()) == 0) {
        return &member.value;
      }
    }
    return nullptr;
  }
  const auto it = std::lower_bound(
      members.begin(), members.end(), name,
      [](const JsonMember& member, std::string_view n) { return member.name < n; });
  return it != members.end() && it->name == name ? &it->value : nullptr;
}

}  // namespace tabulon
