// Reading the answer of one libcurl transfer as it arrives: its status line and header lines,
// the bounds on them and on the trailers, and its body within the bound of its status.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/body_sink.h"
#include "platform/http_client.h"

namespace tabulon::http::detail {

// A header name: one or more bytes of an HTTP token.
bool is_header_name(std::string_view name) noexcept;

// What libcurl hands over of one exchange, read into its response. Each step returns the bytes
// it took, or 0 to end the transfer (with what ended it recorded here).
struct Transfer {
  CURL* easy = nullptr;
  bool fault = false;          // a callback met a C++ exception and aborted the transfer
  HttpResponse response;
  BoundedBody body{0};
  const HttpRequest* request = nullptr;  // its body bounds
  std::optional<std::uint64_t> reserve_declared_up_to;
  BodySink* body_sink = nullptr;
  // The request was handed to a connection (set up or reused), in this exchange's first try
  // or in libcurl's resend: from then on a failure may come after the server read it.
  bool connected = false;
  // libcurl started its own resend after a kept connection closed unanswered (and handed the
  // request to a new connection, or was refused that hand-over for a request delivered once).
  bool resent = false;
  bool once = false;           // a second hand-over (libcurl's own resend) ends the transfer
  bool trailers_broken = false;  // the trailers passed the head's bounds
  std::size_t trailer_values = 0;
  bool interim = false;        // inside the head of a 1xx answer
  bool head_complete = false;  // the final answer's blank line arrived
  bool malformed_head = false;
  bool header_bounds_broken = false;
  std::size_t header_bytes = 0;
  std::optional<BodyReadError> body_error;

  std::size_t on_header_line(std::string_view raw);
  std::size_t on_body(std::span<const char> frame);

 private:
  std::size_t on_trailer_line(std::string_view line, std::size_t consumed);
  std::size_t fail_head();
  std::size_t break_bounds(HeaderBoundsCheck check);
};

}  // namespace tabulon::http::detail
