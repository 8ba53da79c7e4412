// A body sink for the tests: its memory is a vector, or it gives none.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/body_sink.h"

namespace tabulon::http {

class VectorSink final : public BodySink {
 public:
  explicit VectorSink(bool gives = true) : gives_(gives) {}
  std::span<char> receive(std::uint64_t length) noexcept override {
    ++asked_;
    if (!gives_) return {};
    memory_.assign(static_cast<std::size_t>(length), '\0');
    return memory_;
  }
  std::string held() const { return std::string(memory_.begin(), memory_.end()); }
  int asked() const { return asked_; }

 private:
  bool gives_;
  int asked_ = 0;
  std::vector<char> memory_;
};

}  // namespace tabulon::http
