// BaseTabulonClient: its native value, its constructor, and what every engine method shares
// (the shared borrow of the client and the released interpreter lock around the exchange).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

#include "python/common/borrow.h"
#include "python/common/entry.h"
#include "python/common/outcome.h"
#include "vorn/config.h"

namespace tabulon::vorn_py {

// The native value of a BaseTabulonClient: the engine client (its HTTP client with the
// connection cache and handle pool is the client's runtime; every call runs its exchange on
// the calling thread) and the borrow counter that every method takes shared.
struct ClientState {
  explicit ClientState(vorn::EngineClient engine_client) noexcept
      : engine(std::move(engine_client)) {}
  vorn::EngineClient engine;
  py::BorrowCounter borrows;
};

// The constructor body (BaseTabulonClient.__new__).
py::Outcome client_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// The method table of the class, ending with its end row.
PyMethodDef* client_methods() noexcept;

// One method call's hold on the client: a shared borrow for the duration of the call.
class ClientCall {
 public:
  // Raises the binding layer's borrow-conflict error when the client cannot be borrowed.
  static py::Expected<ClientCall> borrow(PyObject* self);
  const vorn::EngineClient& engine() const noexcept { return state_->engine; }

 private:
  ClientCall(ClientState* state, py::SharedBorrow borrow) noexcept
      : state_(state), borrow_(std::move(borrow)) {}
  ClientState* state_;
  py::SharedBorrow borrow_;
};

// Runs `operation` with the interpreter lock released and takes the lock back before
// returning (also when the operation throws). The operation must touch no Python object.
// A daemon thread whose operation ends while the interpreter is finalizing never returns.
template <class Operation>
auto without_interpreter_lock(Operation&& operation) -> decltype(operation()) {
  py::ReleasedInterpreterLock released;
  auto result = std::forward<Operation>(operation)();
  released.reacquire();
  return result;
}

}  // namespace tabulon::vorn_py
