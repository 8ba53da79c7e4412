// Reading the answer of one libcurl transfer as it arrives: its status line and header lines,
// how its body is framed, the bounds on them and on the trailers, and its body within the
// bound of its status.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/body_sink.h"
#include "platform/http_client.h"

struct ssl_st;  // OpenSSL's SSL

namespace tabulon::http::detail {

// A header name: one or more bytes of an HTTP token.
bool is_header_name(std::string_view name) noexcept;

// The status of a status line of HTTP/1.0 or HTTP/1.1 ("HTTP/1.1 200 OK": the version, a space,
// three digits, then a space before the reason or the end of the line); nothing for any other
// line, another version among them (an HTTP/1.1 connection carries no other).
std::optional<std::uint16_t> read_status_line(std::string_view line) noexcept;

// Where the final answer's body ends, as its header fields say it without doubt: a
// Content-Length of digits (repeated only with the very same value, in one field or several),
// or a Transfer-Encoding whose last coding is chunked (and no earlier one), never both, or
// neither. Any other answer could be read to one end here and to another by the server or a
// hop between, and the bytes in between would be taken as the next request's answer: nothing.
// A 204 and a 304 end with their head, and are never read so.
struct BodyFraming {
  std::string_view length;  // the Content-Length's digits (each of its values), empty when none
  bool chunked = false;     // a Transfer-Encoding, whose last coding is chunked
  // Neither: the body ends where the connection does.
  bool delimited_by_close() const noexcept { return length.empty() && !chunked; }
};
std::optional<BodyFraming> read_body_framing(std::span<const Header> headers) noexcept;
inline bool frames_body_unambiguously(std::span<const Header> headers) noexcept {
  return read_body_framing(headers).has_value();
}

// Whether header fields declare a body, read as they stand rather than as a framing: any
// Transfer-Encoding field does, and so does a Content-Length any value of which is not all
// zeros (a length, or a value with a sign, a letter or nothing in it). What a 204, which has
// no body, leaves its server believing it still has to send.
bool declares_body(std::span<const Header> headers) noexcept;

// For tests: called with each socket the client opens, before libcurl connects it (a test
// binds it to a local port of its choice). None outside tests.
using OpenedSocketHook = void (*)(curl_socket_t socket);
void set_opened_socket_hook(OpenedSocketHook hook) noexcept;

// What libcurl hands over of one exchange, read into its response. Each step returns the bytes
// it took, or 0 to end the transfer (with what ended it recorded here); an ended transfer
// closes its connection.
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
  bool once = false;           // a second hand-over (libcurl's own resend) ends the transfer
  // A kept connection is looked at before the request is handed to it (off when the
  // transfer only opens new ones). When it held unread input, the transfer ended there, before
  // a byte of the request was written, and `kept_connection_unread` says so.
  bool check_kept_connection = true;
  bool kept_connection_unread = false;
  const ssl_st* tls = nullptr;  // the TLS connection the request was handed to; null for HTTP
  bool close_notify = false;    // the server's closure alert arrived on it
  bool delimited_by_close = false;  // the final answer's body ends where the connection does
  // The answer is taken, but its connection must carry no other request: the server may still
  // send what it believes belongs to it.
  bool ends_connection = false;
  std::size_t trailer_values = 0;
  bool awaiting_status = true;  // the next line is a status line: the first, or after a 1xx head
  bool interim = false;         // inside the head of a 1xx answer
  bool head_complete = false;   // the final answer's blank line arrived
  bool malformed_head = false;
  bool header_bounds_broken = false;
  std::size_t header_bytes = 0;
  std::optional<BodyReadError> body_error;

  std::size_t on_header_line(std::string_view raw);
  std::size_t on_body(std::span<const char> frame);
  // An answer whose body ends with the connection, read whole as far as the transport told,
  // but over TLS without the server's closure alert: anyone who can end the TCP connection can
  // cut such a body short unseen, so it is not whole.
  bool cut_without_closure_alert() const noexcept {
    return delimited_by_close && tls != nullptr && !close_notify;
  }

 private:
  std::size_t on_status_line(std::string_view line, std::size_t consumed);
  std::size_t on_head_end(std::size_t consumed);
  void complete_head();
  std::size_t on_trailer_line(std::string_view line, std::size_t consumed);
  std::size_t fail_head();
  std::size_t break_bounds(HeaderBoundsCheck check);
};

}  // namespace tabulon::http::detail
