// A thread that the interpreter ends inside a call, and the one rule that lets it go quietly.
//
// Once another thread has begun to finalize the interpreter (a daemon thread still in a call
// when its program ends), Python 3.11 to 3.13 end a thread that asks for the interpreter lock
// with pthread_exit, which unwinds its stack (abi::__forced_unwind). A call asks for it where it
// takes the lock back after a stretch without it, and wherever the interpreter runs Python code
// on its behalf, which may hand the lock over at any point: an argument's __index__ or
// __iter__, the __del__ of anything the call drops (an error of the caller's and the locals of
// its traceback included), and on Python 3.11 a collection, which any allocation may start and
// which runs the finalizers of the program's garbage in the calling thread. Those places cannot
// be listed, so the modules hold to one rule wherever the unwind starts:
//
// 1. Unwinding touches nothing of the interpreter. A cleanup that would (dropping a reference,
//    releasing what a reader has built so far, giving the lock back) asks
//    holds_interpreter_lock() first and otherwise leaves it: the process is ending, and what
//    it leaves is never used again.
// 2. Nothing between the interpreter and the frame that let control in ends the process: a
//    function that calls into the interpreter is not noexcept, and a catch (...) around such a
//    call passes the unwind on before anything else. scripts/unwind-paths lists, from the
//    compiler's own view of both modules, every frame that breaks this.
// 3. The frame that let control in parks the thread. Every entry from the interpreter (a method,
//    a property, a constructor, a deallocation, a module's exec step) runs its work in entered(),
//    and every place that takes the lock back after a stretch without it (the stretch's end, a
//    callback inside it) in park_if_ended. So does drop_reference, since a destructor cannot be
//    unwound through: the drop of the last reference to an object with a __del__ is where a
//    thread may be ended inside one.
//
// The process's exit handlers, which run after the interpreter is finalized, are the other end a
// thread in a stretch without the lock can meet: the library gate (platform/library_gate.h)
// parks it the same way where it would start library work once OpenSSL's cleanup has begun.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cxxabi.h>

#include <utility>

#include "platform/library_gate.h"

namespace tabulon::py {

// Runs `work`, in which the interpreter may end the calling thread, and gives its result. A
// thread ended there goes no further: it is parked for good in this frame.
template <class Work>
[[gnu::noinline]] auto park_if_ended(Work&& work) -> decltype(work()) {
  try {
    return std::forward<Work>(work)();
  } catch (abi::__forced_unwind&) {
    park_for_good();
  }
}

// Notes, for holds_interpreter_lock(), the thread state with which the calling thread entered
// the module, until it leaves; entries nest. Made by every entry, with the lock held.
class EnteredState {
 public:
  EnteredState() noexcept;
  ~EnteredState();
  EnteredState(const EnteredState&) = delete;
  EnteredState& operator=(const EnteredState&) = delete;

 private:
  PyThreadState* outer_;
};

// Runs `work` as an entry from the interpreter (the frame that lets control into the module):
// the thread's entered state is noted for its length, and a thread ended anywhere inside it is
// parked here.
template <class Work>
auto entered(Work&& work) -> decltype(work()) {
  return park_if_ended([&]() -> decltype(work()) {
    const EnteredState state;
    return std::forward<Work>(work)();
  });
}

// Whether the calling thread holds the interpreter lock: the interpreter's current thread state
// is the one the thread entered the module with. False in a stretch without the lock, and in a
// thread that the interpreter ended, which the interpreter no longer counts as holding it.
// Outside the module's entries (the module's tests) the lock is taken as held.
bool holds_interpreter_lock() noexcept;

// Drops one reference, as Py_XDECREF does, unless the calling thread does not hold the lock.
void drop_reference(PyObject* object) noexcept;

}  // namespace tabulon::py
