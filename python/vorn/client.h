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
// connection cache and pool of lanes is the client's runtime; every call runs its exchange on
// the calling thread) and the borrow counter that every method takes shared.
struct ClientState {
  explicit ClientState(vorn::EngineClient engine_client) noexcept
      : engine(std::move(engine_client)) {}
  vorn::EngineClient engine;
  py::BorrowCounter borrows;
};

// The class docstring: the constructor's text signature, made from its parameter list.
const char* client_doc() noexcept;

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

// What the engine methods run on: a shared borrow of the client for the length of the call,
// the engine client as the operation's target, and its failures as BaseTabulonClientError.
struct EngineReceiver {
  static constexpr const char* class_name = "BaseTabulonClient";
  static py::Expected<ClientCall> borrow(PyObject* self) { return ClientCall::borrow(self); }
  static const vorn::EngineClient& target(const ClientCall& call) noexcept {
    return call.engine();
  }
  static py::Failure failure(const vorn::EngineClientError& error);
};

}  // namespace tabulon::vorn_py
