// The door between the interpreter and the module's code: entry functions for every calling
// convention, each running its body behind one failure barrier, and the table rows that
// register them.
//
// A body returns an Outcome: a new reference, or a Failure (a Python error already set, or an
// internal fault with a message). The entry turns the outcome into what the interpreter
// expects: the object, or null with exactly one exception set. C++ exceptions never cross the
// boundary: std::bad_alloc becomes MemoryError, any other exception SystemError.
//
// Methods are rows of a method table (python/common/method_table.h), which builds their
// bodies and rows on the entries below; a body written by hand (a constructor, a property)
// uses the entry of its calling convention directly.
//
// The templates here and in method_table.h take a file's own functions and constant rows as
// arguments, and are static so that each file's instantiations stay its own: g++ 14 gives an
// instantiation whose argument is a namespace-scope constexpr object of internal linkage
// shared (vague) linkage, under a name that an equally named constant of another file
// mangles to as well, so two files of one module would get one of the two instantiations.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string_view>
#include <utility>

#include "platform/judged_call.h"
#include "python/common/outcome.h"
#include "python/common/thread_end.h"

namespace tabulon::py {

// Names the binding layer's own exception types after the module ("<module>.InternalFault").
// Call once at the start of the module's exec step; the first name given wins.
void configure_binding_layer(const char* module_name) noexcept;

// The binding layer's internal-fault exception type, a subclass of BaseException (not of
// Exception); null with the Python error set when it cannot be created. The module's exec
// step calls it once, so that the type is never first created on a failure path.
PyObject* internal_fault_type();

// Sets the internal-fault exception carrying `message` as the current Python error. A Python
// error already pending becomes the fault's __cause__.
void raise_internal_fault(std::string_view message);

// The interpreter lock released by the calling thread for a stretch that touches no Python
// object. reacquire() takes it back; the destructor does so when it was not called (a C++
// exception leaving the stretch). While the stretch runs, the thread's saved state is where a
// callback inside it takes the lock back from (with_interpreter_lock).
//
// A thread that asks for the lock back once another thread has begun to finalize the
// interpreter (a daemon thread still in a call when its program ends) never gets it: it is
// parked for good where it asked, and never returns.
//
// The stretch is the module's library work (platform/library_gate.h): it passes the gate as it
// starts, and parks there for good once OpenSSL's exit cleanup has begun.
class ReleasedInterpreterLock {
 public:
  ReleasedInterpreterLock() noexcept;
  ~ReleasedInterpreterLock();
  ReleasedInterpreterLock(const ReleasedInterpreterLock&) = delete;
  ReleasedInterpreterLock& operator=(const ReleasedInterpreterLock&) = delete;

  void reacquire() noexcept;

 private:
  PyThreadState* thread_;  // null once the lock is back
  PyThreadState* outer_;   // the saved state of a stretch this one is nested in, if any
};

// Runs `operation` with the interpreter lock released and takes the lock back before
// returning (also when the operation throws). The operation must touch no Python object.
// A daemon thread whose operation ends once the interpreter is finalizing never returns.
template <class Operation>
auto without_interpreter_lock(Operation&& operation) -> decltype(operation()) {
  ReleasedInterpreterLock released;
  auto result = std::forward<Operation>(operation)();
  released.reacquire();
  return result;
}

namespace detail {

// The interpreter lock taken back for a callback (with_interpreter_lock) from the state the
// thread saved as it released the lock for the stretch, and given up again at the end. Outside a
// stretch the thread holds the lock already, unless the interpreter ended it: then it is not
// held() and nothing is taken.
//
// The thread's own saved state is what makes that safe late in finalization: the interpreter
// checks it before touching anything, where asking through PyGILState_Ensure would make a new
// thread state for an interpreter already torn down.
class InterpreterLockForCallback {
 public:
  InterpreterLockForCallback();
  ~InterpreterLockForCallback();
  InterpreterLockForCallback(const InterpreterLockForCallback&) = delete;
  InterpreterLockForCallback& operator=(const InterpreterLockForCallback&) = delete;

  bool held() const noexcept { return released_ != nullptr || holds_interpreter_lock(); }

 private:
  PyThreadState* released_;  // the stretch's saved state, taken back; null when not in one
  bool was_working_ = false;  // the stretch was inside library work (platform/library_gate.h)
};

}  // namespace detail

// Runs `callback` with the interpreter lock taken back for it inside a stretch of a call that
// released it (a callback of an operation that runs without it, called by code that cannot be
// unwound through), and gives the lock up again; outside a stretch, with the lock the thread
// holds. A thread that the interpreter ends there, as it takes the lock back or inside the
// callback, is parked in this frame; one that it ended before (whose unwind drops what the
// callback would release) skips the callback, which then gives the value of its type made from
// no arguments.
template <class Callback>
auto with_interpreter_lock(Callback&& callback) -> decltype(callback()) {
  using Result = decltype(callback());
  return park_if_ended([&]() -> Result {
    const detail::InterpreterLockForCallback lock;
    if (!lock.held()) return Result();
    return std::forward<Callback>(callback)();
  });
}

// True while the calling thread is inside an entry of this module (the interpreter lock is
// then held by this thread, except where a body released it itself).
bool inside_module_call() noexcept;

// Body signatures, one per calling convention.
using FastBody = Outcome (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames);
using UnaryBody = Outcome (*)(PyObject* self);
using ConstructorBody = Outcome (*)(PyTypeObject* type, PyObject* args, PyObject* kwargs);

namespace detail {

// Notes on the calling thread that a module call is in progress. The call judges the answers
// it receives (platform/judged_call.h): their connections carry the module's next requests only
// once the call has ended without refusing them.
class CallScope {
 public:
  CallScope() noexcept;
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

 private:
  http::JudgedCall judged_;
};

// Called inside a catch handler: sets MemoryError or SystemError for the exception in flight.
Failure failure_from_exception_in_flight();

// Translates an outcome into the interpreter's convention. A C++ exception while translating
// ends the process.
PyObject* finish(Outcome&& outcome);

// The body's outcome; a C++ exception leaving it becomes a failure.
template <class Body>
Outcome outcome_of(Body& body) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;  // the thread is ending: its entry parks it
  } catch (...) {
    return std::unexpected(failure_from_exception_in_flight());
  }
}

// Every entry runs its body here, behind the failure barrier; a thread that the interpreter ends
// anywhere inside it is parked (python/common/thread_end.h).
template <class Body>
static PyObject* guarded(Body&& body) noexcept {
  return entered([&] {
    const CallScope scope;
    return finish(outcome_of(body));
  });
}

template <class F>
PyCFunction as_cfunction(F function) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace detail

// Entry functions: one instantiation per body.
template <FastBody Body>
static PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) noexcept {
  return detail::guarded([&] { return Body(self, args, nargs, kwnames); });
}

template <UnaryBody Body>
static PyObject* unary_entry(PyObject* self) noexcept {
  return detail::guarded([&] { return Body(self); });
}

template <UnaryBody Body>
static PyObject* noargs_entry(PyObject* self, PyObject* /*unused*/) noexcept {
  return detail::guarded([&] { return Body(self); });
}

template <UnaryBody Body>
static PyObject* getter_entry(PyObject* self, void* /*closure*/) noexcept {
  return detail::guarded([&] { return Body(self); });
}

template <ConstructorBody Body>
static PyObject* constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
  return detail::guarded([&] { return Body(type, args, kwargs); });
}

// Method table rows. `doc` is the docstring data: "name($self, ...)\n--\n\n" and the prose.
template <FastBody Body>
static PyMethodDef fastcall_method(const char* name, const char* doc) noexcept {
  return {name, detail::as_cfunction(&fastcall_entry<Body>), METH_FASTCALL | METH_KEYWORDS, doc};
}

template <FastBody Body>
static PyMethodDef static_fastcall_method(const char* name, const char* doc) noexcept {
  return {name, detail::as_cfunction(&fastcall_entry<Body>),
          METH_FASTCALL | METH_KEYWORDS | METH_STATIC, doc};
}

template <UnaryBody Body>
static PyMethodDef noargs_method(const char* name, const char* doc) noexcept {
  return {name, detail::as_cfunction(&noargs_entry<Body>), METH_NOARGS, doc};
}

inline constexpr PyMethodDef end_of_methods() noexcept { return {nullptr, nullptr, 0, nullptr}; }

// Read-only property rows.
template <UnaryBody Body>
static PyGetSetDef property(const char* name, const char* doc) noexcept {
  return {name, &getter_entry<Body>, nullptr, doc, nullptr};
}

inline constexpr PyGetSetDef end_of_properties() noexcept {
  return {nullptr, nullptr, nullptr, nullptr, nullptr};
}

}  // namespace tabulon::py
