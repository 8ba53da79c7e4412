// A process-wide cell for one Python object (a type object), created on first use.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <mutex>

namespace tabulon::py {

// Filled at most once per process and never emptied. A thread that finds another thread
// creating the value waits for it with the interpreter lock released, so that the creating
// thread can proceed; a failed creation leaves the cell empty, so a later use tries again.
class OnceCell {
 public:
  // Gives a new reference to the created object, or null with the Python error set.
  using Create = PyObject* (*)();

  constexpr OnceCell() noexcept = default;
  OnceCell(const OnceCell&) = delete;
  OnceCell& operator=(const OnceCell&) = delete;

  // The stored object (borrowed; the cell keeps it for the life of the process), creating it
  // with `create` when the cell is empty. Null with the Python error set when creation fails.
  // The interpreter lock must be held.
  PyObject* get_or_create(Create create);

  // The stored object, or null when it has not been created yet.
  PyObject* peek() const noexcept { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<PyObject*> value_{nullptr};
  std::mutex creating_;
};

}  // namespace tabulon::py
