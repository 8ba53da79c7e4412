// Zeroising storage for secret material (tokens, keys, assertions, idempotency keys,
// certificate bundles, prepared documents).
//
// Every block a SecretBytes allocates is overwritten with zeros over its whole capacity before
// it is returned to the heap: on destruction, on growth (the old block), on assignment and on
// every failure path. There is no small-buffer optimisation, so no secret byte ever lives
// outside a wiped heap block.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

namespace tabulon {

// Overwrites n bytes at p with zeros in a way the optimiser may not remove.
void secure_wipe(void* p, std::size_t n) noexcept;

// An owned byte string whose memory is wiped before release. Copies are independent.
// Growth copies into a new block and wipes the old one; there is no inline buffer.
class SecretBytes {
 public:
  SecretBytes() noexcept = default;
  explicit SecretBytes(std::string_view text) { append(text); }
  explicit SecretBytes(std::span<const unsigned char> bytes)
      : SecretBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {}
  SecretBytes(const SecretBytes& other) { append(other.view()); }
  SecretBytes(SecretBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  SecretBytes& operator=(const SecretBytes& other) {
    if (this != &other) {
      clear();
      append(other.view());
    }
    return *this;
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
  }
  ~SecretBytes() { release(); }

  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  const char* data() const noexcept { return data_; }
  char* data() noexcept { return data_; }
  std::string_view view() const noexcept { return {data_, size_}; }
  std::span<const unsigned char> bytes() const noexcept {
    return {reinterpret_cast<const unsigned char*>(data_), size_};
  }

  void reserve(std::size_t n) {
    if (n > capacity_) reallocate(n);
  }
  // `text` may be a view of this string's own bytes.
  void append(std::string_view text) {
    if (text.empty()) return;
    if (text.size() > capacity_ - size_) {
      grow(text);
      return;
    }
    std::memcpy(data_ + size_, text.data(), text.size());
    size_ += text.size();
  }
  void push_back(char c) { append(std::string_view(&c, 1)); }
  // Wipes the bytes in use and keeps the capacity.
  void clear() noexcept {
    secure_wipe(data_, size_);
    size_ = 0;
  }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept {
    return a.view() == b.view();
  }

 private:
  // Moves into a larger block with `text` appended.
  void grow(std::string_view text);
  // Copies the bytes in use, then `text`, into a fresh block of `capacity` bytes before the old
  // one is wiped and released, so `text` may lie in the old block.
  void reallocate(std::size_t capacity, std::string_view text = {});
  // Wipes the whole capacity, then frees it.
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tabulon
