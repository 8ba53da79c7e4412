#include "tests/support/cpp/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/cpp/test_paths.h"

extern char** environ;

namespace tabulon::testkit {

namespace {

constexpr int kReadyTimeoutMs = 60'000;  // includes making the certificates
constexpr int kReplyTimeoutMs = 30'000;
constexpr auto kExitWait = std::chrono::seconds(10);

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("test server: " + what);
}

[[noreturn]] void fail_errno(const std::string& what) {
  fail(what + ": " + std::strerror(errno));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

boost::json::object parse_object(std::string_view line) {
  boost::system::error_code ec;
  boost::json::value value = boost::json::parse(line, ec);
  if (ec || !value.is_object()) fail("unreadable reply: " + std::string(line));
  return std::move(value.as_object());
}

std::string text(const boost::json::value& v) {
  const boost::json::string& s = v.as_string();
  return std::string(s.data(), s.size());
}

std::string decode_base64(std::string_view in) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    std::size_t index = kAlphabet.find(c);
    if (index == std::string_view::npos) fail("bad base64 in a reply");
    acc = (acc << 6) | static_cast<std::uint32_t>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::unique_ptr<TestServer> TestServer::start(bool tls) {
  return spawn(tls ? std::vector<std::string>{"--tls"} : std::vector<std::string>{});
}

std::unique_ptr<TestServer> TestServer::start_with_ca_of(const TestServer& other) {
  if (other.ca_path_.empty()) fail("no CA: the other server does not use TLS");
  // The certificates of a directory are made once and reused by every server started on it.
  const std::string certs_dir = other.ca_path_.substr(0, other.ca_path_.rfind('/'));
  return spawn({"--tls", "--certs-dir", certs_dir});
}

std::unique_ptr<TestServer> TestServer::start_at(const std::string& host, std::uint16_t port) {
  return spawn({"--host", host, "--port", std::to_string(port)});
}

std::unique_ptr<TestServer> TestServer::spawn(std::vector<std::string> flags) {
  std::unique_ptr<TestServer> server(new TestServer());  // its destructor reaps on failure

  std::array<int, 2> fds{};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds.data()) != 0) {
    fail_errno("socketpair");
  }
  server->fd_ = fds[0];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child talks JSON lines over its stdin and stdout; stderr stays the test's own.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);

  std::string python = TABULON_PYTHON_EXECUTABLE;
  std::string script = source_path("tests/support/fake_server.py").string();
  std::vector<char*> argv{python.data(), script.data()};
  for (std::string& flag : flags) argv.push_back(flag.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    errno = rc;
    fail_errno("cannot start " + python);
  }
  server->pid_ = pid;

  boost::json::object ready = parse_object(server->read_line(kReadyTimeoutMs));
  server->port_ = static_cast<std::uint16_t>(ready.at("port").as_int64());
  server->base_url_ = text(ready.at("base_url"));
  if (const auto& ca = ready.at("ca_path"); ca.is_string()) server->ca_path_ = text(ca);
  return server;
}

TestServer::~TestServer() { stop_child(); }

void TestServer::stop_child() noexcept {
  if (fd_ >= 0) {
    static constexpr std::string_view kStop = "{\"cmd\": \"stop\"}\n";
    (void)::send(fd_, kStop.data(), kStop.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(fd_, SHUT_WR);  // end of input stops the child as well
  }
  if (pid_ > 0) {
    auto deadline = std::chrono::steady_clock::now() + kExitWait;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (done == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::string TestServer::read_line(int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) fail("no answer in time");
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) fail_errno("poll");
    if (ready == 0) continue;
    std::array<char, 65536> buf{};
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_errno("recv");
    if (n == 0) fail("the server process ended");
    pending_.append(buf.data(), static_cast<std::size_t>(n));
  }
}

std::string TestServer::command(std::string_view json_line) {
  std::lock_guard lock(mutex_);
  std::string out(json_line);
  out.push_back('\n');
  std::string_view rest = out;
  while (!rest.empty()) {
    ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_errno("send");
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string reply = read_line(kReplyTimeoutMs);
  boost::json::object object = parse_object(reply);
  const boost::json::value* ok = object.if_contains("ok");
  if (ok == nullptr || !ok->is_bool() || !ok->get_bool()) fail("command refused: " + reply);
  return reply;
}

std::string TestServer::ca_pem() const {
  if (ca_path_.empty()) fail("no CA: the server does not use TLS");
  return read_file(ca_path_);
}

std::string TestServer::foreign_ca_pem() {
  return text(parse_object(command(R"({"cmd": "foreign_ca"})")).at("pem"));
}

void TestServer::script(std::string_view script_json) {
  boost::system::error_code ec;
  boost::json::value script = boost::json::parse(script_json, ec);
  if (ec) fail("the script is not JSON: " + std::string(script_json));
  boost::json::object message{{"cmd", "script"}, {"script", std::move(script)}};
  command(boost::json::serialize(message));
}

std::vector<RecordedRequest> TestServer::requests() {
  boost::json::object reply = parse_object(command(R"({"cmd": "requests"})"));
  std::vector<RecordedRequest> out;
  for (const boost::json::value& item : reply.at("requests").as_array()) {
    const boost::json::object& r = item.as_object();
    RecordedRequest request;
    request.method = text(r.at("method"));
    request.target = text(r.at("target"));
    request.path = text(r.at("path"));
    request.version = text(r.at("version"));
    for (const boost::json::value& pair : r.at("headers").as_array()) {
      const boost::json::array& nv = pair.as_array();
      request.headers.emplace_back(text(nv.at(0)), text(nv.at(1)));
    }
    request.body = decode_base64(text(r.at("body_b64")));
    request.connection = static_cast<int>(r.at("connection").as_int64());
    request.tls = r.at("tls").as_bool();
    out.push_back(std::move(request));
  }
  return out;
}

void TestServer::clear() { command(R"({"cmd": "clear"})"); }

TestServer::Stats TestServer::stats() {
  boost::json::object reply = parse_object(command(R"({"cmd": "stats"})"));
  return Stats{static_cast<int>(reply.at("connections").as_int64()),
               static_cast<int>(reply.at("handshake_failures").as_int64()),
               static_cast<int>(reply.at("unasked_sent").as_int64())};
}

std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail_errno("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    int saved = errno;
    ::close(fd);
    errno = saved;
    fail_errno("bind");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace tabulon::testkit
