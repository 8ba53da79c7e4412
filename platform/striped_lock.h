// A reader-writer lock whose readers do not contend with each other: one shared mutex per
// stripe, each on its own cache line; a reader takes the stripe of its thread, a writer takes
// every stripe. For state read on every call from many threads and written rarely.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <shared_mutex>

namespace tabulon {

class StripedSharedMutex {
 public:
  static constexpr std::size_t kStripes = 16;

  void lock_shared() { stripe().lock_shared(); }
  void unlock_shared() { stripe().unlock_shared(); }
  void lock() {
    for (Stripe& s : stripes_) s.mutex.lock();
  }
  void unlock() {
    for (Stripe& s : stripes_) s.mutex.unlock();
  }

 private:
  struct alignas(64) Stripe {
    std::shared_mutex mutex;
  };
  // Threads take stripes in turn, so up to kStripes threads read without sharing a line.
  std::shared_mutex& stripe() noexcept {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t index = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return stripes_[index].mutex;
  }
  std::array<Stripe, kStripes> stripes_;
};

}  // namespace tabulon
