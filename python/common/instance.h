// Python objects that hold one native value, their release, and the shared property getters
// and representation of the module's classes.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "python/common/outcome.h"
#include "python/common/thread_end.h"

namespace tabulon::py {

// The layout of an instance: the object header, then the native value. The value is
// constructed right after allocation and destroyed by instance_dealloc; instances of these
// classes are only made by new_instance.
template <class T>
struct Instance {
  PyObject_HEAD
  T value;
};

template <class T>
T& native_value(PyObject* self) noexcept {
  return reinterpret_cast<Instance<T>*>(self)->value;
}

// A new instance of `type` (whose basic size is sizeof(Instance<T>)) holding `value`. When the
// allocation fails, `value` is released (through its own destructor) before the error returns.
template <class T>
Outcome new_instance(PyTypeObject* type, T value) {
  static_assert(std::is_nothrow_move_constructible_v<T>);
  PyObject* object = type->tp_alloc(type, 0);
  if (object == nullptr) return raised();
  ::new (static_cast<void*>(&native_value<T>(object))) T(std::move(value));
  return Ref::steal(object);
}

// A new instance of `type` whose value is constructed in place from `args` (for values that
// cannot move, such as those holding a borrow counter).
template <class T, class... Args>
Outcome emplace_instance(PyTypeObject* type, Args&&... args) {
  PyObject* object = type->tp_alloc(type, 0);
  if (object == nullptr) return raised();
  try {
    ::new (static_cast<void*>(&native_value<T>(object))) T(std::forward<Args>(args)...);
  } catch (...) {
    if (holds_interpreter_lock()) {
      type->tp_free(object);  // the value was never constructed: no deallocation
      Py_DECREF(type);
    }
    throw;
  }
  return Ref::steal(object);
}

// Deallocation of an Instance<T>: releases the value, frees the memory through the type's
// free slot and drops the instance's reference to its heap type. An entry of its own.
template <class T>
void instance_dealloc(PyObject* self) noexcept {
  entered([self] {
    PyTypeObject* type = Py_TYPE(self);
    native_value<T>(self).~T();
    type->tp_free(self);
    Py_DECREF(type);
  });
}

// Deallocation of a class whose instances hold no native value.
void shell_dealloc(PyObject* self) noexcept;

// "<ClassName>(<redacted>)", whatever the instance holds.
Outcome redacted_repr(PyObject* self);

// A new str copied from a UTF-8 text; an internal fault when the interpreter cannot make it.
Outcome text_result(const std::string& text);
// A new int; an internal fault when the interpreter cannot make it.
Outcome unsigned_result(std::uint64_t value);

// Property getters reading one field of the native value, for use in property rows:
//   property<&text_field_getter<Upload, &Upload::content_type>>("content_type", nullptr)
template <class T, std::string T::*Field>
Outcome text_field_getter(PyObject* self) {
  return text_result(native_value<T>(self).*Field);
}

template <class T, std::uint64_t T::*Field>
Outcome unsigned_field_getter(PyObject* self) {
  return unsigned_result(native_value<T>(self).*Field);
}

}  // namespace tabulon::py
