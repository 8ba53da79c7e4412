// The HTTP client against a real loopback server (tests/support): policy, TLS trust, bounds,
// transport failures, threads, and the retry loop over real exchanges.
#include "platform/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/bearer.h"
#include "platform/body_sink_test_support.h"
#include "platform/http_client_test_support.h"
#include "platform/retry.h"
#include "tests/support/cpp/test_server.h"

namespace tabulon::http {
namespace {

using namespace std::chrono_literals;
using namespace loopback;
using testkit::TestServer;

RequestHeader header(std::string name, std::string_view value) {
  return RequestHeader{std::move(name), SecretBytes(value)};
}

std::optional<std::string> response_header(const HttpResponse& r, std::string_view name) {
  for (const auto& h : r.headers) {
    if (h.name == name) return h.value;
  }
  return std::nullopt;
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnv {
 public:
  void set(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(HttpClientLoopback, SendsOnlyTheHeadersItWasGiven) {
  auto server = TestServer::start();
  server->script(R"({"rules": [{"respond": {"status": 200, "body": "ok"}}]})");
  const std::string json = R"({"a":1})";
  struct Case {
    const char* what;
    HttpRequest request;
    std::optional<std::string> content_length;
    std::optional<std::string> content_type;
    std::string body;
  };
  std::vector<Case> cases;
  cases.push_back({"GET", request("GET", server->base_url() + "/r"), std::nullopt, std::nullopt,
                   ""});
  cases.push_back({"DELETE", request("DELETE", server->base_url() + "/r"), std::nullopt,
                   std::nullopt, ""});
  cases.push_back({"POST without a body", request("POST", server->base_url() + "/r"), "0",
                   std::nullopt, ""});
  {
    Case c{"POST with a body", request("POST", server->base_url() + "/r"),
           std::to_string(json.size()), "application/json", json};
    c.request.headers.push_back(header("content-type", "application/json"));
    cases.push_back(std::move(c));
  }
  {
    Case c{"PATCH with a body", request("PATCH", server->base_url() + "/r"),
           std::to_string(json.size()), "application/merge-patch+json", json};
    c.request.headers.push_back(header("Content-Type", "application/merge-patch+json"));
    cases.push_back(std::move(c));
  }
  {
    // Large enough that libcurl would otherwise ask for "100-continue".
    const std::string large(1048577, 'x');
    Case c{"PUT with a large body", request("PUT", server->base_url() + "/r"),
           std::to_string(large.size()), "application/octet-stream", large};
    c.request.headers.push_back(header("content-type", "application/octet-stream"));
    cases.push_back(std::move(c));
  }
  HttpClient client = make_client();
  for (auto& c : cases) {
    if (!c.body.empty()) c.request.body = std::span<const char>(c.body.data(), c.body.size());
    server->clear();
    auto response = client.send(c.request);
    ASSERT_TRUE(response.has_value()) << c.what;
    EXPECT_EQ(response->status, 200) << c.what;
    const auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u) << c.what;
    const auto& r = seen[0];
    EXPECT_EQ(r.method, c.request.method) << c.what;
    EXPECT_EQ(r.version, "HTTP/1.1") << c.what;
    EXPECT_TRUE(r.body == c.body) << c.what;
    EXPECT_EQ(r.header("content-length"), c.content_length) << c.what;
    EXPECT_EQ(r.header("content-type"), c.content_type) << c.what;
    for (const char* absent : {"accept", "expect", "accept-encoding", "user-agent",
                               "transfer-encoding", "te", "cookie", "authorization"}) {
      EXPECT_FALSE(r.header(absent).has_value()) << c.what << ": " << absent;
    }
    EXPECT_EQ(r.headers.size(), 1u + (c.content_length ? 1 : 0) + (c.content_type ? 1 : 0))
        << c.what;
  }
}

// One client, one thread: every request goes through the same pooled lane and its kept
// connection. Each must still go out exactly as asked when its URL, method, body or delivery
// differs from the last one, and when it goes back to an earlier one.
TEST(HttpClientLoopback, EachRequestOnAReusedLaneGoesOutAsAsked) {
  auto server = TestServer::start();
  server->script(R"({"rules": [{"respond": {"status": 200, "body": "ok"}}]})");
  const std::string json = R"({"a":1})";
  struct Step {
    const char* method;
    const char* path;
    const std::string* body;
    Delivery delivery;
    bool new_connection;
  };
  const Step steps[] = {
      {"GET", "/a", nullptr, Delivery::ResendOnClosedConnection, true},
      {"GET", "/a", nullptr, Delivery::ResendOnClosedConnection, false},
      {"POST", "/a", &json, Delivery::Once, false},
      {"GET", "/a", nullptr, Delivery::ResendOnClosedConnection, false},
      {"DELETE", "/b", nullptr, Delivery::Once, false},
      {"GET", "/b", nullptr, Delivery::ResendOnClosedConnection, false},
      {"PATCH", "/a", &json, Delivery::Once, false},
      {"POST", "/a", nullptr, Delivery::Once, false},
      {"GET", "/c?x=1", nullptr, Delivery::ResendOnClosedConnection, false},
      {"GET", "/a", nullptr, Delivery::OnceOnFreshConnection, true},
      {"GET", "/a", nullptr, Delivery::OnceOnFreshConnection, true},
  };
  HttpClient client = make_client();
  int connection = 0;
  for (const Step& step : steps) {
    const std::string what = std::string(step.method) + " " + step.path;
    HttpRequest r = request(step.method, server->base_url() + step.path);
    r.delivery = step.delivery;
    if (step.body != nullptr) r.body = std::span<const char>(step.body->data(), step.body->size());
    server->clear();
    auto response = client.send(r);
    ASSERT_TRUE(response.has_value()) << what;
    const auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u) << what;
    EXPECT_EQ(seen[0].method, step.method) << what;
    EXPECT_EQ(seen[0].target, step.path) << what;
    EXPECT_EQ(seen[0].body, step.body != nullptr ? *step.body : "") << what;
    const bool sends_body = std::string_view(step.method) != "GET" &&
                            std::string_view(step.method) != "DELETE";
    EXPECT_EQ(seen[0].header("content-length"),
              sends_body ? std::optional<std::string>(std::to_string(
                               step.body != nullptr ? step.body->size() : 0))
                         : std::nullopt)
        << what;
    EXPECT_EQ(seen[0].connection != connection, step.new_connection) << what;
    connection = seen[0].connection;
  }
}

TEST(HttpClientLoopback, SendsTheConfiguredUserAgentAndTheCallersHeaders) {
  auto server = TestServer::start();
  server->script(R"({"rules": [{"respond": {"status": 204}}]})");
  // An empty user agent is a valid header value: it is sent, empty, like any other.
  for (const std::string user_agent : {"tabulon-test/1.0", ""}) {
    server->clear();
    HttpClientOptions options;
    options.user_agent = user_agent;
    HttpClient client = make_client(std::move(options));
    for (const char* method : {"GET", "POST"}) {
      HttpRequest r = request(method, server->base_url() + "/x");
      r.headers.push_back(header("accept", "application/json"));
      r.headers.push_back(header("x-empty", ""));
      r.headers.push_back(header("authorization", "Bearer abc"));
      auto response = client.send(r);
      ASSERT_TRUE(response.has_value()) << user_agent << " " << method;
      EXPECT_EQ(response->status, 204);
    }
    const auto seen = server->requests();
    ASSERT_EQ(seen.size(), 2u) << user_agent;
    for (const auto& r : seen) {
      EXPECT_EQ(r.header("user-agent"), user_agent) << r.method;
      EXPECT_EQ(r.header("accept"), "application/json");
      EXPECT_EQ(r.header("x-empty"), "");
      EXPECT_EQ(r.header("authorization"), "Bearer abc");
    }
  }
}

TEST(HttpClientLoopback, RefusesHeadersThatCannotBeSentSafely) {
  auto server = TestServer::start();
  server->script(R"({"rules": [{"respond": {"status": 200}}]})");
  HttpClient client = make_client();
  const std::vector<RequestHeader> refused = {
      header("x-injected", "a\r\nx-evil: 1"),
      header("x-lf", "a\nb"),
      header("x-cr", "a\rb"),
      header("x-nul", std::string_view("a\0b", 3)),
      header("x-control", "a\x01b"),
      header("x-delete", "a\x7f"),
      header("bad name", "v"),
      header("", "v"),
      header("x-colon:", "v"),
  };
  for (const auto& h : refused) {
    HttpRequest r = request("POST", server->base_url() + "/x");
    r.headers.push_back(h);
    auto response = client.send(r);
    ASSERT_FALSE(response.has_value()) << h.name;
    EXPECT_EQ(response.error(), TransportFailureKind::Connect) << h.name;
  }
  EXPECT_EQ(failure_of(client.send(request("OPTIONS", server->base_url() + "/x"))),
            TransportFailureKind::Connect);
  EXPECT_EQ(failure_of(client.send(request("GET", server->base_url() + "/a b"))),
            TransportFailureKind::Connect);
  EXPECT_EQ(failure_of(client.send(request("GET", "ftp://127.0.0.1/x"))),
            TransportFailureKind::Connect);
  EXPECT_TRUE(server->requests().empty());
}

TEST(HttpClientLoopback, HandsBackARedirectAsItIs) {
  auto server = TestServer::start();
  server->script(R"({"rules": [
    {"match": {"path": "/from"}, "respond": {"status": 302, "headers": [["Location", "/to"]]}},
    {"respond": {"status": 200, "body": "followed"}}]})");
  auto response = make_client().send(request("GET", server->base_url() + "/from"));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response_header(*response, "location"), "/to");
  EXPECT_EQ(server->requests().size(), 1u);
}

TEST(HttpClientLoopback, IgnoresProxiesFromTheEnvironment) {
  auto plain = TestServer::start();
  auto tls = TestServer::start(true);
  for (auto* server : {plain.get(), tls.get()}) {
    server->script(R"({"rules": [{"respond": {"status": 200, "body": "direct"}}]})");
  }
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(testkit::closed_port());
  ScopedEnv env;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY"}) {
    env.set(name, dead_proxy);
  }
  env.set("NO_PROXY", "");
  env.set("no_proxy", "");

  HttpClient client = client_trusting(*tls);
  for (auto* server : {plain.get(), tls.get()}) {
    auto response = client.send(request("GET", server->base_url() + "/p"));
    ASSERT_TRUE(response.has_value()) << server->base_url();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body.view(), "direct");
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].target, "/p");
  }
}

TEST(HttpClientLoopback, TrustsExactlyThePinnedBundle) {
  auto server = TestServer::start(true);
  server->script(R"({"rules": [{"respond": {"status": 200, "body": "secure"}}]})");
  const std::string url = server->base_url() + "/t";
  {
    HttpClient client = client_trusting(*server);
    // Two answers on one connection; the third closes it, so the fourth sets up a new one,
    // under the same pinned roots (and with the client's cached TLS session, if any).
    for (int i = 0; i < 4; ++i) {
      if (i == 2) {
        server->script(
            R"({"rules": [{"respond": {"status": 200, "body": "secure", "close": true}}]})");
      }
      if (i == 3) server->script(R"({"rules": [{"respond": {"status": 200, "body": "secure"}}]})");
      auto response = client.send(request("GET", url));
      ASSERT_TRUE(response.has_value()) << i;
      EXPECT_EQ(response->body.view(), "secure") << i;
    }
    const auto seen = server->requests();
    ASSERT_EQ(seen.size(), 4u);
    for (const auto& r : seen) EXPECT_TRUE(r.tls);
    EXPECT_EQ(seen[1].connection, seen[0].connection);
    EXPECT_EQ(seen[2].connection, seen[0].connection);
    EXPECT_NE(seen[3].connection, seen[0].connection);
    EXPECT_EQ(server->stats().handshake_failures, 0);
  }
  {
    // A bundle of a CA that did not issue the server certificate: refused in the handshake.
    HttpClientOptions options;
    options.trusted_roots = SecretBytes(server->foreign_ca_pem());
    auto response = make_client(std::move(options)).send(request("GET", url));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), TransportFailureKind::Connect);
  }
  {
    // Without a bundle the system roots apply, and they do not know the test CA.
    auto response = make_client().send(request("GET", url));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), TransportFailureKind::Connect);
  }
  EXPECT_EQ(server->requests().size(), 4u);
}

// Over TLS, an answer may name another server for its origin (Alt-Svc) or ask that its host be
// reached over https only from then on (Strict-Transport-Security). The client keeps neither:
// every connection goes where the request's URL says, whatever the answers advertised, also
// after an exchange that failed after the request went out.
TEST(HttpClientLoopback, NoAnswerMovesLaterConnectionsElsewhere) {
  auto server = TestServer::start(true);
  auto other = TestServer::start_with_ca_of(*server);  // trusted as the configured one is
  other->script(R"({"rules": [{"respond": {"status": 200, "body": "other"}}]})");
  const std::string origin = "https://localhost:" + std::to_string(server->port());
  const std::string elsewhere = std::to_string(other->port());
  const std::string nowhere = std::to_string(testkit::closed_port());
  const std::string advertised[] = {
      "h1=\"localhost:" + elsewhere + "\"; ma=3600",
      "h2=\"localhost:" + elsewhere + "\"; ma=31536000; persist=1",
      "h1=\":" + elsewhere + "\"",
      "h1=\"localhost:" + nowhere + "\"; ma=3600",
  };
  for (const std::string& alt_svc : advertised) {
    HttpClient client = client_trusting(*server, with_timeouts(5s));
    // Each answer closes its connection, so that every request sets up a new one.
    server->script(R"({"rules": [{"match": {"path": "/cut"}, "respond": {"status": 200,
        "close_after_bytes": 0}}, {"respond": {"status": 200, "body": "configured",
        "close": true, "headers": [["Alt-Svc", )" + json_string(alt_svc) + "]]}}]}");
    server->clear();
    const int connections_before = server->stats().connections;
    for (const char* path : {"/a", "/b", "/cut", "/c", "/d"}) {
      auto response = client.send(request("GET", origin + path));
      if (std::string_view(path) == "/cut") {
        EXPECT_EQ(failure_of(response), TransportFailureKind::Exchange) << alt_svc;
        continue;
      }
      ASSERT_TRUE(response.has_value()) << alt_svc << " " << path;
      EXPECT_EQ(response->body.view(), "configured") << alt_svc << " " << path;
    }
    EXPECT_EQ(server->requests().size(), 5u) << alt_svc;
    EXPECT_EQ(server->stats().connections - connections_before, 5) << alt_svc;
  }
  EXPECT_EQ(other->stats().connections, 0);
  EXPECT_TRUE(other->requests().empty());
}

TEST(HttpClientLoopback, KeepsNoStrictTransportSecurity) {
  auto secure = TestServer::start(true);
  auto plain = TestServer::start();
  secure->script(R"({"rules": [{"respond": {"status": 200, "body": "secure",
      "headers": [["Strict-Transport-Security", "max-age=31536000; includeSubDomains"]]}}]})");
  plain->script(R"({"rules": [{"respond": {"status": 200, "body": "plain"}}]})");
  HttpClient client = client_trusting(*secure, with_timeouts(5s));
  const std::string plain_url = "http://localhost:" + std::to_string(plain->port()) + "/p";
  for (int i = 0; i < 2; ++i) {
    auto first = client.send(
        request("GET", "https://localhost:" + std::to_string(secure->port()) + "/s"));
    ASSERT_TRUE(first.has_value()) << i;
    auto second = client.send(request("GET", plain_url));
    ASSERT_TRUE(second.has_value()) << i;
    EXPECT_EQ(second->body.view(), "plain") << i;
  }
  const auto seen = plain->requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) EXPECT_FALSE(r.tls);
}

std::string headers_json(std::size_t count) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ",";
    out += "[\"x-h" + std::to_string(i) + "\", \"v\"]";
  }
  return out + "]";
}

TEST(HttpClientLoopback, BoundsTheResponseHeaders) {
  auto server = TestServer::start();
  struct Case {
    const char* what;
    std::string headers;
    HeaderBoundsCheck expected;
  };
  // content_length null: no Content-Length header, so only the listed headers count.
  const std::vector<Case> cases = {
      {"64 values", headers_json(64), HeaderBoundsCheck::WithinBounds},
      {"65 values", headers_json(65), HeaderBoundsCheck::TooManyValues},
      {"65,536 bytes", "[[\"x-padding\", " + json_string(std::string(65527, 'a')) + "]]",
       HeaderBoundsCheck::WithinBounds},
      {"65,537 bytes", "[[\"x-padding\", " + json_string(std::string(65528, 'a')) + "]]",
       HeaderBoundsCheck::TooLarge},
  };
  HttpClient client = make_client();
  for (const auto& c : cases) {
    server->script(R"({"rules": [{"respond": {"status": 200, "body": "payload",
                       "content_length": null, "headers": )" +
                   c.headers + "}}]}");
    auto response = client.send(request("GET", server->base_url() + "/h"));
    ASSERT_TRUE(response.has_value()) << c.what;
    EXPECT_EQ(response->status, 200) << c.what;
    EXPECT_EQ(response->header_bounds, c.expected) << c.what;
    if (c.expected == HeaderBoundsCheck::WithinBounds) {
      EXPECT_EQ(response->body.view(), "payload") << c.what;
      EXPECT_EQ(check_response_header_bounds(response->headers), c.expected) << c.what;
    } else {
      EXPECT_TRUE(response->body.empty()) << c.what;
    }
  }
}

TEST(HttpClientLoopback, AnswersLibcurlRefusesAreNotConnectFailures) {
  // libcurl gives the same codes for these answers as for requests it refuses to send; the
  // request went out here, so the outcome is unknown, or the header bounds decide.
  auto server = TestServer::start();
  struct Case {
    const char* what;
    std::string respond;
    std::optional<TransportFailureKind> failure;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.2", R"("status_line": "HTTP/1.2 200 OK", "body": "x")",
       TransportFailureKind::Exchange},
      {"HTTP/3.0", R"("status_line": "HTTP/3.0 200 OK", "body": "x")",
       TransportFailureKind::Exchange},
      {"one header line over 100 KB",
       R"("raw_headers": ["X-Long: )" + std::string(150000, 'a') + R"("], "body": "x")",
       std::nullopt},
  };
  HttpClient client = make_client(with_timeouts(5s));
  for (const auto& c : cases) {
    server->clear();
    server->script(R"({"rules": [{"respond": {"status": 200, )" + c.respond + "}}]}");
    auto response = client.send(request("GET", server->base_url() + "/v"));
    EXPECT_EQ(server->requests().size(), 1u) << c.what;
    if (c.failure) {
      EXPECT_EQ(failure_of(response), c.failure) << c.what;
      continue;
    }
    ASSERT_TRUE(response.has_value()) << c.what;
    EXPECT_EQ(response->status, 200) << c.what;
    EXPECT_EQ(response->header_bounds, HeaderBoundsCheck::TooLarge) << c.what;
    EXPECT_TRUE(response->body.empty()) << c.what;
  }
}

TEST(HttpClientLoopback, TakesOnlyHeaderNamesThatAreTokens) {
  auto server = TestServer::start();
  struct Case {
    const char* line;
    std::optional<std::string> name;  // as kept, or nothing for a refused answer
  };
  const std::vector<Case> cases = {
      {"X-Token!#$%&'*+-.^_`|~09AZaz: v", "x-token!#$%&'*+-.^_`|~09azaz"},
      {"X@Y: v", std::nullopt},
      {"X(Y): v", std::nullopt},
      {"X\\Y: v", std::nullopt},
      {": v", std::nullopt},
      {"No-Colon-Line", std::nullopt},
  };
  HttpClient client = make_client();
  for (const auto& c : cases) {
    server->clear();
    server->script(R"({"rules": [{"respond": {"status": 200, "body": "x", "raw_headers": [)" +
                   json_string(c.line) + "]}}]}");
    auto response = client.send(request("GET", server->base_url() + "/n"));
    if (!c.name) {
      EXPECT_EQ(failure_of(response), TransportFailureKind::Exchange) << c.line;
      continue;
    }
    ASSERT_TRUE(response.has_value()) << c.line;
    ASSERT_FALSE(response->headers.empty()) << c.line;
    EXPECT_EQ(response->headers.front().name, *c.name) << c.line;
    EXPECT_EQ(response->headers.front().value, "v") << c.line;
  }
}

TEST(HttpClientLoopback, KeepsOnlyTheFinalAnswersHeaders) {
  auto server = TestServer::start();
  server->script(R"({"rules": [{"respond": {"status": 200, "body": "x",
      "interim": [{"status": 103, "headers": [["Link", "</a>; rel=preload"]]}],
      "headers": [["X-Final", " padded value  "], ["X-Dup", "1"], ["X-Dup", "2"]]}}]})");
  auto response = make_client().send(request("GET", server->base_url() + "/i"));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 200);
  const HeaderList expected = {
      {"x-final", "padded value"}, {"x-dup", "1"}, {"x-dup", "2"}, {"content-length", "1"}};
  ASSERT_EQ(response->headers.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(response->headers[i].name, expected[i].name);
    EXPECT_EQ(response->headers[i].value, expected[i].value);
  }
}

TEST(HttpClientLoopback, BoundsTheResponseBody) {
  auto server = TestServer::start();
  struct Case {
    const char* what;
    std::uint64_t bound;
    std::string respond;
    std::optional<TransportFailureKind> failure;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"exactly the bound", 10, R"("body": "0123456789")", std::nullopt, "0123456789"},
      {"one byte over", 10, R"("body": "0123456789A")", TransportFailureKind::ResponseTooLarge,
       ""},
      {"one byte over, chunked 6 + 5", 10, R"("body": "0123456789A", "chunked": true,
       "chunks": [6, 5])", TransportFailureKind::ResponseTooLarge, ""},
      {"one byte over, length unknown", 10, R"("body": "0123456789A", "content_length": null)",
       TransportFailureKind::ResponseTooLarge, ""},
      {"declared over the bound", 10, R"("body": "short", "content_length": 11)",
       TransportFailureKind::ResponseTooLarge, ""},
      {"exactly the bound, chunked", 10, R"("body": "0123456789", "chunked": true,
       "chunks": [3, 3, 3])", std::nullopt, "0123456789"},
      {"bound 0, empty body", 0, R"("body": "")", std::nullopt, ""},
      {"cut in the middle", 100, R"("body": "0123456789", "content_length": 10,
       "close_after_bytes": 44)", TransportFailureKind::Exchange, ""},
  };
  HttpClient client = make_client(with_timeouts(5s));
  for (const auto& c : cases) {
    server->script(R"({"rules": [{"respond": {"status": 200, )" + c.respond + "}}]}");
    // Read into the client's own buffer, then into the memory a sink gives for a declared
    // length: the same outcome both ways.
    for (const bool sunk : {false, true}) {
      VectorSink sink;
      HttpRequest get = request("GET", server->base_url() + "/b", c.bound);
      if (sunk) {
        get.reserve_declared_up_to = c.bound;
        get.body_sink = &sink;
      }
      auto response = client.send(get);
      ASSERT_TRUE(response.has_value()) << c.what;
      EXPECT_EQ(response->status, 200) << c.what;
      EXPECT_EQ(response->body_failure, c.failure) << c.what << sunk;
      const std::string body =
          response->body_in_sink ? sink.held() : std::string(response->body.view());
      EXPECT_EQ(body, c.body) << c.what << sunk;
      if (response->body_in_sink) {
        EXPECT_TRUE(response->body.empty()) << c.what;
      }
    }
  }
}

TEST(HttpClientLoopback, ASinkReceivesOnlyASuccessBodyOfDeclaredLength) {
  auto server = TestServer::start();
  HttpClient client = make_client(with_timeouts(5s));
  const struct {
    const char* respond;
    bool in_sink;
  } cases[] = {
      {R"("status": 200, "body": "0123456789")", true},
      {R"("status": 200, "body": "0123456789", "chunked": true, "chunks": [4, 6])", false},
      {R"("status": 200, "body": "0123456789", "content_length": null)", false},
      {R"("status": 404, "body": "0123456789")", false},
  };
  for (const auto& c : cases) {
    server->script(std::string(R"({"rules": [{"respond": {)") + c.respond + "}}]}");
    VectorSink sink;
    HttpRequest get = request("GET", server->base_url() + "/s", 100);
    get.reserve_declared_up_to = 100;
    get.body_sink = &sink;
    auto response = client.send(get);
    ASSERT_TRUE(response.has_value()) << c.respond;
    EXPECT_EQ(response->body_in_sink, c.in_sink) << c.respond;
    EXPECT_EQ(sink.asked(), c.in_sink ? 1 : 0) << c.respond;
    EXPECT_EQ(c.in_sink ? sink.held() : std::string(response->body.view()), "0123456789")
        << c.respond;
  }
}

TEST(HttpClientLoopback, RefusesDeclaredLengthsBeyondSixtyFourBits) {
  // libcurl cannot hold these lengths and would read to the end of the stream.
  auto server = TestServer::start();
  HttpClient client = make_client(with_timeouts(5s));
  for (const char* length : {"9223372036854775808", "18446744073709551616",
                             "99999999999999999999999",
                             "9223372036854775808, 9223372036854775808"}) {
    for (std::uint64_t bound : {std::uint64_t{1} << 20, UINT64_MAX}) {
      server->script(std::string(R"({"rules": [{"respond": {"status": 200, "body": "short", )") +
                     R"("raw_headers": ["Content-Length: )" + length + R"("], "close": true}}]})");
      auto response = client.send(request("GET", server->base_url() + "/huge", bound));
      ASSERT_TRUE(response.has_value()) << length;
      EXPECT_EQ(response->body_failure, TransportFailureKind::ResponseTooLarge) << length;
      EXPECT_EQ(response->body.view(), "") << length;
    }
  }
}

TEST(HttpClientLoopback, AHugeDeclaredLengthAllocatesOnlyForWhatArrives) {
  // 2^46 bytes announced, 20,000 sent in several frames, against the largest bound: the
  // buffer grows with the bytes, the short stream is an exchange failure, and the client
  // keeps working.
  auto server = TestServer::start();
  HttpClient client = make_client(with_timeouts(5s));
  server->script(R"({"rules": [{"match": {"path": "/huge"}, "respond": {"status": 200,
      "body": ")" + std::string(20000, 'x') + R"(", "content_length": 70368744177664,
      "chunks": [5000, 5000, 5000], "chunk_delay_ms": 20, "close": true}},
      {"respond": {"status": 200, "body": "fine"}}]})");
  auto response = client.send(request("GET", server->base_url() + "/huge", UINT64_MAX));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body_failure, TransportFailureKind::Exchange);
  for (int i = 0; i < 2; ++i) {
    auto next = client.send(request("GET", server->base_url() + "/next"));
    ASSERT_TRUE(next.has_value()) << i;
    EXPECT_EQ(next->body.view(), "fine") << i;
  }
}

TEST(HttpClientLoopback, BoundsErrorBodiesByTheirOwnBound) {
  auto server = TestServer::start();
  HttpClient client = make_client(with_timeouts(5s));
  struct Case {
    int status;
    std::uint64_t bound;
    std::uint64_t error_bound;
    bool chunked;
    std::optional<TransportFailureKind> failure;
  };
  constexpr auto kTooLarge = TransportFailureKind::ResponseTooLarge;
  // Eleven bytes, by declared length and chunked; the error bound holds for every status that
  // is not 2xx, whether it is smaller or larger than the bound of a success.
  for (const bool chunked : {false, true}) {
    for (const Case& c : {Case{200, 100, 10, chunked, std::nullopt},
                          Case{201, 100, 10, chunked, std::nullopt},
                          Case{404, 100, 10, chunked, kTooLarge},
                          Case{503, 100, 10, chunked, kTooLarge},
                          Case{200, 10, 100, chunked, kTooLarge},
                          Case{404, 10, 11, chunked, std::nullopt},
                          Case{409, 5, 100, chunked, std::nullopt}}) {
      server->script(R"({"rules": [{"respond": {"status": )" + std::to_string(c.status) +
                     R"(, "body": "0123456789A", "chunked": )" + (c.chunked ? "true" : "false") +
                     "}}]}");
      HttpRequest r = request("GET", server->base_url() + "/e", c.bound);
      r.max_error_body_bytes = c.error_bound;
      auto response = client.send(r);
      ASSERT_TRUE(response.has_value()) << c.status;
      EXPECT_EQ(response->status, c.status);
      EXPECT_EQ(response->body_failure, c.failure) << c.status << " " << c.bound << " " << chunked;
      if (!c.failure) {
        EXPECT_EQ(response->body.view(), "0123456789A");
      }
    }
  }
}

TEST(HttpClientLoopback, BoundsListedStatusesByTheirOwnBound) {
  // With bounds per status, an unlisted 2xx is read within the error bound, and a listed
  // status within its own, whether larger or smaller.
  auto server = TestServer::start();
  HttpClient client = make_client();
  constexpr auto kTooLarge = TransportFailureKind::ResponseTooLarge;
  struct Case {
    int status;
    std::optional<TransportFailureKind> failure;
  };
  for (const bool chunked : {false, true}) {
    for (const Case& c : {Case{200, std::nullopt}, Case{201, kTooLarge}, Case{202, kTooLarge},
                          Case{404, kTooLarge}, Case{410, std::nullopt}}) {
      server->script(R"({"rules": [{"respond": {"status": )" + std::to_string(c.status) +
                     R"(, "body": "0123456789A", "chunked": )" + (chunked ? "true" : "false") +
                     "}}]}");
      HttpRequest r = request("GET", server->base_url() + "/e", 5);
      r.max_error_body_bytes = 10;
      ASSERT_TRUE(r.status_body_bounds.add(200, 11));
      ASSERT_TRUE(r.status_body_bounds.add(202, 1));
      ASSERT_TRUE(r.status_body_bounds.add(410, 100));
      auto response = client.send(r);
      ASSERT_TRUE(response.has_value()) << c.status;
      EXPECT_EQ(response->body_failure, c.failure) << c.status << " " << chunked;
      if (!c.failure) {
        EXPECT_EQ(response->body.view(), "0123456789A");
      }
    }
  }
}

TEST(HttpClientLoopback, TellsConnectFailuresFromTimeouts) {
  auto server = TestServer::start();
  HttpClient client = make_client(with_timeouts(300ms, 2s));
  {
    auto response =
        client.send(request("GET", "http://127.0.0.1:" + std::to_string(testkit::closed_port()) +
                                       "/x"));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), TransportFailureKind::Connect);
  }
  {
    // The stall comes on a connection kept from an earlier answer: still a timeout.
    server->script(R"({"rules": [{"match": {"path": "/ok"}, "respond": {"status": 200}},
                                 {"respond": {"stall": true, "stall_ms": 3000}}]})");
    ASSERT_TRUE(client.send(request("GET", server->base_url() + "/ok")).has_value());
    auto response = client.send(request("GET", server->base_url() + "/stall"));
    EXPECT_EQ(server->stats().connections, 1);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), TransportFailureKind::Timeout);
  }
  {
    // The head arrived: the timeout is reported as the body's failure.
    server->script(R"({"rules": [{"respond": {"status": 200, "body": "never",
                       "stall_after_headers": true, "stall_ms": 3000}}]})");
    auto response = client.send(request("GET", server->base_url() + "/stall-body"));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body_failure, TransportFailureKind::Timeout);
  }
  {
    // A connection cut before any answer.
    server->script(R"({"rules": [{"respond": {"status": 200, "close_after_bytes": 0}}]})");
    auto response = client.send(request("GET", server->base_url() + "/cut"));
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), TransportFailureKind::Exchange);
  }
}

TEST(HttpClientLoopback, ConnectIsSaidOnlyBeforeTheRequestReachedAConnection) {
  // The kept connection dies after the server read the request, and libcurl's own resend on a
  // fresh connection is refused: the server may have acted on the request.
  auto server = TestServer::start();
  HttpClient client = make_client(with_timeouts(5s));
  server->script(R"({"rules": [{"match": {"path": "/first"}, "respond": {"status": 200}},
      {"respond": {"stall": true, "stall_ms": 0, "stop_listening": true}}]})");
  ASSERT_TRUE(client.send(request("POST", server->base_url() + "/first")).has_value());
  auto response = client.send(request("POST", server->base_url() + "/second"));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), TransportFailureKind::Exchange);
  ASSERT_EQ(server->requests().size(), 2u);
  EXPECT_EQ(server->requests()[1].path, "/second");
  // Nothing listens now: a fresh exchange that reaches no connection is a connect failure.
  auto refused = client.send(request("POST", server->base_url() + "/third"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), TransportFailureKind::Connect);
}

TEST(HttpClientLoopback, OnlyAResendableRequestIsSentAgainByLibcurl) {
  // A kept connection closed by the server after it read the request, before any answer byte:
  // libcurl sends a resendable request again on a new connection by itself. A request
  // delivered once reaches one connection only and ends as Exchange (the server may have acted
  // on it), whatever its method and body, so that only the caller's retry loop resends it.
  auto server = TestServer::start();
  HttpClient client = make_client(with_timeouts(5s));
  const std::string json = R"({"a":1})";
  const std::string large(1 << 20, 'x');
  struct Case {
    const char* what;
    const char* method;
    Delivery delivery;
    const std::string* body;
    bool resent;  // by libcurl, on a new connection
    bool kept;    // sent on the connection of the request before it
  };
  const Case cases[] = {
      {"a resendable GET", "GET", Delivery::ResendOnClosedConnection, nullptr, true, true},
      {"a resendable POST", "POST", Delivery::ResendOnClosedConnection, &json, true, true},
      {"a POST delivered once", "POST", Delivery::Once, &json, false, true},
      {"a DELETE without body delivered once", "DELETE", Delivery::Once, nullptr, false, true},
      {"a large PUT delivered once", "PUT", Delivery::Once, &large, false, true},
      {"a POST once on a fresh connection", "POST", Delivery::OnceOnFreshConnection, &json,
       false, false},
  };
  for (const Case& c : cases) {
    server->script(R"({"rules": [{"match": {"path": "/first"}, "respond": {"status": 200}},
        {"match": {"path": "/cut"}, "times": 1, "respond": {"status": 200, "close_after_bytes": 0}},
        {"match": {"path": "/cut"}, "respond": {"status": 200}}]})");
    server->clear();
    ASSERT_TRUE(client.send(request("GET", server->base_url() + "/first")).has_value());
    HttpRequest r = request(c.method, server->base_url() + "/cut");
    r.delivery = c.delivery;
    if (c.body != nullptr) r.body = std::span<const char>(c.body->data(), c.body->size());
    auto response = client.send(r);
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), c.resent ? 3u : 2u) << c.what;
    EXPECT_EQ(requests[1].connection == requests[0].connection, c.kept) << c.what;
    EXPECT_EQ(requests[1].body, c.body != nullptr ? *c.body : "") << c.what;
    if (c.resent) {
      EXPECT_TRUE(response.has_value()) << c.what;
      EXPECT_NE(requests[2].connection, requests[1].connection) << c.what;
    } else {
      EXPECT_EQ(failure_of(response), TransportFailureKind::Exchange) << c.what;
    }
  }
}

TEST(HttpClientLoopback, ALaneMeetsTheSameResendRuleHoweverManyResendsCameBefore) {
  // A server that closes each kept connection at its second request, unanswered, and one
  // thread, so that every call takes the same pooled lane. Whatever the lane carried before
  // (libcurl counts its own resends in a transfer's handle), a read on a kept connection is
  // resent once on a new connection and succeeds, and a request delivered once reaches that
  // connection only and ends as Exchange.
  auto server = TestServer::start();
  const std::string json = R"({"a":1})";
  struct Call {
    const char* method;
    Delivery delivery;
  };
  const Call read{"GET", Delivery::ResendOnClosedConnection};
  const Call resendable_post{"POST", Delivery::ResendOnClosedConnection};
  const Call once_post{"POST", Delivery::Once};
  const Call once_delete{"DELETE", Delivery::Once};
  struct Case {
    const char* what;
    std::vector<Call> round;
    int rounds;
  };
  const Case cases[] = {
      {"twenty reads in a row", {read}, 21},
      {"reads and resendable posts", {read, resendable_post}, 10},
      {"reads between requests delivered once",
       {read, once_post, read, once_delete, read, read}, 6},
  };
  for (const Case& c : cases) {
    HttpClient client = make_client(with_timeouts(5s));
    bool kept = false;  // the lane holds a connection the server will close
    int number = 0;
    for (int round = 0; round < c.rounds; ++round) {
      for (const Call& call : c.round) {
        const std::string what = std::string(c.what) + ", call " + std::to_string(++number);
        server->script(kept ? R"({"rules": [{"times": 1, "respond": {"close_after_bytes": 0}},
                                             {"respond": {"status": 200, "body": "ok"}}]})"
                            : R"({"rules": [{"respond": {"status": 200, "body": "ok"}}]})");
        server->clear();
        HttpRequest r = request(call.method, server->base_url() + "/r/" + std::to_string(number));
        r.delivery = call.delivery;
        if (std::string_view(call.method) == "POST") {
          r.body = std::span<const char>(json.data(), json.size());
        }
        const int connections_before = server->stats().connections;
        auto response = client.send(r);
        const auto requests = server->requests();
        const bool resent = kept && call.delivery == Delivery::ResendOnClosedConnection;
        ASSERT_EQ(requests.size(), resent ? 2u : 1u) << what;
        for (const auto& copy : requests) {
          EXPECT_EQ(copy.method, call.method) << what;
          EXPECT_EQ(copy.target, r.url.substr(server->base_url().size())) << what;
          EXPECT_EQ(copy.body, r.body ? json : "") << what;
        }
        EXPECT_EQ(requests.front().connection <= connections_before, kept) << what;
        if (kept && call.delivery == Delivery::Once) {
          EXPECT_EQ(failure_of(response), TransportFailureKind::Exchange) << what;
          kept = false;
        } else {
          ASSERT_TRUE(response.has_value()) << what;
          EXPECT_EQ(response->body.view(), "ok") << what;
          // The answer came on the newest connection: the resend's, or a first one.
          EXPECT_EQ(requests.back().connection, server->stats().connections) << what;
          kept = true;
        }
      }
    }
  }
}

// The peak resident size of this process (Linux), after it was started again from the current
// size: how much memory a call needed at most. The kernel's resident counts lag by a few pages
// per thread, so the peak may read below the start: no growth, then.
class PeakResident {
 public:
  PeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start_ = peak();
  }
  std::size_t growth() const {
    const std::size_t now = peak();
    return now > start_ ? now - start_ : 0;
  }

 private:
  static std::size_t peak() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
  }
  std::size_t start_ = 0;
};

TEST(HttpClientLoopback, TrailersCountAgainstTheHeadBounds) {
  // Trailers after a chunked body are not handed back; with the head's own values and bytes
  // they stay within 64 values and 65,536 bytes, or the body is refused as too large.
  auto server = TestServer::start();
  HttpClient client = make_client(with_timeouts(10s));
  const auto trailers = [](int count, std::size_t value_bytes) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
      out += (i ? "," : "") + std::string(R"(["x-t", ")") + std::string(value_bytes, 'v') + "\"]";
    }
    return out + "]";
  };
  struct Case {
    const char* what;
    std::string trailers;  // the head holds one value: transfer-encoding (17 + 7 bytes)
    bool within;
  };
  const Case cases[] = {
      {"no trailers", "[]", true},
      {"63 trailers, 64 values in all", trailers(63, 1), true},
      {"64 trailers, 65 values in all", trailers(64, 1), false},
      {"16 long trailers, 63,944 bytes in all", trailers(16, 3990), true},
      {"17 long trailers, 67,939 bytes in all", trailers(17, 3990), false},
  };
  for (const Case& c : cases) {
    server->script(R"({"rules": [{"respond": {"status": 200, "body": "0123456789",
        "chunked": true, "chunks": [4], "trailers": )" + c.trailers + "}}]}");
    auto response = client.send(request("GET", server->base_url() + "/t"));
    ASSERT_TRUE(response.has_value()) << c.what;
    EXPECT_EQ(response->headers.size(), 1u) << c.what;
    if (c.within) {
      EXPECT_FALSE(response->body_failure) << c.what;
      EXPECT_EQ(response->body.view(), "0123456789") << c.what;
    } else {
      EXPECT_EQ(response->body_failure, TransportFailureKind::ResponseTooLarge) << c.what;
      EXPECT_TRUE(response->body.empty()) << c.what;
    }
  }

  // 32 MiB of trailer lines: the exchange stops after the first few, and neither this client
  // nor libcurl keeps them.
  server->script(R"({"rules": [{"match": {"path": "/flood"}, "respond": {"status": 200,
      "body": "ok", "chunked": true, "trailers": [["x-t", "1"]], "trailer_repeat": 4194304}},
      {"respond": {"status": 200, "body": "next"}}]})");
  const PeakResident peak;
  auto flooded = client.send(request("GET", server->base_url() + "/flood"));
  ASSERT_TRUE(flooded.has_value());
  EXPECT_EQ(flooded->body_failure, TransportFailureKind::ResponseTooLarge);
  EXPECT_LT(peak.growth(), std::size_t{8} << 20);
  auto next = client.send(request("GET", server->base_url() + "/next"));
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->body.view(), "next");
}

TEST(HttpClientLoopback, ReusesConnectionsAndServesSeveralThreads) {
  auto server = TestServer::start();
  server->script(R"({"rules": [{"respond": {"status": 200, "body": "shared"}}]})");
  HttpClient client = make_client();
  for (int i = 0; i < 3; ++i) {
    auto response = client.send(request("GET", server->base_url() + "/seq"));
    ASSERT_TRUE(response.has_value());
  }
  EXPECT_EQ(server->stats().connections, 1);

  std::atomic<int> good{0};
  const HttpClient copy = client;  // copies share the pool
  auto worker = [&](const HttpClient& c, int id) {
    for (int i = 0; i < 15; ++i) {
      auto response =
          c.send(request("GET", server->base_url() + "/t" + std::to_string(id)));
      if (response && response->status == 200 && response->body.view() == "shared") ++good;
    }
  };
  std::thread a(worker, std::cref(client), 1);
  std::thread b(worker, std::cref(copy), 2);
  a.join();
  b.join();
  EXPECT_EQ(good.load(), 30);
  EXPECT_EQ(server->requests().size(), 33u);
  EXPECT_LE(server->stats().connections, 4);
}

TEST(HttpClientLoopback, EightThreadsKeepEightConnections) {
  // The connection cache holds one idle connection per thread: no thread opens a second one.
  for (const bool tls : {false, true}) {
    auto server = TestServer::start(tls);
    server->script(R"({"rules": [{"respond": {"status": 200, "body": "ok"}}]})");
    HttpClientOptions options = with_timeouts(10s);
    if (tls) options.trusted_roots = SecretBytes(server->ca_pem());
    HttpClient client = make_client(std::move(options));
    constexpr int kThreads = 8;
    constexpr int kCalls = 25;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kCalls; ++i) {
          auto response = client.send(request("GET", server->base_url() + "/c"));
          if (response && response->status == 200) ++good;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good.load(), kThreads * kCalls) << tls;
    EXPECT_LE(server->stats().connections, kThreads) << tls;
  }
}

// Hands out "token-1", "token-2", ... so each attempt's credential can be told apart.
class CountingProvider final : public TokenProvider {
 public:
  std::expected<BearerToken, TokenProviderError> bearer_token() override {
    const int n = ++calls_;
    auto token = check_bearer_credential(SecretBytes("token-" + std::to_string(n)));
    if (!token) return std::unexpected(TokenProviderError::unavailable());
    return std::move(*token);
  }

 private:
  std::atomic<int> calls_{0};
};

struct AttemptFailure {
  std::optional<TransportFailureKind> transport;
  std::uint16_t status = 0;
};

using Report = AttemptReport<std::string, AttemptFailure>;

// Status-driven classification, as the clients' classifiers decide for problem answers and
// transport failures.
AttemptOutcome classify(const std::expected<std::string, AttemptFailure>& result,
                        std::uint16_t status, RetryAfterHint) {
  if (result) return AttemptOutcome::CompleteKnown;
  const auto& f = result.error();
  if (f.transport == TransportFailureKind::Connect) return AttemptOutcome::CompleteKnown;
  if (!f.transport && f.status < 500) return AttemptOutcome::CompleteKnown;
  if (status >= 500 && status <= 599) return AttemptOutcome::Retry;
  if (f.transport == TransportFailureKind::Timeout ||
      f.transport == TransportFailureKind::Exchange) {
    return AttemptOutcome::Retry;
  }
  return AttemptOutcome::CompleteUnknown;
}

struct MutationRun {
  std::vector<std::chrono::milliseconds> sleeps;
  std::expected<std::string, AttemptFailure> result;
};

MutationRun run_mutation(const HttpClient& client, const std::string& url,
                         const std::shared_ptr<TokenProvider>& provider) {
  const std::string body = R"({"name":"x","value":[1,2,3]})";
  const SecretBytes key("idem-0123456789");
  MutationRun run;
  auto attempt = [&]() -> Report {
    auto token = provider->bearer_token();
    if (!token) return Report{std::unexpected(AttemptFailure{}), 0, {}};
    HttpRequest r = request("POST", url, 4096);
    r.headers.push_back(authorization_header(*token));
    r.headers.push_back(RequestHeader{"idempotency-key", key});
    r.headers.push_back(header("content-type", "application/json"));
    r.body = std::span<const char>(body.data(), body.size());
    auto response = client.send(r);
    if (!response) return Report{std::unexpected(AttemptFailure{response.error(), 0}), 0, {}};
    if (response->status >= 200 && response->status <= 299 && !response->body_failure) {
      return Report{std::string(response->body.view()), response->status, response->headers};
    }
    return Report{std::unexpected(AttemptFailure{response->body_failure, response->status}),
                  response->status, response->headers};
  };
  run.result = retry_mutation(2, attempt, classify, [&](std::chrono::milliseconds d) {
    run.sleeps.push_back(d);
  });
  return run;
}

TEST(RetryLoopback, ResendsTheSameMutationWithAFreshCredential) {
  auto server = TestServer::start();
  server->script(R"({"rules": [
    {"times": 2, "respond": {"status": 503, "body": "busy"}},
    {"respond": {"status": 201, "body": "created"}}]})");
  HttpClient client = make_client();
  auto provider = std::make_shared<CountingProvider>();
  const MutationRun run = run_mutation(client, server->base_url() + "/v1/records", provider);
  ASSERT_TRUE(run.result.has_value());
  EXPECT_EQ(*run.result, "created");
  EXPECT_EQ(run.sleeps, (std::vector{250ms, 500ms}));
  const auto seen = server->requests();
  ASSERT_EQ(seen.size(), 3u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method, "POST");
    EXPECT_EQ(seen[i].target, "/v1/records");
    EXPECT_EQ(seen[i].body, seen[0].body);
    EXPECT_EQ(seen[i].header("idempotency-key"), "idem-0123456789");
    EXPECT_EQ(seen[i].header("authorization"), "Bearer token-" + std::to_string(i + 1));
  }
}

TEST(RetryLoopback, FollowsTheRetryAfterHeader) {
  auto server = TestServer::start();
  HttpClient client = make_client();
  struct Case {
    const char* what;
    std::string headers;
    std::size_t attempts;
    std::vector<std::chrono::milliseconds> sleeps;
  };
  const std::vector<Case> cases = {
      {"3 seconds", R"([["Retry-After", "3"]])", 2, {3000ms}},
      {"0 seconds", R"([["Retry-After", "0"]])", 2, {250ms}},
      {"6 seconds", R"([["Retry-After", "6"]])", 1, {}},
      {"007", R"([["Retry-After", "007"]])", 1, {}},
      {"a date", R"([["Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"]])", 1, {}},
      {"two values", R"([["Retry-After", "1"], ["Retry-After", "1"]])", 1, {}},
  };
  for (const auto& c : cases) {
    server->clear();
    server->script(R"({"rules": [{"times": 1, "respond": {"status": 503, "headers": )" +
                   c.headers + R"(}}, {"respond": {"status": 200, "body": "ok"}}]})");
    const MutationRun run =
        run_mutation(client, server->base_url() + "/m", std::make_shared<CountingProvider>());
    EXPECT_EQ(server->requests().size(), c.attempts) << c.what;
    EXPECT_EQ(run.sleeps, c.sleeps) << c.what;
    if (c.attempts == 1) {
      ASSERT_FALSE(run.result.has_value()) << c.what;
      EXPECT_EQ(run.result.error().status, 503) << c.what;
    } else {
      EXPECT_TRUE(run.result.has_value()) << c.what;
    }
  }
}

TEST(RetryLoopback, ATimeoutThenAConflictReportsTheTimeout) {
  auto server = TestServer::start();
  server->script(R"({"rules": [
    {"times": 1, "respond": {"stall": true, "stall_ms": 2000}},
    {"respond": {"status": 409, "body": "conflict"}}]})");
  HttpClient client = make_client(with_timeouts(300ms));
  const MutationRun run =
      run_mutation(client, server->base_url() + "/m", std::make_shared<CountingProvider>());
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error().transport, TransportFailureKind::Timeout);
  EXPECT_EQ(run.sleeps, std::vector{250ms});
  EXPECT_EQ(server->requests().size(), 2u);
}

TEST(RetryLoopback, ARefusedConnectionIsNotResent) {
  HttpClient client = make_client();
  const MutationRun run =
      run_mutation(client, "http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/m",
                   std::make_shared<CountingProvider>());
  ASSERT_FALSE(run.result.has_value());
  EXPECT_EQ(run.result.error().transport, TransportFailureKind::Connect);
  EXPECT_TRUE(run.sleeps.empty());
}

}  // namespace
}  // namespace tabulon::http
