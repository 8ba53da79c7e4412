// Kept connections against a real loopback server, over plain HTTP and TLS: an answer whose
// body end is in doubt is refused and its connection closed, a 204 that declares a body closes
// its connection, an answer delimited by the close is whole over TLS only with the server's
// closure alert, whatever waits on an idle kept connection is never read as an answer (the
// connection named by both its ends), and a connection on which nothing waits carries every
// request.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <arpa/inet.h>

#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/http_client.h"
#include "platform/http_client_test_support.h"
#include "platform/http_transfer.h"
#include "tests/support/cpp/test_server.h"

namespace tabulon::http {
namespace {

using namespace loopback;
using testkit::TestServer;

// The answer to /before, /after and every other path: its own path's name as the body.
constexpr const char* kNamedAnswers =
    R"({"match": {"path": "/before"}, "respond": {"body": "before"}},
       {"match": {"path": "/after"}, "respond": {"body": "after"}},
       {"match": {"path": "/later"}, "respond": {"body": "later"}})";

// Sends GETs of /before, of /tested (answered with `respond`, a kit respond object's members),
// of /after and of /later, each answered with its own path's name but /tested, whose outcome
// `check` looks at. /tested goes out on the kept connection of /before, /after on a new one
// exactly when /tested's connection was `closed`, and /later on the connection of /after.
template <class Check>
void four_calls(TestServer& server, const HttpClient& client, const std::string& what,
                const std::string& respond, bool closed, Check&& check) {
  server.script(std::string(R"({"rules": [)") + kNamedAnswers +
                R"(, {"match": {"path": "/tested"}, "respond": {)" + respond + "}}]}");
  server.clear();
  for (const char* path : {"/before", "/tested", "/after", "/later"}) {
    auto response = client.send(request("GET", server.base_url() + path));
    if (std::string_view(path) == "/tested") {
      check(response);
      continue;
    }
    ASSERT_TRUE(response.has_value()) << what << ": " << path;
    EXPECT_EQ(response->status, 200) << what << ": " << path;
    EXPECT_EQ(response->body.view(), std::string_view(path).substr(1)) << what;
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u) << what;
  EXPECT_EQ(requests[1].connection, requests[0].connection) << what;
  EXPECT_EQ(requests[2].connection != requests[1].connection, closed) << what;
  EXPECT_EQ(requests[3].connection, requests[2].connection) << what;
}

TEST(HttpClientLoopback, AnAnswerWhoseBodyEndIsInDoubtIsRefusedAndItsConnectionClosed) {
  struct Case {
    const char* what;
    const char* respond;  // the answer to /tested, whose body is "tested"
    bool refused;
  };
  const Case cases[] = {
      {"chunked and a length", R"("chunked": true, "raw_headers": ["Content-Length: 6"])", true},
      {"two different lengths",
       R"("raw_headers": ["Content-Length: 6", "Content-Length: 8"])", true},
      {"a signed length", R"("raw_headers": ["Content-Length: +6"])", true},
      {"a length with letters", R"("raw_headers": ["Content-Length: 6abc"])", true},
      {"two lengths in one value", R"("raw_headers": ["Content-Length: 6 8"])", true},
      {"two lengths in a list", R"("raw_headers": ["Content-Length: 6, 8"])", true},
      {"an empty length", R"("raw_headers": ["Content-Length:"])", true},
      {"chunked then identity",
       R"("chunked": true, "raw_headers": ["Transfer-Encoding: chunked, identity"])", true},
      {"chunked twice",
       R"("chunked": true, "raw_headers": ["Transfer-Encoding: chunked, chunked"])", true},
      {"an HTTP/2 status line", R"("status_line": "HTTP/2 200")", true},
      // After an answer on the same lane: libcurl 7.88 appended such a line to the last header
      // line of the transfer before, which it had freed.
      {"a folded first header line", R"("raw_headers": [" x-folded: 1"])", true},
      {"one length twice in a list", R"("raw_headers": ["Content-Length: 6, 6"])", false},
      {"one length in two fields",
       R"("raw_headers": ["Content-Length: 6", "Content-Length: 6"])", false},
      {"chunked", R"("chunked": true)", false},
  };
  for (const bool tls : {false, true}) {
    auto server = TestServer::start(tls);
    HttpClient client = client_for(*server, tls, with_timeouts(5s));
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (tls ? " (TLS)" : "");
      // A refused answer's connection is closed.
      four_calls(*server, client, what, std::string(R"("body": "tested", )") + c.respond,
                 c.refused, [&](const auto& response) {
                   if (c.refused) {
                     EXPECT_EQ(failure_of(response), TransportFailureKind::Exchange) << what;
                   } else {
                     ASSERT_TRUE(response.has_value()) << what;
                     EXPECT_EQ(response->body.view(), "tested") << what;
                   }
                 });
    }
  }
}

TEST(HttpClientLoopback, WhatWaitsOnAKeptConnectionIsNeverTakenAsAnAnswer) {
  // Once the answer to /before is out, the server sends more on the idle connection, unasked.
  // The next request goes out on a new connection: nothing was sent on the first one, so even
  // a request delivered once goes out, once, and each request reads its own answer.
  struct Case {
    const char* what;
    const char* unasked;
  };
  const Case cases[] = {
      {"a copy of the answer", R"({"body": "before"})"},
      {"a 408 and the server's close",
       R"({"status": 408, "headers": [["Connection", "close"]], "body": "", "close": true})"},
      {"bytes that are no answer", R"({"status_line": "garbage", "content_length": null})"},
  };
  const std::string json = R"({"a":1})";
  for (const bool tls : {false, true}) {
    auto server = TestServer::start(tls);
    HttpClient client = client_for(*server, tls, with_timeouts(5s));
    for (const Case& c : cases) {
      for (const Delivery delivery : {Delivery::ResendOnClosedConnection, Delivery::Once}) {
        const std::string what = std::string(c.what) + (tls ? " (TLS)" : "") +
                                 (delivery == Delivery::Once ? ", a POST sent once" : ", a GET");
        server->script(std::string(R"({"rules": [{"match": {"path": "/before"}, "respond": {
            "body": "before", "unasked_delay_ms": 20, "unasked": )") + c.unasked + "}}, " +
                       kNamedAnswers + "]}");
        server->clear();
        const int sent = server->stats().unasked_sent;
        ASSERT_TRUE(client.send(request("GET", server->base_url() + "/before")).has_value());
        for (int wait = 0; server->stats().unasked_sent == sent && wait < 500; ++wait) {
          std::this_thread::sleep_for(10ms);
        }
        for (const char* path : {"/after", "/later"}) {
          HttpRequest r = request(delivery == Delivery::Once ? "POST" : "GET",
                                  server->base_url() + path);
          r.delivery = delivery;
          if (delivery == Delivery::Once) r.body = std::span<const char>(json.data(), json.size());
          auto response = client.send(r);
          ASSERT_TRUE(response.has_value()) << what << ": " << path;
          EXPECT_EQ(response->body.view(), std::string_view(path).substr(1)) << what;
        }
        const auto requests = server->requests();
        ASSERT_EQ(requests.size(), 3u) << what;  // one copy of each
        EXPECT_NE(requests[1].connection, requests[0].connection) << what;
        EXPECT_EQ(requests[2].connection, requests[1].connection) << what;
      }
    }
  }
}

TEST(HttpClientLoopback, A204ThatDeclaresABodyIsTakenAndItsConnectionClosed) {
  // The server of such a 204 believes a body follows, and sends it 20 ms later: by then the
  // next request would be out on the same connection, and those bytes its answer. Its fields
  // frame nothing, however ambiguous they would be on another answer.
  struct Case {
    const char* what;
    std::uint16_t status;
    const char* raw_headers;  // the answer's header lines, a JSON list
    bool closes;              // and so its server sends the declared body, "stray"
  };
  const Case cases[] = {
      {"a 204 with a length", 204, R"(["Content-Length: 5"])", true},
      {"a chunked 204", 204, R"(["Transfer-Encoding: chunked"])", true},
      {"a 204 with identity", 204, R"(["Transfer-Encoding: identity"])", true},
      {"a 204 with gzip", 204, R"(["Transfer-Encoding: gzip"])", true},
      {"a chunked 204 with a length of 0", 204,
       R"(["Content-Length: 0", "Transfer-Encoding: chunked"])", true},
      {"a chunked 204 with a length", 204,
       R"(["Content-Length: 12", "Transfer-Encoding: chunked"])", true},
      {"a 204 with a length of 0", 204, R"(["Content-Length: 0"])", false},
      {"a 204 without a length", 204, "[]", false},
      {"a 304 with its representation's length", 304, R"(["Content-Length: 5"])", false},
      {"a chunked 304 with a length", 304,
       R"(["Content-Length: 5", "Transfer-Encoding: chunked"])", false},
  };
  for (const bool tls : {false, true}) {
    auto server = TestServer::start(tls);
    HttpClient client = client_for(*server, tls, with_timeouts(5s));
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (tls ? " (TLS)" : "");
      const std::string respond =
          R"("status": )" + std::to_string(c.status) + R"(, "raw_headers": )" + c.raw_headers +
          (c.closes ? R"(, "unasked_delay_ms": 20, "unasked": {"body": "stray"})" : "");
      four_calls(*server, client, what, respond, c.closes, [&](const auto& response) {
        ASSERT_TRUE(response.has_value()) << what;
        EXPECT_EQ(response->status, c.status) << what;
        EXPECT_FALSE(response->body_failure) << what;
        EXPECT_EQ(response->body.view(), "") << what;
      });
    }
  }
}

TEST(HttpClientLoopback, AnAnswerDelimitedByTheCloseIsWholeOverTlsOnlyWithTheClosureAlert) {
  // A body of 1,000 bytes with neither a length nor chunks: it ends where the connection does,
  // closed cleanly (TLS: with close_notify) or just ended after some or all of the answer's
  // bytes. Plain HTTP cannot tell a cut body from a whole one, and takes what arrived.
  struct Case {
    const char* what;
    const char* ending;
    bool cut;    // fewer bytes than the body arrive
    bool clean;  // the server's closure alert arrives over TLS
  };
  const Case cases[] = {
      {"closed cleanly", "", false, true},
      {"ended after the whole answer", R"(, "close_after_bytes": 100000)", false, false},
      {"ended inside the body", R"(, "close_after_bytes": 600)", true, false},
  };
  const std::string body(1000, 'b');
  for (const bool tls : {false, true}) {
    auto server = TestServer::start(tls);
    HttpClient client = client_for(*server, tls, with_timeouts(5s));
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (tls ? " (TLS)" : "");
      server->script(std::string(R"({"rules": [{"respond": {"body": ")") + body +
                     R"(", "content_length": null)" + c.ending + "}}]}");
      auto response = client.send(request("GET", server->base_url() + "/closed"));
      ASSERT_TRUE(response.has_value()) << what;
      EXPECT_EQ(response->status, 200) << what;
      if (tls && !c.clean) {
        EXPECT_EQ(response->body_failure, TransportFailureKind::Exchange) << what;
        EXPECT_EQ(response->body.view(), "") << what;
      } else {
        EXPECT_FALSE(response->body_failure) << what;
        EXPECT_EQ(response->body.view(), c.cut ? response->body.view() : body) << what;
      }
    }
  }
}

// The local port the first two sockets the client opens are bound to, in the test below. Later
// ones take a port of the kernel's: a new connection from the shared port to a peer it already
// had would be the very connection just closed, which the kernel may still hold.
std::uint16_t shared_local_port = 0;
int sockets_to_bind = 0;

void bind_to_shared_local_port(curl_socket_t socket) {
  if (sockets_to_bind == 0) return;
  --sockets_to_bind;
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(shared_local_port);
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(socket, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
}

TEST(HttpClientLoopback, AKeptConnectionIsNamedByBothItsEndsNotItsPortsAlone) {
  // Two connections of one lane, to 127.0.0.1 and to 127.0.0.2 on one port, from one local
  // port: only their peer addresses tell them apart. An answer waits, unasked, on the second;
  // the next request to its origin must not take it.
  auto first = TestServer::start();
  auto second = TestServer::start_at("127.0.0.2", first->port());
  first->script(R"({"rules": [{"respond": {"body": "first"}}]})");
  second->script(std::string(R"({"rules": [{"match": {"path": "/before"}, "respond": {
      "body": "before", "unasked": {"body": "stray"}}}, )") + kNamedAnswers + "]}");
  shared_local_port = testkit::closed_port();
  sockets_to_bind = 2;
  detail::set_opened_socket_hook(&bind_to_shared_local_port);
  struct Unhook {
    ~Unhook() { detail::set_opened_socket_hook(nullptr); }
  } unhook;
  HttpClient client = make_client(with_timeouts(5s));
  auto body_of = [&](const testkit::TestServer& server, const char* path) {
    auto response = client.send(request("GET", server.base_url() + path));
    return response ? std::string(response->body.view()) : std::string("(failed)");
  };
  EXPECT_EQ(body_of(*first, "/first"), "first");
  EXPECT_EQ(body_of(*second, "/before"), "before");
  for (int wait = 0; second->stats().unasked_sent == 0 && wait < 500; ++wait) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(body_of(*second, "/after"), "after");
  EXPECT_EQ(body_of(*first, "/first"), "first");
  EXPECT_EQ(first->stats().connections, 1);
  EXPECT_EQ(second->stats().connections, 2);
}

TEST(HttpClientLoopback, AKeptConnectionCarriesEveryRequestWhenNothingWaits) {
  // Over TLS the server sends session tickets after its handshake; they wait on the new
  // connection until the first answer is read, and do not make it look used.
  for (const bool tls : {false, true}) {
    auto server = TestServer::start(tls);
    server->script(R"({"rules": [{"respond": {"body": "ok"}}]})");
    HttpClient client = client_for(*server, tls);
    for (int i = 0; i < 20; ++i) {
      auto response = client.send(request("GET", server->base_url() + "/r"));
      ASSERT_TRUE(response.has_value()) << tls;
      EXPECT_EQ(response->body.view(), "ok") << tls;
    }
    EXPECT_EQ(server->stats().connections, 1) << tls;
  }
}

}  // namespace
}  // namespace tabulon::http
