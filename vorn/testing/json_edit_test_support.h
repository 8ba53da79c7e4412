// Test helpers over JSON documents: read a text strictly, change one member of a tree by its
// path, or replace a piece of a document's text, so that a table of cases can start from one
// valid document each time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_value.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn::testing_json {

inline JsonValue json(std::string_view text) {
  auto value = parse_strict_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : JsonValue();
}

// Sets (or, with nothing, removes) the member at `path` ("actions/0/rebase"); an array
// element is replaced, appended (at the array's length) or removed.
inline void edit(JsonValue& root, std::string_view path, std::optional<JsonValue> value) {
  JsonValue* node = &root;
  while (true) {
    const std::size_t slash = path.find('/');
    const std::string key(path.substr(0, slash));
    if (node->is_array()) {
      JsonArray& elements = node->as_array();
      const std::size_t index = std::stoul(key);
      if (slash == std::string_view::npos) {  // the last step: remove, replace or append
        if (!value) {
          elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(index));
        } else if (index == elements.size()) {
          elements.push_back(std::move(*value));
        } else {
          elements.at(index) = std::move(*value);
        }
        return;
      }
      node = &elements.at(index);
    } else {
      JsonObject& members = node->as_object();
      auto it = std::lower_bound(members.begin(), members.end(), key,
                                 [](const JsonMember& m, const std::string& k) { return m.name < k; });
      const bool found = it != members.end() && it->name == key;
      if (slash == std::string_view::npos) {
        if (!value) {
          if (found) members.erase(it);
        } else if (found) {
          it->value = std::move(*value);
        } else {
          members.insert(it, JsonMember{key, std::move(*value)});
        }
        return;
      }
      ASSERT_TRUE(found) << key;
      node = &it->value;
    }
    if (slash == std::string_view::npos) return;
    path.remove_prefix(slash + 1);
  }
}

// `text` with the first `from` in it replaced by `to` (a test failure when there is none).
inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

struct Edit {
  std::string path;
  std::optional<std::string> value;  // raw JSON; nothing removes the member
};

// The document with every edit applied in order.
inline JsonValue edited(std::string_view text, const std::vector<Edit>& edits) {
  JsonValue root = json(text);
  for (const Edit& e : edits)
    edit(root, e.path, e.value ? std::optional<JsonValue>(json(*e.value)) : std::nullopt);
  return root;
}

// "path=value ..." for a failure message.
inline std::string describe(const std::vector<Edit>& edits) {
  std::string what;
  for (const Edit& e : edits) what += e.path + "=" + e.value.value_or("<removed>").substr(0, 40) + " ";
  return what;
}

}  // namespace tabulon::vorn::testing_json
