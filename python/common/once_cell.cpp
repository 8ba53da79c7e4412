#include "python/common/once_cell.h"

#include "python/common/entry.h"

namespace tabulon::py {

PyObject* OnceCell::get_or_create(Create create) {
  if (PyObject* value = peek()) return value;
  // Never block on the mutex while holding the interpreter lock: the creating thread may need
  // the lock back before it can finish.
  if (!creating_.try_lock()) {
    ReleasedInterpreterLock released;
    creating_.lock();
    released.reacquire();
  }
  std::lock_guard<std::mutex> guard(creating_, std::adopt_lock);
  if (PyObject* value = peek()) return value;
  PyObject* created = create();
  if (created == nullptr) return nullptr;
  value_.store(created, std::memory_order_release);
  return created;
}

}  // namespace tabulon::py
