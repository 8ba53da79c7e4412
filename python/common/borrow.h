// Borrow counters for objects that Python code may reach from several threads, or re-enter
// from Python code that a method runs: any number of shared borrows, or one exclusive borrow.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "python/common/outcome.h"

namespace tabulon::py {

class BorrowCounter {
 public:
  constexpr BorrowCounter() noexcept = default;
  BorrowCounter(const BorrowCounter&) = delete;
  BorrowCounter& operator=(const BorrowCounter&) = delete;

  bool try_share() noexcept;
  void end_share() noexcept;
  bool try_exclusive() noexcept;
  void end_exclusive() noexcept;

 private:
  static constexpr std::intptr_t kExclusive = -1;
  std::atomic<std::intptr_t> state_{0};  // > 0: shared borrows; kExclusive: one exclusive
};

// A shared borrow held for the duration of a call.
class SharedBorrow {
 public:
  // Raises RuntimeError when an exclusive borrow is held.
  static Expected<SharedBorrow> take(BorrowCounter& counter);
  SharedBorrow(SharedBorrow&& other) noexcept : counter_(std::exchange(other.counter_, nullptr)) {}
  SharedBorrow& operator=(SharedBorrow&&) = delete;
  ~SharedBorrow() {
    if (counter_ != nullptr) counter_->end_share();
  }

 private:
  explicit SharedBorrow(BorrowCounter* counter) noexcept : counter_(counter) {}
  BorrowCounter* counter_;
};

// An exclusive borrow held for the duration of a call.
class ExclusiveBorrow {
 public:
  // Raises RuntimeError when any borrow is held.
  static Expected<ExclusiveBorrow> take(BorrowCounter& counter);
  ExclusiveBorrow(ExclusiveBorrow&& other) noexcept
      : counter_(std::exchange(other.counter_, nullptr)) {}
  ExclusiveBorrow& operator=(ExclusiveBorrow&&) = delete;
  ~ExclusiveBorrow() {
    if (counter_ != nullptr) counter_->end_exclusive();
  }

 private:
  explicit ExclusiveBorrow(BorrowCounter* counter) noexcept : counter_(counter) {}
  BorrowCounter* counter_;
};

}  // namespace tabulon::py
