// Work-item drafts over loopback: the exact requests, the order of the checks, the answers, and
// one resend per change.
#include "casework/drafts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "casework/testing/test_answers.h"
#include "tests/support/cpp/loopback_fixture.h"

namespace tabulon::casework {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using P = CaseworkProtocolFailure;

// kRoute is the client's "/casework/" base followed by this item's draft route, so every request
// target can be compared with it.
constexpr std::string_view kItem = "6ba7b810-9dad-11d1-80b4-00c04fd43000";
constexpr std::string_view kRoute =
    "/casework/v1/work-items/6ba7b810-9dad-11d1-80b4-00c04fd43000/draft";

// A draft answer's members, so that each case changes one.
Members draft_members() {
  Members m;
  m.set_text("itemId", kItem);
  m.set("author", R"({"issuer":"https://login.example","subject":"u-1"})");
  m.set("binding", R"({"sourceRevision":"rev-0","version":"3","generation":"1"})");
  m.set_text("reason", "r");
  m.set("flaggedFields", R"(["x"])");
  m.set("revision", "2");
  // The +02:00 offset is normalised on read: 12:30 here becomes 10:30Z in the re-encoded draft.
  m.set_text("updatedAt", "2026-03-02T12:30:00.250+02:00");
  return m;
}
// Wraps the members under "draft"; the status defaults to 200, the only one a read or save
// accepts.
Answer draft_answer(const Members& draft = draft_members(), int status = 200) {
  return json_answer(R"({"draft":)" + draft.json() + "}", status);
}

// Builds a binding without integrity by default and an empty flagged list, which the save still
// sends as [].
SaveDraftRequest save_request(std::optional<std::string> integrity = std::nullopt,
                              std::vector<std::string> flagged = {}) {
  return SaveDraftRequest{
      .binding = {.source_revision = "rev-0", .version = "3", .integrity = std::move(integrity),
                  .generation = "1"},
      .reason = "a \"quoted\" reason",
      .flagged_fields = std::move(flagged)};
}

class DraftTest : public testkit::LoopbackServerTest {
 protected:
  static Uuid item() { return *parse_uuid(kItem); }
  // The base ends in "/casework/", so the draft route is appended beneath it.
  CaseworkClient client() const { return make_client(server().base_url() + "/casework/"); }
  Sleeper recorder() {
    // Records each retry delay instead of sleeping, so a test can check the waits without any real
    // delay; it writes into this fixture's waits_.
    return [this](std::chrono::milliseconds d) { waits_.push_back(d); };
  }

  // Each helper scripts the server's answers first and then calls the operation with source
  // profile "src".
  std::expected<Decoded<DraftResponse>, CaseworkError> get(const Answer& answer) {
    server().script(script_of(answer));
    return get_draft(client(), call_context("src"), item());
  }
  // The defaults are revision 3 and key "key-1"; a case overrides only what it tests.
  std::expected<Decoded<DraftResponse>, CaseworkError> save(
      std::string_view script, std::int64_t revision = 3, std::string_view key = "key-1",
      const SaveDraftRequest& request = save_request(),
      const CaseworkCallContext& context = call_context("src")) {
    server().script(script);
    return save_draft(client(), context, item(), revision, key, request, recorder());
  }
  std::expected<std::string, CaseworkError> remove(
      std::string_view script, std::int64_t revision = 3, std::string_view key = "key-1",
      const CaseworkCallContext& context = call_context("src")) {
    server().script(script);
    return delete_draft(client(), context, item(), revision, key, recorder());
  }

  std::vector<std::chrono::milliseconds> waits_;
};

TEST_F(DraftTest, GetReadsTheDraftOnce) {
  const auto result = get(draft_answer());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->trace_id, kTraceId);
  // The re-encoded text lists members alphabetically, unlike the declared order of request bodies,
  // and carries revision as the number 2.
  EXPECT_EQ(compact_text(*document_json_value(result->document, kDraftResponse)),
            std::string(R"({"draft":{"author":{"issuer":"https://login.example","subject":"u-1"},)"
                        R"("binding":{"generation":"1","sourceRevision":"rev-0","version":"3"},)"
                        R"("flaggedFields":["x"],"itemId":")") +
                std::string(kItem) +
                R"(","reason":"r","revision":2,"updatedAt":"2026-03-02T10:30:00.250Z"}})");
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, kRoute);
  EXPECT_EQ(requests[0].header("tabulon-source-profile"), "src");
  // A read carries no If-Match; only changes are versioned.
  EXPECT_EQ(requests[0].header("if-match"), std::nullopt);
}

TEST_F(DraftTest, ExactRequests) {
  // Revision 0 is still valid and becomes the entity tag "0".
  ASSERT_TRUE(save(script_of(draft_answer()), 0));
  // Integrity is written between version and generation, following the binding's declared member
  // order.
  ASSERT_TRUE(save(script_of(draft_answer()), 7, "k~1", save_request("sha256:ab", {"a", "b"})));
  // The two-value array form leaves flaggedFields off the end, yet the body still carries an empty
  // list.
  ASSERT_TRUE(save(script_of(draft_answer()), 0, "k",
                   *read_save_draft_request(json_of(
                       R"([{"sourceRevision":"rev-0","version":"3","generation":"1"},"r"])"))));
  ASSERT_TRUE(remove(script_of(no_content_answer()), 0, "key-2"));
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 4u);
  // Every request, whether read, save or delete, carries the same credential, profile and accept
  // headers.
  for (const auto& r : requests) {
    EXPECT_EQ(r.target, kRoute);
    EXPECT_EQ(r.header("authorization"), "Bearer tok-123");
    EXPECT_EQ(r.header("tabulon-casework-profile"), "caseworker");
    EXPECT_EQ(r.header("tabulon-source-profile"), "src");
    EXPECT_EQ(r.header("accept"), "application/json");
  }
  EXPECT_EQ(requests[0].method, "PUT");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("if-match"), "\"0\"");
  EXPECT_EQ(requests[0].header("idempotency-key"), "key-1");
  EXPECT_EQ(requests[0].body,
            R"({"binding":{"sourceRevision":"rev-0","version":"3","generation":"1"},)"
            R"("reason":"a \"quoted\" reason","flaggedFields":[]})");
  EXPECT_EQ(requests[1].header("if-match"), "\"7\"");
  EXPECT_EQ(requests[1].header("idempotency-key"), "k~1");
  EXPECT_EQ(requests[1].body,
            R"({"binding":{"sourceRevision":"rev-0","version":"3","integrity":"sha256:ab",)"
            R"("generation":"1"},"reason":"a \"quoted\" reason","flaggedFields":["a","b"]})");
  EXPECT_EQ(requests[2].body,
            R"({"binding":{"sourceRevision":"rev-0","version":"3","generation":"1"},)"
            R"("reason":"r","flaggedFields":[]})");
  EXPECT_EQ(requests[3].method, "DELETE");
  EXPECT_EQ(requests[3].header("if-match"), "\"0\"");
  EXPECT_EQ(requests[3].header("idempotency-key"), "key-2");
  // With no body, the deletion sends no content type.
  EXPECT_EQ(requests[3].header("content-type"), std::nullopt);
  EXPECT_EQ(requests[3].body, "");
}

// Every case here is refused before any request is made; the last check confirms the server saw
// nothing.
TEST_F(DraftTest, ChecksInOrderSendNothing) {
  const std::string never = script_of(draft_answer());
  const auto refused = [](std::string_view message) {
    return CaseworkError::invalid_request(message);
  };
  // A missing source profile comes first, then the revision, then the key.
  EXPECT_EQ(failure(save(never, -1, "", save_request(), call_context())),
            refused(kSourceProfileRequired));
  EXPECT_EQ(failure(remove(never, -1, "", call_context())), refused(kSourceProfileRequired));
  EXPECT_EQ(failure(get_draft(client(), call_context(), item())), refused(kSourceProfileRequired));
  // The revision is checked before the key, so "a b" is never examined.
  EXPECT_EQ(failure(save(never, -1, "a b")), refused(kRevisionInvalid));
  EXPECT_EQ(failure(remove(never, -1, "a b")), refused(kRevisionInvalid));
  // A key of 129 bytes is refused, as is an empty one below.
  EXPECT_EQ(failure(save(never, 0, std::string(129, 'k'))), refused(kIdempotencyKeyInvalid));
  EXPECT_EQ(failure(remove(never, 0, "")), refused(kIdempotencyKeyInvalid));
  // The caller headers come after the route and the key.
  EXPECT_EQ(failure(save(never, 0, "k", save_request(), call_context("src", "a/b"))),
            refused(kProfileInvalid));
  EXPECT_EQ(failure(remove(never, 0, "k", call_context("s p"))), refused(kSourceProfileInvalid));
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(DraftTest, Answers) {
  struct Case {
    std::string name;
    Members draft;
    bool accepted;
  };
  const Case cases[] = {
      {"flaggedFields absent", draft_members().erase("flaggedFields"), true},
      {"negative revision", draft_members().set("revision", "-4"), true},
      {"integrity", draft_members().set("binding", R"({"sourceRevision":"r","version":"v",)"
                                                   R"("integrity":"i","generation":"g"})"),
       true},
      {"flaggedFields null", draft_members().set("flaggedFields", "null"), false},
      {"flaggedFields number", draft_members().set("flaggedFields", "[1]"), false},
      {"reason null", draft_members().set("reason", "null"), false},
      {"reason absent", draft_members().erase("reason"), false},
      {"extra member", draft_members().set("note", "1"), false},
      {"revision 3.0", draft_members().set("revision", "3.0"), false},
      {"revision beyond 64 bits", draft_members().set("revision", "9223372036854775808"), false},
      {"author null", draft_members().set("author", "null"), false},
      {"updatedAt without offset", draft_members().set_text("updatedAt", "2026-03-02T12:30:00"),
       false},
      {"updatedAt a leap second",
       draft_members().set_text("updatedAt", "2017-01-01T00:59:60.5+01:00"), true},
      {"updatedAt second 60 at noon",
       draft_members().set_text("updatedAt", "2016-12-31T12:00:60Z"), false},
  };
  for (const Case& c : cases) {
    const auto result = get(draft_answer(c.draft));
    if (c.accepted) {
      EXPECT_TRUE(result) << c.name;
    } else {
      EXPECT_EQ(failure(result), CaseworkError::protocol(200, P::Body, kTrace)) << c.name;
    }
  }
  // An absent flaggedFields reads as an empty list, while a null one is refused above.
  const auto absent = get(draft_answer(draft_members().erase("flaggedFields")));
  EXPECT_TRUE(absent->document.draft.flagged_fields.empty());
  EXPECT_EQ(get(draft_answer(draft_members().set("revision", "-4")))->document.draft.revision, -4);
  const auto leap =
      get(draft_answer(draft_members().set_text("updatedAt", "2017-01-01T00:59:60.5+01:00")));
  ASSERT_TRUE(leap);
  // The leap second is kept and shifted by the offset: 00:59:60.5 at +01:00 becomes 23:59:60.500Z.
  EXPECT_EQ(format_date_time(leap->document.draft.updated_at), "2016-12-31T23:59:60.500Z");
  // A null draft and an extra top-level member are refused just as bad draft members are.
  EXPECT_EQ(failure(get(json_answer(R"({"draft":null})"))),
            CaseworkError::protocol(200, P::Body, kTrace));
  EXPECT_EQ(failure(get(json_answer(R"({"draft":)" + draft_members().json() + R"(,"x":1})"))),
            CaseworkError::protocol(200, P::Body, kTrace));

  // A 404 is a problem when it carries one, a status failure otherwise.
  EXPECT_EQ(failure(get(problem_answer(404, registered_problem("request.not-found")))),
            registered_failure("request.not-found"));
  // A 404 with no problem body is a status failure, and its trace id comes from the traceparent
  // header.
  Answer plain;
  plain.status = 404;
  plain.header("traceparent", kTraceparent);
  EXPECT_EQ(failure(get(plain)), CaseworkError::protocol(404, P::Status, kTrace));

  // A deletion answered 200 is not a success; a refusal is read as a problem.
  server().clear();
  EXPECT_EQ(failure(remove(script_of(draft_answer()))),
            CaseworkError::protocol(200, P::Status, kTrace));
  // The unexpected 200 is not retried: exactly one request went out.
  EXPECT_EQ(server().requests().size(), 1u);
  EXPECT_EQ(failure(remove(script_of(problem_answer(catalogue_status("precondition.failed"),
                                                    registered_problem("precondition.failed"))))),
            registered_failure("precondition.failed"));
}

// A first 503 problem is followed by success; each change waits 250 ms once and resends byte for
// byte, idempotency key included.
TEST_F(DraftTest, ChangesResendTheIdenticalRequestOnce) {
  const Answer unavailable = problem_answer(503, registered_problem("service.unavailable"));
  struct Case {
    std::string name;
    Answer then;
    bool save;
  };
  for (const Case& c : {Case{"save", draft_answer(), true},
                        Case{"delete", no_content_answer(), false}}) {
    // Both the server log and the recorded waits are reset, so each case counts only its own
    // traffic.
    server().clear();
    waits_.clear();
    const std::string script = script_of({{unavailable, 1}, {c.then, 1}});
    const bool done = c.save ? save(script, 5, "key-9", save_request("i", {"f"})).has_value()
                             : remove(script, 5, "key-9").has_value();
    EXPECT_TRUE(done) << c.name;
    EXPECT_EQ(waits_, std::vector<std::chrono::milliseconds>{250ms}) << c.name;
    const auto requests = server().requests();
    ASSERT_EQ(requests.size(), 2u) << c.name;
    EXPECT_EQ(requests[1].method, requests[0].method);
    EXPECT_EQ(requests[1].target, requests[0].target);
    EXPECT_EQ(requests[1].headers, requests[0].headers) << c.name;
    EXPECT_EQ(requests[1].body, requests[0].body) << c.name;
    EXPECT_EQ(requests[1].header("idempotency-key"), "key-9");
  }
  // A read is never resent.
  server().clear();
  // A read answered 503 surfaces the problem at once, after a single request.
  EXPECT_EQ(failure(get(unavailable)), registered_failure("service.unavailable"));
  EXPECT_EQ(server().requests().size(), 1u);
}

}  // namespace
}  // namespace tabulon::casework
