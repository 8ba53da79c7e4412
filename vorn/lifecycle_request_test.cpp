// Lifecycle actions executed over loopback: the request as sent, resends, and the answer
// checks with the outcome check on top.
#include <gtest/gtest.h>

#include "vorn/lifecycle.h"
#include "vorn/testing/loopback_fixture.h"
#include "vorn/testing/mutation_test_support.h"

namespace tabulon::vorn {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using K = ProtocolFailureKind;

// One fixed record identifier is used in every href, in each action's record_identifier and in
// each answer's "id", so the outcome check sees the same record on both sides.
constexpr std::string_view kRecordId = "0190c0de-7d4e-7abc-8def-0123456789ab";
// Lower-case hex of exactly 64 characters after "sha256:", the shape that the apply schema's
// effectDigest pattern accepts.
const std::string kDigest = "sha256:" + std::string(64, 'a');

// The defaults give revision 8, state "submitted" and proposalVersion 3, matching action()'s
// expected_revision of 8 and proposal_version of 3. Passing "9" or "draft" makes an answer that
// parses but fails the outcome check.
std::string submitted_answer(std::string_view revision = "8", std::string_view state = "submitted") {
  return R"({"id":")" + std::string(kRecordId) + R"(","revision":)" + std::string(revision) +
         R"(,"snapshot":"vorn1_11111111-2222-4333-8444-555555555555","request":{"vornState":")" +
         std::string(state) + R"(","proposalVersion":3,"effectDigest":")" + kDigest +
         R"(","application":null},"actorReference":"alice"})";
}

// Aborts when the text is not accepted as a key, so a bad fixture key stops the run instead of
// reaching a request.
IdempotencyKey key(std::string_view text) {
  auto made = make_idempotency_key(text);
  if (!made) std::abort();
  return std::move(*made);
}

class LifecycleRequestTest : public LoopbackEngineTest {
 protected:
  // The 300 ms request timeout is what turns the stalled() rules into failed attempts. The
  // counting provider hands out a numbered token per request, so the authorization header shows
  // one fetch per attempt.
  EngineClient client() {
    return make_client(base(), {.token_provider = std::make_shared<CountingTokenProvider>(),
                                .request_timeout = 300ms});
  }
  // A submit action bound to this client's source. Any profile is pasted into the query unencoded,
  // which is how the underscore case reaches the target as written.
  VornLifecycleAction action(const EngineClient& engine,
                             LifecycleOperation operation = LifecycleOperation::SubmitRequest,
                             std::string profile = "clerk") {
    VornLifecycleAction a;
    a.operation = operation;
    // The href is relative. The sent target is "/engine" plus this text, which shows it is
    // appended under the client's base path.
    a.href = "/v1/records/case/" + std::string(kRecordId) + "/actions/submit?accessProfile=" + profile;
    a.if_match = "\"vorn-action-7\"";
    a.tabulon_revision = "rev-1";
    a.source = engine.source();
    a.record_identifier = std::string(kRecordId);
    a.effect_digest = kDigest;
    a.expected_revision = 8;
    a.proposal_version = 3;
    return a;
  }
  // Collects the waits the retry loop asks the sleeper for between attempts.
  std::vector<std::chrono::milliseconds> waits;
  RecordingSleeper sleeper() { return {&waits}; }
};

// Two stalled attempts and one answer give three requests. Method, target, body, Idempotency-Key
// and If-Match stay byte-identical across the resends; only the bearer token changes.
TEST_F(LifecycleRequestTest, TimeoutsThenSuccessResendTheIdenticalRequest) {
  server().script(script({rule(stalled(), 2), rule(action_answer(submitted_answer()))}));
  const EngineClient engine = client();
  auto answer = lifecycle_action_request(engine, action(engine), key("key-1"), sleeper());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->trace_id, kTraceId);
  EXPECT_EQ(answer->execution.revision, 8u);
  EXPECT_EQ(answer->execution.actor_reference, "alice");
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/engine/v1/records/case/" + std::string(kRecordId) +
                                  "/actions/submit?accessProfile=clerk");
    // Submit takes no decision, so its body is the empty object.
    EXPECT_EQ(request.body, "{}");
    EXPECT_EQ(request.header("idempotency-key"), "key-1");
    EXPECT_EQ(request.header("if-match"), "\"vorn-action-7\"");
    EXPECT_EQ(request.header("content-type"), "application/json");
    EXPECT_EQ(request.header("accept"), "application/json");
  }
  // tok-1 on the first attempt and tok-3 on the third show that a token is fetched for each
  // attempt, not once per action.
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[2].header("authorization"), "Bearer tok-3");
}

// The answer carries state "applied" and an application whose version and digest equal the
// action's, as the outcome check of an apply requires.
TEST_F(LifecycleRequestTest, AnApplyPostsItsDecision) {
  server().script(script({rule(action_answer(
      R"({"id":")" + std::string(kRecordId) +
      R"(","revision":8,"snapshot":"vorn1_11111111-2222-4333-8444-555555555555","request":{)"
      R"("vornState":"applied","proposalVersion":3,"effectDigest":")" + kDigest +
      R"(","application":{"applicationId":"22222222-3333-4444-8555-666666666666","proposalVersion":3,)"
      R"("effectDigest":")" + kDigest + R"(","appliedAt":"2024-05-01T10:00:00Z"}}})"))}));
  const EngineClient engine = client();
  // with_reason succeeds here only because the action is an apply; on any other operation it gives
  // none.
  auto apply = with_reason(action(engine, LifecycleOperation::ApplyRequest), "checked \"twice\"");
  ASSERT_TRUE(apply.has_value());
  auto answer = lifecycle_action_request(engine, *apply, key("key-2"), sleeper());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  ASSERT_TRUE(answer->execution.request.application.has_value());
  // Members come out in ascending byte order (effectDigest, proposalVersion, reason), and the
  // quotes inside the reason are escaped in the compact text.
  EXPECT_EQ(server().requests().at(0).body,
            R"({"effectDigest":")" + kDigest + R"(","proposalVersion":3,"reason":"checked \"twice\""})");
}

// Each of the three requests is refused while it is being assembled, so the server must see
// nothing.
TEST_F(LifecycleRequestTest, RefusedBeforeSending) {
  const EngineClient engine = client();
  // Another client's action (another base URL): nothing is built.
  auto foreign = action(engine);
  foreign.source = "http://127.0.0.1:1/engine/";
  EXPECT_EQ(lifecycle_action_request(engine, foreign, key("k"), sleeper()).error(),
            EngineClientError::invalid_request(kLifecycleActionOtherSource));
  auto bad_href = action(engine);
  // Compared by its exact message, so this refusal stays distinct from the source and body
  // refusals.
  bad_href.href = "/v1/records/case/x/actions/submit?accessProfile=Clerk";
  EXPECT_EQ(lifecycle_action_request(engine, bad_href, key("k"), sleeper()).error(),
            EngineClientError::invalid_request("the Base Tabulon Engine lifecycle action href is invalid"));
  auto bad_body = action(engine);
  // A reason is only valid on an apply, so the decision body cannot be built and no request is
  // made.
  bad_body.reason = "not on a submit";
  EXPECT_EQ(lifecycle_action_request(engine, bad_body, key("k"), sleeper()).error(),
            EngineClientError::invalid_request(kLifecycleActionBodyInvalid));
  EXPECT_TRUE(server().requests().empty());
}

// The underscore is an unreserved byte, so the profile reaches the target unchanged.
TEST_F(LifecycleRequestTest, AProfileBeginningWithUnderscoreIsExecuted) {
  server().script(script({rule(action_answer(submitted_answer()))}));
  const EngineClient engine = client();
  auto answer = lifecycle_action_request(
      engine, action(engine, LifecycleOperation::SubmitRequest, "_audit"), key("k"), sleeper());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(server().requests().at(0).target.ends_with("?accessProfile=_audit"));
}

TEST_F(LifecycleRequestTest, AnswerChecks) {
  const EngineClient engine = client();
  // One scripted answer and the refusal it must produce; the name labels failures.
  struct Row {
    const char* name;
    Answer answer;
    std::optional<EngineClientError> expected;  // none: accepted
  };
  const std::vector<Row> rows = {
      {"healthy", action_answer(submitted_answer()), std::nullopt},
      {"201", [] { Answer a = action_answer(submitted_answer()); a.status = 201; return a; }(),
       EngineClientError::protocol(201, K::Status, kTrace)},
      {"an entity tag", action_answer(submitted_answer()).header("etag", kEtag),
       EngineClientError::protocol(200, K::EntityTag, kTrace)},
      {"a location", action_answer(submitted_answer()).header("location", "/v1/records/case/x"),
       EngineClientError::protocol(200, K::Location, kTrace)},
      {"not JSON", action_answer("{oops"), EngineClientError::protocol(200, K::Body, kTrace)},
      {"not an execution", action_answer(R"({"outcome":"done"})"),
       EngineClientError::protocol(200, K::Body, kTrace)},
      {"another revision", action_answer(submitted_answer("9")),
       EngineClientError::protocol(200, K::Body, kTrace)},
      {"another state", action_answer(submitted_answer("8", "draft")),
       EngineClientError::protocol(200, K::Body, kTrace)},
  };
  for (const Row& row : rows) {
    server().clear();
    // Each answer is served up to three times, so any resend would appear as extra recorded
    // requests.
    server().script(script({rule(row.answer, 3)}));
    auto result = lifecycle_action_request(engine, action(engine), key("k"), sleeper());
    if (!row.expected) {
      EXPECT_TRUE(result.has_value()) << row.name << ": " << result.error();
      continue;
    }
    // Every row after the healthy one must be refused, whether by a header, a status or a body
    // check.
    ASSERT_FALSE(result.has_value()) << row.name;
    EXPECT_EQ(result.error(), *row.expected) << row.name;
    // A mismatched answer may have taken effect, and a 200 is never resent.
    EXPECT_TRUE(outcome_unknown(result.error())) << row.name;
    EXPECT_EQ(server().requests().size(), 1u) << row.name;
  }
}

}  // namespace
}  // namespace tabulon::vorn
