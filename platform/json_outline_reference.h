// For tests and fuzz targets: the outline of a read value, found from the value itself (what
// build_json_outline must build for a text the direct builder accepts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "platform/json_build.h"
#include "platform/json_value.h"

namespace tabulon::json_internal {

namespace outline_detail {

// The paths of `paths` (a bit each) whose step `level` is `name` (null: an array element);
// `ends` is set when one of them ends there.
inline std::uint32_t follow(std::span<const OutlinePath> all, std::uint32_t paths,
                            std::size_t level, const std::string_view* name, bool& ends) {
  std::uint32_t kept = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if ((paths >> i & 1u) == 0 || all[i].size() <= level) continue;
    const OutlineStep& step = all[i][level];
    if (name == nullptr ? !step.element : step.element || step.name != *name) continue;
    kept |= 1u << i;
    ends = ends || all[i].size() == level + 1;
  }
  return kept;
}

inline JsonValue names_only(const JsonValue& value) {
  JsonObject names;
  for (const JsonMember& member : value.as_object()) names.push_back({member.name, {}});
  return JsonValue::object_from_sorted(std::move(names));
}

inline JsonValue outline(std::span<const OutlinePath> all, const JsonValue& value,
                         std::uint32_t paths, std::size_t level) {
  if (value.is_array()) {
    bool ends = false;
    const std::uint32_t inner = follow(all, paths, level, nullptr, ends);
    JsonArray elements;
    for (const JsonValue& element : value.as_array()) {
      elements.push_back(ends && element.is_object() ? names_only(element)
                                                     : outline(all, element, inner, level + 1));
    }
    return JsonValue::array(std::move(elements));
  }
  if (!value.is_object()) return value;
  JsonObject members;
  for (const JsonMember& member : value.as_object()) {
    bool ends = false;
    const std::string_view name = member.name;
    const std::uint32_t inner = follow(all, paths, level, &name, ends);
    members.push_back({member.name, ends && member.value.is_object()
                                        ? names_only(member.value)
                                        : outline(all, member.value, inner, level + 1)});
  }
  return JsonValue::object_from_sorted(std::move(members));
}

}  // namespace outline_detail

// `value` with every object that one of `paths` (at most 31) reaches cut to its member names,
// each with a null value.
inline JsonValue outline_reference(const JsonValue& value, std::span<const OutlinePath> paths) {
  return outline_detail::outline(paths, value, (1u << paths.size()) - 1, 0);
}

}  // namespace tabulon::json_internal
