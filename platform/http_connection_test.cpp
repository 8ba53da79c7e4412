// Kept connections against a real loopback server, over plain HTTP and TLS: an answer whose
// body end is in doubt is refused and its connection closed, whatever waits on an idle kept
// connection is never read as an answer, and a connection on which nothing waits carries every
// request.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/http_client.h"
#include "platform/http_client_test_support.h"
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

TEST(HttpClientLoopback, AnAnswerWhoseBodyEndIsInDoubtIsRefusedAndItsConnectionClosed) {
  struct Case {
    const char* what;
    const char* respond;  // the answer to /framed, whose body is "framed"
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
      server->script(std::string(R"({"rules": [)") + kNamedAnswers +
                     R"(, {"match": {"path": "/framed"}, "respond": {"body": "framed", )" +
                     c.respond + "}}]}");
      server->clear();
      for (const char* path : {"/before", "/framed", "/after", "/later"}) {
        auto response = client.send(request("GET", server->base_url() + path));
        if (std::string_view(path) == "/framed" && c.refused) {
          EXPECT_EQ(failure_of(response), TransportFailureKind::Exchange) << what;
          continue;
        }
        ASSERT_TRUE(response.has_value()) << what << ": " << path;
        EXPECT_EQ(response->status, 200) << what << ": " << path;
        EXPECT_EQ(response->body.view(), std::string_view(path).substr(1)) << what;
      }
      const auto requests = server->requests();
      ASSERT_EQ(requests.size(), 4u) << what;
      // /framed went out on the kept connection of /before; a refused answer's connection is
      // closed, so /after opens another, which /later keeps.
      EXPECT_EQ(requests[1].connection, requests[0].connection) << what;
      EXPECT_EQ(requests[2].connection != requests[1].connection, c.refused) << what;
      EXPECT_EQ(requests[3].connection, requests[2].connection) << what;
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
