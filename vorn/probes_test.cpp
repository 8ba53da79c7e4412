// The readiness and liveness probes: the status document, and the probe road over loopback.
#include "vorn/probes.h"

#include <gtest/gtest.h>

#include <atomic>

#include "vorn/testing/loopback_fixture.h"
#include "vorn/testing/test_answers.h"

namespace tabulon::vorn {
namespace {

using namespace testing;
using K = ProtocolFailureKind;


// Each row pairs a body with what read_probe_status must give. Whitespace around the document and
// the one-string array are accepted, and an empty status string still reads as text. Extra or
// duplicate members, another member name, non-string values, a bare string, trailing bytes, a
// second document, an empty body and a truncated object all give nothing.
TEST(ProbeStatusDocument, Forms) {
  const struct {
    std::string_view body;
    std::optional<std::string> status;
  } cases[] = {
      {R"({"status":"ready"})", "ready"},
      {" {\"status\" : \"alive\"}\r\n\t ", "alive"},
      {R"(["ready"])", "ready"},
      {R"({"status":""})", ""},
      {R"({"status":"ready","uptime":"1s"})", std::nullopt},
      {R"({"status":"ready","status":"ready"})", std::nullopt},
      {R"({"state":"ready"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"([])", std::nullopt},
      {R"(["ready","ready"])", std::nullopt},
      {R"([1])", std::nullopt},
      {R"({"status":1})", std::nullopt},
      {R"({"status":null})", std::nullopt},
      {R"({"status":["ready"]})", std::nullopt},
      {R"("ready")", std::nullopt},
      {R"({"status":"ready"} x)", std::nullopt},
      {R"({"status":"ready"}{})", std::nullopt},
      {"", std::nullopt},
      {"{\"status\":\"ready\"", std::nullopt},
  };
  // The body is appended to the failure message so a failing row names itself.
  for (const auto& c : cases) {
    EXPECT_EQ(read_probe_status(c.body), c.status) << c.body;
  }
}

// A token provider that counts its calls and always fails.
struct CountingFailingProvider final : TokenProvider {
  // Counts before failing, so even a call whose failure the probe ignored would still show in
  // `calls`.
  std::expected<BearerToken, TokenProviderError> bearer_token() override {
    ++calls;
    return std::unexpected(TokenProviderError::transport(http::TransportFailureKind::Connect));
  }
  std::atomic<int> calls = 0;
};

class ProbeTest : public LoopbackEngineTest {};

// Both probes share one client that holds the failing provider. Zero provider calls and no
// authorization header on either request show that the probe road never asks for a token.
TEST_F(ProbeTest, ReadyAndAliveNeverAskTheTokenProvider) {
  auto provider = std::make_shared<CountingFailingProvider>();
  const auto client = make_client(base(), {.token_provider = provider});

  server().script(script_of(healthy_answer(R"({"status":"ready"})")));
  const auto ready = ready_probe(client);
  ASSERT_TRUE(ready.has_value()) << ready.error();
  EXPECT_EQ(ready->status, "ready");
  // The trace id comes from the scripted answer's traceparent.
  EXPECT_EQ(ready->trace_id, kTraceId);
  // A success never carries an entity tag or location, because the probe refuses any answer that
  // has either header.
  EXPECT_EQ(ready->entity_tag, std::nullopt);
  EXPECT_EQ(ready->location, std::nullopt);

  // The liveness answer uses the array form of the status document.
  server().script(script_of(healthy_answer(R"(["alive"])")));
  const auto alive = alive_probe(client);
  ASSERT_TRUE(alive.has_value()) << alive.error();
  EXPECT_EQ(alive->status, "alive");

  EXPECT_EQ(provider->calls, 0);
  const auto requests = server().requests();
  // Exactly two requests reach the server: one per probe, with no retry.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/engine/ready");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
  EXPECT_EQ(requests[1].target, "/engine/health");
  EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
}

// The segment is joined to the base with one slash: a base with path /engine gives /engine/ready,
// and the bare server base gives /ready.
TEST_F(ProbeTest, SegmentFollowsABaseWithoutTrailingSlash) {
  server().script(script_of(healthy_answer()));
  const auto client = make_client(server().base_url() + "/engine");
  ASSERT_TRUE(ready_probe(client).has_value());
  const auto root = make_client(server().base_url());
  ASSERT_TRUE(ready_probe(root).has_value());
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/engine/ready");
  EXPECT_EQ(requests[1].target, "/ready");
}

// Each 200 case has a fault in the body word, document shape, a header or the media type, and must
// give Protocol with the kind naming that fault. The no-trace case carries no trace id because the
// answer gave none. The last case is a 503 registered problem that must surface as that problem.
TEST_F(ProbeTest, Refusals) {
  const auto problem = problem_answer(503, registered_problem(EngineProblemCode::RuntimeNotReady));
  const struct {
    std::string_view label;
    bool liveness;
    Answer answer;
    EngineClientError expected;
  } cases[] = {
      {"another word on the readiness route", false,
       healthy_answer(R"({"status":"starting"})"),
       EngineClientError::protocol(200, K::Body, kTrace)},
      {"the readiness word on the liveness route", true, healthy_answer(R"({"status":"ready"})"),
       EngineClientError::protocol(200, K::Body, kTrace)},
      {"one more member", false, healthy_answer(R"({"status":"ready","since":"now"})"),
       EngineClientError::protocol(200, K::Body, kTrace)},
      {"not JSON", false, healthy_answer("ready"),
       EngineClientError::protocol(200, K::Body, kTrace)},
      {"an entity tag", false, healthy_answer().header("etag", kEtag),
       EngineClientError::protocol(200, K::EntityTag, kTrace)},
      {"a location", true, healthy_answer(R"({"status":"alive"})").header("location", "/health"),
       EngineClientError::protocol(200, K::Location, kTrace)},
      {"a parameterised media type", false,
       healthy_answer(kHealthyBody, "application/json; charset=utf-8"),
       EngineClientError::protocol(200, K::MediaType, kTrace)},
      {"no trace context", false, healthy_answer().drop("traceparent"),
       EngineClientError::protocol(200, K::TraceContext)},
      {"not ready yet", false, problem,
       registered_failure(EngineProblemCode::RuntimeNotReady)},
  };
  // One client serves every case; a fresh answer is scripted before each probe.
  const auto client = make_client(base());
  for (const auto& c : cases) {
    server().script(script_of(c.answer));
    // `liveness` picks the route, so the same body can be tried against both words: "ready" on the
    // liveness route is refused like any other wrong word.
    const auto result = c.liveness ? alive_probe(client) : ready_probe(client);
    // ASSERT stops the row before error() is read from a success.
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error(), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace tabulon::vorn
