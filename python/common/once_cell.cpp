#include "python/common/once_cell.h"

#include "python/common/entry.h"

namespace tabulon::py {

PyObject* OnceCell::get_or_create(Create create) {
  if (PyObject* value = peek()) return value;
  // Never block on the mutex while holding the interpreter lock: the creating thread may need
  // the lock back before it can finish. Nor hold the mutex while taking the interpreter lock
  // back: a thread parked there at exit would keep it for good. The wait is no library work.
  while (!creating_.try_lock()) {
    {
      const ReleasedInterpreterLock released;
      const LibraryWait waiting;
      const std::lock_guard<std::mutex> creator_done(creating_);
    }
    if (PyObject* value = peek()) return value;
  }
  std::lock_guard<std::mutex> guard(creating_, std::adopt_lock);
  if (PyObject* value = peek()) return value;
  PyObject* created = create();
  if (created == nullptr) return nullptr;
  value_.store(created, std::memory_order_release);
  return created;
}

}  // namespace tabulon::py
