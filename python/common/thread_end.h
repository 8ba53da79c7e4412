// Where the interpreter may end the calling thread inside a call, and the one frame that stops it.
//
// Once another thread has begun to finalize the interpreter (a daemon thread still in a call
// when its program ends), Python 3.11 to 3.13 end a thread that asks for the interpreter lock
// with pthread_exit, which unwinds its stack (abi::__forced_unwind). A call meets that in two
// kinds of place: where it takes the lock back after a stretch without it, and inside Python
// code of the caller's objects that a C API call runs (an __index__, an iterable's __iter__ or
// __next__, a __len__, a __str__, a __del__ run by dropping a reference), which may switch the
// lock at any point. Unwound on through this module's frames, the thread would release
// references without the lock, and the C++ runtime would end the process at the first noexcept
// frame; so each such call runs inside park_if_ended, directly, and the unwind stops there.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cxxabi.h>

#include <utility>

#include "python/common/ref.h"

namespace tabulon::py {

namespace detail {

// Parks the calling thread for good. It takes no lock and touches nothing from then on; the
// process ends without it.
[[noreturn]] void park_for_good() noexcept;

}  // namespace detail

// Runs `call`, a C API call in which the interpreter may end the calling thread, and gives its
// result. A thread ended there goes no further: it is parked for good in this frame, which is
// a frame of its own so that nothing between it and the C API call is unwound.
template <class Call>
[[gnu::noinline]] auto park_if_ended(Call&& call) -> decltype(call()) {
  try {
    return std::forward<Call>(call)();
  } catch (abi::__forced_unwind&) {
    detail::park_for_good();
  }
}

// A reference the call holds to an object that the caller's code may have made (an iterator of
// the caller's iterable, an item it yielded, an exception it raised): dropping it may run that
// code, so the drop runs inside park_if_ended. Move-only, like Ref.
class CallerRef {
 public:
  CallerRef() noexcept = default;
  // Takes over a new reference (may be null, e.g. straight from a failing C API call).
  static CallerRef steal(PyObject* object) noexcept { return CallerRef(Ref::steal(object)); }

  CallerRef(CallerRef&&) noexcept = default;
  CallerRef& operator=(CallerRef&&) = delete;
  CallerRef(const CallerRef&) = delete;
  CallerRef& operator=(const CallerRef&) = delete;
  ~CallerRef() {
    if (ref_) park_if_ended([this] { ref_.reset(); });
  }

  PyObject* get() const noexcept { return ref_.get(); }
  explicit operator bool() const noexcept { return static_cast<bool>(ref_); }

 private:
  explicit CallerRef(Ref ref) noexcept : ref_(std::move(ref)) {}
  Ref ref_;
};

}  // namespace tabulon::py
