#include "tests/support/cpp/test_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace tabulon::testkit {
namespace {

// A loopback TCP client: connect, send everything, read until the server closes.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval timeout{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect_errno_ =
        ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  int connect_errno() const { return connect_errno_; }

  void send(std::string_view data) {
    ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(data.size()));
  }

  std::string read_to_end() {
    std::string out;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fd_;
  int connect_errno_ = 0;
};

TEST(test_kit, ScriptedAnswerArrivesExactlyAndRequestsAreRecorded) {
  auto server = TestServer::start();
  EXPECT_EQ(server->base_url(), "http://127.0.0.1:" + std::to_string(server->port()));
  server->script(R"({"rules": [
    {"match": {"method": "POST", "path": "/items"}, "respond": {
      "status": 201, "headers": [["X-Dup", "1"], ["X-Dup", "2"]],
      "raw_headers": ["X-Odd: \u00ff"], "body": "made"}}]})");

  RawClient client(server->port());
  client.send(
      "POST /items?x=1 HTTP/1.1\r\nHost: h\r\nX-Trace: a\r\nContent-Length: 3\r\n\r\nabc"
      "GET /none HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  std::string received = client.read_to_end();
  std::string first =
      "HTTP/1.1 201 Created\r\nX-Dup: 1\r\nX-Dup: 2\r\nX-Odd: \xff\r\n"
      "Content-Length: 4\r\n\r\nmade";
  ASSERT_EQ(received.substr(0, first.size()), first);
  EXPECT_EQ(received.substr(first.size(), 22), "HTTP/1.1 404 Not Found");

  RawClient other(server->port());
  other.send("GET / HTTP/1.0\r\n\r\n");
  other.read_to_end();

  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 3u);
  const RecordedRequest& post = requests[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.target, "/items?x=1");
  EXPECT_EQ(post.path, "/items");
  EXPECT_EQ(post.version, "HTTP/1.1");
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(post.headers, (Headers{{"Host", "h"}, {"X-Trace", "a"}, {"Content-Length", "3"}}));
  EXPECT_EQ(post.header("x-trace"), "a");
  EXPECT_EQ(post.header("missing"), std::nullopt);
  EXPECT_EQ(post.body, "abc");
  EXPECT_FALSE(post.tls);
  EXPECT_EQ(requests[1].connection, post.connection);
  EXPECT_NE(requests[2].connection, post.connection);
  EXPECT_EQ(server->stats().connections, 2);

  server->clear();
  EXPECT_TRUE(server->requests().empty());
}

TEST(test_kit, TlsServerHandsOutItsCaAndAForeignOne) {
  auto server = TestServer::start(true);
  EXPECT_EQ(server->base_url(), "https://127.0.0.1:" + std::to_string(server->port()));
  std::string ca = server->ca_pem();
  std::string foreign = server->foreign_ca_pem();
  EXPECT_TRUE(ca.starts_with("-----BEGIN CERTIFICATE-----")) << ca;
  EXPECT_TRUE(foreign.starts_with("-----BEGIN CERTIFICATE-----")) << foreign;
  EXPECT_NE(ca, foreign);
}

TEST(test_kit, PlainServerStillHasAForeignCaButNoOwnCa) {
  auto server = TestServer::start();
  EXPECT_TRUE(server->ca_path().empty());
  EXPECT_THROW(server->ca_pem(), std::runtime_error);
  EXPECT_TRUE(server->foreign_ca_pem().starts_with("-----BEGIN CERTIFICATE-----"));
}

TEST(test_kit, BadScriptsThrow) {
  auto server = TestServer::start();
  EXPECT_THROW(server->script("not json"), std::runtime_error);
  EXPECT_THROW(server->script(R"({"rules": [{"respond": {"bdy": "typo"}}]})"),
               std::runtime_error);
  server->script(R"({"rules": []})");  // still answering after the refusals
}

TEST(test_kit, ClosedPortRefusesConnections) {
  RawClient client(closed_port());
  EXPECT_EQ(client.connect_errno(), ECONNREFUSED);
}

}  // namespace
}  // namespace tabulon::testkit
