/*
 * Tests that validate_review_kind_policy reports each finding alone with its code, pointer,
 * related location, texts and section, and that findings come in section order. It also tests the
 * retention bounds, the text predicates is_outcome_label, is_review_version and
 * is_local_identifier, and check_document_schema and check_schema_depth on closed JSON Schemas.
 * Every case starts from the valid policy read from testing::kApprovalSnapshot, changes one thing,
 * and compares the full list of findings, so each change must trigger only the finding it targets.
 */
#include "casework/review_kind_validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "casework/testing/review_kind_policies.h"

namespace tabulon::casework {
namespace {

using F = ReviewKindFinding;
using testing::json_of;

ReviewKindPolicy base() {
  // The snapshot must deserialize. On failure the EXPECT records it and a default policy is
  // returned, so the test never dereferences an empty result.
  auto read = deserialize_review_kind_policy_snapshot_text(testing::kApprovalSnapshot);
  EXPECT_TRUE(read);
  return read ? std::move(*read) : ReviewKindPolicy{};
}

ReviewStagePolicy stage(std::string id, std::uint16_t approvals = 1) {
  // Positional aggregate: queue "reviewers", a single deciding profile "supervisor", the given
  // approvals, and two flags left false. Two stages built here always share the "supervisor"
  // profile.
  return {std::move(id), "reviewers", {"supervisor"}, approvals, false, false};
}
ReviewOutcomePolicy outcome(std::string id, ReviewOutcomeSettlement settlement) {
  // Every outcome built here has the label "Label" and both flags false, so only its id and
  // settlement vary between cases.
  return {std::move(id), "Label", settlement, false, false};
}

// A finding as (code, pointer), with the related location's pointer when there is one.
struct Seen {
  std::string code;
  std::string pointer;
  // Defaults to empty, so a finding without a related location can be written as just {code,
  // pointer}.
  std::string related = {};
  friend bool operator==(const Seen&, const Seen&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Seen& s) {
    // The " ~ " separator is printed only when a related pointer exists, keeping gtest failure
    // output readable.
    return out << s.code << " at " << s.pointer << (s.related.empty() ? "" : " ~ ") << s.related;
  }
};
std::vector<Seen> seen(const ReviewKindPolicy& policy) {
  std::vector<Seen> out;
  for (const ReviewKindDiagnostic& d : validate_review_kind_policy(policy)) {
    // Findings without a related location map to an empty string, which is the same as Seen's
    // default.
    out.push_back({std::string(d.code()), d.pointer, d.related ? d.related->pointer : ""});
  }
  return out;
}
// Builds the full code from the short name, e.g. "no-stages" becomes
// "casework.review-kind.no-stages".
std::string code(std::string_view name) { return "casework.review-kind." + std::string(name); }

TEST(ReviewKindValidation, TheBasePolicyIsValid) {
  // Every other case relies on this: a base policy with any finding would make the single-finding
  // checks below fail.
  EXPECT_TRUE(validate_review_kind_policy(base()).empty());
}

// Each of the 29 findings once: the policy change that gives it, then exactly the finding.
TEST(ReviewKindValidation, EveryFindingOnce) {
  struct Case {
    F finding;
    std::string name;
    std::string pointer;
    // A captureless lambda converts to this function pointer, so each case states its change
    // inline.
    void (*change)(ReviewKindPolicy&);
    // Left empty for findings that point only at their own location.
    std::string related = {};
  };
  const Case cases[] = {
      {F::InvalidId, "invalid-id", "/id", [](auto& p) { p.identity.id = "1st"; }},
      {F::InvalidVersion, "invalid-version", "/version", [](auto& p) { p.identity.version = "1 0"; }},
      {F::NoStages, "no-stages", "/stages", [](auto& p) { p.stages.clear(); }},
      {F::TooManyStages, "too-many-stages", "/stages",
       [](auto& p) {
         p.stages.clear();
         // 33 stages, one past the bound of 32. Each stage is valid with a distinct id, so only
         // the count is reported.
         for (int i = 0; i < 33; ++i) p.stages.push_back(stage("s" + std::to_string(i)));
       }},
      {F::DuplicateStageId, "duplicate-stage-id", "/stages/1/id",
       [](auto& p) { p.stages.push_back(stage("first")); }, "/stages/0/id"},
      {F::TooManyClocks, "too-many-clocks", "/clocks",
       [](auto& p) {
         p.clocks.clear();
         for (int i = 0; i < 33; ++i) p.clocks.push_back("c" + std::to_string(i));
       }},
      {F::DuplicateClock, "duplicate-clock", "/clocks/1",
       [](auto& p) { p.clocks.push_back("decision-due"); }, "/clocks/0"},
      {F::InvalidClock, "invalid-clock", "/clocks/0", [](auto& p) { p.clocks[0] = "Due"; }},
      {F::InvalidStageId, "invalid-stage-id", "/stages/0/id", [](auto& p) { p.stages[0].id = ""; }},
      {F::InvalidStageQueue, "invalid-stage-queue", "/stages/0/queue",
       [](auto& p) { p.stages[0].queue = "Reviewers"; }},
      {F::NoDecidingProfiles, "no-deciding-profiles", "/stages/0/decidingProfiles",
       [](auto& p) { p.stages[0].deciding_profiles.clear(); }},
      {F::TooManyDecidingProfiles, "too-many-deciding-profiles", "/stages/0/decidingProfiles",
       [](auto& p) {
         // The base stage already holds "supervisor", so 32 more profiles make 33.
         for (int i = 0; i < 32; ++i) p.stages[0].deciding_profiles.push_back("p" + std::to_string(i));
       }},
      {F::DuplicateDecidingProfile, "duplicate-deciding-profile", "/stages/0/decidingProfiles/1",
       [](auto& p) { p.stages[0].deciding_profiles.push_back("supervisor"); },
       "/stages/0/decidingProfiles/0"},
      {F::InvalidDecidingProfile, "invalid-deciding-profile", "/stages/0/decidingProfiles/0",
       [](auto& p) { p.stages[0].deciding_profiles[0] = "_supervisor"; }},
      {F::RequiredApprovalsOutOfRange, "required-approvals-out-of-range",
       "/stages/0/requiredApprovals", [](auto& p) { p.stages[0].required_approvals = 33; }},
      {F::AnsweredOutcomeInApproval, "answered-outcome-in-approval", "/outcomes/0/settlement",
       [](auto& p) { p.outcomes[0].settlement = ReviewOutcomeSettlement::Answered; }},
      {F::AnswerStageApprovals, "answer-stage-approvals", "/stages/0/requiredApprovals",
       [](auto& p) {
         // The outcome is switched to Answered so the answer kind does not also raise
         // unanswered-outcome-in-answer. That leaves 2 approvals as the only fault.
         p.purpose = ReviewKindPurpose::Answer;
         p.outcomes[0].settlement = ReviewOutcomeSettlement::Answered;
         p.stages[0].required_approvals = 2;
       }},
      {F::AnswerStageCount, "answer-stage-count", "/stages",
       [](auto& p) {
         p.purpose = ReviewKindPurpose::Answer;
         p.outcomes[0].settlement = ReviewOutcomeSettlement::Answered;
         // A second stage on an answer kind. Its distinct id keeps it from also being a duplicate.
         p.stages.push_back(stage("second"));
       }},
      {F::AnswerWithoutOutcomes, "answer-without-outcomes", "/outcomes",
       [](auto& p) {
         p.purpose = ReviewKindPurpose::Answer;
         p.outcomes.clear();
       }},
      {F::UnansweredOutcomeInAnswer, "unanswered-outcome-in-answer", "/outcomes/0/settlement",
       [](auto& p) { p.purpose = ReviewKindPurpose::Answer; }},
      {F::RetentionOutOfRange, "retention-out-of-range", "/retention/accountabilityDays",
       [](auto& p) { p.retention.accountability_days = 3651; }},
      {F::AccountabilityBeforeTerminal, "accountability-before-terminal",
       "/retention/accountabilityDays", [](auto& p) { p.retention.accountability_days = 29; },
       "/retention/terminalDays"},
      {F::InvalidDisplaySchema, "invalid-display-schema", "/displaySchema",
       [](auto& p) { p.display_schema = JsonValue(); }},
      {F::InvalidResultSchema, "invalid-result-schema", "/resultSchema",
       [](auto& p) { p.result_schema = json_of(R"({"type":"object"})"); }},
      {F::TooManyOutcomes, "too-many-outcomes", "/outcomes",
       [](auto& p) {
         p.outcomes.clear();
         for (int i = 0; i < 17; ++i) {
           // Rejected settlements keep these 17 outcomes from raising any settlement finding on an
           // approval kind.
           p.outcomes.push_back(outcome("o" + std::to_string(i), ReviewOutcomeSettlement::Rejected));
         }
       }},
      {F::DuplicateOutcomeId, "duplicate-outcome-id", "/outcomes/1/id",
       [](auto& p) { p.outcomes.push_back(outcome("approved", ReviewOutcomeSettlement::Rejected)); },
       "/outcomes/0/id"},
      {F::InvalidOutcomeId, "invalid-outcome-id", "/outcomes/0/id",
       [](auto& p) { p.outcomes[0].id = std::string(65, 'a'); }},
      {F::InvalidOutcomeLabel, "invalid-outcome-label", "/outcomes/0/label",
       [](auto& p) { p.outcomes[0].label = " \u3000 "; }},
      {F::ResultRequiredWithoutResultSchema, "result-required-without-result-schema",
       "/outcomes/0/resultRequired", [](auto& p) { p.outcomes[0].result_required = true; }},
  };
  // Keeps the table complete: adding a finding kind without a case here fails this assertion.
  ASSERT_EQ(std::size(cases), kReviewKindFindings);
  for (const Case& c : cases) {
    ReviewKindPolicy policy = base();
    c.change(policy);
    const auto findings = validate_review_kind_policy(policy);
    // ASSERT stops this case before findings[0] is read when the count is wrong. c.name identifies
    // the failing case.
    ASSERT_EQ(findings.size(), 1u) << c.name;
    const ReviewKindDiagnostic& d = findings[0];
    EXPECT_EQ(d.finding, c.finding) << c.name;
    // The code is derived from the case's short name, which checks the text of each code as well
    // as its enumerator.
    EXPECT_EQ(d.code(), code(c.name));
    EXPECT_EQ(d.pointer, c.pointer) << c.name;
    EXPECT_EQ(d.related ? d.related->pointer : "", c.related) << c.name;
    // Only checks that message and hint are non-empty. Their exact wording is tested in
    // TextsSectionsAndNotes.
    EXPECT_FALSE(d.message().empty() || d.hint().empty()) << c.name;
  }
}

TEST(ReviewKindValidation, TextsSectionsAndNotes) {
  const auto first = [](void (*change)(ReviewKindPolicy&)) {
    ReviewKindPolicy policy = base();
    change(policy);
    // at(0) throws instead of reading out of range if the change produced no finding.
    return validate_review_kind_policy(policy).at(0);
  };
  const auto too_many = first([](auto& p) {
    // 32 added to the base's stages goes past 32 in total. The message still names the bound of
    // 32, not the count.
    for (int i = 0; i < 32; ++i) p.stages.push_back(stage("s" + std::to_string(i)));
  });
  EXPECT_EQ(too_many.message(), "at most 32 stages may be declared");
  EXPECT_EQ(too_many.hint(), "Remove stages until no more than the bound remain.");
  EXPECT_EQ(too_many.section(), ReviewKindCheck::StageCount);

  const auto duplicate = first([](auto& p) { p.stages.push_back(stage("first")); });
  // The related location carries a note as well as a pointer. For duplicates it points back to the
  // first occurrence.
  EXPECT_EQ(duplicate.related, (RelatedLocation{"/stages/0/id", "first written here"}));
  EXPECT_EQ(duplicate.section(), ReviewKindCheck::Stage);

  // 1 is inside the retention range, so the only finding is the ordering against terminalDays.
  const auto before = first([](auto& p) { p.retention.accountability_days = 1; });
  EXPECT_EQ(before.related, (RelatedLocation{"/retention/terminalDays", "terminalDays is written here"}));
  EXPECT_EQ(before.message(), "accountabilityDays is shorter than terminalDays");

  const auto schema = first([](auto& p) { p.display_schema = JsonValue(); });
  EXPECT_EQ(schema.message(),
            "expected a closed JSON Schema 2020-12 object: type object, additionalProperties "
            "false on every object, only local $ref, at most 65536 canonical bytes and 16 levels "
            "deep");
  EXPECT_EQ(schema.section(), ReviewKindCheck::Schemas);

  // 0 is below the range, the lower end of the approvals bound quoted in the message.
  const auto approvals = first([](auto& p) { p.stages[0].required_approvals = 0; });
  EXPECT_EQ(approvals.message(), "expected a whole number of approvals from 1 to 32");
  EXPECT_EQ(approvals.section(), ReviewKindCheck::RequiredApprovals);

  // One uppercase letter breaks the identifier rule, so the message describes the whole rule.
  const auto invalid = first([](auto& p) { p.identity.id = "A"; });
  EXPECT_EQ(invalid.message(),
            "expected 1 to 64 characters: a lowercase letter, then lowercase letters, digits, "
            "'-', or '_'");
  EXPECT_EQ(invalid.hint(), "Write a lowercase identifier, such as first-review.");
}

TEST(ReviewKindValidation, ReportOrder) {
  // 33 stages: the count, then every stage examined on its own.
  ReviewKindPolicy many = base();
  many.stages.clear();
  // Each stage has 0 approvals. That gives 1 count finding plus 33 per-stage findings, 34 in
  // total. The last one is for index 32, which shows that stages past the bound are still
  // examined.
  for (int i = 0; i < 33; ++i) many.stages.push_back(stage("s" + std::to_string(i), 0));
  const auto findings = seen(many);
  ASSERT_EQ(findings.size(), 34u);
  EXPECT_EQ(findings[0].code, code("too-many-stages"));
  EXPECT_EQ(findings[33], (Seen{code("required-approvals-out-of-range"),
                                "/stages/32/requiredApprovals"}));

  // Three equal stage ids: two findings, both pointing at the first.
  ReviewKindPolicy three = base();
  // The second and third both relate to index 0, not to the stage just before them.
  three.stages = {stage("a"), stage("a"), stage("a")};
  EXPECT_EQ(seen(three), (std::vector<Seen>{
                             {code("duplicate-stage-id"), "/stages/1/id", "/stages/0/id"},
                             {code("duplicate-stage-id"), "/stages/2/id", "/stages/0/id"}}));

  // The same profile on two stages is no finding; twice on one stage is.
  ReviewKindPolicy profiles = base();
  // Both stages get "supervisor" from stage(), which shows that duplicate profiles are checked
  // only within one stage.
  profiles.stages = {stage("a"), stage("b")};
  EXPECT_TRUE(seen(profiles).empty());

  // Without stages, an answer kind gets no-stages only.
  ReviewKindPolicy answer = base();
  answer.purpose = ReviewKindPurpose::Answer;
  answer.outcomes[0].settlement = ReviewOutcomeSettlement::Answered;
  answer.stages.clear();
  // With zero stages, the answer-stage-count finding is not added on top of no-stages.
  EXPECT_EQ(seen(answer), (std::vector<Seen>{{code("no-stages"), "/stages"}}));

  // The single stage of an answer kind with 0 approvals: section 4, then section 6.
  answer.stages = {stage("only", 0)};
  EXPECT_EQ(seen(answer),
            (std::vector<Seen>{{code("required-approvals-out-of-range"), "/stages/0/requiredApprovals"},
                               {code("answer-stage-approvals"), "/stages/0/requiredApprovals"}}));

  // An answer kind whose outcomes all reject: one finding per outcome, no missing-outcome one.
  ReviewKindPolicy rejected = base();
  rejected.purpose = ReviewKindPurpose::Answer;
  // The outcome list is not empty, so answer-without-outcomes stays silent. Each outcome that is
  // not Answered gets its own finding.
  rejected.outcomes = {outcome("a", ReviewOutcomeSettlement::Rejected),
                       outcome("b", ReviewOutcomeSettlement::Rejected)};
  EXPECT_EQ(seen(rejected),
            (std::vector<Seen>{{code("unanswered-outcome-in-answer"), "/outcomes/0/settlement"},
                               {code("unanswered-outcome-in-answer"), "/outcomes/1/settlement"}}));

  // An invalid id and an invalid clock: the identity comes first.
  ReviewKindPolicy both = base();
  // The clock is set before the id, yet the identity is reported first: report order follows the
  // sections, not the order of the changes.
  both.clocks = {"Due"};
  both.identity.id = "Review";
  const auto first = validate_review_kind_policy(both);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].section(), ReviewKindCheck::Identity);
  EXPECT_EQ(first[1].section(), ReviewKindCheck::Clocks);
}

TEST(ReviewKindValidation, Retention) {
  struct Case {
    std::uint32_t terminal;
    std::uint32_t accountability;
    std::vector<Seen> findings;
  };
  const std::string out_of_range = code("retention-out-of-range");
  const std::string before = code("accountability-before-terminal");
  const Case cases[] = {
      {30, 0, {{before, "/retention/accountabilityDays", "/retention/terminalDays"}}},
      {0, 0, {{out_of_range, "/retention/terminalDays"}}},
      {4000, 100,
       {{out_of_range, "/retention/terminalDays"},
        {before, "/retention/accountabilityDays", "/retention/terminalDays"}}},
      {3650, 3650, {}},
      {1, 1, {}},
      {30, 4294967295u, {{out_of_range, "/retention/accountabilityDays"}}},
  };
  for (const Case& c : cases) {
    ReviewKindPolicy policy = base();
    // Replaces the whole retention block, terminal days first.
    policy.retention = {c.terminal, c.accountability};
    EXPECT_EQ(seen(policy), c.findings) << c.terminal << " " << c.accountability;
  }
}

TEST(ReviewKindValidation, TextRules) {
  // 120 bytes is the longest accepted label, and 121 is refused.
  EXPECT_TRUE(is_outcome_label(std::string(120, 'x')));
  EXPECT_FALSE(is_outcome_label(std::string(121, 'x')));
  EXPECT_FALSE(is_outcome_label("   "));
  EXPECT_FALSE(is_outcome_label(""));
  EXPECT_FALSE(is_outcome_label("a\tb"));
  // U+0085 is both a control and white space. Refusing it shows that the control rule applies even
  // where white space would be allowed.
  EXPECT_FALSE(is_outcome_label("a\u0085"));   // a control character (also white space)
  // Only non-ASCII white space (no-break space, line separator, ideographic space) counts as
  // blank.
  EXPECT_FALSE(is_outcome_label("\u00a0\u2028\u3000"));
  // Surrounding white space is accepted once the label holds another character.
  EXPECT_TRUE(is_outcome_label(" Approved \u00a0"));
  EXPECT_TRUE(is_outcome_label("Genehmigt \u2705"));
  EXPECT_FALSE(is_outcome_label("\xff"));
  // Decoded bit by bit this is U+0000, a control, so it is refused even though each byte is well
  // formed as a two-byte sequence.
  EXPECT_FALSE(is_outcome_label("\xc0\x80"));  // an overlong NUL

  EXPECT_TRUE(is_review_version("V2.Release-1_a"));
  // A version may begin with '.'. The characters accepted here are letters of either case, digits,
  // '.', '-' and '_'.
  EXPECT_TRUE(is_review_version(".1"));
  EXPECT_FALSE(is_review_version(""));
  EXPECT_FALSE(is_review_version(std::string(65, '1')));
  // '+' is outside the version alphabet.
  EXPECT_FALSE(is_review_version("1+2"));

  EXPECT_TRUE(is_local_identifier("first-review_2"));
  EXPECT_FALSE(is_local_identifier("First"));
  EXPECT_FALSE(is_local_identifier("1st"));
  // 64 characters is the longest identifier accepted, and 65 is refused.
  EXPECT_TRUE(is_local_identifier(std::string(64, 'a')));
  EXPECT_FALSE(is_local_identifier(std::string(65, 'a')));
}

// A JSON value nested `levels` deep: objects holding {"a": ...}, a number at the bottom.
std::string nested(int levels) {
  std::string text = "1";
  // Each pass wraps the text in one more object, e.g. nested(3) is {"a":{"a":1}}. levels 1 or less
  // gives just "1".
  for (int i = 1; i < levels; ++i) text = R"({"a":)" + text + "}";
  return text;
}

TEST(ReviewKindValidation, DocumentSchemas) {
  struct Case {
    std::string schema;
    bool valid;
  };
  const std::string closed = R"("type":"object","additionalProperties":false)";
  // Every schema built with `with` is a closed root, so each case varies only the members it
  // appends.
  const auto with = [&](std::string_view more) { return "{" + closed + std::string(more) + "}"; };
  // 16 levels: the root, "properties", "p", then 13 more in "default" (not a subschema).
  const std::string depth_16 = with(R"(,"properties":{"p":{"default":)" + nested(13) + "}}");
  const std::string depth_17 = with(R"(,"properties":{"p":{"default":)" + nested(14) + "}}");
  // Canonical bytes: the text of `with(...)` is already canonical when its members sort.
  const auto sized = [&](std::size_t bytes) {
    const std::string head = R"({"additionalProperties":false,"description":")";
    const std::string tail = R"(","type":"object"})";
    // The members are already in sorted order, so this text is its own canonical form and exactly
    // `bytes` long. bytes must be at least head.size() + tail.size().
    return head + std::string(bytes - head.size() - tail.size(), 'x') + tail;
  };
  const Case cases[] = {
      {with(""), true},
      {R"({"type":["object"],"additionalProperties":false})", false},
      {R"({"type":"object"})", false},
      {R"({"type":"object","additionalProperties":true})", false},
      {"[]", false},
      {"null", false},
      {with(R"(,"properties":{"a":{"type":"object"}})"), false},
      {with(R"(,"properties":{"a":{"type":"object","additionalProperties":false}})"), true},
      {with(R"(,"properties":{"a":{"type":["object","null"],"additionalProperties":false}})"), true},
      {with(R"(,"properties":{"a":{"type":["null","object"]}})"), false},
      {with(R"(,"properties":{"a":{"required":["x"]}})"), false},
      {with(R"(,"items":{"properties":{}})"), false},
      {with(R"(,"anyOf":[{"type":"string"},{"minProperties":1}])"), false},
      {with(R"(,"$defs":{"item":{"type":"object"}})"), false},
      {with(R"(,"const":{"type":"object"})"), true},
      {with(R"(,"$defs":{"item":{"type":"string"}},"properties":{"a":{"$ref":"#/$defs/item"}})"),
       true},
      {with(R"(,"properties":{"a":{"$ref":"#"}})"), true},
      {with(R"(,"properties":{"a":{"$ref":"other.json#/x"}})"), false},
      {with(R"(,"properties":{"a":{"$ref":""}})"), false},
      {with(R"(,"properties":{"$ref":{"type":"string"}})"), false},
      {with(R"(,"const":{"$ref":"https://example.com/x"})"), false},
      {depth_16, true},
      {depth_17, false},
      {sized(65536), true},
      {sized(65537), false},
      {with(R"(,"properties":{"a":{"type":"strin"}})"), false},  // does not compile
      {with(R"(,"properties":{"a":{"pattern":"("}})"), false},
      {with(R"(,"const":18446744073709551615)"), false},  // no exact double: no canonical form
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_document_schema(json_of(c.schema)),
              c.valid ? ReviewKindCheck::Valid : ReviewKindCheck::Schemas)
        << c.schema.substr(0, 200);
  }
  // The depth check counts the number at the bottom as a level, so 16 passes and 17 fails.
  EXPECT_TRUE(check_schema_depth(json_of(nested(16))));
  EXPECT_FALSE(check_schema_depth(json_of(nested(17))));
  // Arrays count levels the same way, with the innermost empty array as one level. The first text
  // is one level deeper than the second.
  EXPECT_FALSE(check_schema_depth(json_of("[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]")));
  EXPECT_TRUE(check_schema_depth(json_of("[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]")));
}

}  // namespace
}  // namespace tabulon::casework
