// Work-item claims, releases, decisions, recoveries, assignment and delegation over loopback:
// the exact requests, the order of the checks, and which of them are resent.
#include "casework/work_item_actions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "casework/testing/test_answers.h"
#include "tests/support/cpp/loopback_fixture.h"

namespace tabulon::casework {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using P = CaseworkProtocolFailure;
using T = TransportFailureKind;

// The item id in canonical lowercase form. kItemUpper is the same id in uppercase without hyphens;
// parse_uuid accepts it, and routes still write the canonical form.
constexpr std::string_view kItem = "6ba7b810-9dad-11d1-80b4-00c04fd43000";
constexpr std::string_view kItemUpper = "6BA7B8109DAD11D180B400C04FD43000";
// The expected target prefix. The client's base URL ends in /casework/, and offered routes rooted
// at /v1 are re-rooted under it.
constexpr std::string_view kItemRoute =
    "/casework/v1/work-items/6ba7b810-9dad-11d1-80b4-00c04fd43000/";
// The binding text that decision() builds. Its integrity is absent, so it is not written.
constexpr std::string_view kBinding = R"({"sourceRevision":"r","version":"v","generation":"g"})";

// Operation and route segment are separate arguments, so a test can offer an action whose route
// ends elsewhere. The default If-Match is the quoted revision 3.
CaseworkAction offered(std::string operation, std::string_view segment,
                       std::string if_match = "\"3\"") {
  return {std::move(operation), "/v1/work-items/" + std::string(kItem) + "/" + std::string(segment),
          std::move(if_match)};
}

// The default decision is approve, with no reason and no flagged fields. The flagged fields are
// still written, as an empty array.
DecideRequest decision(std::string operation = "approve",
                       std::optional<std::string> reason = std::nullopt,
                       std::vector<std::string> flagged = {}) {
  return DecideRequest{.displayed_binding = {.source_revision = "r", .version = "v",
                                             .integrity = std::nullopt, .generation = "g"},
                       .operation = std::move(operation),
                       .reason = std::move(reason),
                       .flagged_fields = std::move(flagged)};
}

const IssuerPrincipal kPerson{"https://login.example", "u-2"};

// A 200 JSON MutationResponse for the item, with a completed attempt added when asked, so both
// shapes can be decoded.
Answer mutation_answer(bool with_attempt = false) {
  std::string body = R"({"item":)" + work_item_text(kItem);
  if (with_attempt) {
    body += R"(,"attempt":{"attemptId":")" + std::string(kAttemptId) + R"(","itemId":")" +
            std::string(kItem) +
            R"(","state":"completed","itemRevision":3,"operation":"approve",)"
            R"("createdAt":"2026-01-01T00:00:00Z"})";
  }
  return json_answer(body + "}");
}

class WorkItemActionTest : public testkit::LoopbackServerTest {
 protected:
  using Call = std::function<MutationAnswer(const CaseworkClient&)>;

  static Uuid item() { return *parse_uuid(kItem); }
  // A fresh client per run, so per-run options such as request_timeout take effect.
  CaseworkClient client(ClientOptions options = {}) const {
    return make_client(server().base_url() + "/casework/", std::move(options));
  }
  // Stores each wait the retry loop asks for instead of sleeping, so resend tests finish at once
  // and can compare the waits.
  Sleeper recorder() {
    return [this](std::chrono::milliseconds d) { waits_.push_back(d); };
  }
  // Scripts the server's answers before the call. Requests from earlier runs stay recorded until
  // server().clear().
  MutationAnswer run(std::string_view script, const Call& call, ClientOptions options = {}) {
    server().script(script);
    return call(client(std::move(options)));
  }

  // Each operation with its usual arguments, taking the context.
  Call claim(const CaseworkCallContext& context, CaseworkAction action = offered("claim", "claim"),
             std::string key = "key-1") {
    return [=, this, &context](const CaseworkClient& c) {
      return claim_work_item(c, context, action, key, recorder());
    };
  }
  Call release(const CaseworkCallContext& context,
               CaseworkAction action = offered("release", "release"), std::string key = "key-1") {
    return [=, this, &context](const CaseworkClient& c) {
      return release_work_item(c, context, action, key, recorder());
    };
  }
  Call decide(const CaseworkCallContext& context,
              CaseworkAction action = offered("approve", "decisions"), std::string key = "key-1",
              DecideRequest d = decision()) {
    return [=, this, &context](const CaseworkClient& c) {
      return decide_work_item(c, context, action, key, d, recorder());
    };
  }
  Call assign(const CaseworkCallContext& context, std::int64_t revision = 3,
              std::string key = "key-1", AssignmentRequest request = {kPerson, std::nullopt}) {
    return [=, this, &context](const CaseworkClient& c) {
      return assign_work_item(c, context, item(), revision, key, request, recorder());
    };
  }
  Call delegate(const CaseworkCallContext& context, std::int64_t revision = 3,
                std::string key = "key-1", DelegateRequest request = {kPerson, std::nullopt}) {
    return [=, this, &context](const CaseworkClient& c) {
      return delegate_work_item(c, context, item(), revision, key, request, recorder());
    };
  }
  // Static because recoveries take no sleeper and so need no recorder.
  static Call recover(const CaseworkCallContext& context, std::string_view item_text = kItem) {
    return [=, &context](const CaseworkClient& c) {
      return recover_decision(c, context, *parse_uuid(item_text), *parse_uuid(kAttemptId), {});
    };
  }
  static Call recover_by_key(const CaseworkCallContext& context, std::string key = "key-1",
                             std::string_view item_text = kItem) {
    return [=, &context](const CaseworkClient& c) {
      return recover_decision_by_key(c, context, *parse_uuid(item_text), key, {});
    };
  }

  // src_ carries the source profile "src". none_ carries none, which the operations requiring a
  // profile refuse before anything else.
  const CaseworkCallContext src_ = call_context("src");
  const CaseworkCallContext none_ = call_context();
  std::vector<std::chrono::milliseconds> waits_;
};

// Each operation is sent once against a success answer, and its single request is compared field
// by field. The cases cover an If-Match passed through verbatim, an empty reason and flags still
// written, an uppercase id routed in canonical form, and a revision written as the quoted int64
// maximum.
TEST_F(WorkItemActionTest, ExactRequests) {
  struct Case {
    std::string name;
    Call call;
    std::string target;
    std::string body;
    std::optional<std::string> if_match;
    std::optional<std::string> key;
    // Every case sends the source profile except the assignment built with none_, where the header
    // is absent.
    std::optional<std::string> source_profile = "src";
  };
  const std::string item(kItemRoute);
  const std::string binding(kBinding);
  const Case cases[] = {
      {"claim", claim(src_), item + "claim", "{}", "\"3\"", "key-1"},
      // An offered revision is sent exactly as offered.
      {"release", release(src_, offered("release", "release", "\"+05\""), "k~2"),
       item + "release", "{}", "\"+05\"", "k~2"},
      {"decide", decide(src_), item + "decisions",
       R"({"displayedBinding":)" + binding + R"(,"operation":"approve","flaggedFields":[]})",
       "\"3\"", "key-1"},
      {"decide with reason and flags",
       decide(src_, offered("reject", "decisions", "\"0\""), "key-1",
              decision("reject", "", {"a", "b"})),
       item + "decisions",
       R"({"displayedBinding":)" + binding +
           R"(,"operation":"reject","reason":"","flaggedFields":["a","b"]})",
       "\"0\"", "key-1"},
      // An offered route with two leading slashes is re-rooted like one with one.
      {"claim with two slashes",
       claim(src_, {"claim", "//v1/work-items/" + std::string(kItem) + "/claim", "\"3\""}),
       item + "claim", "{}", "\"3\"", "key-1"},
      {"recover", recover(src_, kItemUpper),
       item + "attempts/" + std::string(kAttemptId) + "/recover", "{}", std::nullopt,
       std::nullopt},
      {"recover by key", recover_by_key(src_, "key-7", kItemUpper), item + "attempts/recover",
       "{}", std::nullopt, "key-7"},
      {"assign", assign(none_, 0), item + "assign",
       R"({"assignee":{"issuer":"https://login.example","subject":"u-2"}})", "\"0\"", "key-1",
       std::nullopt},
      {"delegate with reason",
       delegate(src_, INT64_MAX, "key-1", DelegateRequest{kPerson, "away"}), item + "delegate",
       R"({"delegate":{"issuer":"https://login.example","subject":"u-2"},"reason":"away"})",
       "\"9223372036854775807\"", "key-1"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so the single-request check sees only this case's traffic.
    server().clear();
    const auto result = run(script_of(mutation_answer()), c.call);
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(result->trace_id, kTraceId);
    // mutation_answer() has no attempt, so the decoded attempt must be empty.
    EXPECT_FALSE(result->document.attempt) << c.name;
    const auto requests = server().requests();
    // Exactly one request: a success is never resent.
    ASSERT_EQ(requests.size(), 1u) << c.name;
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST") << c.name;
    EXPECT_EQ(r.target, c.target) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
    // The caller headers come from the call context and are the same on every operation,
    // recoveries included.
    EXPECT_EQ(r.header("content-type"), "application/json") << c.name;
    EXPECT_EQ(r.header("if-match"), c.if_match) << c.name;
    EXPECT_EQ(r.header("idempotency-key"), c.key) << c.name;
    EXPECT_EQ(r.header("authorization"), "Bearer tok-123") << c.name;
    EXPECT_EQ(r.header("tabulon-casework-profile"), "caseworker") << c.name;
    EXPECT_EQ(r.header("accept"), "application/json") << c.name;
    EXPECT_EQ(r.header("tabulon-source-profile"), c.source_profile) << c.name;
  }
}

// The attempt inside a MutationResponse is decoded to its typed fields, alongside the item.
TEST_F(WorkItemActionTest, AnswerWithAttempt) {
  const auto result = run(script_of(mutation_answer(true)), decide(src_));
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->document.attempt);
  EXPECT_EQ(format_uuid(result->document.attempt->attempt_id), kAttemptId);
  EXPECT_EQ(result->document.attempt->state, AttemptState::Completed);
  EXPECT_EQ(format_uuid(result->document.item.item_id), kItem);
  // The answer's document must be a whole MutationResponse.
  EXPECT_EQ(failure(run(script_of(json_answer(R"({"attempt":null})")), claim(src_))),
            CaseworkError::protocol(200, P::Body, kTrace));
}

// Each case is built so that every later check would also fail, so the reported message shows
// which check runs first.
TEST_F(WorkItemActionTest, ChecksInOrderSendNothing) {
  const auto refused = [](std::string_view message) {
    return CaseworkError::invalid_request(message);
  };
  // One context has a valid source profile but an invalid profile, and the other an invalid source
  // profile; they serve the caller-header cases.
  const CaseworkCallContext bad_profile = call_context("src", "a/b");
  const CaseworkCallContext bad_source = call_context("s p");
  // Wrong for a claim on three counts: the operation, the unquoted revision and the route segment.
  const CaseworkAction wrong = offered("release", "claim", "3");
  // A 129-character key, refused as invalid.
  const std::string bad_key(129, 'k');
  struct Case {
    std::string name;
    Call call;
    std::string_view message;
  };
  // Assignment and delegation check the revision before the key. The offered actions do the
  // reverse, with the key before the revision.
  const Case cases[] = {
      // A missing source profile comes before every other check.
      {"claim without source", claim(none_, wrong, ""), kSourceProfileRequired},
      {"release without source", release(none_, wrong, ""), kSourceProfileRequired},
      {"decide without source", decide(none_, wrong, "", decision("reject")),
       kSourceProfileRequired},
      {"recover without source", recover(none_), kSourceProfileRequired},
      {"recover by key without source", recover_by_key(none_, ""), kSourceProfileRequired},
      // Then the operation, then the key, then the revision, then the route.
      {"claim with the release action", claim(src_, wrong, ""), kActionOperationInvalid},
      {"claim in another case", claim(src_, offered("Claim", "claim")), kActionOperationInvalid},
      {"release with the claim action", release(src_, offered("claim", "claim"), ""),
       kActionOperationInvalid},
      {"decision of another operation", decide(src_, wrong, "", decision("reject")),
       kActionDecisionMismatch},
      {"claim key", claim(src_, offered("claim", "release", "3"), "a b"),
       kIdempotencyKeyInvalid},
      {"release key", release(src_, offered("release", "claim", "3"), bad_key),
       kIdempotencyKeyInvalid},
      {"decide key", decide(src_, offered("approve", "claim", "3"), ""),
       kIdempotencyKeyInvalid},
      {"recover by key key", recover_by_key(src_, "a\x01"), kIdempotencyKeyInvalid},
      {"claim revision", claim(src_, offered("claim", "release", "3")), kActionRevisionInvalid},
      {"release revision", release(src_, offered("release", "claim", "\"-1\"")),
       kActionRevisionInvalid},
      {"decide revision", decide(src_, offered("approve", "claim", "\"\"")),
       kActionRevisionInvalid},
      {"claim route", claim(src_, offered("claim", "release")), kActionRouteInvalid},
      {"release route", release(src_, {"release", "v1/work-items/" + std::string(kItem) +
                                                      "/release", "\"3\""}),
       kActionRouteInvalid},
      {"decide route", decide(src_, {"approve", "https://other.example/v1/work-items/" +
                                                    std::string(kItem) + "/decisions",
                                     "\"3\""}),
       kActionRouteInvalid},
      {"assign revision", assign(src_, -1, ""), kRevisionInvalid},
      {"delegate revision", delegate(none_, -1, "a b"), kRevisionInvalid},
      {"assign key", assign(src_, 0, bad_key), kIdempotencyKeyInvalid},
      {"delegate key", delegate(src_, 0, ""), kIdempotencyKeyInvalid},
      // The caller headers come last: the profile, then the source profile.
      {"claim profile", claim(bad_profile), kProfileInvalid},
      {"decide source profile", decide(bad_source), kSourceProfileInvalid},
      {"recover profile", recover(bad_profile), kProfileInvalid},
      {"recover by key source profile", recover_by_key(bad_source), kSourceProfileInvalid},
      {"assign profile", assign(bad_profile), kProfileInvalid},
      {"delegate source profile", delegate(bad_source), kSourceProfileInvalid},
  };
  for (const Case& c : cases) {
    // The whole error is compared, kind and message together, so a different check of the same
    // kind would not pass.
    EXPECT_EQ(failure(run(script_of(mutation_answer()), c.call)), refused(c.message)) << c.name;
  }
  // No case reached the server, because every check runs before sending.
  EXPECT_TRUE(server().requests().empty());
}

// A 503 comes first, then a success. Each change retries once after a recorded wait of 250 ms, and
// the resend must match the first request in method, target, every header (key and If-Match
// included) and body.
TEST_F(WorkItemActionTest, ChangesResendTheIdenticalRequest) {
  const Answer unavailable = problem_answer(503, registered_problem("service.unavailable"));
  const std::string script = script_of({{unavailable, 1}, {mutation_answer(), 1}});
  struct Case {
    std::string name;
    Call call;
  };
  for (const Case& c : {Case{"claim", claim(src_)}, Case{"release", release(src_)},
                        Case{"decide", decide(src_, offered("approve", "decisions"), "key-1",
                                              decision("approve", "why", {"f"}))},
                        Case{"assign", assign(none_, 5, "key-1", {kPerson, "r"})},
                        Case{"delegate", delegate(src_)}}) {
    server().clear();
    waits_.clear();
    EXPECT_TRUE(run(script, c.call)) << c.name;
    EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>{250ms}) << c.name;
    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 2u) << c.name;
    EXPECT_EQ(requests[1].method, requests[0].method) << c.name;
    EXPECT_EQ(requests[1].target, requests[0].target) << c.name;
    EXPECT_EQ(requests[1].headers, requests[0].headers) << c.name;
    EXPECT_EQ(requests[1].body, requests[0].body) << c.name;
  }
}

TEST_F(WorkItemActionTest, WhatIsNotResent) {
  // A 200 whose media type carries a parameter breaks the contract: reported, not resent.
  const Answer parameter =
      mutation_answer().replace("content-type", "application/json; charset=utf-8");
  EXPECT_EQ(failure(run(script_of(parameter), decide(src_))),
            CaseworkError::protocol(200, P::MediaType, kTrace));
  // One request only: a contract break on a 200 is final.
  EXPECT_EQ(server().requests().size(), 1u);

  // A recovery goes out once, whatever its failure.
  const Answer unavailable = problem_answer(503, registered_problem("service.unavailable"));
  // The stall option makes the server hold its answer, so with a 300 ms request timeout the call
  // ends in a transport timeout.
  const Answer stall = mutation_answer().option("\"stall\":true");
  struct Case {
    std::string name;
    Answer answer;
    Call call;
    CaseworkError reported;
  };
  // A 204 is refused as a protocol status failure, because a recovery accepts only 200.
  const Case cases[] = {
      {"recover 503", unavailable, recover(src_), registered_failure("service.unavailable")},
      {"recover by key 503", unavailable, recover_by_key(src_),
       registered_failure("service.unavailable")},
      {"recover timeout", stall, recover(src_), CaseworkError::transport(T::Timeout)},
      {"recover by key timeout", stall, recover_by_key(src_),
       CaseworkError::transport(T::Timeout)},
      {"recover answered 204", no_content_answer(), recover(src_),
       CaseworkError::protocol(204, P::Status, kTrace)},
  };
  for (const Case& c : cases) {
    server().clear();
    // The script's second answer is a success, so a resend would have produced a result. A single
    // recorded request shows none was made.
    EXPECT_EQ(failure(run(script_of({{c.answer, 1}, {mutation_answer(), 1}}), c.call,
                          {.request_timeout = 300ms})),
              c.reported)
        << c.name;
    EXPECT_EQ(server().requests().size(), 1u) << c.name;
  }
}

// A 409 recovery-pending problem names the attempt in a response header. The error exposes that as
// original_attempt_id, and the conflict is sent only once.
TEST_F(WorkItemActionTest, RecoveryPendingNamesTheAttempt) {
  Answer pending = problem_answer(409, registered_problem("work-item.recovery-pending"));
  pending.header("tabulon-casework-attempt", kAttemptId);
  const auto failed = failure(run(script_of(pending), decide(src_)));
  ASSERT_TRUE(failed.as_problem());
  EXPECT_EQ(failed.as_problem()->code, parse_problem_code("work-item.recovery-pending"));
  ASSERT_TRUE(failed.as_problem()->original_attempt_id);
  EXPECT_EQ(*failed.as_problem()->original_attempt_id, *parse_uuid(kAttemptId));
  EXPECT_EQ(server().requests().size(), 1u);
}

// The callers' documents are read from JSON values, either as objects by member name or as arrays
// by position.
TEST(WorkItemActionDocuments, CallersDocuments) {
  // Decisions: objects, or two to four values in order.
  const std::string binding(kBinding);
  EXPECT_EQ(*read_decide_request(json_of(R"({"displayedBinding":)" + binding +
                                         R"(,"operation":"approve"})")),
            decision());
  // Two positional values are enough because the rules set a minimum of two, and null in the
  // reason position reads as no reason.
  EXPECT_EQ(*read_decide_request(json_of("[" + binding + R"(,"approve"])")), decision());
  EXPECT_EQ(*read_decide_request(json_of("[" + binding + R"(,"reject",null,["x"]])")),
            decision("reject", std::nullopt, {"x"}));
  // Refused: one value, five values, null, an uppercase or 65-character operation, a null
  // flaggedFields (it may be missing but not null), a non-text reason, and an unknown member.
  for (const std::string& text :
       {"[" + binding + "]", "[" + binding + R"(,"a",null,[],1])", std::string("null"),
        R"({"displayedBinding":)" + binding + R"(,"operation":"Approve"})",
        R"({"displayedBinding":)" + binding + R"(,"operation":"a","flaggedFields":null})",
        R"({"displayedBinding":)" + binding + R"(,"operation":"a","reason":1})",
        R"({"displayedBinding":)" + binding + R"(,"operation":"a","note":""})",
        R"({"displayedBinding":)" + binding + R"(,"operation":")" + std::string(65, 'a') +
            R"("})"}) {
    EXPECT_FALSE(read_decide_request(json_of(text))) << text;
  }
  // 64 characters is the longest operation accepted.
  EXPECT_TRUE(read_decide_request(json_of(R"({"displayedBinding":)" + binding +
                                          R"(,"operation":")" + std::string(64, 'a') + R"("})")));
  // Recoveries: an empty object or an empty array, written "{}".
  EXPECT_TRUE(read_recover_attempt_request(json_of("{}")));
  EXPECT_TRUE(read_recover_attempt_request(json_of("[]")));
  // Anything other than an empty object or array is refused, null included.
  for (const std::string_view text : {"null", R"({"a":1})", "[1]", "\"\"", "0"}) {
    EXPECT_FALSE(read_recover_attempt_request(json_of(text))) << text;
  }
  // However an empty request was read, it is written as {}.
  EXPECT_EQ(*document_json_text(EmptyRequest{}, kEmptyRequest), "{}");
  // Actions: three texts, by name or by position.
  EXPECT_EQ(*read_casework_action(json_of(R"(["claim","/h","\"1\""])")),
            (CaseworkAction{"claim", "/h", "\"1\""}));
  // All three action texts are required, and unknown members are refused.
  for (const std::string_view text : {R"(["claim","/h"])", R"({"operation":"claim","href":"/h"})",
                                       R"({"operation":"c","href":"/h","ifMatch":"1","x":"y"})"}) {
    EXPECT_FALSE(read_casework_action(json_of(text))) << text;
  }
  // Assignments and delegations name their own person.
  EXPECT_TRUE(read_assignment_request(json_of(R"([{"issuer":"i","subject":"s"}])")));
  EXPECT_FALSE(read_assignment_request(json_of(R"({"delegate":{"issuer":"i","subject":"s"}})")));
  EXPECT_TRUE(read_delegate_request(json_of(R"({"delegate":["i","s"],"reason":null})")));
  EXPECT_FALSE(read_delegate_request(json_of(R"([["i","s"],null,1])")));
}

}  // namespace
}  // namespace tabulon::casework
