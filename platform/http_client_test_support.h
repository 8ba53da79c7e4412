// What the HTTP client's loopback tests share: clients, requests and their outcomes.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "tests/support/cpp/test_server.h"

namespace tabulon::http::loopback {

using namespace std::chrono_literals;

inline HttpClient make_client(HttpClientOptions options = {}) {
  auto client = build_http_client(std::move(options));
  if (!client) throw std::runtime_error(std::string(client.error()));
  return *client;
}

inline HttpClientOptions with_timeouts(std::chrono::nanoseconds request,
                                       std::chrono::nanoseconds connect = 5s) {
  HttpClientOptions options;
  options.request_timeout = request;
  options.connect_timeout = connect;
  return options;
}

// A client that trusts the CA of `server`, an https server, and nothing else.
inline HttpClient client_trusting(const testkit::TestServer& server,
                                  HttpClientOptions options = {}) {
  options.trusted_roots = SecretBytes(server.ca_pem());
  return make_client(std::move(options));
}

// A client for `server`: trusting its CA when it serves https.
inline HttpClient client_for(const testkit::TestServer& server, bool tls,
                             HttpClientOptions options = {}) {
  return tls ? client_trusting(server, std::move(options)) : make_client(std::move(options));
}

inline HttpRequest request(std::string method, std::string url, std::uint64_t bound = 1 << 20) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.max_body_bytes = bound;
  return r;
}

template <class T>
std::optional<TransportFailureKind> failure_of(const std::expected<T, TransportFailureKind>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// `s` as a JSON string (quotes and backslashes escaped; the tests use no control bytes).
inline std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace tabulon::http::loopback
