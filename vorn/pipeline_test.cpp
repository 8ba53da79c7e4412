// The read pipeline over loopback, against the test kit's scriptable server.
#include "vorn/pipeline.h"

#include <gtest/gtest.h>

#include "vorn/testing/loopback_fixture.h"
#include "vorn/testing/test_answers.h"

namespace tabulon::vorn {
namespace {

using namespace testing;
using K = ProtocolFailureKind;
using http::TransportFailureKind;

// Each test scripts the loopback server and then sends through a client built for that one call,
// so options never leak between reads.
class PipelineTest : public LoopbackEngineTest {
 protected:
  // A list read of the records of one route under the access profile "ops".
  std::expected<CheckedResponse, EngineClientError> list_read(const EngineClient& client) {
    // The server receives these segments under the client's base path, as
    // "/engine/v1/records/case?accessProfile=ops" in HealthyAnswer.
    return send_engine_request({.client = client,
                                .path_segments = {"v1", "records", "case"},
                                .query = {{"accessProfile", "ops"}},
                                .accept = "application/json"});
  }
  std::expected<CheckedResponse, EngineClientError> answer_list_read(const Answer& answer,
                                                                     ClientOptions options = {}) {
    // The script has to be in place before the client sends, because the server answers each
    // request from it.
    server().script(script_of(answer));
    // A new client per call, so per-test options such as max_response_bytes or a token provider
    // affect only this read.
    return list_read(make_client(base(), std::move(options)));
  }

};

// A healthy answer must come through with every checked field filled, and the request must carry
// the method, target and headers the pipeline is expected to write.
TEST_F(PipelineTest, HealthyAnswer) {
  const auto response = answer_list_read(
      healthy_answer().header("link", "<https://id.example/p>; rel=\"profile\"")
          .header("tabulon-engine-version", "2.14.0+build-7"),
      {.token_provider = static_provider("tok-123")});
  // ASSERT stops the test here, so the dereferences below never run on an error.
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->trace_id, kTraceId);
  EXPECT_EQ(response->media_type, "application/json");
  EXPECT_EQ(response->body.view(), kHealthyBody);
  EXPECT_EQ(response->link, "<https://id.example/p>; rel=\"profile\"");
  EXPECT_EQ(response->engine_version, "2.14.0+build-7");
  // This answer has no etag header, so the entity tag stays empty.
  EXPECT_EQ(response->entity_tag, std::nullopt);

  const auto requests = server().requests();
  // One scripted answer and one read, so exactly one request reaches the server.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/engine/v1/records/case?accessProfile=ops");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  // The bearer value is the provider's token with the "Bearer " scheme in front.
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-123");
}

// One client is used for two calls: a record read that allows an entity tag, then a probe that
// sends no credential.
TEST_F(PipelineTest, RecordReadWithEntityTagAndProbeWithoutCredential) {
  const auto client = make_client(base(), {.token_provider = static_provider("tok-123")});
  server().script(script_of(healthy_answer().header("etag", kEtag)));
  // With expect_no_entity_tag false the etag is accepted; the same header on a list read fails
  // with EntityTag in EachResponseCheckInTurn.
  const auto record = send_engine_request({.client = client,
                                           .path_segments = {"v1", "records", "case", "a/b"},
                                           .accept = "application/json",
                                           .expect_no_entity_tag = false});
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ(record->entity_tag, kEtag);

  // Each request needs its own scripted answer.
  server().script(script_of(healthy_answer()));
  // With authorize false no authorization header is sent, even though this client has a token
  // provider (checked below).
  const auto probe = send_engine_request(
      {.client = client, .path_segments = {"ready"}, .accept = "application/json",
       .authorize = false});
  ASSERT_TRUE(probe.has_value()) << probe.error();

  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 2u);
  // The segment "a/b" is percent-encoded to a%2Fb, so it stays one segment and does not add a
  // level to the path.
  EXPECT_EQ(requests[0].target, "/engine/v1/records/case/a%2Fb");
  EXPECT_EQ(requests[1].target, "/engine/ready");
  EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
}

// Every case breaks exactly one rule of a healthy answer. The failures with TraceContext and
// HeaderBounds carry no trace, while later checks carry kTrace, because the trace is attached only
// once a single, well-formed traceparent has been read.
TEST_F(PipelineTest, EachResponseCheckInTurn) {
  std::vector<std::string> many_headers;
  // With the three headers of a healthy answer and content-length: 65 values.
  for (int i = 0; i < 61; ++i) many_headers.push_back("x-filler-" + std::to_string(i) + ": 1");
  // Label, answer and the exact error expected; a case with no trace argument expects an error
  // without one.
  const struct {
    std::string_view label;
    Answer answer;
    EngineClientError expected;
  } cases[] = {
      {"no traceparent", healthy_answer().drop("traceparent"),
       EngineClientError::protocol(200, K::TraceContext)},
      {"two traceparents", healthy_answer().header("traceparent", kTraceparent),
       EngineClientError::protocol(200, K::TraceContext)},
      {"traceparent with a fifth part",
       healthy_answer().replace("traceparent", std::string(kTraceparent) + "-00"),
       EngineClientError::protocol(200, K::TraceContext)},
      {"other media type", healthy_answer(kHealthyBody, "text/csv"),
       EngineClientError::protocol(200, K::MediaType, kTrace)},
      {"parameterised media type",
       healthy_answer(kHealthyBody, "application/json; charset=utf-8"),
       EngineClientError::protocol(200, K::MediaType, kTrace)},
      {"upper-case media type", healthy_answer(kHealthyBody, "Application/json"),
       EngineClientError::protocol(200, K::MediaType, kTrace)},
      {"entity tag on a list read", healthy_answer().header("etag", kEtag),
       EngineClientError::protocol(200, K::EntityTag, kTrace)},
      {"two links", healthy_answer().header("link", "<a>").header("link", "<b>"),
       EngineClientError::protocol(200, K::ProfileLink, kTrace)},
      {"location on a read", healthy_answer().header("location", "/v1/records/case/x"),
       EngineClientError::protocol(200, K::Location, kTrace)},
      {"65 header values", [&] {
         // Starting from a healthy answer keeps status, body and media type valid, so only the
         // header count can fail.
         Answer a = healthy_answer();
         // raw_headers are the extra header lines, here the 61 fillers.
         a.raw_headers = many_headers;
         return a;
       }(),
       EngineClientError::protocol(200, K::HeaderBounds)},
      {"header bytes over the bound",
       healthy_answer().header("x-big", std::string(65536, 'b')),
       EngineClientError::protocol(200, K::HeaderBounds)},
      {"declared body over the bound", healthy_answer(std::string(65, ' ')),
       EngineClientError::transport(TransportFailureKind::ResponseTooLarge)},
      {"chunked body over the bound",
       healthy_answer(std::string(65, ' ')).option("\"chunked\":true").option("\"chunks\":[10,10]"),
       EngineClientError::transport(TransportFailureKind::ResponseTooLarge)},
      {"body cut short", healthy_answer(std::string(40, ' ')).option("\"close_after_bytes\":10")
                             .option("\"content_length\":40"),
       EngineClientError::transport(TransportFailureKind::Exchange)},
  };
  // All cases run with a 64-byte body bound. The 65-byte bodies fail with ResponseTooLarge whether
  // the size is declared or only reached across chunks, while a connection closed after 10 of 40
  // declared bytes fails as Exchange.
  for (const auto& c : cases) {
    const auto response = answer_list_read(c.answer, {.max_response_bytes = 64});
    // The label is streamed so a failing row can be told apart, and ASSERT keeps error() from
    // being called on a value.
    ASSERT_FALSE(response.has_value()) << c.label;
    EXPECT_EQ(response.error(), c.expected) << c.label;
  }
}

// The body bound is inclusive: 64 bytes pass under a bound of 64, where 65 failed in the table
// above.
TEST_F(PipelineTest, BodyOfExactlyTheBoundIsAccepted) {
  const auto response = answer_list_read(healthy_answer(std::string(64, ' ')),
                                         {.max_response_bytes = 64});
  ASSERT_TRUE(response.has_value()) << response.error();
  EXPECT_EQ(response->body.size(), 64u);
}

// HeaderBounds is reported with the answer's own status, here 404, before the problem body is
// read.
TEST_F(PipelineTest, HeaderBoundsFailureCarriesTheStatusOfAnyAnswer) {
  Answer a = problem_answer(404, registered_problem(EngineProblemCode::ResourceNotFound));
  // Three problem headers, content-length and 61 more: 65 values.
  for (int i = 0; i < 61; ++i) a.raw_headers.push_back("x-filler-" + std::to_string(i) + ": 1");
  // Default options, so only the 65 header values can fail.
  EXPECT_EQ(answer_list_read(a).error(), EngineClientError::protocol(404, K::HeaderBounds));
}

// A registered problem becomes a problem error with the trace id and an optional field path. An
// unregistered code becomes unrecognized_problem. A body that is not a valid problem, or an answer
// without cache-control, becomes a protocol failure that carries the trace.
TEST_F(PipelineTest, ProblemAnswers) {
  const struct {
    std::string_view label;
    Answer answer;
    EngineClientError expected;
  } cases[] = {
      {"registered", problem_answer(404, registered_problem(EngineProblemCode::ResourceNotFound)),
       EngineClientError::problem({404, EngineProblemCode::ResourceNotFound,
                                   std::string(kTraceId), std::nullopt, std::nullopt})},
      {"registered with a field path",
       problem_answer(400, registered_problem(EngineProblemCode::QueryInvalid)
                               .set_text("fieldPath", "$filter")),
       EngineClientError::problem({400, EngineProblemCode::QueryInvalid, std::string(kTraceId),
                                   "$filter", std::nullopt})},
      {"unregistered", problem_answer(429, unregistered_problem("rate.limited", 429)),
       EngineClientError::unrecognized_problem(429, std::string(kTraceId))},
      {"malformed: not JSON",
       [] {
         // A plain-text body, so the problem cannot be parsed as JSON.
         Answer a = problem_answer(500, {});
         a.body = "Internal error";
         return a;
       }(),
       EngineClientError::protocol(500, K::Problem, kTrace)},
      {"malformed: unknown member",
       problem_answer(503, registered_problem(EngineProblemCode::ServiceUnavailable)
                               .set_text("instance", "/v1/records/case")),
       EngineClientError::protocol(503, K::Problem, kTrace)},
      {"no cache-control", problem_answer(404, registered_problem(EngineProblemCode::ResourceNotFound))
                               .drop("cache-control"),
       EngineClientError::protocol(404, K::CachePolicy, kTrace)},
      {"problem body over 4096 bytes",
       [] {
         Answer a = problem_answer(404, registered_problem(EngineProblemCode::ResourceNotFound));
         // Padding with spaces leaves the JSON text valid, so only the size counts: 4097 bytes,
         // one over 4096. This bound applies even under default options.
         a.body.resize(4097, ' ');
         return a;
       }(),
       EngineClientError::transport(TransportFailureKind::ResponseTooLarge)},
      {"204 answer to a read",
       [] {
         // An empty healthy answer with status 204 has no JSON media type for the read, so it
         // fails as MediaType and not as success.
         Answer a = healthy_answer("");
         a.status = 204;
         return a;
       }(),
       EngineClientError::protocol(204, K::MediaType, kTrace)},
  };
  // Default options here: the problem bound of 4096 is exercised without max_response_bytes.
  for (const auto& c : cases) {
    const auto response = answer_list_read(c.answer);
    ASSERT_FALSE(response.has_value()) << c.label;
    EXPECT_EQ(response.error(), c.expected) << c.label;
  }
}

// closed_port gives a port with nothing listening, so the connection is refused and the error kind
// is Connect.
TEST_F(PipelineTest, RefusedConnection) {
  const auto client =
      make_client("http://127.0.0.1:" + std::to_string(testkit::closed_port()) + "/");
  const auto response =
      send_engine_request({.client = client, .path_segments = {"ready"}, .accept = "application/json"});
  EXPECT_EQ(response.error(), EngineClientError::transport(TransportFailureKind::Connect));
}

// A 400 ms request timeout against a 3000 ms stall. The stall is placed first before the headers,
// then after them, and both end as Timeout, so the timeout also covers reading the body.
TEST_F(PipelineTest, StalledAnswers) {
  const ClientOptions quick{.request_timeout = std::chrono::milliseconds(400)};
  EXPECT_EQ(answer_list_read(healthy_answer().option("\"stall\":true").option("\"stall_ms\":3000"),
                             quick)
                .error(),
            EngineClientError::transport(TransportFailureKind::Timeout));
  EXPECT_EQ(answer_list_read(healthy_answer()
                                 .option("\"stall_after_headers\":true")
                                 .option("\"stall_ms\":3000"),
                             quick)
                .error(),
            EngineClientError::transport(TransportFailureKind::Timeout));
}

// Failures found before sending, such as a failing token provider or a path that cannot be
// encoded, must leave the server with no request at all.
TEST_F(PipelineTest, NothingIsSentAfterAnEarlyFailure) {
  const auto failure = TokenProviderError::configuration("the client identifier must not be empty");
  // Returns its stored error on every call, so no token is ever available.
  struct Failing final : TokenProvider {
    explicit Failing(TokenProviderError e) : error(e) {}
    std::expected<BearerToken, TokenProviderError> bearer_token() override {
      return std::unexpected(error);
    }
    TokenProviderError error;
  };
  // An answer is scripted, so an empty request log at the end can only mean that the client sent
  // nothing.
  server().script(script_of(healthy_answer()));
  const auto client = make_client(base(), {.token_provider = std::make_shared<Failing>(failure)});
  // The provider's error comes back unchanged, wrapped as a token error.
  EXPECT_EQ(list_read(client).error(), EngineClientError::token(failure));
  // The ".." segment yields a configuration error rather than the token error, even with the
  // failing provider: the path is checked before any token is asked for.
  EXPECT_EQ(send_engine_request({.client = client, .path_segments = {"v1", ".."},
                                 .accept = "application/json"})
                .error(),
            EngineClientError::configuration("a route identifier cannot be encoded"));
  EXPECT_TRUE(server().requests().empty());
}

}  // namespace
}  // namespace tabulon::vorn
