// A review task's context: the reader's refusals, each step of the check, the written form, and
// the read over loopback.
#include "casework/review_task_context.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "casework/review_kind_snapshot.h"
#include "casework/testing/review_kind_policies.h"
#include "casework/testing/test_answers.h"
#include "tests/support/cpp/loopback_fixture.h"

namespace tabulon::casework {
namespace {

using namespace testing;
using C = ContextCheck;

// The task every built context names and the default task the check and the route ask for.
constexpr std::string_view kTask = "6ba7b810-9dad-11d1-80b4-00c04fd43000";
// Differs from kTask only in its last digit, so a request id mistaken for the task id would show
// as OtherTask.
constexpr std::string_view kRequest = "6ba7b810-9dad-11d1-80b4-00c04fd43001";
// The subject digest, which the source projection's `integrity` repeats so the integrity step
// passes.
const std::string kSubjectDigest = "sha256:" + std::string(64, 'a');

// The policy binding that names `snapshot`.
std::string policy_of(const JsonValue& snapshot) {
  // The context's `policy` is copied from the snapshot's own identity, so same_policy holds unless
  // a case edits one side.
  return compact_text(*snapshot.find("identity"));
}

// A context that passes every check: "submitted" under the submitted fixture, "source" (with a
// projection) under the source fixture.
JsonValue context_with(const JsonValue& snapshot, std::string_view data) {
  // Builds the context as text from fixed parts. The subject's version "v7" and digest
  // kSubjectDigest are the values the projection is compared against.
  return json_of(std::string(R"({"taskId":")") + std::string(kTask) + R"(","requestId":")" +
                 std::string(kRequest) +
                 R"(","subject":{"source":"s","type":"t","id":"i","version":"v7","digest":")" +
                 kSubjectDigest + R"("},"requesterReference":"ref","policy":)" +
                 policy_of(snapshot) + R"(,"policySnapshot":)" + compact_text(snapshot) +
                 R"(,"context":)" + std::string(data) + "}");
}
JsonValue submitted() {
  // The "minimal-approval" fixture is a submitted-strategy kind, as the "source under a submitted
  // kind" case shows by failing with OtherStrategy.
  return context_with(fixture_snapshot("minimal-approval"),
                      R"({"strategy":"submitted","snapshot":{"title":"T"}})");
}
JsonValue source() {
  // The "answer-with-result" fixture is a source-strategy kind. The projection's version "v7" and
  // integrity kSubjectDigest match the subject, so every projection step passes.
  return context_with(
      fixture_snapshot("answer-with-result"),
      R"({"strategy":"source","reference":"r","bindingStatus":"current","projection":{)"
      R"("binding":{"sourceRevision":"sr","version":"v7","integrity":")" + kSubjectDigest +
          R"(","generation":"g"},"displayReference":"dr","display":{"title":"T"}}})");
}

// `snapshot` with `display_schema` and the digest of its policy stated in its identity.
JsonValue with_display_schema(JsonValue snapshot, std::string_view display_schema) {
  // The display schema is edited, and the policy digest is then recomputed into the identity.
  // Without that step, verify_review_kind_snapshot would refuse the snapshot and every case built
  // on it would stop at SnapshotInvalid.
  auto read = deserialize_review_kind_policy_snapshot(
      edited(std::move(snapshot), {"displaySchema"}, display_schema));
  EXPECT_TRUE(read);
  const auto digest = snapshot_review_kind_policy(*read);
  EXPECT_TRUE(digest) << "the policy is refused";
  read->identity.digest = digest.value_or("");
  // The serialized snapshot feeds context_with, which also takes its identity as the policy
  // binding.
  return serialize_review_kind_policy(*read);
}

// A "source" context under the source kind with a display schema that requires a title; its
// projection's members after the binding are `display`.
JsonValue title_required(std::string_view display) {
  // The schema requires a string `title` and allows no other member. Passing "" leaves `display`
  // out, which is checked as an empty object and so fails the required title.
  return context_with(
      with_display_schema(fixture_snapshot("answer-with-result"),
                          R"({"type":"object","additionalProperties":false,)"
                          R"("properties":{"title":{"type":"string"}},"required":["title"]})"),
      R"({"strategy":"source","reference":"r","bindingStatus":"current","projection":{)"
      R"("binding":{"sourceRevision":"sr","version":"v7","integrity":")" + kSubjectDigest +
          R"(","generation":"g"})" + std::string(display) + "}}");
}

// What the reader and the check make of `text`: nothing when it is unreadable.
std::optional<ContextCheck> outcome(std::string_view text) {
  // Nothing stands for an unreadable text, which keeps a read refusal apart from every check
  // outcome.
  const auto read = deserialize_review_task_context(text);
  if (!read) return std::nullopt;
  return check_review_task_context(*read, *parse_uuid(kTask));
}
// Compact text places members sorted by name, which the `changed` patterns in Refusals rely on;
// `strategy`, for example, comes last in a context.
std::optional<ContextCheck> outcome(const JsonValue& value) {
  return outcome(compact_text(value));
}

// `text` with the first `from` replaced by `to`.
std::string changed(std::string text, std::string_view from, std::string_view to) {
  // Only the first occurrence is replaced. A pattern that is not found is reported by name, so a
  // stale pattern shows up instead of silently testing nothing.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Each case edits one accepted context and expects the first check step that should fail. Ordering
// cases such as "snapshot not verified, another task" pin the step order.
TEST(ReviewTaskContext, Checks) {
  // A quoted JSON string, ready to drop into an edit; it differs from kSubjectDigest in every hex
  // digit.
  const std::string other_digest = R"("sha256:)" + std::string(64, 'b') + R"(")";
  struct Case {
    std::string name;
    JsonValue context;
    ContextCheck expected;
  };
  // The task cases show that `taskId` is compared as a UUID: upper case, no hyphens and the URN
  // form all equal kTask. In "snapshot not verified", both digests are changed alike, so the
  // policy still matches the identity and only verification fails.
  const Case cases[] = {
      {"submitted", submitted(), C::Accepted},
      {"source", source(), C::Accepted},
      {"task in upper case", edited(submitted(), {"taskId"}, R"("6BA7B810-9DAD-11D1-80B4-00C04FD43000")"),
       C::Accepted},
      {"task without hyphens", edited(source(), {"taskId"}, R"("6ba7b8109dad11d180b400c04fd43000")"),
       C::Accepted},
      {"task as URN", edited(source(), {"taskId"}, R"("urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd43000")"),
       C::Accepted},
      {"another task", edited(submitted(), {"taskId"}, R"("6ba7b810-9dad-11d1-80b4-00c04fd43001")"),
       C::OtherTask},
      // Neither the request, the references, the constraints nor the revision and generation of
      // the projection take part.
      {"unchecked members",
       edited(edited(edited(source(), {"requesterReference"}, R"("")"), {"requestId"},
                     R"("6ba7b810-9dad-11d1-80b4-00c04fd43999")"),
              {"context", "projection", "binding", "generation"}, R"("other")"),
       C::Accepted},
      {"constraints", edited(source(), {"resultConstraints"}, R"([1,{"a":null}])"), C::Accepted},
      {"snapshot not verified",
       edited(edited(submitted(), {"policySnapshot", "identity", "digest"}, other_digest),
              {"policy", "digest"}, other_digest),
       C::SnapshotInvalid},
      // The snapshot is checked before the task.
      {"snapshot not verified, another task",
       edited(edited(submitted(), {"policySnapshot", "identity", "digest"}, other_digest),
              {"taskId"}, R"("6ba7b810-9dad-11d1-80b4-00c04fd43001")"),
       C::SnapshotInvalid},
      {"policy version", edited(submitted(), {"policy", "version"}, R"("2")"), C::OtherPolicy},
      {"policy id", edited(submitted(), {"policy", "id"}, R"("Minimal-Approval")"),
       C::OtherPolicy},
      {"policy digest", edited(source(), {"policy", "digest"}, other_digest), C::OtherPolicy},
      {"submitted under a source kind",
       context_with(fixture_snapshot("answer-with-result"),
                    R"({"strategy":"submitted","snapshot":{"title":"T"}})"),
       C::OtherStrategy},
      {"source under a submitted kind",
       context_with(fixture_snapshot("minimal-approval"),
                    R"({"strategy":"source","reference":"r","bindingStatus":"binding-changed"})"),
       C::OtherStrategy},
      {"submitted display refused", edited(submitted(), {"context", "snapshot"}, R"({"title":1})"),
       C::DisplayRefused},
      {"submitted as an array", edited(submitted(), {"context", "snapshot"}, R"([])"),
       C::DisplayRefused},
      {"submitted as a string", edited(submitted(), {"context", "snapshot"}, R"("T")"),
       C::DisplayRefused},
      {"submitted null", edited(submitted(), {"context", "snapshot"}, "null"), C::DisplayRefused},
      {"source, binding changed, no projection",
       edited(edited(source(), {"context", "projection"}, std::nullopt),
              {"context", "bindingStatus"}, R"("binding-changed")"),
       C::Accepted},
      {"source, current, no projection", edited(source(), {"context", "projection"}, "null"),
       C::NoProjection},
      {"source, binding changed, projection",
       edited(source(), {"context", "bindingStatus"}, R"("binding-changed")"), C::BindingChanged},
      {"projection of another version",
       edited(source(), {"context", "projection", "binding", "version"}, R"("v8")"),
       C::OtherVersion},
      {"projection without integrity",
       edited(source(), {"context", "projection", "binding", "integrity"}, std::nullopt),
       C::OtherIntegrity},
      {"projection with null integrity",
       edited(source(), {"context", "projection", "binding", "integrity"}, "null"),
       C::OtherIntegrity},
      {"projection of another digest",
       edited(source(), {"context", "projection", "binding", "integrity"}, other_digest),
       C::OtherIntegrity},
      {"display refused", edited(source(), {"context", "projection", "display"}, R"({"x":1})"),
       C::DisplayRefused},
      // No display is checked as an empty object.
      {"no display", edited(source(), {"context", "projection", "display"}, std::nullopt),
       C::Accepted},
      {"no display, schema requiring a title", title_required(""), C::DisplayRefused},
      {"a title, schema requiring one", title_required(R"(,"display":{"title":"T"})"),
       C::Accepted},
  };
  // Every case is run even after a failure, and the case name is printed with any mismatch.
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.context), c.expected) << c.name;
  }
}

// Every text in the list must be refused by the reader itself, before any check: unknown or
// repeated members, missing required ones, wrong types, a member of the other form, trailing text
// and the array form.
TEST(ReviewTaskContext, Refusals) {
  // Compact text of the accepted submitted context; its `strategy` stands last, after `snapshot`,
  // so removing `,"strategy":"submitted"` leaves a context without its tag.
  const std::string good = compact_text(submitted());
  // The accepted source context as text. Its refusals reach down into the projection and its
  // binding, so unknown and repeated members are refused at every nesting level.
  const std::string src = compact_text(source());
  // The "projection":null entry shows that a member of the other form counts as given even when
  // null. "display":null is refused because `display` may be absent but not null.
  for (const std::string& text : {
           changed(good, R"("requesterReference")", R"("other":1,"requesterReference")"),
           changed(good, R"("requesterReference")", R"("taskId":")" + std::string(kTask) +
                                                        R"(","requesterReference")"),
           changed(good, R"("requesterReference":"ref",)", ""),
           changed(good, R"("taskId":")", R"("taskId":"x)"),
           changed(good, R"("strategy":"submitted")", R"("strategy":"submitted","other":1)"),
           changed(good, R"(,"strategy":"submitted")", ""),
           changed(good, R"("strategy":"submitted")",
                   R"("strategy":"submitted","strategy":"submitted")"),
           changed(good, R"("strategy":"submitted")", R"("strategy":"Submitted")"),
           changed(good, R"("strategy":"submitted")", R"("strategy":null)"),
           changed(good, R"("snapshot":{"title":"T"},)", ""),
           changed(good, R"("strategy":"submitted")", R"("strategy":"submitted","projection":null)"),
           changed(good, R"("strategy":"submitted")", R"("strategy":"submitted","reference":"r")"),
           changed(good, R"("snapshot":{"title":"T"})", R"("snapshot":1,"snapshot":2)"),
           changed(src, R"("reference":"r")", R"("reference":"r","other":1)"),
           changed(src, R"("reference":"r")", R"("reference":"r","snapshot":{})"),
           changed(src, R"("reference":"r",)", ""),
           changed(src, R"("bindingStatus":"current")", R"("bindingStatus":"changed")"),
           changed(src, R"("bindingStatus":"current",)", ""),
           changed(src, R"("displayReference":"dr")", R"("displayReference":"dr","other":1)"),
           changed(src, R"("displayReference":"dr")", R"("displayReference":"dr","display":{})"),
           changed(src, R"("display":{"title":"T"})", R"("display":null)"),
           changed(src, R"("display":{"title":"T"})", R"("display":[])"),
           changed(src, R"("generation":"g")", R"("generation":"g","other":1)"),
           changed(src, R"("generation":"g")", R"("generation":"g","version":"v7")"),
           good + " x",
           "[" + good + "]",
       }) {
    // An unreadable text gives nothing, never a ContextCheck.
    EXPECT_EQ(outcome(text), std::nullopt) << text;
  }
  // The tag may stand first as well as last; null reads as absent where a member is optional.
  EXPECT_EQ(outcome(changed(changed(src, R"(,"strategy":"source")", ""), R"({"bindingStatus")",
                            R"({"strategy":"source","bindingStatus")")),
            C::Accepted);
  // A null `displayReference` reads as absent, unlike a null `display`.
  EXPECT_EQ(outcome(changed(src, R"("displayReference":"dr")", R"("displayReference":null)")),
            C::Accepted);
  // A null `resultConstraints` reads as absent and the context is still accepted.
  EXPECT_EQ(outcome(changed(good, R"("requesterReference")",
                            R"("resultConstraints":null,"requesterReference")")),
            C::Accepted);
  // Inside a free value the later `title` wins, so "T" passes the display check where 1 would be
  // refused.
  EXPECT_EQ(outcome(changed(good, R"("snapshot":{"title":"T"})",
                            R"("snapshot":{"title":1,"title":"T"})")),
            C::Accepted)
      << "a free value keeps the later of a repeated name";
}

// Each text is read and then written back to a JSON value with the same rules table, so the checks
// see the written form, not the input.
TEST(ReviewTaskContext, WrittenForm) {
  // The lambda records failed reads, but dereferences regardless, so a refused input would end the
  // test here.
  const auto write = [](std::string_view text) {
    const auto read = deserialize_review_task_context(text);
    EXPECT_TRUE(read) << text;
    const auto value = document_json_value(*read, kReviewTaskContext);
    EXPECT_TRUE(value);
    return *value;
  };
  // The input takes the uppercase unhyphenated task id, drops `display` and gives a null
  // `displayReference`, so three normalizations show in one written value.
  const JsonValue src = write(compact_text(edited(
      edited(edited(source(), {"taskId"}, R"("6BA7B8109DAD11D180B400C04FD43000")"),
             {"context", "projection", "display"}, std::nullopt),
      {"context", "projection", "displayReference"}, "null")));
  // The written context sorts its members, writes the absent display as {} and leaves out the null
  // displayReference.
  EXPECT_EQ(compact_text(*src.find("context")),
            R"({"bindingStatus":"current","projection":{"binding":{"generation":"g",)"
            R"("integrity":")" + kSubjectDigest + R"(","sourceRevision":"sr","version":"v7"},)"
            R"("display":{}},"reference":"r","strategy":"source"})");
  // The task id is written back lowercase and hyphenated, equal to kTask.
  EXPECT_EQ(src.find("taskId")->as_string(), kTask);
  // An absent `resultConstraints` is left out, not written as null.
  EXPECT_EQ(src.find("resultConstraints"), nullptr);
  // The embedded snapshot is written exactly as serialize_review_kind_policy writes it.
  EXPECT_EQ(compact_text(*src.find("policySnapshot")),
            compact_text(serialize_review_kind_policy(
                *deserialize_review_kind_policy_snapshot(fixture_snapshot("answer-with-result")))));
  // Joins the top-level member names in written order.
  std::string names;
  for (const JsonMember& m : src.as_object()) names += m.name + " ";
  // The names come sorted, and `resultConstraints` is missing since it was absent.
  EXPECT_EQ(names, "context policy policySnapshot requestId requesterReference subject taskId ");

  // The free values get members out of order and a nested null, to show their written form.
  const JsonValue sub = write(compact_text(
      edited(edited(submitted(), {"resultConstraints"}, R"({"b":[1,2.5],"a":"x"})"),
             {"context", "snapshot"}, R"({"title":"T","extra":[null]})")));
  // The submitted snapshot's members are sorted while its array keeps its order and its null.
  EXPECT_EQ(compact_text(*sub.find("context")),
            R"({"snapshot":{"extra":[null],"title":"T"},"strategy":"submitted"})");
  // Free values keep their numbers as received (2.5 stays 2.5) and only have their members
  // reordered.
  EXPECT_EQ(compact_text(*sub.find("resultConstraints")), R"({"a":"x","b":[1,2.5]})");
  // The subject is written with its members sorted by name.
  EXPECT_EQ(compact_text(*sub.find("subject")),
            R"({"digest":")" + kSubjectDigest + R"(","id":"i","source":"s","type":"t","version":"v7"})");
}

// Each run replays one scripted answer through a real client against the loopback server.
class ReviewTaskContextReadTest : public testkit::LoopbackServerTest {
 protected:
  // The task is given as text so a test can pass other spellings; parse_uuid must accept it, since
  // the result is dereferenced.
  auto run(const Answer& answer, const CaseworkCallContext& context,
           std::string_view task = kTask) {
    // Clearing first keeps requests() limited to the current run.
    server().clear();
    server().script(script_of(answer));
    // The client's base URL carries a "/casework/" prefix, which must stay in front of the route.
    return review_task_context(make_client(server().base_url() + "/casework/"), context,
                               *parse_uuid(task));
  }
};

// A braced uppercase task id parses to the same UUID and is sent in kTask's lowercase hyphenated
// form.
TEST_F(ReviewTaskContextReadTest, Requests) {
  const auto read = run(json_answer(compact_text(source())), call_context(),
                        "{6BA7B810-9DAD-11D1-80B4-00C04FD43000}");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->trace_id, kTraceId);
  EXPECT_EQ(read->document.requester_reference, "ref");
  auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/casework/v1/review-tasks/" + std::string(kTask) + "/context");
  // Without a source profile in the call context, only the casework profile header is sent.
  EXPECT_EQ(requests[0].header("tabulon-casework-profile"), "caseworker");
  EXPECT_EQ(requests[0].header("tabulon-source-profile"), std::nullopt);

  // A source profile passed to call_context is sent as its own header.
  ASSERT_TRUE(run(json_answer(compact_text(submitted())), call_context("src")));
  requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("tabulon-source-profile"), "src");
  // A source profile of "s p" is refused as an invalid request.
  EXPECT_EQ(failure(run(json_answer(compact_text(submitted())), call_context("s p"))),
            CaseworkError::invalid_request(kSourceProfileInvalid));
  // The refusal comes before sending, so the server saw nothing.
  EXPECT_TRUE(server().requests().empty());
}

// A readable but refused answer and an unreadable answer both end in this same body protocol
// failure.
TEST_F(ReviewTaskContextReadTest, RefusedAnswers) {
  const auto body = CaseworkError::protocol(200, CaseworkProtocolFailure::Body, kTrace);
  // Another task: refused by the check, sent once.
  EXPECT_EQ(failure(run(json_answer(compact_text(source())), call_context(),
                        "6ba7b810-9dad-11d1-80b4-00c04fd43009")),
            body);
  // The refused answer is not retried: exactly one request went out.
  EXPECT_EQ(server().requests().size(), 1u);
  // Trailing text after the object makes the answer unreadable.
  EXPECT_EQ(failure(run(json_answer(compact_text(source()) + "]"), call_context())), body);
  // A registered problem answer passes through as its registered failure, not as a body failure.
  EXPECT_EQ(failure(run(problem_answer(404, registered_problem("request.not-found")),
                        call_context())),
            registered_failure("request.not-found"));
}

}  // namespace
}  // namespace tabulon::casework
