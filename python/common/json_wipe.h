// Overwriting the text of JSON values that carried secrets (tokens, private key members)
// before their memory is released.
#pragma once

#include <utility>

#include "platform/json_value.h"

namespace tabulon {

// Overwrites with zeros every string and member name in the tree, over each buffer's whole
// capacity, and empties them. The structure stays in place.
void wipe_json_strings(JsonValue& value) noexcept;
void wipe_json_strings(JsonArray& items) noexcept;
void wipe_json_strings(JsonObject& members) noexcept;
void wipe_string(std::string& text) noexcept;

// Holds a converted value that carries secrets and wipes it when released.
class WipedJson {
 public:
  WipedJson() noexcept = default;
  explicit WipedJson(JsonValue value) noexcept : value_(std::move(value)) {}
  WipedJson(const WipedJson&) = delete;
  WipedJson& operator=(const WipedJson&) = delete;
  ~WipedJson() { wipe_json_strings(value_); }

  const JsonValue& get() const noexcept { return value_; }
  JsonValue& get() noexcept { return value_; }

 private:
  JsonValue value_;
};

}  // namespace tabulon
