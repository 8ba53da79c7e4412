// The platform's outbound HTTP/1.1 client: one policy for every client of the system (no
// redirects, no proxies, no retries of its own, a total and a connect deadline, optional
// private trust roots), bounded response headers and bodies, and the four transport failures.
//
// A built HttpClient is a shared handle: copies share one pool of connections (each kept by a
// pooled lane), and any number of threads may call send() at once. Each send() runs
// synchronously on the calling thread, on libcurl transfer state of its own.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/body_sink.h"
#include "platform/secret.h"

namespace tabulon::http {

// Why an exchange did not complete.
enum class TransportFailureKind : std::uint8_t { Connect, Timeout, Exchange, ResponseTooLarge };
// "connection setup failed", "the configured timeout elapsed", "the exchange failed",
// "the response body exceeded the configured maximum".
std::string_view transport_failure_text(TransportFailureKind kind) noexcept;

// One response header line: the name in lower case, the value as received (surrounding
// whitespace trimmed, inner bytes untouched). Repeated headers stay separate, in order.
struct Header {
  std::string name;
  std::string value;
};
using HeaderList = std::vector<Header>;

// The values of one header (names compared case-insensitively): how many there are, and the
// first one.
struct HeaderValues {
  std::size_t count = 0;
  const std::string* first = nullptr;
  // The single value when the header is present exactly once.
  const std::string* single() const noexcept { return count == 1 ? first : nullptr; }
};
inline HeaderValues find_header(std::span<const Header> headers, std::string_view name) noexcept {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  HeaderValues found;
  for (const Header& h : headers) {
    if (h.name.size() != name.size() ||
        !std::equal(name.begin(), name.end(), h.name.begin(),
                    [&](char a, char b) { return lower(a) == lower(b); })) {
      continue;
    }
    if (found.count++ == 0) found.first = &h.value;
  }
  return found;
}

namespace detail {

// The classes of each byte on the wire: visible header text (tab, 0x20 to 0x7E), sendable
// header value (any but the controls other than tab, and 0x7F), and request target (any but
// CR, LF, NUL and space, which would end the request line, cut it or split it).
inline constexpr std::uint8_t kVisibleHeaderByte = 1;
inline constexpr std::uint8_t kSendableHeaderByte = 2;
inline constexpr std::uint8_t kRequestTargetByte = 4;
inline constexpr std::array<std::uint8_t, 256> kWireByteClasses = [] {
  std::array<std::uint8_t, 256> classes{};
  for (std::size_t c = 0; c < classes.size(); ++c) {
    const bool tab = c == 0x09;
    const bool ends_target = c == '\r' || c == '\n' || c == '\0' || c == ' ';
    classes[c] = static_cast<std::uint8_t>(
        ((tab || (c >= 0x20 && c <= 0x7E)) ? kVisibleHeaderByte : 0) |
        ((tab || (c >= 0x20 && c != 0x7F)) ? kSendableHeaderByte : 0) |
        (ends_target ? 0 : kRequestTargetByte));
  }
  return classes;
}();

// Whether every byte of `text` is of class `wanted`: a fold over the bytes, not a search, so
// the loop stays small.
inline bool wire_bytes_are(std::string_view text, std::uint8_t wanted) noexcept {
  std::uint8_t all = wanted;
  for (const char c : text) all &= kWireByteClasses[static_cast<unsigned char>(c)];
  return all == wanted;
}

}  // namespace detail

// Every byte is horizontal tab or 0x20 to 0x7E: the only header text the clients read.
inline bool is_visible_header_text(std::string_view value) noexcept {
  return detail::wire_bytes_are(value, detail::kVisibleHeaderByte);
}

// A value the wire can carry: no byte below 0x20 other than tab, and no 0x7F.
inline bool is_sendable_header_value(std::string_view value) noexcept {
  return detail::wire_bytes_are(value, detail::kSendableHeaderByte);
}

enum class HeaderBoundsCheck : std::uint8_t { TooManyValues, TooLarge, WithinBounds };
inline constexpr std::size_t kMaxResponseHeaderValues = 64;
inline constexpr std::size_t kMaxResponseHeaderBytes = 65536;
// At most 64 values and 65,536 bytes of names plus values.
HeaderBoundsCheck check_response_header_bounds(std::span<const Header> headers) noexcept;

// The bounded read of a response body: BoundedBody collects the body's frames and refuses
// a declared length or a running total above the bound.
enum class BodyReadError : std::uint8_t { DeclaredTooLarge, ReadTooLarge, LengthOverflow,
                                          StreamFailed };

class BoundedBody {
 public:
  explicit BoundedBody(std::uint64_t bound);
  // DeclaredTooLarge when the answer announces more than the bound; nothing is read then.
  // A declared length within the bound caps the buffer's growth; it sizes the buffer only
  // once an eighth of it has arrived, so the buffer never holds more than eight times what
  // has arrived (or what has arrived plus one growth step).
  std::optional<BodyReadError> declare_length(std::uint64_t declared) noexcept;
  // Sizes the buffer for the whole declared length at once (a length the caller accepted in
  // advance), so that a large body is read without regrowing and copying its buffer. With a
  // sink, the body goes into the memory the sink gives for that length instead, when it gives
  // some.
  void reserve_declared_length(BodySink* sink = nullptr);
  // Appends one frame, or refuses it (ReadTooLarge, LengthOverflow) without appending; after
  // a refusal the body must not be used.
  std::optional<BodyReadError> append(std::span<const char> frame);
  std::uint64_t bound() const noexcept { return bound_; }
  // Bytes held for the body so far (received ones and room for more).
  std::size_t capacity() const noexcept { return bytes_.capacity(); }
  // The whole declared length arrived in the sink's memory (and nothing more).
  bool received_into_sink() const noexcept {
    return !sink_memory_.empty() && total_ == sink_memory_.size();
  }
  // The bytes received, at most the bound; empty when they are all in the sink's memory (a
  // body cut short there is copied out, so it reads as it would without a sink).
  SecretBytes take();

 private:
  // Moves what the sink's memory holds into the own buffer and stops using the sink: a body
  // that does not end where it declared is read as it would be without one.
  void leave_sink();

  static constexpr std::uint64_t kGrowthStep = 65536;
  static constexpr std::uint64_t kDeclaredReach = 8;
  std::uint64_t bound_;
  std::uint64_t declared_ = 0;
  std::uint64_t total_ = 0;
  SecretBytes bytes_;
  std::span<char> sink_memory_;  // the sink's memory for the declared length, when used
};

// The transport failure a failed body read stands for: ResponseTooLarge for the three bound
// failures; for StreamFailed, Timeout when a deadline expired and Exchange otherwise.
TransportFailureKind body_read_failure_kind(BodyReadError error, bool deadline_expired) noexcept;

// A request header; values are wiped when released (they may carry credentials or keys).
// A name must be an HTTP token, and a value must not hold CR, LF or NUL: send() refuses such a
// request before anything is sent, as a Connect failure (nothing left the process, so the
// outcome is known).
struct RequestHeader {
  std::string name;
  SecretBytes value;
};

// How often one send() may hand its request to a connection.
enum class Delivery : std::uint8_t {
  // On a kept connection, which libcurl may find closed by the server before any byte of the
  // answer arrived: libcurl then sends the request again, at once, on a new connection. Only
  // for requests that change nothing (reads, token requests).
  ResendOnClosedConnection,
  // On a kept connection, handed to one connection at most: where libcurl would send it again,
  // send() ends with Exchange (the first connection may have delivered it). Every request of
  // the mutation retry loop goes out this way, so that only the loop resends, with its waits
  // and within its bound.
  Once,
  // Once, on a connection opened for this request, never one from the cache: for a request
  // that must reach the server at most once and that nothing resends, which a kept
  // connection's close would otherwise fail.
  OnceOnFreshConnection,
};

// Body bounds for a few final statuses, held in place (a request copies no heap memory for
// them).
class StatusBodyBounds {
 public:
  static constexpr std::size_t kCapacity = 6;
  // Adds a bound for `status` (a later bound for the same status wins); false when full.
  constexpr bool add(std::uint16_t status, std::uint64_t bound) noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
      if (entries_[i].status == status) {
        entries_[i].bound = bound;
        return true;
      }
    }
    if (count_ == kCapacity) return false;
    entries_[count_++] = Entry{status, bound};
    return true;
  }
  constexpr std::optional<std::uint64_t> find(std::uint16_t status) const noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
      if (entries_[i].status == status) return entries_[i].bound;
    }
    return std::nullopt;
  }
  constexpr bool empty() const noexcept { return count_ == 0; }

 private:
  struct Entry {
    std::uint16_t status = 0;
    std::uint64_t bound = 0;
  };
  std::array<Entry, kCapacity> entries_{};
  std::size_t count_ = 0;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", "PUT", "PATCH", "DELETE"
  std::string url;     // absolute http(s) URL, already serialised
  // Sent exactly as given, in this order; no header is added except user-agent (when
  // configured), host and content-length.
  std::vector<RequestHeader> headers;
  // The body, borrowed for the duration of send(); nullopt sends no body at all.
  std::optional<std::span<const char>> body;
  // Bound of the response body in bytes.
  std::uint64_t max_body_bytes = 0;
  // The bound of the body of an answer whose final status is not 2xx, in place of
  // max_body_bytes (error documents have a size of their own, smaller or larger than a
  // success body); none applies max_body_bytes.
  std::optional<std::uint64_t> max_error_body_bytes;
  // Bounds of particular final statuses. When any is given, they replace the 2xx rule: a listed
  // status is read within its own bound, and every other status (a 2xx too) within
  // max_error_body_bytes (max_body_bytes when none). See response_body_bound().
  StatusBodyBounds status_body_bounds;
  // A success answer that declares a length of at most this many bytes gets its whole buffer
  // at once (for large bodies whose size the caller bounded tightly); none grows the buffer
  // with the bytes that arrive.
  std::optional<std::uint64_t> reserve_declared_up_to;
  // With reserve_declared_up_to: the body of such an answer is received into the memory this
  // sink gives for it (HttpResponse::body_in_sink), when it gives some.
  BodySink* body_sink = nullptr;
  Delivery delivery = Delivery::ResendOnClosedConnection;
};

struct HttpResponse {
  std::uint16_t status = 0;
  // The final response's headers (1xx responses are skipped).
  HeaderList headers;
  // When the headers broke the bounds, reading stopped there: `headers` is incomplete and no
  // body was read.
  HeaderBoundsCheck header_bounds = HeaderBoundsCheck::WithinBounds;
  // Set when the body could not be read whole: ResponseTooLarge when the declared length or the
  // bytes received passed max_body_bytes (reading stopped), Timeout or Exchange when the
  // stream failed. Checks of the status line and headers can still run.
  std::optional<TransportFailureKind> body_failure;
  // The body bytes read (at most max_body_bytes); wiped on release, as answers may hold tokens.
  SecretBytes body;
  // The whole body is in the memory of the request's body sink, and `body` is empty.
  bool body_in_sink = false;
};

// The bound within which the body of an answer with final status `status` is read: its own
// bound when the status is listed in status_body_bounds; otherwise, with a list, the error
// bound; without one, max_body_bytes for a 2xx status and the error bound for any other (the
// error bound being max_error_body_bytes, or max_body_bytes when none).
std::uint64_t response_body_bound(const HttpRequest& request, std::uint16_t status) noexcept;

// The answer's header block broke the shared bounds (the client stopped reading it, or the
// complete block holds more than 64 values or 65,536 bytes).
bool response_headers_out_of_bounds(const HttpResponse& response) noexcept;

// The transport failure of a response body that cannot be used whole under `bound` (at most
// the request's max_body_bytes): ResponseTooLarge when more bytes arrived than the bound allows
// or the client stopped at its own bound (bytes past the bound decide first, since a reader
// that stops there would have failed on them before any later stream failure); Timeout or
// Exchange when the stream failed; nothing when the body is whole.
std::optional<TransportFailureKind> bounded_body_failure(const HttpResponse& response,
                                                         std::uint64_t bound) noexcept;

struct HttpClientOptions {
  // Must be a valid header value (tab, 0x20 to 0x7E, 0x80 to 0xFF); none sends no user-agent,
  // and an empty one an empty user-agent header.
  std::optional<std::string> user_agent;
  // PEM bundle that replaces the system roots: at most 1,048,576 bytes, 1 to 32 certificates.
  std::optional<SecretBytes> trusted_roots;
  // Total deadline of one request (connecting included, until the body is read) and deadline
  // of setting up the connection (TCP and TLS). Negative durations are not usable; zero or
  // sub-millisecond ones count as one millisecond, so a deadline never becomes "none".
  std::chrono::nanoseconds request_timeout{std::chrono::seconds(30)};
  std::chrono::nanoseconds connect_timeout{std::chrono::seconds(10)};
};

inline constexpr std::size_t kMaxTrustedRootsBytes = 1048576;
inline constexpr std::size_t kMaxTrustedRootCertificates = 32;

enum class HttpClientBuildError : std::uint8_t {
  BundleTooLarge,
  BundleNotPem,
  NoCertificate,
  TooManyCertificates,
  OptionsNotUsable,
};
// The fixed message of each kind.
std::string_view http_client_build_error_text(HttpClientBuildError error) noexcept;

class HttpClient {
 public:
  // Sends one request and reads its answer. A failure before any response head arrived is a
  // TransportFailureKind (Connect when no connection could be set up, Timeout when a deadline
  // expired, Exchange otherwise); anything after the head arrived is reported in the response.
  // A request refused before sending (a header name that is not a token, a header value that
  // is not sendable (see above), a URL that cannot be sent safely, a method other than the
  // five) is also a Connect failure: nothing left the process. A head that is no HTTP/1.0 or
  // HTTP/1.1 answer, or whose framing leaves the body's end in doubt, is an Exchange failure.
  // A connection is closed after any answer that failed in its head or body, and a kept one on
  // which anything waits is closed before the request would go out there: the request then
  // goes out on a new connection (nothing was sent, so that is no resend).
  std::expected<HttpResponse, TransportFailureKind> send(const HttpRequest& request) const;

  struct State;  // libcurl share handle, pool of lanes, configuration

 private:
  friend std::expected<HttpClient, HttpClientBuildError> configure_http_client(
      HttpClientOptions);
  explicit HttpClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The builder: bundle checks first (size, PEM, certificate count), then everything else
// (OptionsNotUsable). The options are consumed and the bundle is wiped on every path.
std::expected<HttpClient, HttpClientBuildError> configure_http_client(HttpClientOptions options);

// Builds a client under the fixed policy. Failure is one of the five static messages
// ("the pinned certificate authority bundle exceeds the accepted byte bound", ...). The
// options, and so the bundle, are wiped on every path.
std::expected<HttpClient, std::string_view> build_http_client(HttpClientOptions options);

}  // namespace tabulon::http
