// Memory a caller offers for a response body, so that the body is received straight into the
// place where the caller keeps it (one copy, no regrowth) instead of into the client's own
// buffer first.
#pragma once

#include <cstdint>
#include <span>

namespace tabulon::http {

class BodySink {
 public:
  // Memory of exactly `length` bytes for the body of a success answer that declared that
  // length (already held against the request's bounds), or an empty span to leave the body to
  // the client's own buffer. Asked at most once per exchange, on the calling thread, with no
  // lock of the client held. The memory must stay valid until the exchange ends; its bytes are
  // the caller's from then on and are not wiped by the client.
  virtual std::span<char> receive(std::uint64_t length) noexcept = 0;

 protected:
  ~BodySink() = default;
};

}  // namespace tabulon::http
