// Argument binding: matches the positional and keyword arguments of one call against a
// callable's parameter list, with the interpreter's wording for the binding failures.
//
// A signature is a static record:
//   constexpr const char* kGetRecordPositional[] = {"entity_route", "record_identifier"};
//   constexpr const char* kGetRecordKeywordOnly[] = {"select", "access_profile", "format"};
//   constexpr Signature kGetRecord{"BaseTabulonClient", "get_record", kGetRecordPositional, 2,
//                                  kGetRecordKeywordOnly};
// Every parameter may be passed by keyword; keyword-only parameters are optional.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>

#include "python/common/outcome.h"

namespace tabulon::py {

struct Signature {
  const char* class_name;   // null for a module-level function
  const char* method_name;  // "__new__" for a constructor
  std::span<const char* const> positional;
  std::size_t required;  // the first `required` positional parameters must be given
  std::span<const char* const> keyword_only;

  std::size_t parameter_count() const noexcept { return positional.size() + keyword_only.size(); }
};

// "Class.method()" or "function()", as the binding messages name the callable.
std::string display_name(const Signature& signature);

// The bound arguments of one call: one slot per parameter, positional parameters first, then
// keyword-only ones. A slot holds a borrowed reference valid for the call, or null when the
// caller did not give that parameter.
class Arguments {
 public:
  static constexpr std::size_t kMaxParameters = 16;

  PyObject* operator[](std::size_t index) const noexcept { return slots_[index]; }
  // Given and not None.
  bool present(std::size_t index) const noexcept {
    return slots_[index] != nullptr && slots_[index] != Py_None;
  }

 private:
  friend class ArgumentBinder;
  std::array<PyObject*, kMaxParameters> slots_{};
};

// Bound arguments that also hold a strong reference to every given value, for the length of
// the call. A constructor's values come from a keyword dictionary that Python code run while
// reading the arguments (__index__, __float__, iteration) can empty, freeing the values not
// read yet. Move-only; do not copy it into a plain Arguments that outlives it.
class OwnedArguments : public Arguments {
 public:
  explicit OwnedArguments(const Arguments& arguments) noexcept;

 private:
  std::array<Ref, kMaxParameters> owners_;
};

// Binds a fast call (argument vector, positional count, tuple of keyword names or null).
// Raises TypeError with the binding messages on failure.
Expected<Arguments> bind_call(const Signature& signature, PyObject* const* args,
                              Py_ssize_t nargs, PyObject* kwnames);

// Binds a constructor call (positional tuple, keyword dictionary or null), holding the values.
Expected<OwnedArguments> bind_constructor(const Signature& signature, PyObject* args,
                                          PyObject* kwargs);

}  // namespace tabulon::py
