// The mutation frame over loopback with an injected sleeper: resends, idempotency keys, fresh
// credentials, and the checks of write answers.
#include "vorn/internal/mutation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "vorn/record_envelope.h"
#include "vorn/testing/loopback_fixture.h"
#include "vorn/testing/mutation_test_support.h"
#include "vorn/testing/test_answers.h"
#include "vorn/uri.h"

namespace tabulon::vorn {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using K = ProtocolFailureKind;

// Each call builds its client with a new CountingTokenProvider, so that client's attempts carry
// "Bearer tok-1", "tok-2" and so on. The default 300 ms request timeout is shorter than the 1500
// ms a stalled() answer holds back, so a stalled answer ends the attempt as a transport timeout.
class MutationFrameTest : public LoopbackEngineTest {
 protected:
  EngineClient client(std::chrono::milliseconds timeout = 300ms) {
    return make_client(base(), {.token_provider = std::make_shared<CountingTokenProvider>(),
                                .request_timeout = timeout});
  }
  // Every delay the retry loop asks for, in order. sleeper() hands out a RecordingSleeper that
  // only appends here, so no test really waits and the waits can be compared exactly.
  std::vector<std::chrono::milliseconds> waits;
  RecordingSleeper sleeper() { return {&waits}; }
};

// Two stalled answers, then a healthy one: three requests in all. The test pins the wait after the
// first timeout at 250 ms and the wait after the second at 500 ms.
TEST_F(MutationFrameTest, TimeoutsThenSuccessResendTheIdenticalRequestWithFreshCredentials) {
  server().script(script({rule(stalled(), 2), rule(action_answer())}));
  const EngineClient engine = client();
  auto answer = send_action_request(engine, "/v1/actions/close-case", "clerk",
                                    R"({"inputs":{"target":"x"}})", "key-123", sleeper());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->value, JsonValue::object_from_sorted({{"outcome", JsonValue::string("done")}}));
  EXPECT_EQ(answer->trace_id, kTraceId);
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{250ms, 500ms}));

  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/engine/v1/actions/close-case?accessProfile=clerk");
    // The request is assembled once, so every resend must carry byte for byte the body of the
    // first attempt.
    EXPECT_EQ(request.body, requests[0].body);
    EXPECT_EQ(request.header("idempotency-key"), "key-123");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("accept"), "application/json");
  }
  // The provider counts its calls, so three different tokens show that a new credential was
  // fetched for each attempt rather than reused.
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer tok-2");
  EXPECT_EQ(requests[2].header("authorization"), "Bearer tok-3");
  // Header order: accept, content-type, idempotency-key, then authorization.
  std::vector<std::string> names;
  // Host and Content-Length are skipped in either spelling because the frame does not set them.
  // The other headers must follow the order MutationRequest keeps, with authorization last, since
  // apply_authorization runs after the request's own headers are inserted.
  for (const auto& [name, value] : requests[0].headers)
    if (name != "Host" && name != "Content-Length" && name != "host" && name != "content-length")
      names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"accept", "content-type", "idempotency-key",
                                             "authorization"}));
}

// Retry-After decides whether to resend: "6" is above what the loop waits for and "5" is not, so
// the limit lies between five and six seconds.
TEST_F(MutationFrameTest, RetryHints) {
  const EngineClient engine = client();
  Answer busy = problem_answer(503, registered_problem(EngineProblemCode::ServiceUnavailable));
  // Six seconds is more than the loop waits for: the failure is returned, nothing resent.
  busy.header("retry-after", "6");
  server().script(script({rule(busy), rule(action_answer())}));
  auto refused = send_action_request(engine, "/v1/actions/a", "clerk", "{}", "k", sleeper());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().as_problem()->status, 503);
  // Declining to wait does not settle the outcome: the 503 is still reported as outcome unknown.
  EXPECT_TRUE(outcome_unknown(refused.error()));
  EXPECT_EQ(server().requests().size(), 1u);
  EXPECT_TRUE(waits.empty());

  // Five seconds is waited for, then resent.
  server().clear();
  busy.replace("retry-after", "5");
  server().script(script({rule(busy), rule(action_answer())}));
  ASSERT_TRUE(send_action_request(engine, "/v1/actions/a", "clerk", "{}", "k", sleeper()));
  EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{5000ms});
}

// The first attempt times out and the resend meets an idempotency conflict. The result is the
// timeout, which keeps the outcome unknown; the conflict does not replace it.
TEST_F(MutationFrameTest, ATimeoutThenAConflictReportsTheTimeout) {
  const EngineClient engine = client();
  server().script(script({rule(stalled()),
                          rule(problem_answer(409, registered_problem(EngineProblemCode::IdempotencyConflict)))}));
  auto result = send_action_request(engine, "/v1/actions/a", "clerk", "{}", "k", sleeper());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), EngineClientError::transport(http::TransportFailureKind::Timeout));
  EXPECT_TRUE(outcome_unknown(result.error()));
  EXPECT_EQ(server().requests().size(), 2u);
}

// A conflict and a handler failure are known outcomes: one request each, with no resend.
TEST_F(MutationFrameTest, ConflictAndHandlerFailureAreNotResent) {
  const EngineClient engine = client();
  for (const auto& [status, code] :
       {std::pair{409, EngineProblemCode::IdempotencyConflict},
        std::pair{500, EngineProblemCode::ActionHandlerFailed}}) {
    server().clear();
    // Each answer is scripted for three uses, so that any resend would also be answered and would
    // show up in the request count.
    server().script(script({rule(problem_answer(status, registered_problem(code)), 3)}));
    auto result = send_action_request(engine, "/v1/actions/a", "clerk", "{}", "k", sleeper());
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(outcome_unknown(result.error()));
    EXPECT_EQ(server().requests().size(), 1u);
  }
}

// A target-condition request sent without a key goes out with no idempotency-key header. A key
// containing 0x01 marks the request unbuildable, so it is refused before sending.
TEST_F(MutationFrameTest, TargetConditionsWithoutKeyAndUnbuildableKeys) {
  const EngineClient engine = client();
  server().script(script({rule(action_answer(), 5)}));
  ASSERT_TRUE(send_action_request(engine, "/v1/actions/a/target-conditions", "clerk", "{}",
                                  std::nullopt, sleeper()));
  EXPECT_EQ(server().requests()[0].header("idempotency-key"), std::nullopt);

  auto refused = send_action_request(engine, "/v1/actions/a", "clerk", "{}",
                                     std::string_view("a\x01z"), sleeper());
  EXPECT_EQ(refused.error(), EngineClientError::invalid_request(kRequestNotPrepared));
  // The server is not cleared, so the single recorded request is the target-condition one: the
  // refused request never reached it.
  EXPECT_EQ(server().requests().size(), 1u);
}

// The client's 64-byte response limit makes the last row overflow. Each row breaks one rule of the
// JSON write answer, and the error kind shows which check caught it.
TEST_F(MutationFrameTest, JsonAnswerChecksInOrder) {
  const EngineClient engine = make_client(base(), {.max_response_bytes = 64});
  struct Row {
    const char* name;
    Answer answer;
    std::optional<EngineClientError> expected;  // none: accepted
  };
  const auto with = [](Answer a, std::string_view name, std::string_view value) {
    return a.header(name, value);
  };
  // The head checks compare exact values: a cache-control with an extra directive, a vary listing
  // the same names in another order, and a media type with a charset are all refused. The "no
  // traceparent" row carries no trace id because there is no valid traceparent to take it from. A
  // 201 still reports kTrace, since a valid traceparent is present.
  const std::vector<Row> rows = {
      {"healthy", action_answer(), std::nullopt},
      {"201", [] { Answer a = action_answer(); a.status = 201; return a; }(),
       EngineClientError::protocol(201, K::Status, kTrace)},
      {"no traceparent", action_answer().drop("traceparent"),
       EngineClientError::protocol(200, K::TraceContext)},
      {"cache-control with more", action_answer().replace("cache-control", "no-store, private"),
       EngineClientError::protocol(200, K::CachePolicy, kTrace)},
      {"vary in other order", action_answer().replace("vary", "accept, authorization"),
       EngineClientError::protocol(200, K::CachePolicy, kTrace)},
      {"charset", action_answer().replace("content-type", "application/json; charset=utf-8"),
       EngineClientError::protocol(200, K::MediaType, kTrace)},
      {"an entity tag", with(action_answer(), "etag", kEtag),
       EngineClientError::protocol(200, K::EntityTag, kTrace)},
      {"a link", with(action_answer(), "link", "</v1/x>; rel=profile"),
       EngineClientError::protocol(200, K::ProfileLink, kTrace)},
      {"a location", with(action_answer(), "location", "/v1/records/person/x"),
       EngineClientError::protocol(200, K::Location, kTrace)},
      {"not JSON", action_answer("{oops"), EngineClientError::protocol(200, K::Body, kTrace)},
      {"too large", action_answer(R"({"pad":")" + std::string(100, 'x') + R"("})"),
       EngineClientError::transport(http::TransportFailureKind::ResponseTooLarge)},
  };
  for (const Row& row : rows) {
    server().clear();
    server().script(script_of(row.answer));
    auto result = send_action_request(engine, "/v1/actions/a", "clerk", "{}", "k", sleeper());
    if (!row.expected) {
      EXPECT_TRUE(result.has_value()) << row.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result.has_value()) << row.name;
      EXPECT_EQ(result.error(), *row.expected) << row.name;
    }
  }
}

// A record write answer's Location: the base path first, then an operation path. The mend:
// a base path outside the operation-path grammar ("/Engine") must not refuse every create.
TEST_F(MutationFrameTest, WriteAnswerLocationAfterTheBasePath) {
  // The base URL ends in "/Engine/". record_base_path drops the trailing slash, which gives the
  // "/Engine" prefix a required Location must start with.
  const EngineClient engine = make_client(server().base_url() + "/Engine/");
  const std::string base_path = record_base_path(engine);
  EXPECT_EQ(base_path, "/Engine");
  const auto answer = [](std::optional<std::string> location) {
    Answer a = action_answer(R"({"data":{}})");
    a.header("etag", kEtag);
    if (location) a.header("location", *location);
    return a;
  };
  struct Row {
    const char* name;
    std::optional<std::string> location;
    bool required;
    bool accepted;
  };
  // A required Location must start with "/Engine", and the rest must fit the operation-path
  // grammar: the capitalised "Person" fails it. When Location is forbidden, any Location at all is
  // refused.
  const std::vector<Row> rows = {
      {"created under the base path", "/Engine/v1/records/person/0190c0de-7d4e-7abc-8def-0123456789ab",
       true, true},
      {"not under the base path", "/v1/records/person/0190c0de-7d4e-7abc-8def-0123456789ab", true,
       false},
      {"the rest breaks the grammar", "/Engine/v1/records/Person/x", true, false},
      {"missing", std::nullopt, true, false},
      {"forbidden and present", "/Engine/v1/records/person/x", false, false},
      {"forbidden and absent", std::nullopt, false, true},
  };
  for (const Row& row : rows) {
    server().clear();
    server().script(script_of(answer(row.location)));
    // In field order: method, URI, accept, no extra headers, a "{}" body, buildable. No
    // idempotency key is set.
    MutationRequest request{"POST", server().base_url() + "/Engine/v1/records/person",
                            "application/json", {}, SecretBytes("{}"), false};
    const WriteExpectation expect{row.required ? std::uint16_t{200} : std::uint16_t{200},
                                  "application/json", row.required, base_path};
    auto checked = send_mutation<CheckedResponse>(
        engine, request,
        [&](http::HttpResponse& response) { return check_mutation_response(response, engine, expect); },
        sleeper());
    EXPECT_EQ(checked.has_value(), row.accepted) << row.name;
    // Each refused row fails at the Location check after the write was already sent, so the error
    // carries the trace id and counts as outcome unknown.
    if (!row.accepted && !checked) {
      EXPECT_EQ(checked.error(), EngineClientError::protocol(200, K::Location, kTrace)) << row.name;
      EXPECT_TRUE(outcome_unknown(checked.error()));
    }
  }
}

// post_json_request sends exactly once with no idempotency key. content-type is set only when one
// is given, and the body is checked against the expected 201.
TEST_F(MutationFrameTest, JsonPostIsSentOnceWithoutKey) {
  const EngineClient engine = client();
  const std::string_view segments[] = {"v1", "ingestion-runs"};
  const std::vector<QueryPair> query{{"accessProfile", "clerk"}};
  Answer created = action_answer(R"({"run":"r1"})");
  created.status = 201;
  server().script(script({rule(created)}));
  auto posted = post_json_request(engine, segments, query, "application/json", R"({"a":1})", 201);
  ASSERT_TRUE(posted.has_value()) << posted.error();
  EXPECT_EQ(posted->body.view(), R"({"run":"r1"})");
  EXPECT_EQ(posted->media_type, "application/json");
  auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/engine/v1/ingestion-runs?accessProfile=clerk");
  EXPECT_EQ(requests[0].header("idempotency-key"), std::nullopt);
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");

  // A timeout is not resent: the caller gets the first failure.
  server().clear();
  // A stalled first answer is not resent, even though a healthy answer is scripted next. The empty
  // query gives a target with no query string, and the nullopt content-type leaves that header
  // out.
  server().script(script({rule(stalled()), rule(created)}));
  EXPECT_EQ(post_json_request(engine, segments, {}, std::nullopt, "{}", 201).error(),
            EngineClientError::transport(http::TransportFailureKind::Timeout));
  requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("content-type"), std::nullopt);
}

// Batch paths are accepted only as "/v1/records/<route>:batch" with a single lowercase route
// segment. Trailing slashes, uppercase, extra segments, another version and trailing parts are all
// refused, as is a 129-byte route.
TEST(MutationFrame, SmallParts) {
  EXPECT_EQ(check_action_operation_path("/v1/records/person:batch").value(),
            (std::vector<std::string>{"v1", "records", "person:batch"}));
  for (const char* path : {"/v1/records/person/:batch", "/v1/records/Person:batch",
                           "/v1/records/a/b:batch", "/v2/records/person:batch",
                           "/v1/records/person:batch/x"}) {
    EXPECT_EQ(check_action_operation_path(path).error(),
              EngineClientError::invalid_request(kOperationPathInvalid))
        << path;
  }
  EXPECT_FALSE(check_action_operation_path("/v1/records/" + std::string(129, 'a') + ":batch"));
  EXPECT_TRUE(check_action_operation_path("/v1/actions/close-case"));

  JsonValue object = JsonValue::object_from_sorted({{"a", JsonValue::uint(1)},
                                                    {"operation", JsonValue::string("x")}});
  // An "operation" member that is already present is replaced, not duplicated, so the object still
  // has two members.
  write_operation_member(object, true);
  EXPECT_EQ(object.as_object().size(), 2u);
  EXPECT_EQ(*object.find("operation"), JsonValue::string("create"));
  // The comparison is byte-exact, so "b" and "B" differ, and lists of different lengths are never
  // equal.
  EXPECT_TRUE(string_lists_equal({"a", "b"}, {"a", "b"}));
  EXPECT_FALSE(string_lists_equal({"a", "b"}, {"a", "B"}));
  EXPECT_FALSE(string_lists_equal({"a"}, {"a", "b"}));

  // Tab and a byte above 0x7F are accepted in a key. 0x7F marks the request unbuildable, and the
  // refused key adds no header, so only the first key's header remains.
  MutationRequest request;
  set_idempotency_key_header(request, "tab\there\x80ok");
  EXPECT_FALSE(request.unbuildable);
  set_idempotency_key_header(request, "bad\x7f");
  EXPECT_TRUE(request.unbuildable);
  EXPECT_EQ(request.headers.size(), 1u);
}

class LifecycleHrefTest : public LoopbackEngineTest {};

// The href's path is joined after base(), which supplies the separating slash. The href must carry
// exactly one non-empty, lowercase accessProfile parameter and no fragment.
TEST_F(LifecycleHrefTest, HrefsBecomeRequestUris) {
  const EngineClient engine = make_client(base());
  EXPECT_EQ(check_lifecycle_href(engine, "/v1/records/person/x/actions/submit?accessProfile=clerk").value(),
            base() + "v1/records/person/x/actions/submit?accessProfile=clerk");
  const EngineClientError bad_href =
      EngineClientError::invalid_request("the Base Tabulon Engine lifecycle action href is invalid");
  for (const char* href : {"/v1/records/person/x/actions/submit",
                           "/v1/records/person/x/actions/submit?accessProfile=",
                           "/v1/records/person/x/actions/submit?accessProfile=clerk&x=1",
                           "/v1/records/person/x/actions/submit?accessProfile=Clerk",
                           "/v1/records/person/x/actions/submit?accessProfile=clerk#f"}) {
    EXPECT_EQ(check_lifecycle_href(engine, href).error(), bad_href) << href;
  }
  // A profile beginning with "_" is a valid access profile (the mend).
  EXPECT_EQ(check_lifecycle_href(engine, "/v1/records/person/x/actions/apply?accessProfile=_audit").value(),
            base() + "v1/records/person/x/actions/apply?accessProfile=_audit");
  // An empty path segment is reported as an invalid operation path rather than a bad href, because
  // the path is held to the operation-path grammar.
  EXPECT_EQ(check_lifecycle_href(engine, "/v1//x?accessProfile=clerk").error(),
            EngineClientError::invalid_request(kOperationPathInvalid));
}

}  // namespace
}  // namespace tabulon::vorn
