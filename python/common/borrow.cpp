/*
 * Keeps the borrow state in one atomic: a positive count of shared borrows, 0 when free, or -1 for
 * one exclusive borrow. The take functions turn a refused borrow into a RuntimeError, and the
 * borrow objects end theirs on destruction.
 */
#include "python/common/borrow.h"

namespace tabulon::py {

namespace {
constexpr const char* kSharedRefused =
    "the object is being changed by another call and cannot be used now";
constexpr const char* kExclusiveRefused =
    "the object is in use by another call and cannot be changed now";
}  // namespace

bool BorrowCounter::try_share() noexcept {
  std::intptr_t current = state_.load(std::memory_order_relaxed);
  // The compare-exchange retries when another thread changed the count and gives up only on seeing
  // the exclusive state. Acquire on success orders the borrower's reads after the last holder's
  // release.
  do {
    if (current == kExclusive) return false;
  } while (!state_.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                         std::memory_order_relaxed));
  return true;
}

void BorrowCounter::end_share() noexcept { state_.fetch_sub(1, std::memory_order_release); }

bool BorrowCounter::try_exclusive() noexcept {
  std::intptr_t expected = 0;
  // Succeeds only from 0, so any shared borrow or another exclusive one refuses it.
  return state_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire,
                                        std::memory_order_relaxed);
}

// A plain store of 0 suffices, because while the state is -1 no other borrow can change it.
void BorrowCounter::end_exclusive() noexcept { state_.store(0, std::memory_order_release); }

Expected<SharedBorrow> SharedBorrow::take(BorrowCounter& counter) {
  if (!counter.try_share()) {
    PyErr_SetString(PyExc_RuntimeError, kSharedRefused);
    return raised();
  }
  return SharedBorrow(&counter);
}

Expected<ExclusiveBorrow> ExclusiveBorrow::take(BorrowCounter& counter) {
  if (!counter.try_exclusive()) {
    PyErr_SetString(PyExc_RuntimeError, kExclusiveRefused);
    return raised();
  }
  return ExclusiveBorrow(&counter);
}

}  // namespace tabulon::py
