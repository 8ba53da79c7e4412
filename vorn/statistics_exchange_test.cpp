// The statistics exchanges over loopback: what goes on the wire for a read and for a
// publication, and how the retry loop treats publication answers.
#include "vorn/statistics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "vorn/testing/loopback_fixture.h"
#include "vorn/testing/repr_digest_test_support.h"
#include "vorn/testing/test_answers.h"

namespace tabulon::vorn {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using K = ProtocolFailureKind;

// Builds an answer that carries every header the statistics checks look for, so a test fails only
// where it changes something on purpose; the repr-digest is computed from the same bytes that
// become the body, so changing `a.body` afterwards leaves a digest that no longer matches.
Answer statistics_answer(std::string_view body, std::string_view content_type = "application/json",
                         int status = 200) {
  Answer a;
  a.status = status;
  a.header("traceparent", kTraceparent).header("cache-control", "no-store");
  a.header("vary", "authorization, accept").header("content-type", content_type);
  a.header("repr-digest", repr_digest_of(body));
  a.body = std::string(body);
  return a;
}

// Wraps one answer as a scripted rule: `rule(a)` gives `{"times":1,"respond":...}` with the
// answer's own respond JSON, and `times` carries the count given.
std::string rule(const Answer& answer, int times = 1) {
  return R"({"times":)" + std::to_string(times) + R"(,"respond":)" + answer.respond_json() + "}";
}

// Joins the rules with commas into a `rules` array; no comma goes before the first rule because
// `joined` is still empty then, and an empty list gives `{"rules":[]}`.
std::string script(std::initializer_list<std::string> rules) {
  std::string joined;
  for (const auto& r : rules) joined += (joined.empty() ? "" : ",") + r;
  return R"({"rules":[)" + joined + "]}";
}

// Sets a stall of 1500 ms, five times the 300 ms default of `client()`, so the request on this
// rule ends in a transport timeout.
Answer stalled() {
  Answer a;
  a.option(R"("stall":true)").option(R"("stall_ms":1500)");
  return a;
}

// Aborts the whole test binary if `make_idempotency_key` refuses the text, so every test here
// holds a key that was accepted.
IdempotencyKey key(std::string_view text) {
  auto checked = make_idempotency_key(text);
  if (!checked) std::abort();
  return std::move(*checked);
}

// Stands in for waiting between retries: each delay is appended to `waits` and no time passes, so
// the backoff can be asserted; the pointed-to vector must outlive the sleeper.
struct RecordingSleeper {
  std::vector<std::chrono::milliseconds>* waits;
  void operator()(std::chrono::milliseconds delay) const { waits->push_back(delay); }
};

class StatisticsExchangeTest : public LoopbackEngineTest {
 protected:
  // The static token "tok" is what appears on the wire as `Bearer tok`; the timeout applies to
  // each single request.
  EngineClient client(std::chrono::milliseconds timeout = 300ms) {
    return make_client(base(), {.token_provider = static_provider("tok"),
                                .request_timeout = timeout});
  }
  // Filled by `sleeper()` in call order and empty until a mutation is retried.
  std::vector<std::chrono::milliseconds> waits;
  RecordingSleeper sleeper() { return {&waits}; }
};

TEST_F(StatisticsExchangeTest, CsvReadOnTheWire) {
  constexpr std::string_view kCsv = "period,value\n2024-Q1,3\n";
  server().script(script_of(statistics_answer(kCsv, "text/csv; charset=utf-8")));
  const EngineClient engine = client();
  // `to` is nullopt, so the query carries only `from` and `accessProfile`, in that order.
  auto document = statistics_live_request(engine, "gdp", "2024-Q1", std::nullopt, "analyst",
                                          StatisticsFormat::Csv);
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->body.view(), kCsv);
  EXPECT_EQ(document->media_type, "text/csv; charset=utf-8");
  EXPECT_EQ(document->repr_digest, repr_digest_of(kCsv));
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target,
            "/engine/v1/statistics/gdp:live?from=2024-Q1&accessProfile=analyst");
  // The request asks for the bare `text/csv` type, while the answer's type includes the charset
  // parameter, and that is what the document keeps.
  EXPECT_EQ(requests[0].header("accept"), "text/csv");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok");
  // A read sends no idempotency key at all.
  EXPECT_EQ(requests[0].header("idempotency-key"), std::nullopt);
}

// The first rule stalls past the timeout; the read fails with Timeout and is not sent again, so
// the second rule is never reached.
TEST_F(StatisticsExchangeTest, ReadsAreNotResent) {
  server().script(script({rule(stalled()), rule(statistics_answer("{}"))}));
  const EngineClient engine = client();
  auto failed =
      statistics_releases_request(engine, "gdp", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), EngineClientError::transport(http::TransportFailureKind::Timeout));
  EXPECT_EQ(server().requests().size(), 1u);
}

// The first send times out on the stalled rule and the mutation is sent once more after one 250 ms
// wait; the second send gets the 201 answer.
TEST_F(StatisticsExchangeTest, PublishResentAfterATimeoutWithTheSameKeyAndBody) {
  const Answer created = statistics_answer(R"({"version":4})", "application/json", 201);
  server().script(script({rule(stalled()), rule(created)}));
  const EngineClient engine = client();
  auto mutation = prepare_statistics_publish("gdp", "2024-Q1", "editor", ReleaseStatus::Final);
  ASSERT_TRUE(mutation);
  auto document = send_statistics_mutation(engine, *mutation, key("pub-2024-q1"), sleeper());
  ASSERT_TRUE(document) << document.error();
  EXPECT_EQ(document->body.view(), R"({"version":4})");
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{250ms});
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 2u);
  // Both sends are identical in method, target, body and key, which is what lets the server treat
  // the second as the same publication.
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target,
              "/engine/v1/statistics/gdp/releases/2024-Q1/versions?accessProfile=editor");
    EXPECT_EQ(request.body, R"({"status":"final"})");
    EXPECT_EQ(request.header("idempotency-key"), "pub-2024-q1");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("accept"), "application/json");
  }
  // Host and Content-Length are skipped in both spellings, so only the four headers the request
  // sets are compared, in the order they were sent.
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0].headers)
    if (name != "Host" && name != "Content-Length" && name != "host" && name != "content-length")
      names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"accept", "content-type", "idempotency-key",
                                             "authorization"}));
}

// A publication must be answered 201; a 200 becomes a Status protocol failure that counts as
// outcome unknown, and it is not resent, since exactly one request arrives.
TEST_F(StatisticsExchangeTest, PublishAnswered200IsAProtocolFailureWithOutcomeUnknown) {
  server().script(script_of(statistics_answer(R"({"version":4})")));
  const EngineClient engine = client();
  auto mutation = prepare_statistics_publish("gdp", "2024", "editor", ReleaseStatus::Provisional);
  auto failed = send_statistics_mutation(engine, *mutation, key("k"), sleeper());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), EngineClientError::protocol(200, K::Status, kTrace));
  EXPECT_TRUE(outcome_unknown(failed.error()));
  EXPECT_EQ(server().requests().size(), 1u);
}

// Every send gets 503; the loop stops after the third send and returns the failure from the last
// answer.
TEST_F(StatisticsExchangeTest, WithdrawalKeepsFailingAndIsSentAtMostThreeTimes) {
  const Answer busy =
      problem_answer(503, registered_problem(EngineProblemCode::ServiceUnavailable));
  server().script(script_of(busy));
  const EngineClient engine = client();
  auto mutation =
      prepare_statistics_withdraw("gdp", "2024", 2, "editor", WithdrawalReason::SourceDataError);
  auto failed = send_statistics_mutation(engine, *mutation, key("wd-1"), sleeper());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), registered_failure(EngineProblemCode::ServiceUnavailable));
  EXPECT_TRUE(outcome_unknown(failed.error()));
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.body, R"({"reason":"source-data-error"})");
    EXPECT_EQ(request.header("idempotency-key"), "wd-1");
  }
  // The wait doubles from 250 ms to 500 ms, and no wait follows the third and last send.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{250ms, 500ms}));
}

}  // namespace
}  // namespace tabulon::vorn
