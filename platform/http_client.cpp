// The HTTP client on libcurl: one share handle per client (DNS answers and TLS sessions, each
// under its own mutex) and a locked pool of lanes. A lane is a multi handle, which keeps the
// connections its requests opened, with a template easy handle that holds the policy. Each
// request runs on an easy handle duplicated from its lane's template and dropped when the
// request ends, so no state that an earlier answer left in libcurl's transfer (a stored header
// line, a count of resends) reaches it, while the lane's connections are reused. A call drives
// its lane on the caller's thread; concurrent calls hold different lanes, since libcurl does
// not support one connection cache used by concurrent threads.
#include "platform/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/http_lane_parts.h"
#include "platform/http_transfer.h"
#include "platform/judged_call.h"
#include "platform/library_gate.h"
#include "platform/pem_bundle.h"

namespace tabulon::http {
namespace {

constexpr std::size_t kMaxIdleLanes = 16;
// Each lane keeps its own idle connections: one per host it talks to, a few at most.
constexpr long kMaxConnectionsPerLane = 4;
// The longest single wait on a lane's sockets; libcurl shortens it to its own next deadline.
constexpr int kMaxWaitMs = 1000;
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

struct EasyCleanup {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
using RequestHandle = std::unique_ptr<CURL, EasyCleanup>;

// A pooled lane: a multi handle that keeps the connections its requests opened, and the easy
// handle every request's own handle is duplicated from, which holds the policy and never
// carries a transfer itself (so duplicating it, on the thread that holds the lane, reads a
// handle nothing else uses). The header lines' buffer stays with the lane from one request to
// the next.
struct Lane {
  const HttpClient::State* state = nullptr;  // the client's, which outlives its lanes
  CURLM* multi = nullptr;
  CURL* policy = nullptr;
  detail::Transfer* transfer = nullptr;  // the exchange in progress, which the callbacks serve
  detail::HeaderLines lines;             // the request's header lines
  detail::LaneSockets sockets{kMaxConnectionsPerLane};
  // Making a request's handle and cleaning it up afterwards cost about as much as the rest of a
  // small call's own work, so both are done while a request waits for its answer: the next
  // request's handle, duplicated from the template then (it never carries a transfer before
  // that request's), and the cleanup of the handle of the request before.
  RequestHandle spare;
  RequestHandle finished;

  Lane() = default;
  Lane(const Lane&) = delete;
  Lane& operator=(const Lane&) = delete;
  ~Lane() {
    spare.reset();
    finished.reset();
    if (policy != nullptr) curl_easy_cleanup(policy);
    if (multi != nullptr) curl_multi_cleanup(multi);  // closes the kept connections
  }

  // A handle for the next request: the spare, or a new duplicate of the template.
  RequestHandle take_handle() noexcept {
    return spare != nullptr ? std::move(spare) : RequestHandle(curl_easy_duphandle(policy));
  }
  // What is done while a request waits: the handle before it is cleaned up, and the next one
  // made.
  void prepare_while_waiting() noexcept {
    finished.reset();
    if (spare == nullptr) spare.reset(curl_easy_duphandle(policy));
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
  std::vector<std::unique_ptr<Lane>> idle;

  // The idle list never grows past its reserved capacity, so giving a lane back (from a
  // destructor) allocates nothing.
  State() { idle.reserve(kMaxIdleLanes); }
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

  // An idle lane, or null when there is none.
  std::unique_ptr<Lane> take_idle() {
    std::lock_guard guard(pool_lock);
    if (idle.empty()) return nullptr;
    std::unique_ptr<Lane> lane = std::move(idle.back());
    idle.pop_back();
    return lane;
  }

  // Keeps the lane, with its connections, for the next call that needs one. A lane comes back
  // with its request's header lines wiped (LaneLease).
  void give_back(std::unique_ptr<Lane> lane) noexcept {
    {
      std::lock_guard guard(pool_lock);
      if (idle.size() < kMaxIdleLanes) {
        idle.push_back(std::move(lane));
        return;
      }
    }
    lane.reset();  // the pool is full: cleaned up outside the lock
  }
};

namespace {

using detail::Transfer;

// No C++ exception may unwind through libcurl. Every callback handed to it runs its body behind
// this barrier: an exception is recorded as the transfer's fault, and the callback returns the
// value that makes libcurl abort the transfer, which closes its connection.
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
  auto& transfer = *static_cast<Lane*>(user)->transfer;
  return guarded(transfer, size_t{0}, [&] {
    return transfer.on_header_line(std::string_view(data, size * count));
  });
}

extern "C" size_t tabulon_http_write_cb(char* data, size_t size, size_t count,
                                        void* user) noexcept {
  auto& transfer = *static_cast<Lane*>(user)->transfer;
  return guarded(transfer, size_t{0},
                 [&] { return transfer.on_body(std::span<const char>(data, size * count)); });
}

std::atomic<detail::OpenedSocketHook> opened_socket_hook{nullptr};

// Opens each socket of the lane's connections (as libcurl would), and notes it in the lane.
extern "C" curl_socket_t tabulon_http_open_socket_cb(void* user, curlsocktype,
                                                     curl_sockaddr* address) noexcept {
  auto& sockets = static_cast<Lane*>(user)->sockets;
  const curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
  if (socket == CURL_SOCKET_BAD) return socket;
  if (const detail::OpenedSocketHook hook = opened_socket_hook.load(std::memory_order_relaxed)) {
    hook(socket);
  }
  try {
    sockets.opened(socket);
  } catch (...) {
    ::close(socket);
    return CURL_SOCKET_BAD;
  }
  return socket;
}

extern "C" int tabulon_http_close_socket_cb(void* user, curl_socket_t socket) noexcept {
  static_cast<Lane*>(user)->sockets.closed(socket);
  return ::close(socket);
}

// The TLS connection libcurl picked for the transfer; null for plain HTTP.
SSL* tls_connection(CURL* easy) noexcept {
  curl_tlssessioninfo* tls = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls != nullptr &&
      tls->backend == CURLSSLBACKEND_OPENSSL) {
    return static_cast<SSL*>(tls->internals);
  }
  return nullptr;
}

// Whether the connection libcurl picked for the transfer, named by its two ends, is a kept one
// with input waiting on it: bytes or the server's close on the socket, or a TLS record the TLS
// layer already holds. No answer is due on an idle connection, so whatever waits there is an
// answer nobody asked for (a late one, an idle timeout's 408 before the close) that libcurl
// 7.88 would hand to the next request as its own. A connection this transfer opened is not
// looked at: what a TLS server sends after its handshake (session tickets) waits there until
// the first answer is read.
bool kept_connection_holds_input(Lane& lane, const char* local_address, int local_port,
                                 const char* peer_address, int peer_port) noexcept {
  const std::optional<detail::Endpoint> local = detail::Endpoint::of(local_address, local_port);
  const std::optional<detail::Endpoint> peer = detail::Endpoint::of(peer_address, peer_port);
  if (!local || !peer) return true;  // one that cannot be looked at is not clean
  const std::optional<detail::LaneSockets::Found> found = lane.sockets.find(*local, *peer);
  if (!found) return true;
  if (found->opened_now) return false;
  pollfd waiting{found->socket, POLLIN | POLLPRI | POLLRDHUP, 0};
  int ready = 0;
  do {
    ready = ::poll(&waiting, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready != 0) return true;
  const SSL* tls = lane.transfer->tls;
  return tls != nullptr && SSL_has_pending(tls) == 1;
}

// Runs right before the request is handed to a connection: the first one, or the new one of
// libcurl's own resend after a kept connection closed without answering. A request delivered
// once refuses that resend: the transfer ends, as Exchange since the first connection may have
// delivered it, and the caller's retry loop decides whether to send it again. A kept connection
// that holds input ends the transfer before a byte is written to it, which closes it, and
// send() hands the request to a new connection.
extern "C" int tabulon_http_prereq_cb(void* user, char* peer_address, char* local_address,
                                      int peer_port, int local_port) noexcept {
  auto& lane = *static_cast<Lane*>(user);
  auto& transfer = *lane.transfer;
  if (transfer.connected && transfer.once) return CURL_PREREQFUNC_ABORT;
  transfer.tls = tls_connection(transfer.easy);
  if (transfer.check_kept_connection &&
      kept_connection_holds_input(lane, local_address, local_port, peer_address, peer_port)) {
    transfer.kept_connection_unread = true;
    return CURL_PREREQFUNC_ABORT;
  }
  transfer.connected = true;
  return CURL_PREREQFUNC_OK;
}

// The lane whose connection a TLS context serves, in the context's extra data; -1 when OpenSSL
// gave no index.
int lane_data_index() noexcept {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Notes the server's closure alert (close_notify) on the connection of the lane's transfer:
// an answer whose body ends with the connection is whole over TLS only after that alert.
extern "C" void tabulon_http_tls_info_cb(const SSL* tls, int where, int value) noexcept {
  if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (value & 0xff) != SSL_AD_CLOSE_NOTIFY) {
    return;
  }
  const auto* lane = static_cast<const Lane*>(
      SSL_CTX_get_ex_data(SSL_get_SSL_CTX(tls), lane_data_index()));
  if (lane != nullptr && lane->transfer != nullptr && lane->transfer->tls == tls) {
    lane->transfer->close_notify = true;
  }
}

// Runs for each new TLS connection, on the fresh SSL_CTX libcurl built for it. No TLS secret
// ever leaves the process: the key-log callback libcurl installs when it found SSLKEYLOGFILE
// at start-up (in a process where it started before our clients hid that variable) is
// removed. The context names its lane, whose transfers its info callback tells of the
// server's closure alert. With pinned roots the context's store is empty (no CA file or path is
// configured) and they become its only trust anchors; the store of each connection is its own,
// since libcurl still sets verification flags on it afterwards.
extern "C" CURLcode tabulon_http_ssl_ctx_cb(CURL*, void* ssl_ctx, void* user) noexcept {
  auto* context = static_cast<SSL_CTX*>(ssl_ctx);
  auto* lane = static_cast<Lane*>(user);
  SSL_CTX_set_keylog_callback(context, nullptr);
  if (lane_data_index() < 0 || SSL_CTX_set_ex_data(context, lane_data_index(), lane) != 1) {
    return CURLE_OUT_OF_MEMORY;
  }
  SSL_CTX_set_info_callback(context, &tabulon_http_tls_info_cb);
  const HttpClient::State& state = *lane->state;
  if (state.roots.empty()) return CURLE_OK;
  X509_STORE* store = SSL_CTX_get_cert_store(context);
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

// libcurl's refusal of a header line longer than its line buffer: OUT_OF_MEMORY before 8.6,
// TOO_LARGE from then on.
bool is_overlong_line(CURLcode rc) {
#if LIBCURL_VERSION_NUM >= 0x080600
  if (rc == CURLE_TOO_LARGE) return true;
#endif
  return rc == CURLE_OUT_OF_MEMORY;
}

// Refusals of libcurl's own. Before the request went out they mean nothing left the process;
// after it, they come from the answer: an HTTP version it does not know in the status line
// (UNSUPPORTED_PROTOCOL), an overlong header line.
bool is_local_refusal(CURLcode rc) {
  return rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL || is_overlong_line(rc);
}

bool is_known_method(std::string_view method) {
  return method == "GET" || method == "POST" || method == "PUT" || method == "PATCH" ||
         method == "DELETE";
}

// Whether the request goes out with a body (an empty one for a POST, PUT or PATCH without).
bool sends_body(const HttpRequest& request) {
  return request.body.has_value() || request.method == "POST" || request.method == "PUT" ||
         request.method == "PATCH";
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

// Applies the one policy to a lane's template handle, which every request's handle copies.
// libcurl sends a request again, on a new connection, when a kept connection turns out closed
// before any byte of the answer arrived; no option turns that off. The idempotency key would
// make such a copy harmless to the service, but not to the caller: the retry loop would miss an
// attempt, its wait and its bound, and could report a refusal of the copy as the outcome. So a
// request delivered once (every request of the retry loop) refuses that resend in the
// pre-request callback, and only reads and token requests are resent by libcurl (Delivery).
bool apply_policy(Lane& lane, const HttpClient::State& state) {
  CURL* easy = lane.policy;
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
  set(CURLOPT_HEADERFUNCTION, &tabulon_http_header_cb);
  set(CURLOPT_WRITEFUNCTION, &tabulon_http_write_cb);
  set(CURLOPT_PREREQFUNCTION, &tabulon_http_prereq_cb);
  set(CURLOPT_OPENSOCKETFUNCTION, &tabulon_http_open_socket_cb);
  set(CURLOPT_CLOSESOCKETFUNCTION, &tabulon_http_close_socket_cb);
  // The callbacks serve the lane and its transfer in progress.
  for (const CURLoption data : {CURLOPT_HEADERDATA, CURLOPT_WRITEDATA, CURLOPT_PREREQDATA,
                                CURLOPT_OPENSOCKETDATA, CURLOPT_CLOSESOCKETDATA,
                                CURLOPT_SSL_CTX_DATA}) {
    set(data, static_cast<void*>(&lane));
  }
  // No Alt-Svc or HSTS option is ever set: a handle keeps an Alt-Svc cache (later connections
  // to an origin go where its answers pointed) or an HSTS cache (http URLs of a host turn into
  // https) only when one of them asks for it. Even "none" does: libcurl 7.88 answers
  // CURLOPT_ALTSVC_CTRL 0 with an error after it has made the cache, with every protocol
  // allowed.
  return ok;
}

// A new lane with the policy; null when libcurl refuses any of it or memory ran out.
std::unique_ptr<Lane> make_lane(const HttpClient::State& state) {
  std::unique_ptr<Lane> lane(new (std::nothrow) Lane);
  if (lane == nullptr) return nullptr;
  lane->state = &state;
  lane->multi = curl_multi_init();
  lane->policy = curl_easy_init();
  if (lane->multi == nullptr || lane->policy == nullptr ||
      curl_multi_setopt(lane->multi, CURLMOPT_MAXCONNECTS, kMaxConnectionsPerLane) != CURLM_OK ||
      !apply_policy(*lane, state)) {
    return nullptr;
  }
  return lane;
}

// The lanes that the open judged calls of this thread hold, each with the connection of an
// answer one of them received, the innermost call's last; the very last carried the latest
// answer. A call's lanes go back to their clients' pools when it ends.
struct HeldLane {
  std::shared_ptr<HttpClient::State> state;
  std::unique_ptr<Lane> lane;  // destroyed before the state that its connections' TLS shares
};
thread_local std::vector<HeldLane> held_lanes;
thread_local JudgedCall* innermost_call = nullptr;

}  // namespace

struct JudgedCallAccess {
  static std::size_t first_held(const JudgedCall& call) noexcept { return call.first_held_; }
};

JudgedCall::JudgedCall() noexcept : outer_(innermost_call), first_held_(held_lanes.size()) {
  innermost_call = this;
}

JudgedCall::~JudgedCall() {
  while (held_lanes.size() > first_held_) {
    HeldLane held = std::move(held_lanes.back());
    held_lanes.pop_back();
    held.state->give_back(std::move(held.lane));
  }
  innermost_call = outer_;
}

void refuse_last_answer() noexcept {
  if (innermost_call == nullptr ||
      held_lanes.size() <= JudgedCallAccess::first_held(*innermost_call)) {
    return;
  }
  held_lanes.pop_back();  // the lane goes, and with it every connection it kept
}

namespace {

// A lane for one request: the one the innermost judged call holds for this client (the call
// went on, so the answer it carried was taken), else an idle one, else a new one. When the
// request is over, the lane goes to the innermost judged call, which holds it until it has
// judged the answer, or back to the pool when no call is open; or it is discarded, with its
// connections, when the answer's connection must not carry another request.
class LaneLease {
 public:
  explicit LaneLease(const std::shared_ptr<HttpClient::State>& state)
      : state_(state), lane_(held_by_call(*state)) {
    if (lane_ == nullptr) lane_ = state->take_idle();
    if (lane_ == nullptr) lane_ = make_lane(*state);
  }
  LaneLease(const LaneLease&) = delete;
  LaneLease& operator=(const LaneLease&) = delete;
  ~LaneLease() {
    if (lane_ == nullptr) return;
    // The request's header lines are wiped at once, whether the lane is held or given back.
    lane_->lines.wipe();
    if (innermost_call != nullptr) {
      try {
        held_lanes.push_back(HeldLane{state_, std::move(lane_)});
        return;
      } catch (...) {  // no room to hold it: the pool takes it at once
      }
    }
    state_->give_back(std::move(lane_));
  }
  Lane* get() const noexcept { return lane_.get(); }
  // The lane's multi handle failed, or the answer's connection must not carry another request:
  // the lane is cleaned up, with its connections, instead of being used again.
  void discard() noexcept { lane_.reset(); }

 private:
  static std::unique_ptr<Lane> held_by_call(const HttpClient::State& state) noexcept {
    if (innermost_call == nullptr) return nullptr;
    const std::size_t first = JudgedCallAccess::first_held(*innermost_call);
    for (std::size_t i = held_lanes.size(); i > first; --i) {
      if (held_lanes[i - 1].state.get() == &state) {
        std::unique_ptr<Lane> lane = std::move(held_lanes[i - 1].lane);
        held_lanes.erase(held_lanes.begin() + static_cast<std::ptrdiff_t>(i - 1));
        return lane;
      }
    }
    return nullptr;
  }

  const std::shared_ptr<HttpClient::State>& state_;
  std::unique_ptr<Lane> lane_;
};

// Runs one transfer on the lane's multi handle until it ends, waiting on the lane's sockets on
// this thread, and takes the handle out again (its connection stays with the lane). Nothing
// when the multi handle itself failed; the lane is not used again then.
std::optional<CURLcode> perform(Lane& lane, CURL* easy) {
  if (curl_multi_add_handle(lane.multi, easy) != CURLM_OK) return std::nullopt;
  std::optional<CURLcode> result;
  bool waited = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(lane.multi, &running) != CURLM_OK) break;
    if (running == 0) {
      int queued = 0;
      while (const CURLMsg* message = curl_multi_info_read(lane.multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
          result = message->data.result;
        }
      }
      break;
    }
    if (!waited) lane.prepare_while_waiting();
    waited = true;
    const LibraryWait waiting;  // for the sockets, not in the libraries
    if (curl_multi_poll(lane.multi, nullptr, 0, kMaxWaitMs, nullptr) != CURLM_OK) break;
  }
  if (curl_multi_remove_handle(lane.multi, easy) != CURLM_OK) return std::nullopt;
  return result;
}

// What one transfer came to.
enum class Run : std::uint8_t {
  Done,         // the transfer ran; its libcurl result is in `rc`
  NotStarted,   // its handle could not be made or set: nothing was sent
  LaneFailed,   // the lane's multi handle failed
};

// One transfer of `request` on a handle of its own, duplicated from the lane's template.
Run run_transfer(Lane& lane, const HttpClient::State& state, const HttpRequest& request,
                 curl_slist* header_list, bool fresh_connect, Transfer& transfer, CURLcode& rc) {
  RequestHandle handle = lane.take_handle();
  if (handle == nullptr) return Run::NotStarted;
  CURL* easy = handle.get();
  bool ok = true;
  auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_SHARE, state.share);
  set(CURLOPT_URL, request.url.c_str());
  if (header_list != nullptr) set(CURLOPT_HTTPHEADER, header_list);
  if (fresh_connect) set(CURLOPT_FRESH_CONNECT, 1L);
  const bool with_body = sends_body(request);
  if (with_body) {
    // A body-less POST, PUT or PATCH goes out with "Content-Length: 0".
    static const char kEmpty[] = "";
    const std::span<const char> body = request.body.value_or(std::span<const char>());
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_POSTFIELDS, body.empty() ? kEmpty : body.data());
  }
  if (request.method != (with_body ? "POST" : "GET")) {
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!ok) return Run::NotStarted;

  transfer.easy = easy;
  transfer.body = BoundedBody(request.max_body_bytes);
  transfer.request = &request;
  transfer.reserve_declared_up_to = request.reserve_declared_up_to;
  transfer.body_sink = request.body_sink;
  transfer.once = request.delivery != Delivery::ResendOnClosedConnection;
  transfer.check_kept_connection = !fresh_connect;
  lane.transfer = &transfer;
  lane.sockets.start_transfer();
  const std::optional<CURLcode> result = perform(lane, easy);
  lane.transfer = nullptr;
  if (!result) return Run::LaneFailed;
  rc = *result;
  lane.finished = std::move(handle);  // cleaned up while the next request waits
  return Run::Done;
}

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
  LaneLease lease(state_);
  Lane* lane = lease.get();
  if (lane == nullptr) return std::unexpected(TransportFailureKind::Connect);

  std::size_t line_bytes = 64;  // the blank agent and the suppressed headers
  for (const auto& header : request.headers) {
    line_bytes += header.name.size() + header.value.size() + 3;
  }
  detail::HeaderLines& headers = lane->lines;
  headers.start(line_bytes);
  if (blank_agent) headers.add("User-Agent", "");
  for (const auto& header : request.headers) headers.add(header.name, header.value.view());
  // libcurl adds Expect and Content-Type only to a request that sends a body.
  const bool body = sends_body(request);
  if (!has_header(request, "accept")) headers.suppress("Accept:");
  if (body && !has_header(request, "expect")) headers.suppress("Expect:");
  if (body && !has_header(request, "content-type")) headers.suppress("Content-Type:");
  curl_slist* const header_list = headers.list();

  // A kept connection that held input was closed before a byte of the request reached it: the
  // request goes out on a new connection, once. Nothing was sent, so that is no resend.
  const bool fresh_only = request.delivery == Delivery::OnceOnFreshConnection;
  Transfer transfer;
  CURLcode rc = CURLE_OK;
  Run run = run_transfer(*lane, *state_, request, header_list, fresh_only, transfer, rc);
  if (run == Run::Done && transfer.kept_connection_unread) {
    const bool connected = transfer.connected;  // by libcurl's own resend, before
    transfer = Transfer();
    transfer.connected = connected;
    run = run_transfer(*lane, *state_, request, header_list, true, transfer, rc);
  }
  if (run == Run::LaneFailed || transfer.ends_connection) lease.discard();
  if (run != Run::Done) {
    return std::unexpected(transfer.connected ? TransportFailureKind::Exchange
                                              : TransportFailureKind::Connect);
  }

  if (transfer.fault) {
    // A callback aborted on an exception (memory ran out): the request went out, so the
    // outcome is unknown.
    if (!transfer.head_complete || transfer.malformed_head || transfer.header_bounds_broken) {
      return std::unexpected(TransportFailureKind::Exchange);
    }
    transfer.body_error = transfer.body_error.value_or(BodyReadError::StreamFailed);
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
    } else if (transfer.cut_without_closure_alert()) {
      transfer.response.body_failure = body_read_failure_kind(BodyReadError::StreamFailed, false);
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
    if (is_overlong_line(rc) && transfer.response.status != 0 && !transfer.interim) {
      transfer.response.header_bounds = HeaderBoundsCheck::TooLarge;
      return std::move(transfer.response);
    }
  }
  return std::unexpected(TransportFailureKind::Exchange);
}

void detail::set_opened_socket_hook(OpenedSocketHook hook) noexcept {
  opened_socket_hook.store(hook, std::memory_order_relaxed);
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

  // The pool's first lane takes the policy here, so that a libcurl that refuses any of it
  // fails the build instead of every request.
  std::unique_ptr<Lane> first = make_lane(*state);
  if (first == nullptr) return std::unexpected(HttpClientBuildError::OptionsNotUsable);
  state->give_back(std::move(first));
  return HttpClient(std::move(state));
}

std::expected<HttpClient, std::string_view> build_http_client(HttpClientOptions options) {
  auto client = configure_http_client(std::move(options));
  if (!client) return std::unexpected(http_client_build_error_text(client.error()));
  return std::move(*client);
}

}  // namespace tabulon::http
