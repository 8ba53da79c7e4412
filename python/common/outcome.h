// What the code behind a Python entry hands back: a value, or a failure that the entry turns
// into the current Python exception.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "python/common/ref.h"

namespace tabulon::py {

// A failed call. Either the interpreter already holds the Python error (an argument error, an
// error the interpreter raised, a client error built by the module), or the call met an
// internal fault that no caller input should reach; the entry raises the latter as the binding
// layer's internal-fault exception carrying the message.
class Failure {
 public:
  // The Python error is set in the interpreter.
  static Failure raised() noexcept { return Failure(false, {}); }
  static Failure internal(std::string message) noexcept {
    return Failure(true, std::move(message));
  }

  bool is_internal() const noexcept { return internal_; }
  const std::string& message() const noexcept { return message_; }

 private:
  Failure(bool internal, std::string message) noexcept
      : internal_(internal), message_(std::move(message)) {}
  bool internal_;
  std::string message_;
};

template <class T>
using Expected = std::expected<T, Failure>;

// The result of a method body: a new reference, or a failure.
using Outcome = Expected<Ref>;

// Shorthands for returning a failure from a function that yields an Expected.
inline std::unexpected<Failure> raised() noexcept { return std::unexpected(Failure::raised()); }
inline std::unexpected<Failure> internal_failure(std::string message) noexcept {
  return std::unexpected(Failure::internal(std::move(message)));
}

// Wraps a fresh reference from a C API call: null means the interpreter raised.
inline Outcome checked(PyObject* new_reference) noexcept {
  if (new_reference == nullptr) return raised();
  return Ref::steal(new_reference);
}

}  // namespace tabulon::py
