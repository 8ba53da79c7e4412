// Overwriting the text of JSON values that carried secrets (tokens, private key members)
// before their memory is released.
#pragma once

#include <utility>

#include "platform/json_value.h"
#include "platform/json_wipe.h"

namespace tabulon {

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
