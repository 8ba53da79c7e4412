/*
 * Implements SecretBytes' out-of-line growth. grow picks a new capacity, and reallocate builds a
 * fresh block holding the old bytes plus the appended text. Only after that does release wipe and
 * free the old block.
 */
#include "platform/secret.h"

#include <string.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <stdexcept>

namespace tabulon {

// Null or zero-length input is skipped. explicit_bzero is used because the compiler may not drop
// its writes.
void secure_wipe(void* p, std::size_t n) noexcept {
  if (p != nullptr && n != 0) explicit_bzero(p, n);
}

void SecretBytes::grow(std::string_view text) {
  // Refuses a total that would overflow size_t before any block is touched.
  if (text.size() > SIZE_MAX - size_) throw std::length_error("SecretBytes");
  const std::size_t need = size_ + text.size();
  // Capacity doubles, saturating at SIZE_MAX, with a 16-byte floor. An empty string given "ab"
  // gets 16; 16 bytes plus 6 more get max(22, 32, 16) = 32.
  const std::size_t doubled = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
  reallocate(std::max({need, doubled, std::size_t{16}}), text);
}

void SecretBytes::reallocate(std::size_t capacity, std::string_view text) {
  // Allocating first means a throwing operator new leaves the old block, size and capacity
  // unchanged.
  char* fresh = static_cast<char*>(::operator new(capacity));
  if (size_ != 0) std::memcpy(fresh, data_, size_);
  if (!text.empty()) std::memcpy(fresh + size_, text.data(), text.size());
  const std::size_t size = size_ + text.size();
  // Both copies are done by now, so text that pointed into the old block is no longer read when
  // that block is wiped.
  release();
  data_ = fresh;
  size_ = size;
  capacity_ = capacity;
}

void SecretBytes::release() noexcept {
  if (data_ == nullptr) return;
  secure_wipe(data_, capacity_);
  ::operator delete(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace tabulon
