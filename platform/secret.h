// Zeroising storage for secret material (tokens, keys, assertions, idempotency keys,
// certificate bundles, prepared documents).
//
// Every allocation made for a SecretBytes is overwritten with zeros over its whole capacity
// before it is returned to the heap: on destruction, on growth (the old block), on assignment
// and on every failure path, because the wiping happens in the allocator itself. There is no
// small-buffer optimisation, so no secret byte ever lives outside a wiped heap block.
#pragma once

#include <cstddef>
#include <cstring>
#include <new>
#include <span>
#include <string_view>
#include <vector>

namespace tabulon {

// Overwrites n bytes at p with zeros in a way the optimiser may not remove.
void secure_wipe(void* p, std::size_t n) noexcept;

template <class T>
struct ZeroingAllocator {
  using value_type = T;
  ZeroingAllocator() noexcept = default;
  template <class U>
  ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  bool operator==(const ZeroingAllocator<U>&) const noexcept { return true; }
};

// An owned byte string whose memory is wiped before release. Copies are independent.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string_view text) : bytes_(text.begin(), text.end()) {}
  explicit SecretBytes(std::span<const unsigned char> bytes) : bytes_(bytes.begin(), bytes.end()) {}

  std::size_t size() const noexcept { return bytes_.size(); }
  bool empty() const noexcept { return bytes_.empty(); }
  const char* data() const noexcept { return bytes_.data(); }
  char* data() noexcept { return bytes_.data(); }
  std::string_view view() const noexcept { return {bytes_.data(), bytes_.size()}; }
  std::span<const unsigned char> bytes() const noexcept {
    return {reinterpret_cast<const unsigned char*>(bytes_.data()), bytes_.size()};
  }

  void reserve(std::size_t n) { bytes_.reserve(n); }
  void append(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
  void push_back(char c) { bytes_.push_back(c); }
  // Wipes the bytes in use and keeps the capacity.
  void clear() noexcept {
    secure_wipe(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

  friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept {
    return a.view() == b.view();
  }

 private:
  std::vector<char, ZeroingAllocator<char>> bytes_;
};

}  // namespace tabulon
