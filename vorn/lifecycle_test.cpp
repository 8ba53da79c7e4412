// Lifecycle actions derived from a record under an authority, their decision bodies, and the
// reading and outcome check of execution answers; each table starts from one valid document.
#include "vorn/lifecycle.h"

#include <gtest/gtest.h>

#include "vorn/strict_json.h"
#include "vorn/testing/json_edit_test_support.h"
#include "vorn/testing/lifecycle_test_support.h"

namespace tabulon::vorn {
namespace {

using namespace testing_json;
using namespace lifecycle_testing;
using Op = LifecycleOperation;

// A digest of the same shape as kDigest but with a different value, used wherever a link, an
// answer or an application must disagree with the record's section.
const std::string kOtherDigest = "sha256:" + std::string(64, 'b');

// A draft record offering submit (without version), revise and cancel, under "clerk".
std::string record_text() {
  // The actions array has submit, revise and cancel at indices 0 to 2, and tests add an apply link
  // at index 3 by edit. Only cancel repeats the section's version and digest, only revise carries
  // rebase, and submit carries neither.
  return R"({"data":{"recordIdentifier":")" + std::string(kRecordId) +
         R"(","revisionIdentifier":"7","domainData":{"title":"x"},"request":{)"
         R"("vornState":"draft","proposalVersion":3,"editable":true,"effectDigest":")" + kDigest +
         R"(","actions":[)"
         R"({"operation":"submit-request","method":"POST","href":")" + href("submit") +
         R"(","ifMatch":"\"vorn-action-s\""},)"
         R"({"operation":"revise-request","method":"POST","href":")" + href("revise") +
         R"(","ifMatch":"\"vorn-action-r\"","rebase":false},)"
         R"({"operation":"cancel-request","method":"POST","href":")" + href("cancel") +
         R"(","ifMatch":"\"vorn-action-c\"","proposalVersion":3,"effectDigest":")" + kDigest +
         R"("}]}},)"
         R"("meta":{"tabulonIdentifier":"records","datasetIdentifier":"main","entityTypeIdentifier":"case"}})";
}

// An empty `digest` selects kDigest, so apply_link() agrees with the section while
// apply_link(kOtherDigest) does not.
std::string apply_link(std::string_view digest = "") {
  return R"({"operation":"apply-request","method":"POST","href":")" + href("apply") +
         R"(","ifMatch":"\"vorn-action-a\"","proposalVersion":3,"effectDigest":")" +
         std::string(digest.empty() ? std::string_view(kDigest) : digest) + R"("})";
}

// A failed read is reported through EXPECT_TRUE and a default RecordEnvelope is returned, so the
// calling test keeps running instead of aborting here.
RecordEnvelope envelope(JsonValue value) {
  auto read = parse_record_envelope(std::move(value), RecordFormat::Json);
  EXPECT_TRUE(read.has_value());
  return read ? std::move(*read) : RecordEnvelope{};
}

// Edits record_text, reads it as an envelope and derives under kSource; `bound` is the default
// authority unless a test passes its own.
std::expected<std::vector<VornLifecycleAction>, LifecycleBindingError> derive(
    const std::vector<Edit>& edits, const VornLifecycleAuthority& bound = authority()) {
  return derive_lifecycle_actions(kSource, bound, envelope(edited(record_text(), edits)));
}

TEST(LifecycleActionsTest, DerivedActionsCarryTheirRecordAndDecision) {
  // Adding the apply link makes all four operations present, and the actions come back in the
  // record's link order.
  const auto actions = derive({{"data/request/actions/3", apply_link()}});
  ASSERT_TRUE(actions.has_value());
  ASSERT_EQ(actions->size(), 4u);
  const VornLifecycleAction& submit = (*actions)[0];
  EXPECT_EQ(submit.operation, Op::SubmitRequest);
  EXPECT_EQ(submit.href, href("submit"));
  EXPECT_EQ(submit.if_match, "\"vorn-action-s\"");
  EXPECT_EQ(submit.record_identifier, kRecordId);
  EXPECT_EQ(submit.source, kSource);
  EXPECT_EQ(submit.tabulon_revision, "rev-1");
  EXPECT_EQ(submit.expected_revision, 8u);  // revision 7 plus 1
  // Without a version in the link, the section's version and digest are used.
  EXPECT_EQ(submit.proposal_version, 3u);
  EXPECT_EQ(submit.effect_digest, kDigest);
  // The revise link's explicit rebase false is carried onto the action rather than dropped.
  EXPECT_EQ((*actions)[1].rebase, false);
  EXPECT_EQ((*actions)[3].operation, Op::ApplyRequest);

  const auto body = [](const VornLifecycleAction& action) {
    auto text = serialize_decision_body(action);
    return text ? std::string(text->view()) : std::string("<none>");
  };
  EXPECT_EQ(body(submit), "{}");
  EXPECT_EQ(body((*actions)[1]), R"({"rebase":false})");
  // Cancel's body is an empty object even though its link repeats the version and digest.
  EXPECT_EQ(body((*actions)[2]), "{}");
  // Apply's body carries the digest and version, with members in name order.
  EXPECT_EQ(body((*actions)[3]), R"({"effectDigest":")" + kDigest + R"(","proposalVersion":3})");
  // with_reason returns a new action with the reason set.
  const auto reasoned = with_reason((*actions)[3], "checked");
  ASSERT_TRUE(reasoned.has_value());
  EXPECT_EQ(body(*reasoned),
            R"({"effectDigest":")" + kDigest + R"(","proposalVersion":3,"reason":"checked"})");
  EXPECT_FALSE((*actions)[3].reason.has_value());  // the original is unchanged
  // with_reason also accepts an action that already has a reason, and an empty reason is written
  // as "reason":"" rather than left out.
  EXPECT_EQ(body(*with_reason(*reasoned, "")),
            R"({"effectDigest":")" + kDigest + R"(","proposalVersion":3,"reason":""})");
}

// A case with an error expects exactly that error, and a case without one expects derivation to
// succeed. The revision identifier must be a canonical positive decimal: a sign, a leading zero
// and zero itself are refused, and 9223372036854775807 is accepted while one more is not.
TEST(LifecycleActionsTest, DerivationTable) {
  using E = LifecycleBindingError;
  const struct {
    std::vector<Edit> edits;
    std::optional<E> error;  // nothing: derived
  } cases[] = {
      {{}, std::nullopt},
      {{{"data/request/actions", "[]"}}, std::nullopt},
      {{{"data/request", std::nullopt}}, E::NotBound},
      {{{"data/request/vornState", "\"drafted\""}}, E::NotBound},
      {{{"data/revisionIdentifier", "\"+7\""}}, E::NotBound},
      {{{"data/revisionIdentifier", "\"07\""}}, E::NotBound},
      {{{"data/revisionIdentifier", "\"0\""}}, E::NotBound},
      {{{"data/revisionIdentifier", "\"-7\""}}, E::NotBound},
      {{{"data/revisionIdentifier", "\"9223372036854775807\""}}, std::nullopt},
      {{{"data/revisionIdentifier", "\"9223372036854775808\""}}, E::NotBound},
      {{{"meta/entityTypeIdentifier", "\"person\""}}, E::NotBound},
      {{{"meta/datasetIdentifier", "\"other\""}}, E::NotBound},
      {{{"meta/tabulonIdentifier", "\"other\""}}, E::NotBound},
      // the link's href must be the authority's route expanded for this record
      {{{"data/request/actions/0/href", "\"" + href("submit", "other") + "\""}}, E::NotBound},
      {{{"data/request/actions/0/href", "\"" + href("submit") + "&\""}}, E::NotBound},
      {{{"data/request/actions/0/href", "\"" + href("cancel") + "\""}}, E::NotBound},
      // version and digest must agree with the section
      {{{"data/request/actions/2/proposalVersion", "4"}}, E::NotBound},
      {{{"data/request/actions/2/effectDigest", "\"" + kOtherDigest + "\""}}, E::NotBound},
      {{{"data/request/actions/3", apply_link(kOtherDigest)}}, E::NotBound},
      {{{"data/request/actions/3", apply_link()}}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto derived = derive(c.edits);
    if (c.error) {
      // On an unexpected success, the derived value is mapped to nullopt so the comparison fails
      // with the edits printed instead of calling error() on a value.
      EXPECT_EQ(derived.has_value() ? std::nullopt : std::optional(derived.error()), c.error)
          << describe(c.edits);
    } else {
      EXPECT_TRUE(derived.has_value()) << describe(c.edits);
    }
  }
  // The revision text 9223372036854775807 gives actions expecting 2^63.
  EXPECT_EQ(derive({{"data/revisionIdentifier", "\"9223372036854775807\""}})->at(0).expected_revision,
            9223372036854775808u);
}

TEST(LifecycleActionsTest, AuthorityRules) {
  using E = LifecycleBindingError;
  // Another client's authority is refused whatever the record holds.
  EXPECT_EQ(derive_lifecycle_actions("http://127.0.0.1:9090/engine/", authority(),
                                     envelope(json(record_text())))
                .error(),
            E::AuthorityMismatch);
  // The mismatch is reported even for a record without a request section, which would otherwise
  // give NotBound, so the authority is judged before the record.
  EXPECT_EQ(derive_lifecycle_actions("http://127.0.0.1:9090/engine/", authority(),
                                     envelope(edited(record_text(), {{"data/request", std::nullopt}})))
                .error(),
            E::AuthorityMismatch);
  // An authority without the operation's route, or with it twice (assembled by hand).
  auto partial = authority();
  partial.routes.pop_back();
  partial.routes.pop_back();  // no cancel route
  // A missing route for one offered operation fails the whole derivation rather than just dropping
  // that action.
  EXPECT_EQ(derive({}, partial).error(), E::NotBound);
  auto doubled = authority();
  // A second submit route makes the route for submit ambiguous, and this too is NotBound.
  doubled.routes.push_back({route("submit"), Op::SubmitRequest});
  EXPECT_EQ(derive({}, doubled).error(), E::NotBound);
  // A profile beginning with "_" derives its actions (and executes them: the frame's href
  // check takes the same grammar).
  const auto underscore = derive(
      {{"data/request/actions/0/href", "\"" + href("submit", "_audit") + "\""},
       {"data/request/actions/1/href", "\"" + href("revise", "_audit") + "\""},
       {"data/request/actions/2/href", "\"" + href("cancel", "_audit") + "\""}},
      authority("_audit"));
  // All three hrefs were rewritten with "_audit" so they equal authority("_audit")'s expansion
  // byte for byte.
  ASSERT_TRUE(underscore.has_value());
  EXPECT_EQ(underscore->at(0).href, href("submit", "_audit"));
}

TEST(LifecycleActionsTest, RecordIdTemplates) {
  EXPECT_EQ(expand_record_id_template("/v1/records/case/{record_id}/actions/submit", kRecordId,
                                      "clerk"),
            href("submit"));
  // Every byte outside A-Z, a-z, 0-9, "-", ".", "_", "~" is percent-encoded in upper case.
  EXPECT_EQ(expand_record_id_template("/c/{record_id}/a", "r", "o p/q~._-Z\xC3\xA9"),
            "/c/r/a?accessProfile=o%20p%2Fq~._-Z%C3%A9");
  // Every placeholder is replaced, and the query is appended once at the end.
  EXPECT_EQ(expand_record_id_template("/{record_id}/{record_id}", "r", "p"), "/r/r?accessProfile=p");
  // The path is 1 + 2031 = 2032 bytes; appending "?accessProfile=p" (16 bytes) gives exactly 2048,
  // the longest accepted. One more path byte gives no value.
  const std::string long_path = "/" + std::string(2048 - 1 - 16, 'a');
  EXPECT_EQ(expand_record_id_template(long_path, "r", "p")->size(), 2048u);
  EXPECT_FALSE(expand_record_id_template(long_path + "a", "r", "p").has_value());
  // The profile "o p" is written "%20": a link writing the space as "+" names the same query
  // to a form decoder, yet it is not the expanded route and so not bound.
  VornLifecycleAuthority spaced = authority();
  spaced.access_profile = "o p";  // no selected authority can hold it: set by hand
  // Only the submit link is kept, its href written with `encoded_space`.
  const auto submit_only = [&](std::string_view encoded_space) {
    return derive({{"data/request/actions/0/href", "\"" + href("submit", "o") +
                                                       std::string(encoded_space) + "p\""},
                   {"data/request/actions/1", std::nullopt},
                   {"data/request/actions/1", std::nullopt}},
                  spaced);
  };
  EXPECT_EQ(submit_only("+").error(), LifecycleBindingError::NotBound);
  // "%20" is bound because it is exactly what expansion produces for the space.
  EXPECT_TRUE(submit_only("%20").has_value());
}

TEST(LifecycleActionsTest, Reasons) {
  auto apply = derive({{"data/request/actions/3", apply_link()}})->at(3);
  // 4096 code points of one to four bytes each.
  std::string mixed;
  const char* widths[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  // i % 4 cycles the widths, giving 1024 of each and 1024 × (1+2+3+4) = 10240 bytes. The limit is
  // 4096 code points rather than bytes, so one more "a" is refused.
  for (int i = 0; i < 4096; ++i) mixed += widths[i % 4];
  EXPECT_TRUE(with_reason(apply, mixed).has_value());
  EXPECT_FALSE(with_reason(apply, mixed + "a").has_value());
  // A reason holding a NUL byte is refused.
  EXPECT_FALSE(with_reason(apply, std::string("a\0b", 3)).has_value());
  const auto submit = derive({})->at(0);
  // Submit takes no reason, so with_reason refuses it instead of returning an action whose body
  // would fail.
  EXPECT_FALSE(with_reason(submit, "x").has_value());
  // A body cannot carry what its operation does not take.
  auto odd = submit;
  odd.reason = "x";
  // build_decision_body checks the fields against the operation itself, so actions edited by hand
  // are refused too.
  EXPECT_FALSE(build_decision_body(odd).has_value());
  odd = submit;
  odd.rebase = true;
  EXPECT_FALSE(build_decision_body(odd).has_value());
  apply.effect_digest.reset();
  // Apply needs its digest in the body, so an apply without one builds nothing.
  EXPECT_FALSE(build_decision_body(apply).has_value());
}

// ---- execution answers

const std::string kSnapshot = "vorn1_11111111-2222-4333-8444-555555555555";

// The answer to a submit of the record above.
std::string answer_text() {
  // The answer is at revision 8, the record's 7 plus 1, in state submitted with the same version
  // and digest and no application. Each table edits this text.
  return R"({"id":")" + std::string(kRecordId) + R"(","revision":8,"snapshot":")" + kSnapshot +
         R"(","request":{"vornState":"submitted","proposalVersion":3,"effectDigest":")" + kDigest +
         R"(","application":null}})";
}

// An application with proposal version 3 and kDigest, matching the answer's request section.
const std::string kApplication = R"({"applicationId":"22222222-3333-4444-8555-666666666666",)"
                                 R"("proposalVersion":3,"effectDigest":")" + kDigest +
                                 R"(","appliedAt":"2024-05-01T10:00:00+02:00"})";

// Unknown members are refused at the top level, inside request and inside a proposal's review.
// Revision must be a positive integer without a fraction, so 8.0 is refused while the largest
// 64-bit value is read. Members that may be null must still be present. proposalVersion above
// 4294967295 is refused, and vornState is case-sensitive. A snapshot must be non-empty, free of
// control characters and at most 4096 characters long; its content is judged only by the outcome
// check.
TEST(LifecycleExecutionTest, ReaderTable) {
  const struct {
    std::vector<Edit> edits;
    bool read;
  } cases[] = {
      {{}, true},
      {{{"extra", "1"}}, false},
      {{{"id", std::nullopt}}, false},
      {{{"id", "\"0190C0DE-7D4E-7ABC-8DEF-0123456789AB\""}}, false},
      {{{"revision", "0"}}, false},
      {{{"revision", "8.5"}}, false},
      {{{"revision", "8.0"}}, false},
      {{{"revision", "-8"}}, false},
      {{{"revision", "18446744073709551615"}}, true},
      {{{"snapshot", "\"\""}}, false},
      {{{"snapshot", "\"vorn1_\\nx\""}}, false},
      {{{"snapshot", "\"a\\u0085b\""}}, false},
      {{{"snapshot", "\"" + std::string(4096, 's') + "\""}}, true},
      {{{"snapshot", "\"" + std::string(4097, 's') + "\""}}, false},
      {{{"snapshot", "\"not a snapshot\""}}, true},  // read; the outcome check refuses it
      {{{"actorReference", "\"alice\""}}, true},
      {{{"actorReference", "\"al ice\""}}, false},
      {{{"actorReference", "null"}}, false},
      {{{"request", "null"}}, false},
      {{{"request/extra", "1"}}, false},
      {{{"request/effectDigest", std::nullopt}}, false},
      {{{"request/effectDigest", "null"}}, true},
      {{{"request/proposalVersion", std::nullopt}}, false},
      {{{"request/proposalVersion", "null"}}, true},
      {{{"request/proposalVersion", "4294967296"}}, false},
      {{{"request/application", std::nullopt}}, false},
      {{{"request/vornState", "\"Submitted\""}}, false},
      {{{"request/proposal", "null"}}, true},
      {{{"request/proposal", R"({"review":{"type":"none"}})"}}, true},
      {{{"request/proposal", R"({"review":{"type":"none","authority":"a"}})"}}, false},
      {{{"request/application", kApplication}}, true},
      {{{"request/application", kApplication}, {"request/application/effectDigest", "null"}}, false},
      {{{"request/application", kApplication}, {"request/application/appliedAt", "\"yesterday\""}},
       false},
      {{{"request/application", kApplication}, {"request/application/id", "\"x\""}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_lifecycle_execution_response(edited(answer_text(), c.edits)).has_value(), c.read)
        << describe(c.edits);
}

// Builds an action directly, without derivation; its expected revision of 8 matches answer_text,
// and fields left unset keep their defaults.
VornLifecycleAction action_for(Op operation, std::optional<std::string> digest = kDigest,
                               std::uint32_t version = 3) {
  VornLifecycleAction action;
  action.operation = operation;
  action.record_identifier = std::string(kRecordId);
  action.expected_revision = 8;
  action.proposal_version = version;
  action.effect_digest = std::move(digest);
  return action;
}

// Submit needs state submitted with the same version and a non-null digest; an action without a
// digest accepts any digest. Revision must equal 8, and the id and snapshot must match exactly, so
// an upper-case snapshot character, another prefix or an empty tail each fail. Revise needs draft,
// version plus one and a null digest. Cancel needs cancelled and the action's digest, or null when
// the action has none. Apply needs applied with an application whose version and digest match, and
// fails for an action without a digest.
TEST(LifecycleExecutionTest, OutcomePerOperation) {
  const std::string digest = "\"" + kDigest + "\"";
  const std::string other = "\"" + kOtherDigest + "\"";
  const struct {
    Op operation;
    std::optional<std::string> action_digest;
    std::vector<Edit> edits;
    bool outcome;
  } cases[] = {
      {Op::SubmitRequest, kDigest, {}, true},
      {Op::SubmitRequest, std::nullopt, {{"request/effectDigest", other}}, true},  // any digest
      {Op::SubmitRequest, kDigest, {{"request/effectDigest", "null"}}, false},
      {Op::SubmitRequest, kDigest, {{"request/proposalVersion", "4"}}, false},
      {Op::SubmitRequest, kDigest, {{"request/proposalVersion", "null"}}, false},
      {Op::SubmitRequest, kDigest, {{"request/vornState", "\"draft\""}}, false},
      {Op::SubmitRequest, kDigest, {{"request/application", kApplication}}, false},
      {Op::SubmitRequest, kDigest, {{"revision", "7"}}, false},
      {Op::SubmitRequest, kDigest, {{"revision", "9"}}, false},
      {Op::SubmitRequest, kDigest, {{"id", "\"0190c0de-7d4e-7abc-8def-0123456789ac\""}}, false},
      {Op::SubmitRequest, kDigest, {{"snapshot", "\"vorn1_11111111-2222-4333-8444-55555555555A\""}}, false},
      {Op::SubmitRequest, kDigest, {{"snapshot", "\"vorn2_11111111-2222-4333-8444-555555555555\""}}, false},
      {Op::SubmitRequest, kDigest, {{"snapshot", "\"vorn1_\""}}, false},
      {Op::ReviseRequest, kDigest,
       {{"request/vornState", "\"draft\""}, {"request/proposalVersion", "4"}, {"request/effectDigest", "null"}},
       true},
      {Op::ReviseRequest, kDigest,
       {{"request/vornState", "\"draft\""}, {"request/proposalVersion", "4"}}, false},
      {Op::ReviseRequest, kDigest,
       {{"request/vornState", "\"draft\""}, {"request/proposalVersion", "3"}, {"request/effectDigest", "null"}},
       false},
      {Op::CancelRequest, kDigest, {{"request/vornState", "\"cancelled\""}}, true},
      {Op::CancelRequest, kDigest, {{"request/vornState", "\"cancelled\""}, {"request/effectDigest", other}},
       false},
      {Op::CancelRequest, std::nullopt, {{"request/vornState", "\"cancelled\""}}, false},
      {Op::CancelRequest, std::nullopt,
       {{"request/vornState", "\"cancelled\""}, {"request/effectDigest", "null"}}, true},
      {Op::ApplyRequest, kDigest,
       {{"request/vornState", "\"applied\""}, {"request/application", kApplication}}, true},
      {Op::ApplyRequest, kDigest, {{"request/vornState", "\"applied\""}}, false},  // no application
      {Op::ApplyRequest, kDigest, {{"request/vornState", "\"draft\""}, {"request/application", kApplication}},
       false},
      {Op::ApplyRequest, kDigest,
       {{"request/vornState", "\"applied\""}, {"request/application", kApplication},
        {"request/application/effectDigest", other}},
       false},
      {Op::ApplyRequest, kDigest,
       {{"request/vornState", "\"applied\""}, {"request/application", kApplication},
        {"request/application/proposalVersion", "2"}},
       false},
      {Op::ApplyRequest, std::nullopt,
       {{"request/vornState", "\"applied\""}, {"request/effectDigest", "null"},
        {"request/application", kApplication}},
       false},
  };
  for (const auto& c : cases) {
    const auto answer = parse_lifecycle_execution_response(edited(answer_text(), c.edits));
    // Every answer in the table is readable, so each case tests only the outcome check.
    ASSERT_TRUE(answer.has_value()) << describe(c.edits);
    EXPECT_EQ(check_lifecycle_outcome(action_for(c.operation, c.action_digest), *answer), c.outcome)
        << static_cast<int>(c.operation) << " " << describe(c.edits);
  }
  // A revise of proposal version 4294967295 never matches.
  const auto last = parse_lifecycle_execution_response(edited(
      answer_text(), {{"request/vornState", "\"draft\""}, {"request/proposalVersion", "4294967295"},
                      {"request/effectDigest", "null"}}));
  // 4294967295 is the largest 32-bit version, so revise's expected version plus one does not fit
  // and never matches; from 4294967294 the expected version is 4294967295, which matches.
  EXPECT_FALSE(check_lifecycle_outcome(action_for(Op::ReviseRequest, kDigest, 4294967295u), *last));
  EXPECT_TRUE(check_lifecycle_outcome(action_for(Op::ReviseRequest, kDigest, 4294967294u), *last));
}

}  // namespace
}  // namespace tabulon::vorn
