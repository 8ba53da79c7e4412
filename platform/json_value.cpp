/*
 * Builds JSON objects and looks up their members. object_from_unsorted sorts by name bytes and
 * refuses a repeated name before handing over to object_from_sorted, so every object keeps
 * strictly ascending names, which find's binary search relies on.
 */
#include "platform/json_value.h"

#include <algorithm>
#include <cassert>

namespace tabulon {

namespace {
bool name_less(const JsonMember& a, const JsonMember& b) noexcept { return a.name < b.name; }
}  // namespace

JsonValue JsonValue::object_from_sorted(JsonObject members) {
  // Trips on any neighbouring pair not strictly ascending, so both ["b","a"] and ["a","a"] fail;
  // release builds skip it.
  assert(std::adjacent_find(members.begin(), members.end(),
                            [](const JsonMember& a, const JsonMember& b) {
                              return !(a.name < b.name);
                            }) == members.end());
  return JsonValue(Repr(std::in_place_index<7>, std::move(members)));
}

bool JsonValue::object_from_unsorted(JsonObject members, JsonValue& out) {
  std::sort(members.begin(), members.end(), name_less);
  // After sorting, equal names sit next to each other, so one adjacent scan finds any duplicate.
  auto dup = std::adjacent_find(members.begin(), members.end(),
                                [](const JsonMember& a, const JsonMember& b) {
                                  return a.name == b.name;
                                });
  if (dup != members.end()) return false;
  out = object_from_sorted(std::move(members));
  return true;
}

const JsonValue* JsonValue::find(std::string_view name) const noexcept {
  if (!is_object()) return nullptr;
  const JsonObject& members = as_object();
  auto it = std::lower_bound(members.begin(), members.end(), name,
                             [](const JsonMember& m, std::string_view n) { return m.name < n; });
  // lower_bound stops at the first name not below the key, so equality is still checked: looking
  // up "c" among B, a, b gives end.
  if (it == members.end() || it->name != name) return nullptr;
  return &it->value;
}

bool operator==(const JsonValue& a, const JsonValue& b) noexcept { return a.v_ == b.v_; }

}  // namespace tabulon
