// Overwriting the text of JSON values that carry secrets (tokens, private key members) before
// their memory is released, and the owner that does it.
#pragma once

#include <string>
#include <utility>

#include "platform/json_value.h"

namespace tabulon {

// Overwrites with zeros every string and member name in the tree, over each buffer's whole
// capacity, and empties them. The structure stays in place.
void wipe_json_strings(JsonValue& value) noexcept;
void wipe_json_strings(JsonArray& items) noexcept;
void wipe_json_strings(JsonObject& members) noexcept;
void wipe_string(std::string& text) noexcept;

// A JSON value that carries secrets: every string in it is wiped when it is released or
// replaced. The secret readers (platform/secret_json.h) build their trees so that no string
// leaves a copy behind on the way (see there).
class SecretJsonValue {
 public:
  SecretJsonValue() noexcept = default;
  explicit SecretJsonValue(JsonValue&& value) noexcept : value_(std::move(value)) {}
  SecretJsonValue(SecretJsonValue&& other) noexcept : value_(std::move(other.value_)) {}
  SecretJsonValue& operator=(SecretJsonValue&& other) noexcept {
    if (this != &other) {
      wipe_json_strings(value_);
      value_ = std::move(other.value_);
    }
    return *this;
  }
  SecretJsonValue(const SecretJsonValue&) = delete;
  SecretJsonValue& operator=(const SecretJsonValue&) = delete;
  ~SecretJsonValue() { wipe_json_strings(value_); }

  const JsonValue& get() const noexcept { return value_; }
  const JsonValue* operator->() const noexcept { return &value_; }

 private:
  JsonValue value_;
};

}  // namespace tabulon
