/*
 * Tests the transport steps on clients built by the test kit: authorization with a static,
 * counting or failing token provider, sending to a loopback listener that never answers, and the
 * body bound. The clients on port 9 never send anything. Only the ExecuteTransportRequestTest
 * reaches the network, through SilentListener, which reports whether any connection was made.
 */
#include "vorn/internal/transport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include "vorn/testing/test_answers.h"

namespace tabulon::vorn {
namespace {

using namespace testing;

// A provider that counts its calls and fails or hands out one token.
class CountingProvider final : public TokenProvider {
 public:
  // With a failure given, every call fails with it; otherwise every call gives the credential
  // "tok-123".
  explicit CountingProvider(std::optional<TokenProviderError> failure) : failure_(failure) {}
  std::expected<BearerToken, TokenProviderError> bearer_token() override {
    ++calls;
    if (failure_) return std::unexpected(*failure_);
    // Dereferenced without a check, so this relies on "tok-123" passing check_bearer_credential,
    // which the first test also relies on.
    return *check_bearer_credential(SecretBytes(std::string_view("tok-123")));
  }
  // Public and atomic so that tests can read how many times a token was asked for.
  std::atomic<int> calls{0};

 private:
  std::optional<TokenProviderError> failure_;
};

// Returns the first header whose name equals `name` exactly, or null if there is none.
const http::RequestHeader* find(const http::HttpRequest& request, std::string_view name) {
  for (const auto& h : request.headers) {
    if (h.name == name) return &h;
  }
  return nullptr;
}

TEST(ApplyAuthorizationTest, AttachesTheBearerCredential) {
  const auto client = make_client("http://127.0.0.1:9/", {.token_provider = static_provider("tok-123")});
  auto request = start_engine_request(client, "GET", "http://127.0.0.1:9/v1", "application/json");
  ASSERT_TRUE(apply_authorization(request, client, true).has_value());
  const auto* auth = find(request, "authorization");
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->value.view(), "Bearer tok-123");
  EXPECT_EQ(find(request, "accept")->value.view(), "application/json");
  EXPECT_EQ(request.max_body_bytes, client.max_response_bytes());
  // This equals kMaxProblemBodyBytes because the default client limit of 1 << 20 is not smaller,
  // so the min keeps the problem bound.
  EXPECT_EQ(request.max_error_body_bytes, kMaxProblemBodyBytes);
}

TEST(ApplyAuthorizationTest, NothingWithoutProviderOrWhenNotAuthorizing) {
  const auto plain = make_client("http://127.0.0.1:9/");
  auto request = start_engine_request(plain, "GET", "http://127.0.0.1:9/ready", "application/json");
  ASSERT_TRUE(apply_authorization(request, plain, true).has_value());
  EXPECT_EQ(find(request, "authorization"), nullptr);

  auto provider = std::make_shared<CountingProvider>(std::nullopt);
  const auto with_provider = make_client("http://127.0.0.1:9/", {.token_provider = provider});
  // Reuses the request from the plain client; the false flag alone must keep the provider from
  // being called.
  ASSERT_TRUE(apply_authorization(request, with_provider, false).has_value());
  EXPECT_EQ(find(request, "authorization"), nullptr);
  EXPECT_EQ(provider->calls, 0);
}

TEST(ApplyAuthorizationTest, ProviderFailureIsTheTokenError) {
  const auto failure = TokenProviderError::transport(http::TransportFailureKind::Timeout);
  auto provider = std::make_shared<CountingProvider>(failure);
  const auto client = make_client("http://127.0.0.1:9/", {.token_provider = provider});
  auto request = start_engine_request(client, "GET", "http://127.0.0.1:9/v1", "application/json");
  // The token error carries the provider's failure unchanged.
  EXPECT_EQ(apply_authorization(request, client, true).error(), EngineClientError::token(failure));
  EXPECT_EQ(find(request, "authorization"), nullptr);
  EXPECT_EQ(provider->calls, 1);
}

// A loopback socket that listens and never accepts: a request sent to it is taken in by the
// kernel and never answered, and accept() tells whether any connection arrived.
class SilentListener {
 public:
  SilentListener() {
    // Non-blocking so that accept in connection_arrived returns at once when no connection is
    // queued.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    // The zero-initialised port lets the kernel pick a free one, and getsockname reads it back
    // into addr for the URL.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    auto* address = reinterpret_cast<sockaddr*>(&addr);
    // Any setup failure aborts the run rather than leaving a test talking to a dead listener.
    if (fd_ < 0 || ::bind(fd_, address, len) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, address, &len) != 0) {
      std::abort();
    }
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/";
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener() { ::close(fd_); }
  const std::string& url() const { return url_; }
  bool connection_arrived() const {
    // Takes at most one queued connection; on this non-blocking socket an empty queue gives -1 at
    // once, which is read as false.
    const int peer = ::accept(fd_, nullptr, nullptr);
    if (peer < 0) return false;
    ::close(peer);
    return true;
  }

 private:
  int fd_ = -1;
  std::string url_;
};

TEST(ExecuteTransportRequestTest, UnsendableHeaderFailsBeforeSendingWithAKnownOutcome) {
  SilentListener listener;
  const auto client =
      make_client(listener.url(), {.request_timeout = std::chrono::milliseconds(200)});
  // 0x7F and the other control bytes pass the HTTP layer's own check (CR, LF, NUL).
  for (std::string_view value : {std::string_view("a\r\nx-injected: 1"), std::string_view("a\nb"),
                                 std::string_view("a\0b", 3), std::string_view("\x7F"),
                                 std::string_view("a\x01" "b")}) {
    // A fresh request each round, so only the header value under test differs.
    auto request = start_engine_request(client, "GET", listener.url() + "v1", "application/json");
    request.headers.push_back({"idempotency-key", SecretBytes(value)});
    // Each unsendable value must come back as a Connect transport failure.
    EXPECT_EQ(execute_transport_request(request, client).error(),
              EngineClientError::transport(http::TransportFailureKind::Connect));
  }
  // No connection was queued, so every refusal happened before connecting.
  EXPECT_FALSE(listener.connection_arrived());

  // The same request with a sendable value goes out and waits for an answer that never comes.
  auto sendable = start_engine_request(client, "GET", listener.url() + "v1", "application/json");
  sendable.headers.push_back({"idempotency-key", SecretBytes(std::string_view("k-1"))});
  // The 200 ms request timeout ends the wait, because the listener never answers.
  EXPECT_EQ(execute_transport_request(sendable, client).error(),
            EngineClientError::transport(http::TransportFailureKind::Timeout));
  // A queued connection proves this request really went out.
  EXPECT_TRUE(listener.connection_arrived());
}

TEST(ReadBoundedBodyTest, EffectiveBoundIsTheSmallerOne) {
  const auto client = make_client("http://127.0.0.1:9/", {.max_response_bytes = 10});
  auto exact = healthy_response("0123456789");
  // A body of exactly 10 bytes fits a client limit of 10, so the bound is inclusive.
  EXPECT_EQ(read_bounded_body(exact, client, 4096)->view(), "0123456789");
  auto over = healthy_response("0123456789A");
  EXPECT_EQ(read_bounded_body(over, client, 4096).error(),
            EngineClientError::transport(http::TransportFailureKind::ResponseTooLarge));
  auto small_bound = healthy_response("0123");
  // Here the caller's bound of 3 is the smaller one, and the 4-byte body exceeds it.
  EXPECT_EQ(read_bounded_body(small_bound, client, 3).error(),
            EngineClientError::transport(http::TransportFailureKind::ResponseTooLarge));
  auto empty = healthy_response("");
  // A zero bound passes an empty body; only a length above the bound fails.
  EXPECT_TRUE(read_bounded_body(empty, client, 0)->empty());
}

}  // namespace
}  // namespace tabulon::vorn
