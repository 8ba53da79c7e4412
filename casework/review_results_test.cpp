// The result lookup, the result feed and the cancellation over loopback.
#include "casework/review_results.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "casework/testing/review_answers.h"
#include "tests/support/cpp/loopback_fixture.h"

namespace tabulon::casework {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using P = CaseworkProtocolFailure;
using T = TransportFailureKind;
using K = ReviewResultAvailabilityKind;

// Builds the acceptance that lookups and cancellations compare answered results against: the test
// request id, subject, policy and submission digest.
ReviewRequestAccepted acceptance() {
  return ReviewRequestAccepted{review_request_id(), review_subject(), review_policy(),
                               std::string(kSubmissionDigest)};
}

// An answer of `status` with a traceparent, no content type and `body`.
Answer bare_answer(int status, std::string body = "") {
  // Sets traceparent so the trace check passes and leaves out any content type, as bodiless
  // statuses require. Cases then add or drop single headers.
  Answer a;
  a.status = status;
  a.header("traceparent", kTraceparent);
  a.body = std::move(body);
  return a;
}

// Each helper scripts the loopback server with one answer and calls the public function. The
// server records every request, so tests can check what was sent and how often.
class ReviewResultsTest : public testkit::LoopbackServerTest {
 protected:
  // Because of this base, recorded targets carry the "/casework" prefix before each route.
  static std::string base() { return server().base_url() + "/casework/"; }
  CaseworkClient client() { return make_client(base()); }

  // The default call_context() passes the source profile rule and sends the "caseworker" profile
  // header, while call_context("src") is refused.
  std::expected<ReviewResultAvailability, CaseworkError> lookup(
      const Answer& answer, CaseworkCallContext context = call_context()) {
    server().script(script_of(answer));
    return review_result(client(), context, acceptance());
  }
  std::expected<ReviewReply<ReviewResultFeedPage>, CaseworkError> feed(
      const Answer& answer, ReviewPageQuery query = {}) {
    server().script(script_of(answer));
    return review_results(client(), call_context(), query);
  }
  // The defaults are a subject equal to the acceptance's, a short reason, a fresh acceptance and
  // key "key-1", so each case changes only the value under test.
  std::expected<ReviewReply<ReviewCancelResponse>, CaseworkError> cancel(
      const Answer& answer, ReviewCancelRequest request = {review_subject(), "withdrawn"},
      ReviewRequestAccepted accepted = acceptance(), std::string_view key = "key-1") {
    server().script(script_of(answer));
    return cancel_review_request(client(), call_context(), accepted, key, request);
  }
};

// The 200 case checks the decoded result, its trace id and the request itself: one GET to the
// result route with the profile header and no idempotency key.
TEST_F(ReviewResultsTest, LookupAvailabilities) {
  const auto available = lookup(review_answer(result_members()));
  ASSERT_TRUE(available) << available.error();
  EXPECT_EQ(available->kind, K::Available);
  ASSERT_TRUE(available->result);
  EXPECT_EQ(available->result->status, ReviewResultStatus::Approved);
  EXPECT_EQ(available->trace_id, kTraceId);
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target,
            "/casework/v1/review-requests/" + std::string(kRequestId) + "/result");
  EXPECT_EQ(requests[0].header("tabulon-casework-profile"), "caseworker");
  EXPECT_EQ(requests[0].header("idempotency-key"), std::nullopt);

  // Each bodiless status must yield its kind, no result and the traceparent's trace id, compared
  // with the defaulted equality.
  for (const auto& [status, kind] : {std::pair{202, K::Pending},
                                     std::pair{404, K::ConcealedOrUnknown},
                                     std::pair{410, K::Expired}}) {
    const auto result = lookup(bare_answer(status));
    ASSERT_TRUE(result) << status << " " << result.error();
    EXPECT_EQ(*result, (ReviewResultAvailability{kind, std::nullopt, std::string(kTraceId)}));
  }
}

TEST_F(ReviewResultsTest, LookupFailures) {
  // Edits one member of an otherwise valid result, so each case trips exactly one check.
  const auto with_result = [](auto change) {
    Members m = result_members();
    change(m);
    return review_answer(m);
  };
  // Every 200 result that fails to read or does not echo the acceptance must end in this one
  // error.
  const CaseworkError body = CaseworkError::protocol(200, P::Body, kTrace);
  struct Case {
    std::string_view name;
    Answer answer;
    CaseworkError expected;
  };
  // The one-byte and two-byte 404 cases bracket the bound, and the chunked case shows the bound
  // holds without a length header. The 500 without traceparent fails on the trace id before the
  // problem is read. 201 and 204 are status failures, and a charset parameter fails the exact
  // media type.
  const Case cases[] = {
      {"202 with application/json", bare_answer(202).header("content-type", "application/json"),
       CaseworkError::protocol(202, P::MediaType, kTrace)},
      {"404 with one byte", bare_answer(404, "x"), CaseworkError::protocol(404, P::Body, kTrace)},
      {"404 with two bytes", bare_answer(404, "xy"),
       CaseworkError::transport(T::ResponseTooLarge)},
      {"410 with two bytes, chunked", bare_answer(410, "xy").option("\"chunked\":true"),
       CaseworkError::transport(T::ResponseTooLarge)},
      {"500 without traceparent",
       problem_answer(500, registered_problem("runtime.failure")).drop("traceparent"),
       CaseworkError::protocol(500, P::TraceContext)},
      {"202 without traceparent", bare_answer(202).drop("traceparent"),
       CaseworkError::protocol(202, P::TraceContext)},
      {"500 problem", problem_answer(500, registered_problem("runtime.failure")),
       registered_failure("runtime.failure")},
      {"201", review_answer(result_members(), 201),
       CaseworkError::protocol(201, P::Status, kTrace)},
      {"204", no_content_answer(), CaseworkError::protocol(204, P::Status, kTrace)},
      {"200 with a charset",
       review_answer(result_members()).replace("content-type", "application/json;charset=utf-8"),
       CaseworkError::protocol(200, P::MediaType, kTrace)},
      {"not a result", with_result([](Members& m) { m.erase("status"); }), body},
      {"available until equals completed",
       with_result([](Members& m) { m.set_text("availableUntil", "2026-01-03T00:00:00Z"); }),
       body},
      {"approved with an outcome", with_result([](Members& m) { m.set_text("outcome", "ok"); }),
       body},
      {"another request",
       with_result([](Members& m) {
         m.set_text("requestId", "5f0c6a52-8a4d-4c1e-9a57-3b1c2d4e5f61");
       }),
       body},
      {"a subject letter in another case",
       with_result([](Members& m) {
         // Changes the case of a letter in the subject's source, so only the byte-for-byte
         // comparison in result_echoes_acceptance can reject it.
         m.set("subject", R"({"source":"Records","type":"case","id":"c-1","version":"7","digest":")" +
                              std::string(kSubjectDigest) + "\"}");
       }),
       body},
      {"another policy version",
       with_result([](Members& m) {
         // Only the policy version differs from the acceptance.
         m.set("policy", R"({"id":"peer-review","version":"v4","digest":")" +
                             std::string(kPolicyDigest) + "\"}");
       }),
       body},
      {"another submission digest",
       with_result([](Members& m) { m.set_text("submissionDigest", kSubjectDigest); }), body},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(lookup(c.answer)), c.expected) << c.name;
  }
  // A refused source profile wins even though the scripted answer is valid.
  EXPECT_EQ(failure(lookup(bare_answer(202), call_context("src"))),
            CaseworkError::invalid_request(kSourceProfileRefused));
}

TEST_F(ReviewResultsTest, FeedQueryAndLimits) {
  const Answer empty = json_answer(R"({"items":[]})");
  struct Case {
    std::string_view name;
    ReviewPageQuery query;
    std::string target;  // empty: refused before sending
  };
  // The cursor is parsed from upper-case text, and the expected targets show it sent lower-case.
  // The query therefore carries uuid_text's rendering, not the caller's text.
  const Uuid cursor = *parse_uuid("7D9E2F4A-1B3C-4D5E-8F60-718293040002");
  const Case cases[] = {
      {"neither", {}, "/casework/v1/review-results"},
      {"cursor only", {cursor, std::nullopt},
       "/casework/v1/review-results?cursor=7d9e2f4a-1b3c-4d5e-8f60-718293040002"},
      {"limit only", {std::nullopt, 1}, "/casework/v1/review-results?limit=1"},
      {"both", {cursor, 100},
       "/casework/v1/review-results?cursor=7d9e2f4a-1b3c-4d5e-8f60-718293040002&limit=100"},
      {"limit 0", {std::nullopt, 0}, ""},
      {"limit 101", {cursor, 101}, ""},
  };
  for (const Case& c : cases) {
    // Clearing the recorded requests ties each count and target to the current case.
    server().clear();
    const auto result = feed(empty, c.query);
    const auto requests = server().requests();
    // A refused limit must report kResultPageSizeInvalid and leave the server with no request at
    // all.
    if (c.target.empty()) {
      EXPECT_EQ(failure(result), CaseworkError::invalid_request(kResultPageSizeInvalid)) << c.name;
      EXPECT_TRUE(requests.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(result) << c.name << " " << result.error();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    EXPECT_EQ(requests[0].target, c.target) << c.name;
  }
}

TEST_F(ReviewResultsTest, FeedPageChecks) {
  const CaseworkError body = CaseworkError::protocol(200, P::Body, kTrace);
  const std::string last = "\"7d9e2f4a-1b3c-4d5e-8f60-718293040003\"";
  struct Case {
    std::string_view name;
    std::string page;
    ReviewPageQuery query;
    bool passes;
  };
  // The 101-entry page fails on the entry bound, while 80 entries after limit 50 pass. A nil
  // resultId passes because only eventId is tested for nil. check_result_feed_page does not look
  // at entry members, so the fifth-member case is rejected while the page is read.
  const Case cases[] = {
      {"three entries, cursor at the last", feed_page_text(3, last), {}, true},
      {"100 entries", feed_page_text(100), {}, true},
      {"101 entries without a limit", feed_page_text(101), {}, false},
      {"80 entries after limit 50", feed_page_text(80), {std::nullopt, 50}, true},
      {"cursor at another entry",
       feed_page_text(3, "\"7d9e2f4a-1b3c-4d5e-8f60-718293040002\""), {}, false},
      {"cursor on an empty page", feed_page_text(0, last), {}, false},
      {"a nil eventId",
       R"({"items":[)" + edited(feed_entry_text(1), "7d9e2f4a-1b3c-4d5e-8f60-718293040001",
                                "00000000-0000-0000-0000-000000000000") + "]}",
       {}, false},
      {"a nil resultId",
       R"({"items":[)" + edited(feed_entry_text(1), std::string(kResultId),
                                "00000000-0000-0000-0000-000000000000") + "]}",
       {}, true},
      {"an entry with a fifth member",
       R"({"items":[)" + edited(feed_entry_text(1), "{", R"({"x":1,)") + "]}", {}, false},
  };
  for (const Case& c : cases) {
    const auto result = feed(json_answer(c.page), c.query);
    EXPECT_EQ(result.has_value(), c.passes) << c.name;
    // Failing cases must fail with the Body error, not with any other error.
    if (!c.passes && !result) {
      EXPECT_EQ(result.error(), body) << c.name;
    }
  }
  // On the feed the trace id is demanded only of a 200: a 500 without one is a problem answer.
  EXPECT_EQ(failure(feed(problem_answer(500, registered_problem("runtime.failure"))
                             .drop("traceparent"))),
            CaseworkError::protocol(500, P::Problem));
  // A 200 without traceparent fails as TraceContext, because the feed reads the trace id only
  // after confirming the status.
  EXPECT_EQ(failure(feed(json_answer(R"({"items":[]})").drop("traceparent"))),
            CaseworkError::protocol(200, P::TraceContext));
  // A two-entry page whose cursor is the second entry's eventId passes and keeps the cursor as
  // read.
  const auto page = feed(json_answer(feed_page_text(2, "\"7d9e2f4a-1b3c-4d5e-8f60-718293040002\"")));
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->document.items.size(), 2u);
  EXPECT_EQ(page->document.next_cursor, page->document.items.back().event_id);
}

// A cancelled outcome with a cancelled result passes the answer predicate. The single POST must
// carry the JSON content type, the key and the bearer token.
TEST_F(ReviewResultsTest, CancelSendsOnce) {
  const std::string answer =
      R"({"result":)" + result_members().set_text("status", "cancelled").json() +
      R"(,"outcome":"cancelled"})";
  // A 256-byte reason is accepted, and the 257-byte case in the next test is refused, pinning the
  // upper bound.
  const auto result = cancel(json_answer(answer), {review_subject(), std::string(256, 'r')});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->document.outcome, ReviewCancelOutcome::Cancelled);
  EXPECT_EQ(result->trace_id, kTraceId);
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target,
            "/casework/v1/review-requests/" + std::string(kRequestId) + "/cancel");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("idempotency-key"), "key-1");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-123");
  // The sent body must equal what review_cancel_request_body renders for the same request.
  EXPECT_EQ(requests[0].body,
            *review_cancel_request_body({review_subject(), std::string(256, 'r')}));
}

// Each case also breaks a later check, to pin the order. An empty accepted id with an empty reason
// reports the binding, and a 257-byte reason with another digest reports the bounds. A digest
// mismatch with an empty key reports the mismatch.
TEST_F(ReviewResultsTest, CancelRefusalsBeforeSending) {
  const Answer ok = json_answer(R"({"outcome":"already-terminal","result":)" +
                                result_members().json() + "}");
  // Differs from review_subject only in its digest.
  SubjectBinding other_digest = review_subject();
  other_digest.digest = std::string(kPolicyDigest);
  ReviewRequestAccepted empty_id = acceptance();
  empty_id.subject.id = "";
  ReviewRequestAccepted blank_policy = acceptance();
  blank_policy.policy.version = " ";
  const auto refused = [](std::string_view message) {
    return CaseworkError::invalid_request(message);
  };
  struct Case {
    std::string_view name;
    CaseworkError error;
    CaseworkError expected;
  };
  // The cancel calls run while the array is built; each scripts an answer, but none may send a
  // request.
  const Case cases[] = {
      {"empty accepted subject id, before the reason",
       failure(cancel(ok, {review_subject(), ""}, empty_id)), refused(kAcceptedBindingInvalid)},
      {"blank accepted policy version",
       failure(cancel(ok, {review_subject(), "r"}, blank_policy)),
       refused(kAcceptedBindingInvalid)},
      {"reason of 257 bytes", failure(cancel(ok, {other_digest, std::string(257, 'r')})),
       refused(kCancellationInvalid)},
      {"empty reason", failure(cancel(ok, {review_subject(), ""})), refused(kCancellationInvalid)},
      {"reason of spaces", failure(cancel(ok, {review_subject(), "   "})),
       refused(kCancellationInvalid)},
      {"subject differing only in digest",
       failure(cancel(ok, {other_digest, "r"}, acceptance(), "")),
       refused(kCancellationSubjectMismatch)},
      {"empty key", failure(cancel(ok, {review_subject(), "r"}, acceptance(), "")),
       refused(kIdempotencyKeyInvalid)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error, c.expected) << c.name;
  }
  server().script(script_of(ok));
  // This call breaks every check, yet the source profile refusal comes first. The final assertion
  // shows that no case in the test reached the server.
  EXPECT_EQ(failure(cancel_review_request(client(), call_context("src"), empty_id, "",
                                          {review_subject(), ""})),
            refused(kSourceProfileRefused));
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(ReviewResultsTest, CancelAnswerChecks) {
  const auto answer = [](std::string_view outcome, const Members& result) {
    return json_answer(R"({"outcome":")" + std::string(outcome) + R"(","result":)" +
                       result.json() + "}");
  };
  struct Case {
    std::string_view name;
    Answer answer;
    bool passes;
  };
  // "already-terminal" passes with an approved result, but "cancelled" needs a cancelled result. A
  // rejected status fails verify_review_result, and the capitalised outcome fails reading.
  const Case cases[] = {
      {"already-terminal, approved", answer("already-terminal", result_members()), true},
      {"cancelled, approved", answer("cancelled", result_members()), false},
      {"cancelled, cancelled",
       answer("cancelled", result_members().set_text("status", "cancelled")), true},
      {"another request",
       answer("already-terminal",
              result_members().set_text("requestId", "5f0c6a52-8a4d-4c1e-9a57-3b1c2d4e5f61")),
       false},
      {"another policy version",
       answer("already-terminal",
              result_members().set("policy", R"({"id":"peer-review","version":"v4","digest":")" +
                                                 std::string(kPolicyDigest) + "\"}")),
       false},
      {"a result failing verification",
       answer("already-terminal", result_members().set_text("status", "rejected")), false},
      {"outcome with a capital", answer("Cancelled", result_members()), false},
  };
  for (const Case& c : cases) {
    const auto result = cancel(c.answer);
    EXPECT_EQ(result.has_value(), c.passes) << c.name;
    if (!c.passes && !result) {
      EXPECT_EQ(result.error(), CaseworkError::protocol(200, P::Body, kTrace)) << c.name;
    }
  }
  // A 204 on the cancel route is a status failure, and a 409 problem document maps to its
  // registered failure.
  EXPECT_EQ(failure(cancel(no_content_answer())),
            CaseworkError::protocol(204, P::Status, kTrace));
  EXPECT_EQ(failure(cancel(problem_answer(409, registered_problem("review.submission-conflict")))),
            registered_failure("review.submission-conflict"));
}

TEST(ReviewResultsTls, LookupOverTls) {
  auto server = testkit::TestServer::start(/*tls=*/true);
  server->script(script_of(review_answer(result_members())));
  // The client trusts the test server's certificate authority through trusted_roots, so the same
  // lookup runs over TLS.
  const CaseworkClient client =
      make_client(server->base_url() + "/", {.trusted_roots = SecretBytes(server->ca_pem())});
  const auto result = review_result(client, call_context(), acceptance());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->kind, K::Available);
}

}  // namespace
}  // namespace tabulon::casework
