// A scriptable loopback HTTP/1.1 server for C++ tests: tests/support/fake_server.py, run as a
// child process and driven over a socket pair. Scripts are the JSON documents the Python kit
// takes ({"rules": [{"match": {...}, "times": n, "respond": {...}}]}).
//
// Every call throws std::runtime_error when the child does not answer as expected (GoogleTest
// reports it as a failure of the running test); every wait on the child is bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tabulon::testkit {

struct RecordedRequest {
  std::string method, target, path, version;  // path: the target without its query
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent, in order
  std::string body;
  int connection = 0;  // one id per TCP connection, counting from 1
  bool tls = false;

  // The first value of a header, its name compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

class TestServer {
 public:
  // Starts a server on 127.0.0.1 (https with throwaway certificates when `tls`); never null.
  static std::unique_ptr<TestServer> start(bool tls = false);
  // Another https server, whose certificate the CA of `other` (an https server) issued: a
  // client that trusts one trusts both.
  static std::unique_ptr<TestServer> start_with_ca_of(const TestServer& other);
  // A plain HTTP server on another loopback address (127.0.0.2, say), and a chosen port (0: any
  // free one), for tests of connections to several origins.
  static std::unique_ptr<TestServer> start_at(const std::string& host, std::uint16_t port);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::string base_url() const { return base_url_; }  // "http://HOST:PORT" or https
  std::uint16_t port() const { return port_; }
  std::string ca_path() const { return ca_path_; }  // empty without TLS
  std::string ca_pem() const;                       // the CA that issued the server certificate
  std::string foreign_ca_pem();                     // an unrelated CA, for refusal tests

  void script(std::string_view script_json);  // replaces the rules; use counts start again
  std::vector<RecordedRequest> requests();
  void clear();  // forgets the recorded requests

  struct Stats {
    int connections = 0;         // TCP connections accepted
    int handshake_failures = 0;  // TLS connections that ended before the handshake completed
    int unasked_sent = 0;        // answers sent unasked (the respond option "unasked")
  };
  Stats stats();

 private:
  TestServer() = default;
  static std::unique_ptr<TestServer> spawn(std::vector<std::string> flags);
  // Sends one JSON command line and returns the reply line, checked for "ok": true.
  std::string command(std::string_view json_line);
  std::string read_line(int timeout_ms);
  void stop_child() noexcept;

  std::mutex mutex_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string pending_;  // bytes read past the last line
  std::string base_url_;
  std::string ca_path_;
  std::uint16_t port_ = 0;
};

// A loopback port with nothing listening on it (bound, read and released again).
std::uint16_t closed_port();

}  // namespace tabulon::testkit
