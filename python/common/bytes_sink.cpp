/*
 * Lets the HTTP client write a response body straight into a new bytes object. The interpreter
 * lock is taken only to create or release that object.
 */
#include "python/common/bytes_sink.h"

#include <limits>

#include "python/common/entry.h"

namespace tabulon::py {

BytesSink::~BytesSink() {
  if (object_ == nullptr) return;
  // The destructor runs on a thread without the lock, so the release takes it back first.
  with_interpreter_lock([this] { Py_DECREF(object_); });
}

std::span<char> BytesSink::receive(std::uint64_t length) noexcept {
  // Only one object per sink. A zero length, or one beyond Py_ssize_t, gets an empty span and the
  // client keeps the body.
  if (object_ != nullptr || length == 0 ||
      length > static_cast<std::uint64_t>(std::numeric_limits<Py_ssize_t>::max())) {
    return {};
  }
  return with_interpreter_lock([this, length]() -> std::span<char> {
    // Made with uninitialised contents; the client fills that memory, and take() hands over the
    // object once the body is whole.
    object_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(length));
    if (object_ == nullptr) {
      PyErr_Clear();  // the client's own buffer is tried instead, and fails on its own terms
      return {};
    }
    return {PyBytes_AS_STRING(object_), static_cast<std::size_t>(length)};
  });
}

}  // namespace tabulon::py
