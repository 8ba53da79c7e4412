// CaseworkClient: its native value, class object, constructor, and what every method shares
// (the shared borrow of the client, the released interpreter lock around the exchange, and
// CaseworkError raised as CaseworkClientError).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

#include "casework/config.h"
#include "casework/error.h"
#include "python/casework/exception.h"
#include "python/common/borrow.h"
#include "python/common/outcome.h"

namespace tabulon::casework_py {

// The native value: the casework client (its HTTP clients with their connection caches are the
// client's runtime; every call runs its exchange on the calling thread) and the borrow counter
// that every method takes shared.
struct ClientState {
  explicit ClientState(casework::CaseworkClient built) noexcept : client(std::move(built)) {}
  casework::CaseworkClient client;
  py::BorrowCounter borrows;
};

// The CaseworkClient class object (borrowed; it lives for the process), created on first use.
PyTypeObject* client_type();

// The method table of the class, ending with its end row.
PyMethodDef* client_methods() noexcept;

// One method call's hold on the client: a shared borrow for the duration of the call.
class ClientCall {
 public:
  static py::Expected<ClientCall> borrow(PyObject* self);
  const casework::CaseworkClient& client() const noexcept { return state_->client; }

 private:
  ClientCall(ClientState* state, py::SharedBorrow borrow) noexcept
      : state_(state), borrow_(std::move(borrow)) {}
  ClientState* state_;
  py::SharedBorrow borrow_;
};

struct CaseworkReceiver {
  static constexpr const char* class_name = "CaseworkClient";
  static py::Expected<ClientCall> borrow(PyObject* self) { return ClientCall::borrow(self); }
  static const casework::CaseworkClient& target(const ClientCall& call) noexcept {
    return call.client();
  }
  static py::Failure failure(const casework::CaseworkError& error);
  // A wrong Python type of one argument: the TypeError names the argument.
  static py::Failure argument_failure(const char* parameter, py::Failure failure) {
    return argument_type_failure(parameter, std::move(failure));
  }
};

}  // namespace tabulon::casework_py
