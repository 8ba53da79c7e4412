// Sending and answer checks over loopback, against the test kit's scriptable server.
#include "casework/send.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "casework/test_answers.h"
#include "platform/document_rules.h"
#include "tests/support/cpp/loopback_fixture.h"

namespace tabulon::casework {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using P = CaseworkProtocolFailure;
using T = TransportFailureKind;

// The one-member document every read and mutation here decodes. Its table is what the answer-rule
// cases probe: an extra member, a repeated `id` or a non-text `id` is refused, while the
// positional array `["w"]` is read.
struct Item {
  std::string id;
};
constexpr auto kItem = document_rules<Item>("struct Item", required<&Item::id, Text>("id"));
// The reader handed to the senders. It reads the whole body text, so trailing bytes after the
// object count against it.
std::expected<Item, DocumentReadError> read_item(std::string_view text) {
  return read_document_text(text, kItem);
}

// Each helper scripts the loopback server before it builds its client. The server keeps every
// request it receives in `server().requests()`, which the tests then inspect.
class SendTest : public testkit::LoopbackServerTest {
 protected:
  // Every client is rooted at `/casework/` under the server, so each recorded target begins with
  // `/casework/v1/...`.
  static std::string base() { return server().base_url() + "/casework/"; }

  // Both the segment and the query values need escaping. This lets one GET check path and query
  // encoding together (see the expected target in `ReadSendsCallerHeadersAndQuery`).
  std::expected<Decoded<Item>, CaseworkError> read(const Answer& answer,
                                                   ClientOptions options = {}) {
    // The script must be in place before the request goes out, because the server answers by
    // whatever script it currently holds.
    server().script(script_of(answer));
    const CaseworkClient client = make_client(base(), std::move(options));
    const std::array<std::string_view, 3> segments{"v1", "work-items", "a b"};
    const std::array<std::pair<std::string_view, std::string_view>, 2> query{
        {{"queue", "team a&b"}, {"cursor", "x/y+z"}}};
    // The `src` given to `call_context` comes back as the `tabulon-source-profile` header of the
    // request.
    return get_route_document(client, call_context("src"), segments, query, read_item);
  }

  // A POST mutation with a JSON body under the retry loop; the waits are recorded.
  std::expected<Decoded<Item>, CaseworkError> mutate(std::string_view script,
                                                     std::uint8_t retries = 2) {
    server().script(script);
    const CaseworkClient client = make_client(base(), {.max_mutation_retries = retries});
    // The request is prepared, given its body and given its headers once. The retry loop resends
    // this same request, so every copy must carry the same body, `idempotency-key` and `if-match`.
    PreparedRequest request = prepare_request(client, "POST", *static_route_url(client, "/v1/x"));
    set_json_body(request, R"({"a":1})");
    EXPECT_TRUE(casework_request_headers(request, call_context()));
    // Revision 3 becomes `if-match: "3"` (quoted), and `key-1` becomes the `idempotency-key` on
    // every attempt.
    EXPECT_TRUE(revision_mutation_headers(request, 3, "key-1"));
    // 200 is the only success status accepted here. The callback does not wait; it only records
    // each wait the loop hands it, in order, in `waits_`.
    return send_json_mutation(client, request, 200, read_item,
                              [&](std::chrono::milliseconds d) { waits_.push_back(d); });
  }
  // A DELETE with no body and no revision headers. On success the sender yields the answer's trace
  // id as a string, which `NoContentRule` compares against `kTraceId`.
  std::expected<std::string, CaseworkError> delete_no_content(std::string_view script,
                                                              std::uint8_t retries = 2) {
    server().script(script);
    const CaseworkClient client = make_client(base(), {.max_mutation_retries = retries});
    PreparedRequest request =
        prepare_request(client, "DELETE", *static_route_url(client, "/v1/drafts/d"));
    EXPECT_TRUE(casework_request_headers(request, call_context()));
    return send_no_content_mutation(client, std::move(request),
                                    [&](std::chrono::milliseconds d) { waits_.push_back(d); });
  }

  // Accumulates across every send in one test. Loops over cases must clear it, or earlier cases'
  // waits leak into later expectations.
  std::vector<std::chrono::milliseconds> waits_;
};

// Builds a server script with one rule per answer, each used `times` times in order. For example,
// `{{unavailable, 2}, {ok, 1}}` gives `{"rules":[{"times":2,...},{"times":1,...}]}`: two 503s,
// then a success on the third request.
std::string rules(std::initializer_list<std::pair<Answer, int>> answers) {
  std::string out = "{\"rules\":[";
  // Puts a comma before every entry except the first.
  bool first = true;
  for (const auto& [answer, times] : answers) {
    if (!first) out += ",";
    first = false;
    out += "{\"times\":" + std::to_string(times) + ",\"respond\":" + answer.respond_json() + "}";
  }
  return out + "]}";
}

TEST_F(SendTest, ReadSendsCallerHeadersAndQuery) {
  const auto result = read(json_answer(R"({"id":"w-1"})"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->document.id, "w-1");
  EXPECT_EQ(result->trace_id, kTraceId);
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // A space in a path segment becomes `%20`, but in a query value it becomes `+`. The `&`, `/` and
  // `+` inside query values are percent-encoded, so `team a&b` stays one value rather than
  // splitting the query.
  EXPECT_EQ(requests[0].target,
            "/casework/v1/work-items/a%20b?queue=team+a%26b&cursor=x%2Fy%2Bz");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-123");
  EXPECT_EQ(requests[0].header("tabulon-casework-profile"), "caseworker");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("tabulon-source-profile"), "src");
}

// Every case must fail, and the expected error carries `kTrace` only when a valid `traceparent`
// was read. A missing or upper-case trace header fails as `TraceContext` even with a wrong media
// type, so the trace check runs before the media-type check. A `charset` parameter or a second
// `content-type` header is refused outright.
TEST_F(SendTest, SuccessAnswerRule) {
  struct Case {
    Answer answer;
    CaseworkError expected;
  };
  const Case cases[] = {
      {json_answer(R"({"id":"w"})").replace("content-type", "application/json; charset=utf-8"),
       CaseworkError::protocol(200, P::MediaType, kTrace)},
      {json_answer(R"({"id":"w"})").header("content-type", "application/json"),
       CaseworkError::protocol(200, P::MediaType, kTrace)},
      {json_answer(R"({"id":"w"})").drop("content-type"),
       CaseworkError::protocol(200, P::MediaType, kTrace)},
      {json_answer(R"({"id":"w"})").drop("traceparent"),
       CaseworkError::protocol(200, P::TraceContext)},
      {json_answer(R"({"id":"w"})").drop("traceparent").replace("content-type", "text/plain"),
       CaseworkError::protocol(200, P::TraceContext)},
      {json_answer(R"({"id":"w"})").replace("traceparent", "00-0AF7651916CD43DD8448EB211C80319C-b7ad6b7169203331-01"),
       CaseworkError::protocol(200, P::TraceContext)},
      {json_answer(R"({"id":"w"} {})"), CaseworkError::protocol(200, P::Body, kTrace)},
      {json_answer(R"({"id":"w"}x)"), CaseworkError::protocol(200, P::Body, kTrace)},
      {json_answer(R"({"id":"w","id":"v"})"), CaseworkError::protocol(200, P::Body, kTrace)},
      {json_answer(R"({"id":"w","more":1})"), CaseworkError::protocol(200, P::Body, kTrace)},
      {json_answer(R"({"id":7})"), CaseworkError::protocol(200, P::Body, kTrace)},
      {json_answer(""), CaseworkError::protocol(200, P::Body, kTrace)},
      {json_answer(std::string(128, '[') + std::string(128, ']')),
       CaseworkError::protocol(200, P::Body, kTrace)},
      {json_answer(R"({"id":"w"})", 201), CaseworkError::protocol(201, P::Status, kTrace)},
      {problem_answer(404, registered_problem("work-item.not-visible")),
       registered_failure("work-item.not-visible")},
  };
  // `ASSERT_FALSE` ends the test at the first case that unexpectedly succeeds. The script text is
  // printed to name that case.
  for (const Case& c : cases) {
    const auto result = read(c.answer);
    ASSERT_FALSE(result) << c.answer.respond_json();
    EXPECT_EQ(result.error(), c.expected) << c.answer.respond_json();
  }
  // Surrounding JSON white space and the positional form are fine.
  const auto spaced = read(json_answer(" [\"w\"]\n\r\t"));
  ASSERT_TRUE(spaced) << spaced.error();
  EXPECT_EQ(spaced->document.id, "w");
}

// `{"id":"w"}` is 10 bytes, so with 90 spaces the body is exactly 100 bytes and passes a 100-byte
// bound. One more byte fails as `ResponseTooLarge` rather than as a body error.
TEST_F(SendTest, BodyBound) {
  const std::string body = R"({"id":"w"})";
  const std::string at_bound = body + std::string(90, ' ');
  EXPECT_TRUE(read(json_answer(at_bound), {.max_response_bytes = 100}));
  EXPECT_EQ(failure(read(json_answer(at_bound + " "), {.max_response_bytes = 100})),
            CaseworkError::transport(T::ResponseTooLarge));
  // A declared length beyond the bound, and a body cut short by the deadline.
  EXPECT_EQ(failure(read(json_answer(at_bound + " ").option("\"chunked\":true"), {.max_response_bytes = 100})
                ),
            CaseworkError::transport(T::ResponseTooLarge));
  // The head arrives but the body never does. The 300 ms request deadline still applies to the
  // body, so the result is `Timeout`.
  EXPECT_EQ(failure(read(json_answer(body).option("\"stall_after_headers\":true"),
                 {.request_timeout = 300ms})
                ),
            CaseworkError::transport(T::Timeout));
}

// The 64 extra headers trip the header bound. The error carries no trace although the answer has a
// valid `traceparent`, so header bounds are checked before the trace is read.
TEST_F(SendTest, HeaderBounds) {
  Answer many = json_answer(R"({"id":"w"})");
  for (int i = 0; i < 64; ++i) many.header("x-filler", "v");
  EXPECT_EQ(failure(read(many)), CaseworkError::protocol(200, P::HeaderBounds));
}

// One case for each transport kind: a closed port fails as `Connect`, a silent server as
// `Timeout`, and a connection closed after 20 bytes of the answer as `Exchange`.
TEST_F(SendTest, TransportKinds) {
  const CaseworkClient refused =
      make_client("http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/");
  const std::array<std::string_view, 1> segments{"v1"};
  EXPECT_EQ(failure(get_route(refused, call_context(), segments)),
            CaseworkError::transport(T::Connect));
  EXPECT_EQ(failure(read(json_answer("{}").option("\"stall\":true"), {.request_timeout = 300ms})),
            CaseworkError::transport(T::Timeout));
  EXPECT_EQ(failure(read(json_answer(R"({"id":"w"})").option("\"close_after_bytes\":20"))),
            CaseworkError::transport(T::Exchange));
}

// Two 503s, then success, with two retries allowed. The loop makes three attempts, and its waits
// double from 250 ms to 500 ms.
TEST_F(SendTest, RetriesWithTheSpecifiedWaits) {
  Answer unavailable = problem_answer(503, registered_problem("service.unavailable"));
  const auto result = mutate(rules({{unavailable, 2}, {json_answer(R"({"id":"w"})"), 1}}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{250ms, 500ms}));
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.body, R"({"a":1})");
    EXPECT_EQ(r.header("idempotency-key"), "key-1");
    EXPECT_EQ(r.header("if-match"), "\"3\"");
    EXPECT_EQ(r.header("content-type"), "application/json");
  }
}

// A 409 problem and a plain 404 are final after one attempt. A plain 502 is retried after the
// first 250 ms wait. A `retry-after` of 3 replaces that wait with 3000 ms, while a hint of 6 ends
// the loop after one attempt.
TEST_F(SendTest, RetryDecisions) {
  struct Case {
    std::string name;
    Answer first;
    std::size_t attempts;
    std::vector<std::chrono::milliseconds> waits;
  };
  Answer conflict = problem_answer(409, registered_problem("work-item.already-claimed"));
  Answer not_found_plain;
  not_found_plain.status = 404;
  Answer bad_gateway_plain;
  bad_gateway_plain.status = 502;
  Answer hinted = problem_answer(503, registered_problem("service.unavailable"));
  hinted.header("retry-after", "3");
  Answer far = problem_answer(503, registered_problem("service.unavailable"));
  far.header("retry-after", "6");
  const Case cases[] = {
      {"409 problem", conflict, 1, {}},
      {"404 without problem", not_found_plain, 1, {}},
      {"502 without problem", bad_gateway_plain, 2, {250ms}},
      {"retry-after 3", hinted, 2, {3000ms}},
      {"retry-after 6", far, 1, {}},
  };
  for (const Case& c : cases) {
    // Clears the recorded requests so each case counts only its own attempts; `mutate` replaces
    // the script.
    server().clear();
    waits_.clear();
    (void)mutate(rules({{c.first, 1}, {json_answer(R"({"id":"w"})"), 1}}));
    EXPECT_EQ(server().requests().size(), c.attempts) << c.name;
    EXPECT_EQ(waits_, c.waits) << c.name;
  }
}

// With zero retries, a timed-out mutation is sent once and returns `Timeout` with no wait
// recorded.
TEST_F(SendTest, RetryBoundZeroAndStickyUnknownOutcome) {
  Answer timeout = json_answer("{}").option("\"stall\":true");
  server().script(script_of(timeout));
  {
    const CaseworkClient client =
        make_client(base(), {.max_mutation_retries = 0, .request_timeout = 300ms});
    PreparedRequest request = prepare_request(client, "POST", *static_route_url(client, "/v1/x"));
    set_json_body(request, "{}");
    const auto result = send_json_mutation(client, request, 200, read_item,
                                           [&](auto d) { waits_.push_back(d); });
    EXPECT_EQ(result.error(), CaseworkError::transport(T::Timeout));
    EXPECT_TRUE(waits_.empty());
  }
  // A 503 then a 409: the 409 refusal says nothing about the first attempt, which may have
  // been applied, so the unknown outcome of the retried attempt is the result.
  Answer unavailable = problem_answer(503, registered_problem("service.unavailable"));
  Answer conflict = problem_answer(409, registered_problem("work-item.already-claimed"));
  const auto sticky = mutate(rules({{unavailable, 1}, {conflict, 1}}));
  EXPECT_EQ(sticky.error(), registered_failure("service.unavailable"));
}

TEST_F(SendTest, OnlyTheLoopResendsAfterAKeptConnectionClosedUnanswered) {
  // The service closes a kept connection after reading a change, before answering it: the loop
  // alone sends it again (libcurl would at once, on a new connection), after its waits and
  // within its bound, and a refusal of the resend does not hide the lost attempt's unknown
  // outcome. Both senders: a JSON change (POST with body) and a 204 change (DELETE).
  const Answer closed = json_answer("{}").option("\"close_after_bytes\":0");
  const Answer conflict = problem_answer(409, registered_problem("work-item.already-claimed"));
  const Answer item = json_answer(R"({"id":"w"})");
  const CaseworkError lost = CaseworkError::transport(T::Exchange);
  // `failure` applied to a successful result, so `outcome` equals this value exactly when the
  // mutation succeeded.
  const CaseworkError succeeded = failure(std::expected<int, CaseworkError>(0));
  struct Case {
    const char* what;
    int closes;
    const Answer* then;  // the answer to the copy after the closes
    std::uint8_t retries;
    std::size_t copies;
    std::vector<std::chrono::milliseconds> waits;
    bool lost;  // the result is the lost attempt's Exchange failure
  };
  // Tracing `"closed five times"`: two retries allow three copies with waits of 250 ms and 500 ms.
  // All three are closed unanswered, so the result stays the lost `Exchange`.
  const Case cases[] = {
      {"closed once, no resends", 1, nullptr, 0, 1, {}, true},
      {"closed once", 1, nullptr, 2, 2, {250ms}, false},
      {"closed five times", 5, nullptr, 2, 3, {250ms, 500ms}, true},
      {"closed, then 409 to the resend", 1, &conflict, 2, 2, {250ms}, true},
  };
  for (const bool no_content : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + (no_content ? " (204)" : " (JSON)");
      const Answer done = no_content ? no_content_answer() : item;
      // The first rule answers every GET with the item. The close rule then serves `c.closes`
      // mutation attempts, an optional `then` answer serves one more, and the final rule, with no
      // `times`, answers the rest.
      std::string script = R"({"rules":[{"match":{"method":"GET"},"respond":)" +
                           item.respond_json() + "},{\"times\":" + std::to_string(c.closes) +
                           ",\"respond\":" + closed.respond_json() + "}";
      if (c.then != nullptr) script += ",{\"times\":1,\"respond\":" + c.then->respond_json() + "}";
      server().script(script + ",{\"respond\":" + done.respond_json() + "}]}");
      server().clear();
      waits_.clear();
      const CaseworkClient client = make_client(base(), {.max_mutation_retries = c.retries});
      const std::array<std::string_view, 2> segments{"v1", "x"};
      // This read runs first so that a kept connection exists for the mutation's first copy to
      // reuse.
      ASSERT_TRUE(get_route_document(client, call_context(), segments, {}, read_item)) << what;
      PreparedRequest request = prepare_request(
          client, no_content ? "DELETE" : "POST", *static_route_url(client, "/v1/x"));
      if (!no_content) set_json_body(request, R"({"a":1})");
      EXPECT_TRUE(casework_request_headers(request, call_context()));
      EXPECT_TRUE(revision_mutation_headers(request, 3, "key-1"));
      const auto sleep = [&](std::chrono::milliseconds d) { waits_.push_back(d); };
      const CaseworkError outcome =
          no_content ? failure(send_no_content_mutation(client, std::move(request), sleep))
                     : failure(send_json_mutation(client, request, 200, read_item, sleep));
      EXPECT_EQ(outcome, c.lost ? lost : succeeded) << what;
      EXPECT_EQ(waits_, c.waits) << what;
      const auto requests = server().requests();
      // The copies plus the one GET that opened the connection.
      ASSERT_EQ(requests.size(), c.copies + 1) << what;
      // The first copy went out on the connection the read kept open.
      EXPECT_EQ(requests[1].connection, requests[0].connection) << what;
      for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].header("idempotency-key"), "key-1") << what;
        EXPECT_EQ(requests[i].body, no_content ? "" : R"({"a":1})") << what;
      }
    }
  }
}

// A refused connection is returned as `Connect` at once, with no wait and no second attempt.
TEST_F(SendTest, ConnectionRefusedIsNotRetried) {
  const CaseworkClient client =
      make_client("http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/");
  PreparedRequest request = prepare_request(client, "POST", *static_route_url(client, "/v1/x"));
  const auto result =
      send_json_mutation(client, request, 200, read_item, [&](auto d) { waits_.push_back(d); });
  EXPECT_EQ(result.error(), CaseworkError::transport(T::Connect));
  EXPECT_TRUE(waits_.empty());

  PreparedRequest failed = prepare_request(client, "POST", *static_route_url(client, "/v1/x"));
  // A request marked as failed is refused as `kRequestNotPrepared`, without the send being
  // attempted.
  failed.failed = true;
  EXPECT_EQ(failure(send_json_mutation(client, failed, 200, read_item)),
            CaseworkError::invalid_request(kRequestNotPrepared));
}

// A 204 answer ignores `content-type` but still needs `traceparent`. A 200 answer with a body is
// refused as `Status`, keeping its trace.
TEST_F(SendTest, NoContentRule) {
  EXPECT_EQ(delete_no_content(script_of(no_content_answer())), std::string(kTraceId));
  EXPECT_EQ(delete_no_content(script_of(no_content_answer().header("content-type", "text/html"))),
            std::string(kTraceId));
  EXPECT_EQ(failure(delete_no_content(script_of(no_content_answer().drop("traceparent")))),
            CaseworkError::protocol(204, P::TraceContext));
  EXPECT_EQ(failure(delete_no_content(script_of(json_answer(R"({"id":"w"})")))),
            CaseworkError::protocol(200, P::Status, kTrace));

  // libcurl never reads content after a 204 head (a 204 has none), so bytes a service sends
  // anyway are not seen here; the body rule is shown on answers built in memory below.
  Answer stray = no_content_answer();
  stray.body = "  ";
  stray.option("\"content_length\":2");
  // The two stray bytes never reach the reader, so the answer counts as a clean 204.
  EXPECT_EQ(delete_no_content(script_of(stray)), std::string(kTraceId));
}

// Exercises the body rule directly on responses built in memory. An empty body yields the trace
// id. One byte is within the one-byte bound but refused as `Body`, while two bytes exceed the
// bound and fail as `ResponseTooLarge`.
TEST(NoContentAnswer, BodyRule) {
  const http::HeaderList headers{{"traceparent", std::string(kTraceparent)}};
  EXPECT_EQ(read_no_content_answer(*std::make_unique<http::HttpResponse>(
                                       response_of(204, headers, "")),
                                   204),
            std::string(kTraceId));
  auto one = response_of(204, headers, " ");
  EXPECT_EQ(failure(read_no_content_answer(one, 204)),
            CaseworkError::protocol(204, P::Body, kTrace));
  auto two = response_of(204, headers, "  ");
  EXPECT_EQ(failure(read_no_content_answer(two, 204)), CaseworkError::transport(T::ResponseTooLarge));
  auto cut = response_of(204, headers, " ");
  cut.body_failure = T::ResponseTooLarge;  // the client stopped at the one-byte bound
  EXPECT_EQ(failure(read_no_content_answer(cut, 204)), CaseworkError::transport(T::ResponseTooLarge));
}

// No retry count is given, yet two stalled DELETEs are retried with waits of 250 ms and 500 ms,
// and the third attempt succeeds.
TEST_F(SendTest, NoContentTimeoutsThenSuccess) {
  Answer stall = no_content_answer().option("\"stall\":true");
  server().script(rules({{stall, 2}, {no_content_answer(), 1}}));
  const CaseworkClient client = make_client(base(), {.request_timeout = 300ms});
  PreparedRequest request =
      prepare_request(client, "DELETE", *static_route_url(client, "/v1/drafts/d"));
  const auto result = send_no_content_mutation(client, std::move(request),
                                               [&](auto d) { waits_.push_back(d); });
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(waits_, (std::vector<std::chrono::milliseconds>{250ms, 500ms}));
}

// Trusting the server's own CA lets the read succeed and return its trace id. A client that trusts
// only a foreign CA fails with some `Transport` error; the exact kind is not checked.
TEST(SendTls, ReadOverTlsWithPinnedRoots) {
  auto server = testkit::TestServer::start(/*tls=*/true);
  server->script(script_of(json_answer(R"({"id":"w"})")));
  const CaseworkClient client =
      make_client(server->base_url() + "/", {.trusted_roots = SecretBytes(server->ca_pem())});
  const std::array<std::string_view, 1> segments{"v1"};
  const auto answer = get_route(client, call_context(), segments);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->trace_id, kTraceId);
  const CaseworkClient foreign = make_client(
      server->base_url() + "/", {.trusted_roots = SecretBytes(server->foreign_ca_pem())});
  EXPECT_EQ(get_route(foreign, call_context(), segments).error().kind(),
            CaseworkError::Kind::Transport);
}

}  // namespace
}  // namespace tabulon::casework
