#include "python/common/thread_end.h"

namespace tabulon::py {

namespace {

// The thread state the calling thread entered the module with; null outside its entries.
thread_local PyThreadState* entered_state = nullptr;

PyThreadState* current_thread_state() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return PyThreadState_GetUnchecked();
#else
  return _PyThreadState_UncheckedGet();
#endif
}

}  // namespace

EnteredState::EnteredState() noexcept
    : outer_(std::exchange(entered_state, current_thread_state())) {}

EnteredState::~EnteredState() { entered_state = outer_; }

// Python 3.11 reads the current thread state from one variable of the process, which names the
// thread holding the lock; 3.12 and 3.13 from a variable of each thread, null while it does not
// hold the lock. A thread that the interpreter ends never got the lock back, so in either case
// the current state is not the one it entered with.
bool holds_interpreter_lock() noexcept {
  PyThreadState* entered = entered_state;
  return entered == nullptr || current_thread_state() == entered;
}

void drop_reference(PyObject* object) noexcept {
  if (object == nullptr || !holds_interpreter_lock()) return;
  try {
    Py_DECREF(object);
  } catch (abi::__forced_unwind&) {
    park_for_good();  // ended in a __del__ of what the drop released
  }
}

}  // namespace tabulon::py
