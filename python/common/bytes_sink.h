// A response body received straight into a new Python bytes object: the memory the HTTP
// client writes into is the object's own, so a large body is copied once, from the socket's
// buffer into the bytes the caller gets.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <span>
#include <utility>

#include "platform/body_sink.h"
#include "python/common/ref.h"

namespace tabulon::py {

// Made and used on a thread that released the interpreter lock for the exchange: the object is
// created, and released when not taken, with the lock taken back for that moment. Its bytes
// are the caller's content: nothing wipes them.
class BytesSink final : public http::BodySink {
 public:
  BytesSink() noexcept = default;
  BytesSink(BytesSink&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  BytesSink& operator=(BytesSink&&) = delete;
  BytesSink(const BytesSink&) = delete;
  BytesSink& operator=(const BytesSink&) = delete;
  ~BytesSink();

  // A new bytes object of `length` bytes, its memory for the body; empty (the client keeps the
  // body) when it cannot be made.
  std::span<char> receive(std::uint64_t length) noexcept override;

  // The bytes object, filled by the exchange; called with the interpreter lock held, once the
  // exchange reported the body whole in the sink.
  Ref take() noexcept { return Ref::steal(std::exchange(object_, nullptr)); }

 private:
  PyObject* object_ = nullptr;
};

}  // namespace tabulon::py
