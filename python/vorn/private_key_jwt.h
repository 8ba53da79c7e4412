// PrivateKeyJwt: the private-key JWT token provider offered to Python directly.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "platform/private_key_jwt.h"
#include "python/common/borrow.h"
#include "python/common/outcome.h"

namespace tabulon::vorn_py {

// The native value: the provider (its cache, HTTP client and key) and the borrow counter every
// method takes shared. Calls run on the calling thread; there is no runtime of its own.
struct KeyJwtState {
  explicit KeyJwtState(std::shared_ptr<PrivateKeyJwtProvider> p) noexcept
      : provider(std::move(p)) {}
  std::shared_ptr<PrivateKeyJwtProvider> provider;
  py::BorrowCounter borrows;
};

// PrivateKeyJwt.__new__(config).
py::Outcome private_key_jwt_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// bearer_token() and exchange(subject_token), ending with the end row.
PyMethodDef* private_key_jwt_methods() noexcept;

}  // namespace tabulon::vorn_py
