// Review-task changes: the agreement of each answer with its change, the echo of a saved draft,
// the exact bodies, the draft read's 404 branches, and the changes over loopback.
#include "casework/review_task_changes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "casework/testing/test_answers.h"
#include "tests/support/cpp/loopback_fixture.h"

namespace tabulon::casework {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using P = CaseworkProtocolFailure;

// The two identifiers differ only in their last digit, so the other-task cases change nothing but
// the id.
constexpr std::string_view kTask = "7ca7b810-9dad-11d1-80b4-00c04fd43000";
constexpr std::string_view kOtherTask = "7ca7b810-9dad-11d1-80b4-00c04fd43001";
// The target as the loopback server sees it under the client's /casework/ base, ending in a slash
// so each test appends its segment.
constexpr std::string_view kRoute = "/casework/v1/review-tasks/7ca7b810-9dad-11d1-80b4-00c04fd43000/";
// A held state naming a holder; task_members uses it by default, so a default task agrees with a
// claim.
constexpr std::string_view kHeld = R"({"held":{"holder":{"issuer":"i","subject":"s"}}})";

Uuid task() { return *parse_uuid(kTask); }

// Revision 4 by default, one past the expected revision 3 used by most cases; requestId reuses
// kOtherTask only as a well-formed identifier.
Members task_members(std::string_view state = kHeld, std::string_view revision = "4") {
  Members m;
  m.set_text("taskId", kTask);
  m.set_text("requestId", kOtherTask);
  m.set("stageIndex", "0");
  m.set_text("stageId", "s");
  m.set_text("queue", "q");
  m.set("revision", std::string(revision));
  m.set("eligibleProfiles", R"(["caseworker"])");
  m.set("state", std::string(state));
  return m;
}

// Revision 1 is the smallest that saved_draft_agrees accepts, and the default body {"a":1.0} lets
// the float's written form be checked.
Members draft_members(std::string_view body = R"({"a":1.0})") {
  Members m;
  m.set_text("taskId", kTask);
  m.set("author", R"({"issuer":"i","subject":"s"})");
  m.set("body", std::string(body));
  m.set("revision", "1");
  m.set_text("updatedAt", "2026-03-02T12:30:00+02:00");
  return m;
}

TEST(ReviewTaskChanges, AgreementOfTheTaskWithTheChange) {
  using A = ReviewTaskAction;
  struct Case {
    const char* name;
    Members task;
    A action;
    std::int64_t expected;
    bool agrees;
  };
  // Each case changes one thing from a held task at revision 4 expected at 3. The last pairs
  // INT64_MAX with an answer at INT64_MIN, the value a wrapped +1 would give, so it disagrees only
  // because the maximum is refused before adding.
  const Case cases[] = {
      {"claim held", task_members(), A::Claim, 3, true},
      {"claim open", task_members(R"("open")"), A::Claim, 3, false},
      {"release open", task_members(R"("open")"), A::Release, 3, true},
      {"release held", task_members(), A::Release, 3, false},
      {"assign open", task_members(R"("open")"), A::Assign, 3, true},
      {"delegate held", task_members(), A::Delegate, 3, true},
      {"assign decided", task_members(R"("decided")"), A::Assign, 3, false},
      {"same revision", task_members(kHeld, "3"), A::Claim, 3, false},
      {"two further", task_members(kHeld, "5"), A::Claim, 3, false},
      {"another task", task_members().set_text("taskId", kOtherTask), A::Claim, 3, false},
      {"decidedByCaller", task_members().set("decidedByCaller", "false"), A::Claim, 3, false},
      {"largest revision", task_members(kHeld, "-9223372036854775808"), A::Claim,
       std::numeric_limits<std::int64_t>::max(), false},
  };
  // Each task text must first read as a ReviewerTask, so a failure at the assertion points at the
  // fixture rather than the agreement.
  for (const Case& c : cases) {
    const auto read = read_document_text(c.task.json(), kReviewerTask);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(review_task_change_agrees(*read, task(), c.expected, c.action), c.agrees) << c.name;
  }
}

TEST(ReviewTaskChanges, SavedDraftEchoesTheBodyAsJsonValues) {
  struct Case {
    const char* sent;
    const char* answered;
    bool agrees;
  };
  // Numbers compare by value and form, so 1.5 equals 15e-1 but 1 differs from 1.0 and -1 from
  // -1.0; object member order does not count while array order and nesting do.
  const Case cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"1.0", "1.0", true},
      {"1.5", "15e-1", true},
      {R"({"b":[true,null],"a":1})", R"({"a":1,"b":[true,null]})", true},
      {R"({"a":1})", R"({"a":1,"c":2})", false},
      {"[[1,[2]]]", "[[1,[2]]]", true},
      {"[[1,[2]]]", "[[1,2]]", false},
      {"[1,2]", "[2,1]", false},
      {"null", "null", true},
      {"-1", "-1.0", false},
  };
  for (const Case& c : cases) {
    const auto draft = deserialize_review_task_draft(draft_members(c.answered).json());
    ASSERT_TRUE(draft) << c.answered;
    EXPECT_EQ(saved_draft_agrees(*draft, task(), json_of(c.sent)), c.agrees)
        << c.sent << " / " << c.answered;
  }
  // The identity and revision conditions are checked on one agreeing draft, changing one field at
  // a time.
  auto draft = *deserialize_review_task_draft(draft_members("1").json());
  EXPECT_FALSE(saved_draft_agrees(draft, *parse_uuid(kOtherTask), json_of("1")));
  draft.revision = 0;
  EXPECT_FALSE(saved_draft_agrees(draft, task(), json_of("1")));
}

TEST(ReviewTaskChanges, ReadersOfTheCallersDocuments) {
  const auto draft = [](std::string_view text) {
    return review_task_draft_input_from_value(json_of(text)).has_value();
  };
  // body may be null, but it must be present and the only member of an object.
  EXPECT_TRUE(draft(R"({"body":null})"));
  EXPECT_FALSE(draft("{}"));
  EXPECT_FALSE(draft(R"({"body":1,"x":2})"));
  EXPECT_FALSE(draft(R"(["x"])"));
  // {"body": [[...]]} with a body `depth` levels deep, deeper than JSON text may come.
  const auto nested = [](std::size_t depth) {
    JsonValue body = JsonValue::array();
    // Starts at one level (an empty array) and wraps depth - 1 times, so nested(n) gives a body
    // json_depth counts as n.
    for (std::size_t level = 1; level < depth; ++level) body = JsonValue::array({std::move(body)});
    return review_task_draft_input_from_value(
               JsonValue::object_from_sorted({JsonMember{"body", std::move(body)}}))
        .has_value();
  };
  // 126 is the limit itself; 127 levels are refused even though they satisfy the document rules.
  EXPECT_TRUE(nested(kMaxDraftBodyDepth));
  EXPECT_FALSE(nested(kMaxDraftBodyDepth + 1));

  // Reads and then writes each decision, so every expectation shows the normalised text.
  const auto decision = [](std::string_view text) -> std::optional<std::string> {
    auto read = deserialize_review_task_decision_request(json_of(text));
    if (!read) return std::nullopt;
    return *serialize_review_task_decision_request(*read);
  };
  // The approval drops its other members; the reject drops its null reason and result; the
  // answer's result members come out sorted.
  EXPECT_EQ(decision(R"({"decision":{"type":"approve","outcome":"x","other":1}})"),
            R"({"decision":{"type":"approve"}})");
  EXPECT_EQ(decision(R"({"decision":{"type":"reject","outcome":"x","reason":null,"result":null}})"),
            R"({"decision":{"type":"reject","outcome":"x"}})");
  EXPECT_EQ(decision(R"({"decision":{"result":{"b":1.0,"a":[1]},"type":"answer","outcome":"",)"
                     R"("reason":"why"}})"),
            R"({"decision":{"type":"answer","outcome":"","reason":"why","result":{"a":[1],"b":1.0}}})");
  EXPECT_EQ(decision(R"({"decision":{"type":"changes-requested","outcome":"o"}})"),
            R"({"decision":{"type":"changes-requested","outcome":"o"}})");
  // Refused in turn: no wrapper, an extra top-level member, an unknown member beside a
  // non-approval type, a missing or null outcome, a type in the wrong case or spelling, a
  // non-string reason, null, and a non-string type.
  for (const char* refused :
       {R"({"type":"approve"})", R"({"decision":{"type":"approve"},"x":1})",
        R"({"decision":{"type":"reject","outcome":"x","other":1}})",
        R"({"decision":{"type":"reject"}})", R"({"decision":{"type":"reject","outcome":null}})",
        R"({"decision":{"type":"Approve"}})", R"({"decision":{"type":"changes_requested",)"
                                              R"("outcome":"x"}})",
        R"({"decision":{"type":"reject","outcome":"x","reason":1}})", "null",
        R"({"decision":{"type":1}})"}) {
    EXPECT_EQ(decision(refused), std::nullopt) << refused;
  }
  // The assignment body: the person, then the reason only when given.
  EXPECT_EQ(*document_json_text(AssignmentRequest{{"i", "s"}, std::nullopt}, kAssignmentRequest),
            R"({"assignee":{"issuer":"i","subject":"s"}})");
  EXPECT_EQ(*document_json_text(AssignmentRequest{{"i", "s"}, "r"}, kAssignmentRequest),
            R"({"assignee":{"issuer":"i","subject":"s"},"reason":"r"})");
}

TEST(ReviewTaskChanges, DraftReadAnswers) {
  // Reads a canned response directly with a bound of 1 << 20 bytes, so the 404 branches run
  // without a server.
  const auto read = [](std::uint16_t status, http::HeaderList headers, std::string body) {
    auto response = response_of(status, std::move(headers), std::move(body));
    return read_review_task_draft_answer(response, task(), 1 << 20);
  };
  const http::HeaderList bare{{"traceparent", std::string(kTraceparent)}};
  const auto with_type = [&](std::string type) {
    http::HeaderList headers = bare;
    headers.push_back({"content-type", std::move(type)});
    return headers;
  };
  // Only a traceparent and no body: no draft, with the trace id kept.
  const auto none = read(404, bare, "");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->document, std::nullopt);
  EXPECT_EQ(none->trace_id, kTraceId);
  // One byte is read and refused as Body; two bytes exceed the one-byte bound and fail as
  // transport.
  EXPECT_EQ(failure(read(404, bare, "x")), CaseworkError::protocol(404, P::Body, kTrace));
  EXPECT_EQ(failure(read(404, bare, "xy")),
            CaseworkError::transport(TransportFailureKind::ResponseTooLarge));
  EXPECT_EQ(failure(read(404, with_type("text/plain"), "")),
            CaseworkError::protocol(404, P::MediaType, kTrace));
  // The charset parameter breaks the exact match, so even a problem media type fails here as
  // MediaType.
  EXPECT_EQ(failure(read(404, with_type("application/problem+json; charset=utf-8"), "")),
            CaseworkError::protocol(404, P::MediaType, kTrace));
  EXPECT_EQ(failure(read(404, problem_headers(), registered_problem("request.not-found").json())),
            registered_failure("request.not-found"));
  // Without a traceparent the status makes no difference: both fail as TraceContext.
  for (const std::uint16_t status : {404, 500}) {
    EXPECT_EQ(failure(read(status, {{"content-type", "application/problem+json"}},
                           registered_problem("request.not-found").json())),
              CaseworkError::protocol(status, P::TraceContext));
  }
  const auto draft = read(200, with_type("application/json"), draft_members().json());
  ASSERT_TRUE(draft);
  EXPECT_EQ(compact_text(draft->document->body), R"({"a":1.0})");
  EXPECT_EQ(failure(read(200, with_type("application/json"),
                         draft_members().set_text("taskId", kOtherTask).json())),
            CaseworkError::protocol(200, P::Body, kTrace));
  // A revision written as 1.0 is refused by the draft rules, and that read failure surfaces as a
  // Body protocol error.
  EXPECT_EQ(failure(read(200, with_type("application/json"),
                         draft_members().set("revision", "1.0").json())),
            CaseworkError::protocol(200, P::Body, kTrace));
  // A leap second only at 23:59:60 in UTC.
  const auto leap = read(200, with_type("application/json"),
                         draft_members().set_text("updatedAt", "2016-12-31T23:59:60Z").json());
  // Second 60 is accepted at 23:59:60Z and written back unchanged, but refused at 12:00:60Z.
  ASSERT_TRUE(leap);
  EXPECT_EQ(format_date_time(leap->document->updated_at), "2016-12-31T23:59:60Z");
  EXPECT_EQ(failure(read(200, with_type("application/json"),
                         draft_members().set_text("updatedAt", "2016-12-31T12:00:60Z").json())),
            CaseworkError::protocol(200, P::Body, kTrace));
}

// The client points at the loopback server's /casework/ base; recorder stores each wait instead of
// sleeping, so retries run at once and their delays can be checked.
class ReviewTaskChangeTest : public testkit::LoopbackServerTest {
 protected:
  CaseworkClient client() const { return make_client(server().base_url() + "/casework/"); }
  Sleeper recorder() {
    return [this](std::chrono::milliseconds d) { waits_.push_back(d); };
  }
  std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(ReviewTaskChangeTest, ExactRequestsAndOneResend) {
  const Answer unavailable = problem_answer(503, registered_problem("service.unavailable"));
  // A 503 problem once, then the held task once, so the claim must be sent exactly twice.
  server().script(script_of({{unavailable, 1}, {json_answer(task_members().json()), 1}}));
  const auto claimed = claim_review_task(client(), call_context(), task(), 3, "k-1", recorder());
  ASSERT_TRUE(claimed) << claimed.error();
  EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>{250ms});
  auto requests = server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, std::string(kRoute) + "claim");
  // If-Match carries the expected revision in quotes.
  EXPECT_EQ(requests[0].header("if-match"), "\"3\"");
  EXPECT_EQ(requests[0].header("idempotency-key"), "k-1");
  // A claim has no body and the default context no source profile, so neither header appears.
  EXPECT_EQ(requests[0].header("content-type"), std::nullopt);
  EXPECT_EQ(requests[0].header("tabulon-source-profile"), std::nullopt);
  // The resend repeats every header, the idempotency key included.
  EXPECT_EQ(requests[1].headers, requests[0].headers);

  // An answer that disagrees is final, never resent.
  server().clear();
  // An open task cannot answer a claim, which must leave the task held.
  server().script(script_of(json_answer(task_members(R"("open")").json())));
  EXPECT_EQ(failure(claim_review_task(client(), call_context(), task(), 3, "k-1", recorder())),
            CaseworkError::protocol(200, P::Body, kTrace));
  EXPECT_EQ(server().requests().size(), 1u);

  server().clear();
  server().script(script_of(json_answer(task_members().json())));
  // Assign takes the Optional rule, so the src profile is accepted and sent as a header.
  ASSERT_TRUE(assign_review_task(client(), call_context("src"), task(), 3, "k-2",
                                 AssignmentRequest{{"i", "s"}, "r"}, recorder()));
  requests = server().requests();
  EXPECT_EQ(requests[0].target, std::string(kRoute) + "assign");
  EXPECT_EQ(requests[0].body, R"({"assignee":{"issuer":"i","subject":"s"},"reason":"r"})");
  EXPECT_EQ(requests[0].header("tabulon-source-profile"), "src");

  server().clear();
  server().script(script_of(no_content_answer()));
  // A default request is an approval, written with its type alone; revision 0 is accepted.
  ReviewTaskDecisionRequest approve;
  ASSERT_TRUE(decide_review_task(client(), call_context(), task(), 0, "k-3", approve, recorder()));
  requests = server().requests();
  EXPECT_EQ(requests[0].target, std::string(kRoute) + "decisions");
  EXPECT_EQ(requests[0].body, R"({"decision":{"type":"approve"}})");
  EXPECT_EQ(requests[0].header("if-match"), "\"0\"");

  server().clear();
  // The answer echoes {"a":1.0}, so the float's form must survive both in the body sent and in the
  // echo check.
  server().script(script_of(json_answer(draft_members(R"({"a":1.0})").json())));
  const ReviewTaskDraftInput input{json_of(R"({"a":1.0})")};
  ASSERT_TRUE(save_review_task_draft(client(), call_context(), task(), 0, "k-4", input,
                                     recorder()));
  requests = server().requests();
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].body, R"({"body":{"a":1.0}})");
}

// Over the wire: a bare 404 is no draft, a 404 problem is read whole, a longer bare body is
// too large; the read goes out once, without If-Match.
TEST_F(ReviewTaskChangeTest, DraftReadOverTheWire) {
  // Each call scripts one answer and sends one GET under the src profile.
  const auto read = [&](const Answer& answer) {
    server().script(script_of(answer));
    return review_task_draft(client(), call_context("src"), task());
  };
  Answer bare;
  bare.status = 404;
  bare.header("traceparent", kTraceparent);
  const auto none = read(bare);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->document, std::nullopt);
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, std::string(kRoute) + "draft");
  EXPECT_EQ(requests[0].header("tabulon-source-profile"), "src");
  EXPECT_EQ(requests[0].header("if-match"), std::nullopt);
  EXPECT_EQ(failure(read(problem_answer(404, registered_problem("request.not-found")))),
            registered_failure("request.not-found"));
  // A two-byte body on a bare 404 is too large even though it would parse as JSON.
  bare.body = "{}";
  EXPECT_EQ(failure(read(bare)), CaseworkError::transport(TransportFailureKind::ResponseTooLarge));
  const auto draft = read(json_answer(draft_members().json()));
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(compact_text(draft->document->body), R"({"a":1.0})");
}

TEST_F(ReviewTaskChangeTest, ChecksBeforeSendingNothing) {
  // Each call fails before any request is built; the release also has an invalid revision and key,
  // which shows that the source-profile check comes first.
  const auto cases = {
      std::pair{failure(release_review_task(client(), call_context("src"), task(), -1, "", recorder())),
                CaseworkError::invalid_request(kSourceProfileRefused)},
      std::pair{failure(claim_review_task(client(), call_context(), task(), -1, "", recorder())),
                CaseworkError::invalid_request(kRevisionInvalid)},
      std::pair{failure(claim_review_task(client(), call_context(), task(), 0, "a b", recorder())),
                CaseworkError::invalid_request(kIdempotencyKeyInvalid)},
      std::pair{failure(decide_review_task(client(), call_context(), task(), -1, "",
                                           ReviewTaskDecisionRequest{}, recorder())),
                CaseworkError::invalid_request(kRevisionInvalid)},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
  // No request reached the server in any case.
  EXPECT_TRUE(server().requests().empty());
}

}  // namespace
}  // namespace tabulon::casework
