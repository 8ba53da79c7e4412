// Task grants over loopback: the exact requests of the eight subject operations and of the
// status and assertion, the source-profile rules and the order of the checks, one resend for
// approvals only, and the answer checks of the approvals and revocations.
#include "casework/task_grants.h"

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

// The same id serves as both the work-item id and the review-task id, so both route families below
// contain this text.
constexpr std::string_view kItem = "6ba7b810-9dad-11d1-80b4-00c04fd43000";
constexpr std::string_view kGrant = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
// Differs from kGrant in its last digit only; answers naming it must fail the revocation check or
// come back unchanged from the status read.
constexpr std::string_view kOtherGrant = "6ba7b810-9dad-11d1-80b4-00c04fd430c9";

// Callers pass altered members to make the answer differ from the requested template, version or
// invalidation.
Answer grant_answer(const Members& grant = task_grant_members(kGrant)) {
  return json_answer(grant.json());
}
// The id is spliced into the JSON text as given, so a test can send the braced upper-case form or
// another grant and check the comparison is by UUID value.
Answer revocation_answer(std::string_view id = kGrant, bool invalidated = true) {
  return json_answer(std::string(R"({"id":")") + std::string(id) + R"(","invalidated":)" +
                     (invalidated ? "true" : "false") + "}");
}
// The smallest previews document that decodes: a revision and an empty template list.
Answer previews_answer() { return json_answer(R"({"itemRevision":7,"templates":[]})"); }
Answer list_answer() {
  return json_answer(R"({"grants":[)" + task_grant_members(kGrant).json() + "]}");
}
// Has no grant member, so the decoded status carries an empty optional grant, as ExactRequests
// checks.
Answer status_answer() { return json_answer(R"({"active":true})"); }
// The assertion is inserted raw into the JSON string, so callers pass JSON-escaped text; expiresAt
// 10 and grantExpiresAt 20 are what ReadAnswers expects back.
Answer assertion_answer(std::string_view assertion = "header.claims.signature") {
  return json_answer(std::string(R"({"assertion":")") + std::string(assertion) +
                     R"(","expiresAt":10,"grantExpiresAt":20})");
}

class TaskGrantTest : public testkit::LoopbackServerTest {
 protected:
  // The constants are known to parse, so the optionals are dereferenced unchecked.
  static Uuid item() { return *parse_uuid(kItem); }
  static Uuid grant() { return *parse_uuid(kGrant); }
  CaseworkClient client(ClientOptions options = {}) const {
    // The client is rooted at /casework/, so every recorded target starts with /casework/v1/.
    return make_client(server().base_url() + "/casework/", std::move(options));
  }
  Sleeper recorder() {
    // Records each wait the retry loop asks for instead of sleeping, so the resend test can assert
    // a 250 ms wait without taking it.
    return [this](std::chrono::milliseconds d) { waits_.push_back(d); };
  }
  // `run` against a server that answers every request with `answer`.
  template <class F>
  auto answered(const Answer& answer, F run) {
    server().script(script_of(answer));
    return run();
  }

  // The defaults of revision 7, key "key-1" and source profile "src" yield the If-Match "\"7\""
  // and idempotency key that ExactRequests expects.
  std::expected<Decoded<TaskGrantView>, CaseworkError> approve(
      const Answer& answer, bool review = false, std::int64_t revision = 7,
      std::string_view key = "key-1", const CaseworkCallContext& context = call_context("src"),
      ClientOptions options = {}) {
    server().script(script_of(answer));
    // Both approval functions share one signature, so the conditional can choose between the two
    // function pointers.
    const auto approve = review ? approve_review_task_grant : approve_task_grant;
    return approve(client(std::move(options)), context, item(), revision, key,
                   TaskApprovalRequest{"t", "3"}, recorder());
  }
  std::expected<Decoded<TaskGrantRevocation>, CaseworkError> revoke(const Answer& answer,
                                                                    bool review) {
    server().script(script_of(answer));
    return review ? revoke_review_task_grant(client(), call_context(), item(), grant())
                  : revoke_task_grant(client(), call_context("src"), item(), grant());
  }

  // Accumulates across calls; tests that count waits clear it first.
  std::vector<std::chrono::milliseconds> waits_;
};

// Sends each of the ten operations once, in the order of the expected table, then checks every
// recorded request by its index.
TEST_F(TaskGrantTest, ExactRequests) {
  // The braced upper-case form parses to the same UUID; the expected target uses lower-case kItem,
  // so the route is written in canonical form whatever form the id was given in.
  const Uuid upper = *parse_uuid("{6BA7B810-9DAD-11D1-80B4-00C04FD43000}");
  const auto context = call_context("src");
  // A context without a source profile, used only for its token; every request must still carry
  // "Bearer tok-123".
  const auto token = call_context().token;
  ASSERT_TRUE(answered(previews_answer(), [&] {
    return preview_task_templates(client(), context, upper);
  }));
  ASSERT_TRUE(answered(previews_answer(), [&] {
    return preview_review_task_templates(client(), context, item());
  }));
  ASSERT_TRUE(answered(list_answer(), [&] { return list_task_grants(client(), context, item()); }));
  ASSERT_TRUE(answered(list_answer(), [&] {
    return list_review_task_grants(client(), context, item());
  }));
  ASSERT_TRUE(approve(grant_answer(), false));
  ASSERT_TRUE(approve(grant_answer(), true));
  ASSERT_TRUE(revoke(revocation_answer(), false));
  ASSERT_TRUE(revoke(revocation_answer(), true));
  const auto status = answered(status_answer(), [&] {
    return task_grant_status(client(), token, grant());
  });
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->document.active);
  // The status answer had no grant member, so no grant details are decoded.
  EXPECT_FALSE(status->document.grant);
  ASSERT_TRUE(
      answered(assertion_answer(), [&] { return task_assertion(client(), token, grant()); }));

  const std::string item_route = "/casework/v1/work-items/" + std::string(kItem);
  const std::string task_route = "/casework/v1/review-tasks/" + std::string(kItem);
  const std::string grant_route = "/casework/v1/task-grants/" + std::string(kGrant);
  struct Expected {
    const char* method;
    std::string target;
    std::optional<std::string> source_profile;
  };
  // Indices 4 and 5 are the approvals, 7 the review-task revocation, and 8 and 9 the status and
  // the assertion.
  const Expected expected[] = {
      {"GET", item_route + "/task-templates", "src"},
      {"GET", task_route + "/task-templates", "src"},
      {"GET", item_route + "/task-grants", "src"},
      {"GET", task_route + "/task-grants", "src"},
      {"POST", item_route + "/task-grants", "src"},
      {"POST", task_route + "/task-grants", "src"},
      {"POST", item_route + "/task-grants/" + std::string(kGrant) + "/revoke", "src"},
      {"POST", task_route + "/task-grants/" + std::string(kGrant) + "/revoke", std::nullopt},
      {"GET", grant_route + "/status", std::nullopt},
      {"POST", grant_route + "/assertion", std::nullopt},
  };
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), std::size(expected));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& r = requests[i];
    const bool approval = i == 4 || i == 5;
    // Index 7 is still profiled: the review-task revocation sends the casework profile but no
    // source profile.
    const bool profiled = i < 8;
    EXPECT_EQ(r.method, expected[i].method) << i;
    EXPECT_EQ(r.target, expected[i].target) << i;
    EXPECT_EQ(r.header("authorization"), "Bearer tok-123") << i;
    EXPECT_EQ(r.header("accept"), "application/json") << i;
    // The casework profile "caseworker" comes from the call context even when it has no source
    // profile.
    EXPECT_EQ(r.header("tabulon-casework-profile"),
              profiled ? std::optional<std::string>("caseworker") : std::nullopt)
        << i;
    EXPECT_EQ(r.header("tabulon-source-profile"), expected[i].source_profile) << i;
    if (approval) {
      EXPECT_EQ(r.body, R"({"templateId":"t","templateVersion":"3"})");
      // Forty is the byte count of the compact body above, with no whitespace between members.
      EXPECT_EQ(r.body.size(), 40u);
      EXPECT_EQ(r.header("content-type"), "application/json");
      // The expected revision 7 is sent as a quoted entity tag.
      EXPECT_EQ(r.header("if-match"), "\"7\"");
      EXPECT_EQ(r.header("idempotency-key"), "key-1");
    } else {
      // Previews, listings, revocations, the status and the assertion all go out without a body or
      // the approval headers.
      EXPECT_EQ(r.body, "") << i;
      EXPECT_EQ(r.header("content-type"), std::nullopt) << i;
      EXPECT_EQ(r.header("if-match"), std::nullopt) << i;
      EXPECT_EQ(r.header("idempotency-key"), std::nullopt) << i;
    }
    if (!profiled) {
      // Authorization, Accept and what the transport itself adds; nothing of the caller's.
      for (const auto& [name, value] : r.headers) {
        EXPECT_FALSE(name.starts_with("tabulon-")) << name;
      }
    }
  }
  // The assertion goes exactly to task_assertion_url.
  EXPECT_EQ(*task_assertion_url(client(), grant()), server().base_url() + requests[9].target);
}

TEST_F(TaskGrantTest, SourceProfileRulesAndCheckOrderSendNothing) {
  const auto refused = [](std::string_view message) {
    // Builds the invalid_request error each refusal below must equal.
    return CaseworkError::invalid_request(message);
  };
  // Should never be served, since every refusal fails before sending; only the accepted approval
  // at the end consumes it.
  const Answer never = grant_answer();
  server().script(script_of(never));
  const auto bare = call_context();
  EXPECT_EQ(failure(preview_task_templates(client(), bare, item())),
            refused(kSourceProfileRequired));
  EXPECT_EQ(failure(preview_review_task_templates(client(), bare, item())),
            refused(kSourceProfileRequired));
  EXPECT_EQ(failure(list_task_grants(client(), bare, item())), refused(kSourceProfileRequired));
  EXPECT_EQ(failure(list_review_task_grants(client(), bare, item())),
            refused(kSourceProfileRequired));
  EXPECT_EQ(failure(revoke_task_grant(client(), bare, item(), grant())),
            refused(kSourceProfileRequired));
  EXPECT_EQ(failure(revoke_review_task_grant(client(), call_context("src"), item(), grant())),
            refused(kSourceProfileRefused));
  for (const bool review : {false, true}) {
    // The source profile first, then the revision, then the key, then the caller headers.
    EXPECT_EQ(failure(approve(never, review, -1, "a b", bare)), refused(kSourceProfileRequired));
    // With a profile present, revision -1 is reported even though the key "a b" is also invalid.
    EXPECT_EQ(failure(approve(never, review, -1, "a b")), refused(kRevisionInvalid));
    // 129 bytes is one over the limit; "a b" contains a space (0x20), below the allowed range; the
    // empty key is below the minimum length.
    EXPECT_EQ(failure(approve(never, review, 0, std::string(129, 'k'))),
              refused(kIdempotencyKeyInvalid));
    EXPECT_EQ(failure(approve(never, review, 0, "a b")), refused(kIdempotencyKeyInvalid));
    EXPECT_EQ(failure(approve(never, review, 0, "")), refused(kIdempotencyKeyInvalid));
    // Revision and key pass, so the bad caller profile "a/b" is the error reported.
    EXPECT_EQ(failure(approve(never, review, 0, "k", call_context("src", "a/b"))),
              refused(kProfileInvalid));
  }
  // A source profile containing a space is reported as invalid rather than missing.
  EXPECT_EQ(failure(revoke_task_grant(client(), call_context("s p"), item(), grant())),
            refused(kSourceProfileInvalid));
  EXPECT_TRUE(server().requests().empty());
  // A key of 128 bytes and revision 0 are sent.
  EXPECT_TRUE(approve(never, false, 0, std::string(128, 'k')));
  EXPECT_EQ(server().requests().size(), 1u);
}

TEST_F(TaskGrantTest, OnlyApprovalsAreResent) {
  Answer unavailable = problem_answer(503, registered_problem("service.unavailable"));
  // Retry-After 0, yet the recorded wait below is 250 ms.
  unavailable.header("retry-after", "0");
  for (const bool review : {false, true}) {
    server().clear();
    waits_.clear();
    // One 503 and then one grant, so a successful approval needs exactly one resend.
    server().script(script_of({{unavailable, 1}, {grant_answer(), 1}}));
    const auto approve = review ? approve_review_task_grant : approve_task_grant;
    EXPECT_TRUE(approve(client(), call_context("src"), item(), 5, "key-9",
                        TaskApprovalRequest{"t", "3"}, recorder()));
    EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>{250ms});
    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 2u);
    // The resend repeats the request byte for byte: target, headers (If-Match and idempotency key
    // included) and body.
    EXPECT_EQ(requests[1].target, requests[0].target);
    EXPECT_EQ(requests[1].headers, requests[0].headers);
    EXPECT_EQ(requests[1].body, requests[0].body);
  }
  // Without resends the 503 is reported at once.
  server().clear();
  // With max_mutation_retries 0 the registered problem is reported after a single request, with no
  // wait.
  EXPECT_EQ(failure(approve(unavailable, false, 5, "key-9", call_context("src"),
                            ClientOptions{.max_mutation_retries = 0})),
            registered_failure("service.unavailable"));
  EXPECT_EQ(server().requests().size(), 1u);

  const auto token = call_context().token;
  // Each of these is sent once: against a 503 it fails after exactly one request, with no resend.
  const std::function<bool()> once[] = {
      [&] { return preview_task_templates(client(), call_context("src"), item()).has_value(); },
      [&] { return list_review_task_grants(client(), call_context("src"), item()).has_value(); },
      [&] { return revoke(unavailable, false).has_value(); },
      [&] { return revoke(unavailable, true).has_value(); },
      [&] { return task_grant_status(client(), token, grant()).has_value(); },
      [&] { return task_assertion(client(), token, grant()).has_value(); },
  };
  for (std::size_t i = 0; i < std::size(once); ++i) {
    server().clear();
    server().script(script_of(unavailable));
    EXPECT_FALSE(once[i]()) << i;
    EXPECT_EQ(server().requests().size(), 1u) << i;
  }
}

TEST_F(TaskGrantTest, ApprovalAnswers) {
  // The failure that any rejected answer to a successful request must equal: status 200, kind
  // Body, and the answer's trace.
  const auto body = CaseworkError::protocol(200, P::Body, kTrace);
  struct Case {
    const char* name;
    Members grant;
    bool review_accepts;
  };
  // The request is template "t" version "3"; the version "3 " with a trailing space counts as a
  // different version, so the comparison is exact.
  const Case cases[] = {
      {"as requested", task_grant_members(kGrant), true},
      {"another version", task_grant_members(kGrant).set_text("templateVersion", "4"), false},
      {"another template", task_grant_members(kGrant).set_text("templateId", "u"), false},
      {"version of another case", task_grant_members(kGrant).set_text("templateVersion", "3 "),
       false},
      {"invalidated", task_grant_members(kGrant).set("invalidated", "true"), false},
  };
  for (const Case& c : cases) {
    // The work-item approval performs no template check, so every case succeeds and returns the
    // document as decoded.
    const auto item_grant = approve(grant_answer(c.grant), false);
    ASSERT_TRUE(item_grant) << c.name;  // the work-item approval returns what it was given
    EXPECT_EQ(item_grant->trace_id, kTraceId);
    const auto review_grant = approve(grant_answer(c.grant), true);
    if (c.review_accepts) {
      EXPECT_TRUE(review_grant) << c.name;
    } else {
      // The review-task approval rejects every case but the first, even though the server reported
      // success.
      EXPECT_EQ(failure(review_grant), body) << c.name;
    }
  }
  // The work-item approval passes version "4" through unchanged, not the requested "3".
  EXPECT_EQ(approve(grant_answer(task_grant_members(kGrant).set_text("templateVersion", "4")),
                    false)
                ->document.template_version,
            "4");
  // A body that is not a grant object fails decoding for the work-item approval too.
  EXPECT_EQ(failure(approve(json_answer("[]"), false)), body);
  // A problem answer becomes the registered failure, not a protocol failure.
  EXPECT_EQ(failure(approve(problem_answer(404, registered_problem("work-item.not-visible")),
                            false)),
            registered_failure("work-item.not-visible"));
}

TEST_F(TaskGrantTest, RevocationAnswersNameTheGrantInvalidated) {
  const auto body = CaseworkError::protocol(200, P::Body, kTrace);
  for (const bool review : {false, true}) {
    const auto done = revoke(revocation_answer(), review);
    ASSERT_TRUE(done) << review;
    EXPECT_EQ(done->document.id, grant());
    EXPECT_TRUE(done->document.invalidated);
    // The braced upper-case id names the same grant, so the id is compared as a UUID, not as text.
    EXPECT_TRUE(revoke(revocation_answer("{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"), review));
    EXPECT_EQ(failure(revoke(revocation_answer(kGrant, false), review)), body) << review;
    EXPECT_EQ(failure(revoke(revocation_answer(kOtherGrant), review)), body) << review;
    // A null id fails as a Body failure, just like a mismatched id or invalidated false.
    EXPECT_EQ(failure(revoke(json_answer(R"({"id":null,"invalidated":true})"), review)), body);
  }
}

TEST_F(TaskGrantTest, ReadAnswers) {
  const auto body = CaseworkError::protocol(200, P::Body, kTrace);
  const auto context = call_context("src");
  const auto token = call_context().token;
  // A negative itemRevision is accepted here, although an approval's expected revision must be 0
  // or more.
  const auto previews = answered(json_answer(R"({"itemRevision":-1,"templates":[]})"), [&] {
    return preview_task_templates(client(), context, item());
  });
  ASSERT_TRUE(previews);
  EXPECT_EQ(previews->document.item_revision, -1);
  // A non-integral revision fails the decoding.
  EXPECT_EQ(failure(answered(json_answer(R"({"itemRevision":1.5,"templates":[]})"), [&] {
              return preview_task_templates(client(), context, item());
            })),
            body);
  // An unknown member "x" makes the list answer fail.
  EXPECT_EQ(failure(answered(json_answer(R"({"grants":[],"x":1})"), [&] {
              return list_task_grants(client(), context, item());
            })),
            body);
  // The answer "[[]]" is accepted and decodes to an empty list of grants.
  const auto listed = answered(json_answer("[[]]"), [&] {
    return list_task_grants(client(), context, item());
  });
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->document.grants.empty());

  // A status whose details name another grant is returned as it is.
  const std::string details =
      std::string(R"({"grantId":")") + std::string(kOtherGrant) +
      R"(","sourceIssuer":"i","principal":"p","client":"c","resource":"r","purpose":"u",)"
      R"("bounds":{"type":"evidence","requirement":"x"},"subjects":{"k":[1]},"expiresAt":3})";
  const auto status = answered(json_answer(R"({"active":false,"grant":)" + details + "}"), [&] {
    return task_grant_status(client(), token, grant());
  });
  ASSERT_TRUE(status);
  ASSERT_TRUE(status->document.grant);
  EXPECT_EQ(status->document.grant->grant_id, *parse_uuid(kOtherGrant));
  // A null grant with no active member fails the decoding.
  EXPECT_EQ(failure(answered(json_answer(R"({"grant":null})"), [&] {
              return task_grant_status(client(), token, grant());
            })),
            body);

  // Escaped JSON text, including the empty string, is accepted as the assertion.
  for (const std::string_view text : {"", "a.b.c", "\\u00e9 \\\"q\\\""}) {
    const auto assertion = answered(assertion_answer(text), [&] {
      return task_assertion(client(), token, grant());
    });
    ASSERT_TRUE(assertion) << text;
    EXPECT_EQ(assertion->document.expires_at, 10u);
    EXPECT_EQ(assertion->document.grant_expires_at, 20u);
    EXPECT_EQ(assertion->trace_id, kTraceId);
  }
  EXPECT_EQ(answered(assertion_answer("\\u00e9 \\\"q\\\""), [&] {
              return task_assertion(client(), token, grant());
            })->document.assertion.view(),
            "\xc3\xa9 \"q\"");
  // A negative expiresAt fails decoding, since the expiry times are read as unsigned values.
  EXPECT_EQ(failure(answered(json_answer(R"({"assertion":"a","expiresAt":-1,"grantExpiresAt":2})"),
                             [&] { return task_assertion(client(), token, grant()); })),
            body);
  Answer wrong_type = assertion_answer();
  // A wrong content type is reported as a MediaType failure rather than a Body failure.
  wrong_type.replace("content-type", "text/plain");
  EXPECT_EQ(failure(answered(wrong_type, [&] { return task_assertion(client(), token, grant()); })),
            CaseworkError::protocol(200, P::MediaType, kTrace));
}

}  // namespace
}  // namespace tabulon::casework
