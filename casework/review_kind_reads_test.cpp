// The review-kind reads over loopback: the exact requests, the checks that send nothing, and the
// answers refused whole (a snapshot that does not verify, another kind, trailing text).
#include "casework/review_kind_reads.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "casework/testing/review_kind_policies.h"
#include "casework/testing/test_answers.h"
#include "tests/support/cpp/loopback_fixture.h"

namespace tabulon::casework {
namespace {

using namespace testing;
using P = CaseworkProtocolFailure;

// Snapshots that verify (their digests stated by the fixtures), as compact JSON text.
std::string fixture_text(std::string_view name) { return compact_text(fixture_snapshot(name)); }
// The same snapshot with a digest that is not its policy's.
std::string unverified_text(std::string_view name) {
  // Keeps the digest in a readable form, so the snapshot still reads and only verification refuses
  // it.
  return compact_text(edited(fixture_snapshot(name), {"identity", "digest"},
                             R"("sha256:)" + std::string(64, '0') + R"(")"));
}

class ReviewKindReadTest : public testkit::LoopbackServerTest {
 protected:
  // The base URL ends in /casework/, which is why every expected target begins with /casework/v1/.
  CaseworkClient client() const { return make_client(server().base_url() + "/casework/"); }
  template <class Call>
  auto run(const Answer& answer, const Call& call) {
    // Cleared and scripted anew before each call, so requests() afterwards holds only this call's
    // exchanges.
    server().clear();
    server().script(script_of(answer));
    return call(client());
  }
  auto list(const Answer& answer, const CaseworkCallContext& context = call_context()) {
    return run(answer, [&](const CaseworkClient& c) { return review_kinds(c, context); });
  }
  auto one(const Answer& answer, std::string_view id,
           const CaseworkCallContext& context = call_context()) {
    return run(answer, [&](const CaseworkClient& c) { return review_kind(c, context, id); });
  }
};

TEST_F(ReviewKindReadTest, ListInTheAnswersOrder) {
  const auto empty = list(json_answer("[]"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->document.empty());
  // The trace id is the answer's own, carried back with the decoded document.
  EXPECT_EQ(empty->trace_id, kTraceId);
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/casework/v1/review-kinds");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-123");
  EXPECT_EQ(requests[0].header("tabulon-casework-profile"), "caseworker");
  // Without a source profile in the context, no source-profile header is sent.
  EXPECT_EQ(requests[0].header("tabulon-source-profile"), std::nullopt);

  // The three fixtures are given out of alphabetical order; the result must keep the answer's
  // order.
  const auto three = list(json_answer("[" + fixture_text("two-stages") + "," +
                                      fixture_text("minimal-approval") + "," +
                                      fixture_text("answer-with-result") + "]"));
  ASSERT_TRUE(three) << three.error();
  ASSERT_EQ(three->document.size(), 3u);
  EXPECT_EQ(three->document[0].identity.id, "two-stages");
  EXPECT_EQ(three->document[1].identity.id, "minimal-approval");
  EXPECT_EQ(three->document[2].identity.id, "answer-with-result");
}

TEST_F(ReviewKindReadTest, ListRefusedWhole) {
  const auto body = CaseworkError::protocol(200, P::Body, kTrace);
  // Each answer is refused as a Body failure at status 200: an unverified middle snapshot, text
  // after the array, two values, a bare snapshot or object instead of an array, and a null
  // element.
  for (const std::string& text : {
           // The second of three does not verify: nothing of the list is returned.
           "[" + fixture_text("two-stages") + "," + unverified_text("minimal-approval") + "," +
               fixture_text("answer-with-result") + "]",
           "[" + fixture_text("two-stages") + "] x",
           "[" + fixture_text("two-stages") + "],[]",
           fixture_text("two-stages"),
           std::string("[null]"),
           std::string("{}"),
       }) {
    EXPECT_EQ(failure(list(json_answer(text))), body) << text;
  }
}

TEST_F(ReviewKindReadTest, OneByItsIdentifier) {
  const auto read = one(json_answer(fixture_text("minimal-approval")), "minimal-approval");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->document.identity.id, "minimal-approval");
  EXPECT_EQ(read->trace_id, kTraceId);
  auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/casework/v1/review-kinds/minimal-approval");

  // An identifier of 128 bytes of every allowed kind of byte is sent as it is.
  const std::string longest = "A.z_9:-" + std::string(121, 'k');
  EXPECT_EQ(failure(one(json_answer(fixture_text("minimal-approval")), longest)),
            CaseworkError::protocol(200, P::Body, kTrace));
  requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/casework/v1/review-kinds/" + longest);
}

TEST_F(ReviewKindReadTest, OneRefused) {
  const auto body = CaseworkError::protocol(200, P::Body, kTrace);
  struct Case {
    std::string name;
    std::string answer;
    std::string_view id;
  };
  for (const Case& c : {
           // Each answer arrives with status 200 and still fails as Body: another kind's snapshot,
           // an id differing only in letter case, an unverified digest, a one-element list and a
           // stray closing brace.
           Case{"another kind", fixture_text("two-stages"), "minimal-approval"},
           Case{"other letter case", fixture_text("minimal-approval"), "Minimal-Approval"},
           Case{"not verified", unverified_text("minimal-approval"), "minimal-approval"},
           Case{"a list", "[" + fixture_text("minimal-approval") + "]", "minimal-approval"},
           Case{"trailing text", fixture_text("minimal-approval") + "}", "minimal-approval"},
       }) {
    EXPECT_EQ(failure(one(json_answer(c.answer), c.id)), body) << c.name;
  }
}

TEST_F(ReviewKindReadTest, ChecksSendNothing) {
  const auto refused = [](std::string_view message) {
    return CaseworkError::invalid_request(message);
  };
  struct Case {
    std::string name;
    std::function<CaseworkError(const CaseworkClient&)> call;
    CaseworkError error;
  };
  // Builds a call of review_kind for `id` with an optional source profile and a casework profile,
  // returning only its failure.
  const auto kind = [](std::string id, std::optional<std::string> source_profile = std::nullopt,
                       std::string profile = "caseworker") {
    return [=](const CaseworkClient& c) {
      return failure(review_kind(c, call_context(source_profile, profile), id));
    };
  };
  // The source profile is checked before the identifier; the byte set refuses empty, overlong,
  // slash, space and percent ids, so an encoded dot cannot get through; "." and ".." pass the byte
  // set but are refused as route identifiers; a bad casework profile is refused with its own
  // message.
  const Case cases[] = {
      {"list with a source profile",
       [](const CaseworkClient& c) { return failure(review_kinds(c, call_context("src"))); },
       refused(kSourceProfileRefused)},
      // The source profile is refused before the identifier is looked at.
      {"source profile and bad id", kind("a/b", "src"), refused(kSourceProfileRefused)},
      {"empty", kind(""), refused(kReviewKindIdInvalid)},
      {"129 bytes", kind(std::string(129, 'k')), refused(kReviewKindIdInvalid)},
      {"slash", kind("a/b"), refused(kReviewKindIdInvalid)},
      {"space", kind("a b"), refused(kReviewKindIdInvalid)},
      {"percent", kind("a%2e"), refused(kReviewKindIdInvalid)},
      {"dot", kind("."), refused(kRouteIdentifierInvalid)},
      {"dot dot", kind(".."), refused(kRouteIdentifierInvalid)},
      {"profile", kind("minimal-approval", std::nullopt, "a/b"), refused(kProfileInvalid)},
  };
  for (const Case& c : cases) {
    server().clear();
    // A valid answer is scripted each time, so any request that got past the checks would show up
    // in requests().
    server().script(script_of(json_answer(fixture_text("minimal-approval"))));
    EXPECT_EQ(c.call(client()), c.error) << c.name;
    // Every case must fail before any exchange.
    EXPECT_TRUE(server().requests().empty()) << c.name;
  }
}

TEST_F(ReviewKindReadTest, AnswerRule) {
  const std::string snapshot = fixture_text("minimal-approval");
  // A registered problem answer maps to its registered failure rather than a protocol error.
  EXPECT_EQ(failure(one(problem_answer(404, registered_problem("request.not-found")),
                        "minimal-approval")),
            registered_failure("request.not-found"));
  // A 404 that is not a problem answer is a Status protocol failure.
  EXPECT_EQ(failure(list(json_answer("[]", 404))), CaseworkError::protocol(404, P::Status, kTrace));
  // The content type gains a charset parameter and is refused as MediaType.
  EXPECT_EQ(failure(one(json_answer(snapshot).replace("content-type",
                                                      "application/json; charset=utf-8"),
                        "minimal-approval")),
            CaseworkError::protocol(200, P::MediaType, kTrace));
  // Without a traceparent header the failure carries no trace id.
  EXPECT_EQ(failure(list(json_answer("[]").drop("traceparent"))),
            CaseworkError::protocol(200, P::TraceContext, std::nullopt));
}

}  // namespace
}  // namespace tabulon::casework
