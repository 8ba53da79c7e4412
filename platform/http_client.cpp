// The HTTP client on libcurl: one share handle per client (DNS answers and TLS sessions, each
// under its own mutex) and a locked pool of easy handles reused across calls, each handle
// keeping the connections it opened (so a call takes a handle with its warm connection, and
// concurrent calls share no connection cache and its lock: libcurl does not support a
// connection cache shared by concurrent threads). Every call runs curl_easy_perform on the
// caller's thread.
#include "platform/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/http_transfer.h"
#include "platform/pem_bundle.h"

namespace tabulon::http {
namespace {

constexpr std::size_t kMaxIdleHandles = 16;
constexpr long kMaxConnectionsPerHandle = 4;
// Deadlines above this are held at it: about 100 years, far from any overflow in libcurl's
// own arithmetic, and still a deadline.
constexpr long kMaxTimeoutMs = 100L * 365 * 24 * 3600 * 1000;

// libcurl takes milliseconds and reads 0 as "no deadline": a positive duration below 1 ms (and
// zero) becomes 1 ms and huge ones saturate.
long to_curl_ms(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  if (ms < 1) return 1;
  if (ms > kMaxTimeoutMs) return kMaxTimeoutMs;
  return static_cast<long>(ms);
}

// No CR, LF, NUL or space: what would end the request line, split it or cut it.
bool is_wire_safe_request_target(std::string_view url) {
  return detail::wire_bytes_are(url, detail::kRequestTargetByte);
}

// The header lines of a handle's request in one buffer, wiped (they may carry credentials) when
// the request ends, and the list libcurl reads them through, whose nodes are ours: no line is
// copied again. libcurl's own internal copies of the values cannot be wiped. The buffer and the
// nodes of a usual request stay with the handle from one request to the next; more lines than
// that take their nodes from the heap.
class HeaderLines {
 public:
  HeaderLines() = default;
  HeaderLines(const HeaderLines&) = delete;
  HeaderLines& operator=(const HeaderLines&) = delete;

  // Starts the lines of a request of about `bytes`.
  void start(std::size_t bytes) {
    wipe();
    text_.reserve(bytes);
  }
  void wipe() noexcept {
    text_.clear();
    lines_ = 0;
  }

  void add(std::string_view name, std::string_view value) {
    ++lines_;
    text_.append(name);
    // "Name;" is libcurl's way to send a header with an empty value; "Name:" would remove it.
    text_.append(value.empty() ? ";" : ": ");
    text_.append(value);
    text_.push_back('\0');
  }
  // "Name:" asks libcurl not to send a header it would add by itself.
  void suppress(std::string_view line) {
    ++lines_;
    text_.append(line);
    text_.push_back('\0');
  }
  // The list of the lines added (each ends at its NUL, the only one it holds); no line may be
  // added after.
  curl_slist* list() {
    if (lines_ == 0) return nullptr;
    if (lines_ > kInlineLines) more_nodes_.resize(lines_);
    curl_slist* nodes = lines_ > kInlineLines ? more_nodes_.data() : inline_nodes_.data();
    char* line = text_.data();
    for (std::size_t i = 0; i < lines_; ++i) {
      nodes[i].data = line;
      nodes[i].next = i + 1 < lines_ ? &nodes[i + 1] : nullptr;
      line += std::char_traits<char>::length(line) + 1;
    }
    return nodes;
  }

 private:
  static constexpr std::size_t kInlineLines = 16;
  SecretBytes text_;
  std::size_t lines_ = 0;
  std::array<curl_slist, kInlineLines> inline_nodes_;
  std::vector<curl_slist> more_nodes_;
};

// A pooled libcurl handle, and what the requests it carried left set on it beyond the policy.
// A request sets again only the options that differ: each setting runs through libcurl's large
// option switch, which an exchange otherwise finds cold. libcurl keeps its own copies of the URL
// and the method.
struct EasyHandle {
  enum class Form : std::uint8_t { Unset, Get, Post };

  CURL* easy = nullptr;
  detail::Transfer* transfer = nullptr;  // the exchange in progress, which the callbacks serve
  HeaderLines lines;             // the request's header lines
  curl_slist* header_list = nullptr;
  std::string url;
  std::string custom_method;     // empty: the form's own method
  Form form = Form::Unset;       // Post: the request's body is set, and dropped when it ends
  bool fresh_connect = false;

  EasyHandle() = default;
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
  ~EasyHandle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  // After curl_easy_reset: the handle holds libcurl's defaults again.
  void forget_request_settings() noexcept {
    url.clear();
    header_list = nullptr;
    custom_method.clear();
    form = Form::Unset;
    fresh_connect = false;
  }
};

}  // namespace

struct HttpClient::State {
  std::optional<std::string> user_agent;
  // The pinned roots, parsed once. Each new TLS connection's own store gets a reference to
  // each of them, and nothing else: no bundle bytes are handed to libcurl.
  std::vector<X509*> roots;
  long request_timeout_ms = 0;
  long connect_timeout_ms = 0;

  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;

  std::mutex pool_lock;
  std::vector<std::unique_ptr<EasyHandle>> idle;

  // The idle list never grows past its reserved capacity, so giving a handle back (from a
  // destructor) allocates nothing.
  State() { idle.reserve(kMaxIdleHandles); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    idle.clear();
    if (share != nullptr) curl_share_cleanup(share);
    for (X509* root : roots) X509_free(root);
  }

  // Called from inside libcurl, which no exception may unwind through: a lock that cannot be
  // taken (std::system_error) ends the process rather than corrupting the shared cache.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) noexcept {
    static_cast<State*>(user)->share_locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) noexcept {
    static_cast<State*>(user)->share_locks[static_cast<std::size_t>(data)].unlock();
  }

  // An idle handle, or a new one (`fresh`), which still needs the policy; null when none can
  // be made.
  std::unique_ptr<EasyHandle> checkout(bool& fresh) {
    fresh = false;
    {
      std::lock_guard guard(pool_lock);
      if (!idle.empty()) {
        std::unique_ptr<EasyHandle> handle = std::move(idle.back());
        idle.pop_back();
        return handle;
      }
    }
    std::unique_ptr<EasyHandle> handle(new (std::nothrow) EasyHandle);
    if (handle == nullptr) return nullptr;
    handle->easy = curl_easy_init();
    if (handle->easy == nullptr ||
        curl_easy_setopt(handle->easy, CURLOPT_SHARE, share) != CURLE_OK) {
      return nullptr;
    }
    fresh = true;
    return handle;
  }

  void give_back(std::unique_ptr<EasyHandle> handle) noexcept {
    // Wipes the request's header lines and drops every pointer into the finished request (its
    // body and its transfer), but keeps the policy, the share and the handle's connections,
    // which the next call that takes it reuses.
    handle->lines.wipe();
    handle->transfer = nullptr;
    if (handle->form == EasyHandle::Form::Post &&
        curl_easy_setopt(handle->easy, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr)) !=
            CURLE_OK) {
      return;  // it would still point at the finished request's body: cleaned up instead
    }
    {
      std::lock_guard guard(pool_lock);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(std::move(handle));
        return;
      }
    }
    handle.reset();  // the pool is full: cleaned up outside the lock
  }
};

namespace {

using detail::Transfer;

// No C++ exception may unwind through libcurl. Every callback handed to it runs its body behind
// this barrier: an exception is recorded as the transfer's fault, and the callback returns the
// value that makes libcurl abort the transfer. The handle is then discarded, never pooled.
template <class Result, class Body>
Result guarded(Transfer& transfer, Result abort_value, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    transfer.fault = true;
    return abort_value;
  }
}

extern "C" size_t tabulon_http_header_cb(char* data, size_t size, size_t count,
                                         void* user) noexcept {
  auto& transfer = *static_cast<EasyHandle*>(user)->transfer;
  return guarded(transfer, size_t{0}, [&] {
    return transfer.on_header_line(std::string_view(data, size * count));
  });
}

extern "C" size_t tabulon_http_write_cb(char* data, size_t size, size_t count,
                                        void* user) noexcept {
  auto& transfer = *static_cast<EasyHandle*>(user)->transfer;
  return guarded(transfer, size_t{0},
                 [&] { return transfer.on_body(std::span<const char>(data, size * count)); });
}

// Runs right before the request is handed to a connection: the first one, or the new one of
// libcurl's own resend after a kept connection closed without answering. A request delivered
// once refuses that resend: the transfer ends, as Exchange since the first connection may have
// delivered it, and the caller's retry loop decides whether to send it again.
extern "C" int tabulon_http_prereq_cb(void* user, char*, char*, int, int) noexcept {
  auto& transfer = *static_cast<EasyHandle*>(user)->transfer;
  transfer.resent = transfer.connected;
  if (transfer.connected && transfer.once) return CURL_PREREQFUNC_ABORT;
  transfer.connected = true;
  return CURL_PREREQFUNC_OK;
}

// Runs for each new TLS connection, on the fresh SSL_CTX libcurl built for it. No TLS secret
// ever leaves the process: the key-log callback libcurl installs when it found SSLKEYLOGFILE
// at start-up (in a process where it started before our clients hid that variable) is
// removed. With pinned roots the context's store is empty (no CA file or path is configured)
// and they become its only trust anchors; the store of each connection is its own, since
// libcurl still sets verification flags on it afterwards.
extern "C" CURLcode tabulon_http_ssl_ctx_cb(CURL*, void* ssl_ctx, void* user) noexcept {
  SSL_CTX_set_keylog_callback(static_cast<SSL_CTX*>(ssl_ctx), nullptr);
  const auto& state = *static_cast<const HttpClient::State*>(user);
  if (state.roots.empty()) return CURLE_OK;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  for (X509* root : state.roots) {
    if (X509_STORE_add_cert(store, root) != 1) return CURLE_SSL_CACERT_BADFILE;
  }
  return CURLE_OK;
}

bool is_connect_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

// Refusals of libcurl's own. Before the request went out they mean nothing left the process;
// after it, they come from the answer: an HTTP version it does not know in the status line
// (UNSUPPORTED_PROTOCOL), a header line longer than its line buffer (OUT_OF_MEMORY).
bool is_local_refusal(CURLcode rc) {
  return rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL ||
         rc == CURLE_OUT_OF_MEMORY;
}

bool is_known_method(std::string_view method) {
  return method == "GET" || method == "POST" || method == "PUT" || method == "PATCH" ||
         method == "DELETE";
}

// `name` is lowercase.
bool has_header(const HttpRequest& request, std::string_view name) {
  const auto same = [name](std::string_view given) {
    if (given.size() != name.size()) return false;
    for (std::size_t i = 0; i < given.size(); ++i) {
      const char c = given[i];
      if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != name[i]) return false;
    }
    return true;
  };
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const RequestHeader& h) { return same(h.name); });
}

// Applies the one policy to a new handle (or one just reset), which keeps it while it is
// pooled. libcurl sends a request again, on a new connection, when a kept connection turns out
// closed before any byte of the answer arrived; no option turns that off. The idempotency key
// would make such a copy harmless to the service, but not to the caller: the retry loop would
// miss an attempt, its wait and its bound, and could report a refusal of the copy as the
// outcome. So a request delivered once (every request of the retry loop) refuses that resend
// in the pre-request callback, and only reads and token requests are resent by libcurl
// (Delivery).
bool apply_policy(EasyHandle& handle, const HttpClient::State& state) {
  CURL* easy = handle.easy;
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_VERBOSE, 0L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // No proxy at all: an empty proxy string also keeps http_proxy, HTTPS_PROXY, ALL_PROXY and
  // NO_PROXY in the environment from being read.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_NOPROXY, "*");
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Each handle keeps its own idle connections: one per host it talks to, a few at most.
  set(CURLOPT_MAXCONNECTS, kMaxConnectionsPerHandle);
  set(CURLOPT_TIMEOUT_MS, state.request_timeout_ms);
  set(CURLOPT_CONNECTTIMEOUT_MS, state.connect_timeout_ms);
  // An empty user agent goes out through the header list (libcurl sends none for "").
  if (state.user_agent && !state.user_agent->empty()) {
    set(CURLOPT_USERAGENT, state.user_agent->c_str());
  }
  if (!state.roots.empty()) {
    // No CA file, path or blob, so the system roots stay out; the callback puts the pinned
    // roots into each new connection's store, and libcurl's store cache stays off.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_CAINFO_BLOB, static_cast<curl_blob*>(nullptr));
    // A libcurl before 7.87 (unknown option), or one whose TLS layer keeps no CA store cache
    // (not built in), has no cache to turn off: the only failures taken here.
    const CURLcode cache = curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    ok = ok && (cache == CURLE_OK || cache == CURLE_UNKNOWN_OPTION || cache == CURLE_NOT_BUILT_IN);
  }
  set(CURLOPT_SSL_CTX_FUNCTION, &tabulon_http_ssl_ctx_cb);
  set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(const_cast<HttpClient::State*>(&state)));
  set(CURLOPT_HEADERFUNCTION, &tabulon_http_header_cb);
  set(CURLOPT_WRITEFUNCTION, &tabulon_http_write_cb);
  set(CURLOPT_PREREQFUNCTION, &tabulon_http_prereq_cb);
  // The callbacks serve the handle's transfer in progress.
  set(CURLOPT_HEADERDATA, static_cast<void*>(&handle));
  set(CURLOPT_WRITEDATA, static_cast<void*>(&handle));
  set(CURLOPT_PREREQDATA, static_cast<void*>(&handle));
  // No Alt-Svc or HSTS option is ever set: a handle keeps an Alt-Svc cache (later connections
  // to an origin go where its answers pointed) or an HSTS cache (http URLs of a host turn into
  // https) only when one of them asks for it. Even "none" does: libcurl 7.88 answers
  // CURLOPT_ALTSVC_CTRL 0 with an error after it has made the cache, with every protocol
  // allowed, and curl_easy_reset keeps it.
  return ok;
}

// libcurl counts in the handle every resend of its own that it starts after a kept connection
// closed unanswered (one the pre-request callback refuses too); after five it refuses the next,
// which then fails as an exchange that went out once, and starts counting again. Only
// curl_easy_reset clears that count, and with it every option. So a handle whose transfer may
// have started such a resend (one was handed over or refused, or the transfer failed after the
// request was handed over, perhaps on the resend's new connection) is reset and given the
// policy again, keeping its connections: every request meets the same rule, whatever the
// handle carried before. A request that ends well on its first connection costs nothing here.
bool renew_policy(EasyHandle& handle, const HttpClient::State& state) {
  curl_easy_reset(handle.easy);
  handle.forget_request_settings();
  return apply_policy(handle, state);
}

class EasyLease {
 public:
  explicit EasyLease(HttpClient::State& state) : state_(state) {
    bool fresh = false;
    handle_ = state.checkout(fresh);
    if (handle_ != nullptr && fresh && !apply_policy(*handle_, state)) discard();
  }
  EasyLease(const EasyLease&) = delete;
  EasyLease& operator=(const EasyLease&) = delete;
  ~EasyLease() {
    if (handle_ != nullptr) state_.give_back(std::move(handle_));
  }
  EasyHandle* get() const noexcept { return handle_.get(); }
  // The handle met a fault mid-transfer, or its settings are not known: it is cleaned up
  // instead of going back to the pool.
  void discard() noexcept { handle_.reset(); }

 private:
  HttpClient::State& state_;
  std::unique_ptr<EasyHandle> handle_;
};

}  // namespace

std::expected<HttpResponse, TransportFailureKind> HttpClient::send(
    const HttpRequest& request) const {
  // Refused before anything is built: nothing leaves the process.
  if (!is_known_method(request.method)) return std::unexpected(TransportFailureKind::Connect);
  for (const auto& header : request.headers) {
    // libcurl would pass any control byte on.
    if (!detail::is_header_name(header.name) || !is_sendable_header_value(header.value.view())) {
      return std::unexpected(TransportFailureKind::Connect);
    }
  }
  if (!is_wire_safe_request_target(request.url)) {
    return std::unexpected(TransportFailureKind::Connect);
  }

  const bool blank_agent =
      state_->user_agent && state_->user_agent->empty() && !has_header(request, "user-agent");
  EasyLease lease(*state_);
  EasyHandle* handle = lease.get();
  if (handle == nullptr) return std::unexpected(TransportFailureKind::Connect);
  CURL* easy = handle->easy;

  std::size_t line_bytes = 64;  // the blank agent and the suppressed headers
  for (const auto& header : request.headers) line_bytes += header.name.size() + header.value.size() + 3;
  HeaderLines& headers = handle->lines;
  headers.start(line_bytes);
  if (blank_agent) headers.add("User-Agent", "");
  for (const auto& header : request.headers) headers.add(header.name, header.value.view());
  // libcurl adds Expect and Content-Type only to a request that sends a body.
  const bool sends_body = request.body.has_value() || request.method == "POST" ||
                          request.method == "PUT" || request.method == "PATCH";
  if (!has_header(request, "accept")) headers.suppress("Accept:");
  if (sends_body && !has_header(request, "expect")) headers.suppress("Expect:");
  if (sends_body && !has_header(request, "content-type")) headers.suppress("Content-Type:");

  Transfer transfer;
  transfer.easy = easy;
  transfer.body = BoundedBody(request.max_body_bytes);
  transfer.request = &request;
  transfer.reserve_declared_up_to = request.reserve_declared_up_to;
  transfer.body_sink = request.body_sink;
  transfer.once = request.delivery != Delivery::ResendOnClosedConnection;
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  // What differs from the handle's last request; the handle holds the rest. What it remembers
  // may include a setting that failed: such a handle is discarded below.
  const auto set_if_changed = [&](auto& last, const auto& wanted, CURLoption option,
                                  auto value) {
    if (last == wanted) return;
    set(option, value);
    last = wanted;
  };
  set_if_changed(handle->url, request.url, CURLOPT_URL, request.url.c_str());
  // libcurl reads the list when the request goes out, so the same nodes with new lines need no
  // new setting.
  curl_slist* const list = headers.list();
  set_if_changed(handle->header_list, list, CURLOPT_HTTPHEADER, list);
  const bool fresh_connect = request.delivery == Delivery::OnceOnFreshConnection;
  set_if_changed(handle->fresh_connect, fresh_connect, CURLOPT_FRESH_CONNECT,
                 fresh_connect ? 1L : 0L);
  if (sends_body) {
    // A body-less POST, PUT or PATCH goes out with "Content-Length: 0".
    static const char kEmpty[] = "";
    const std::span<const char> body = request.body.value_or(std::span<const char>());
    set_if_changed(handle->form, EasyHandle::Form::Post, CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_POSTFIELDS, body.empty() ? kEmpty : body.data());
  } else {
    set_if_changed(handle->form, EasyHandle::Form::Get, CURLOPT_HTTPGET, 1L);
  }
  const bool named_by_form = request.method == (sends_body ? "POST" : "GET");
  const std::string_view custom_method = named_by_form ? std::string_view() : request.method;
  set_if_changed(handle->custom_method, custom_method, CURLOPT_CUSTOMREQUEST,
                 custom_method.empty() ? static_cast<const char*>(nullptr) : request.method.c_str());
  if (!ok) {
    lease.discard();  // what the handle holds is no longer known
    return std::unexpected(TransportFailureKind::Connect);
  }
  handle->transfer = &transfer;

  const CURLcode rc = curl_easy_perform(easy);

  if (transfer.fault) {
    // A callback aborted on an exception (memory ran out): the request went out, so the
    // outcome is unknown; whatever the handle holds is not trusted again.
    lease.discard();
    if (!transfer.head_complete || transfer.malformed_head || transfer.header_bounds_broken) {
      return std::unexpected(TransportFailureKind::Exchange);
    }
    transfer.body_error = transfer.body_error.value_or(BodyReadError::StreamFailed);
  } else if (transfer.trailers_broken) {
    lease.discard();  // with libcurl's copies of the trailer lines
  } else if (transfer.resent || (rc != CURLE_OK && transfer.connected)) {
    if (!renew_policy(*handle, *state_)) lease.discard();
  }
  if (transfer.header_bounds_broken) {
    transfer.response.body = SecretBytes();
    return std::move(transfer.response);
  }
  if (transfer.head_complete && !transfer.malformed_head) {
    if (transfer.body_error) {
      transfer.response.body_failure = body_read_failure_kind(*transfer.body_error, false);
    } else if (rc != CURLE_OK) {
      transfer.response.body_failure = body_read_failure_kind(
          BodyReadError::StreamFailed, rc == CURLE_OPERATION_TIMEDOUT);
    }
    if (transfer.response.body_failure) {
      (void)transfer.body.take();
    } else {
      transfer.response.body = transfer.body.take();
      transfer.response.body_in_sink = transfer.body.received_into_sink();
    }
    return std::move(transfer.response);
  }
  if (transfer.malformed_head) return std::unexpected(TransportFailureKind::Exchange);
  if (rc == CURLE_OPERATION_TIMEDOUT) {
    return std::unexpected(transfer.connected ? TransportFailureKind::Timeout
                                              : TransportFailureKind::Connect);
  }
  if (is_connect_failure(rc)) {
    // Connect means nothing of the request reached any connection. A connect failure after
    // the request was handed over comes from libcurl's resend on a new connection, when the
    // server may have read the first one. (A resend refused for a request delivered once
    // ends as an abort, an Exchange below.)
    return std::unexpected(transfer.connected ? TransportFailureKind::Exchange
                                              : TransportFailureKind::Connect);
  }
  if (is_local_refusal(rc)) {
    if (!transfer.connected) return std::unexpected(TransportFailureKind::Connect);
    // A header line of the final answer too long for libcurl to hand over: the header bounds
    // are broken before our own count could see it.
    if (rc == CURLE_OUT_OF_MEMORY && transfer.response.status != 0 && !transfer.interim) {
      transfer.response.header_bounds = HeaderBoundsCheck::TooLarge;
      return std::move(transfer.response);
    }
  }
  return std::unexpected(TransportFailureKind::Exchange);
}

namespace {

std::once_flag curl_init_once;
bool curl_init_ok = false;

// libcurl's TLS layer opens the file SSLKEYLOGFILE names when it starts (in curl_global_init),
// and would write every connection's traffic secrets to it: anyone holding a capture would read
// the bearer tokens, assertions and idempotency keys in it. The variable is hidden while
// libcurl starts, so no such file is opened or created; contexts of a libcurl started by
// another part of the process lose the callback instead (tabulon_http_ssl_ctx_cb).
bool start_libcurl() {
  constexpr const char* kKeyLogVariable = "SSLKEYLOGFILE";
  const char* key_log = std::getenv(kKeyLogVariable);
  if (key_log == nullptr) return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  const std::string path(key_log);
  ::unsetenv(kKeyLogVariable);
  const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  ::setenv(kKeyLogVariable, path.c_str(), 0);
  return ok;
}

}  // namespace

std::expected<HttpClient, HttpClientBuildError> configure_http_client(HttpClientOptions options) {
  auto state = std::make_shared<HttpClient::State>();
  if (options.trusted_roots) {
    const SecretBytes& bundle = *options.trusted_roots;
    if (bundle.size() > kMaxTrustedRootsBytes) {
      return std::unexpected(HttpClientBuildError::BundleTooLarge);
    }
    auto certificates = read_pem_certificates(bundle.view(), kMaxTrustedRootCertificates);
    if (!certificates) {
      switch (certificates.error()) {
        case PemBundleError::NotPem:
          return std::unexpected(HttpClientBuildError::BundleNotPem);
        case PemBundleError::NoCertificate:
          return std::unexpected(HttpClientBuildError::NoCertificate);
        case PemBundleError::TooManyCertificates:
          return std::unexpected(HttpClientBuildError::TooManyCertificates);
      }
    }
    // Every certificate must be one the TLS library can take as a trust anchor. Only the
    // certificates reach it, so nothing else in the bundle (other block kinds, text between
    // blocks) can; the DER buffers are wiped when `certificates` goes.
    state->roots.reserve(certificates->size());
    for (const auto& der : *certificates) {
      const auto* p = reinterpret_cast<const unsigned char*>(der.data());
      X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
      const bool whole = cert != nullptr && p == reinterpret_cast<const unsigned char*>(
                                                     der.data() + der.size());
      if (!whole) {
        X509_free(cert);
        return std::unexpected(HttpClientBuildError::OptionsNotUsable);
      }
      state->roots.push_back(cert);
    }
  }
  if (options.user_agent && !is_sendable_header_value(*options.user_agent)) {
    return std::unexpected(HttpClientBuildError::OptionsNotUsable);
  }
  if (options.request_timeout.count() < 0 || options.connect_timeout.count() < 0) {
    return std::unexpected(HttpClientBuildError::OptionsNotUsable);
  }
  state->user_agent = std::move(options.user_agent);
  state->request_timeout_ms = to_curl_ms(options.request_timeout);
  state->connect_timeout_ms = to_curl_ms(options.connect_timeout);

  std::call_once(curl_init_once, [] { curl_init_ok = start_libcurl(); });
  if (!curl_init_ok) return std::unexpected(HttpClientBuildError::OptionsNotUsable);

  state->share = curl_share_init();
  if (state->share == nullptr) return std::unexpected(HttpClientBuildError::OptionsNotUsable);
  bool ok = curl_share_setopt(state->share, CURLSHOPT_LOCKFUNC, &HttpClient::State::lock) ==
                CURLSHE_OK &&
            curl_share_setopt(state->share, CURLSHOPT_UNLOCKFUNC, &HttpClient::State::unlock) ==
                CURLSHE_OK &&
            curl_share_setopt(state->share, CURLSHOPT_USERDATA, state.get()) == CURLSHE_OK;
  for (curl_lock_data data :
       {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    ok = ok && curl_share_setopt(state->share, CURLSHOPT_SHARE, data) == CURLSHE_OK;
  }
  if (!ok) return std::unexpected(HttpClientBuildError::OptionsNotUsable);

  // The pool's first handle takes the policy here, so that a libcurl that refuses any of it
  // fails the build instead of every request.
  bool fresh = false;
  std::unique_ptr<EasyHandle> first = state->checkout(fresh);
  if (first == nullptr || !apply_policy(*first, *state)) {
    return std::unexpected(HttpClientBuildError::OptionsNotUsable);
  }
  state->give_back(std::move(first));
  return HttpClient(std::move(state));
}

std::expected<HttpClient, std::string_view> build_http_client(HttpClientOptions options) {
  auto client = configure_http_client(std::move(options));
  if (!client) return std::unexpected(http_client_build_error_text(client.error()));
  return std::move(*client);
}

}  // namespace tabulon::http
