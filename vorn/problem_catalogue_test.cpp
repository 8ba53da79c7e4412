/*
 * Tests for the problem catalogue's free functions: code names, each code's status, title, detail
 * and type, whole-entry matching, planner refusal sources, detail rules, the field-path grammar,
 * which path kinds each code allows, the extension-member rules and the text checks. Most tests
 * walk a table of literal inputs and expected results, so the tables also serve as worked examples
 * of each rule. The tests share no state and depend on no order of calls. Only the catalogue
 * header's functions are called, apart from the local type_uri helper.
 */
#include "vorn/problem_catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tabulon::vorn {
namespace {

using C = EngineProblemCode;
using F = FieldPathKind;

// Builds an expected type URI by appending the path as given. Callers pass the code with its dots
// already turned into slashes. Passing the dotted text instead gives a URI the catalogue refuses,
// as the last cases of MatchRefusesAnyDifference show.
std::string type_uri(std::string_view path) {
  return "https://id.tabulon.example/problems/tabulon-vorn/" + std::string(path);
}

// Visits every enum value by casting each index from 0 to kEngineProblemCodeValues - 1. The enum
// has 36 values. The seven plan refusals share the name "request.plan_refused", so the set holds
// 36 - 6 = 30 names.
TEST(ProblemCatalogueTest, ThirtyRegisteredCodes) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < kEngineProblemCodeValues; ++i) {
    names.insert(engine_problem_code_name(static_cast<C>(i)));
  }
  EXPECT_EQ(names.size(), kRegisteredProblemCodes);
  // Alphabetical order of the dotted texts, which is also the matching order.
  std::string_view previous;
  for (std::string_view name : names) {
    EXPECT_TRUE(is_registered_problem_code(name)) << name;
    EXPECT_LT(previous, name);
    previous = name;
  }
  // Registration is exact text equality: a trailing space, a changed letter case and the empty
  // text are each refused.
  EXPECT_FALSE(is_registered_problem_code("resource.not_found "));
  EXPECT_FALSE(is_registered_problem_code("Resource.not_found"));
  EXPECT_FALSE(is_registered_problem_code(""));
}

// Spot-checks full catalogue rows. type_path shows every dot becoming a slash, including the
// three-part runtime.field_encryption.unavailable. The plan-refusal row shows the planner source
// text placed after a colon in the detail.
TEST(ProblemCatalogueTest, SelectedRows) {
  const struct {
    C code;
    std::string_view name;
    std::uint16_t status;
    std::string_view title;
    std::string_view detail;
    std::string type_path;
  } rows[] = {
      {C::ActionEvidenceFailed, "action.evidence_failed", 503, "Service Unavailable",
       "The declared Evidence dependency could not be accepted.", "action/evidence_failed"},
      {C::IdempotencyExpired, "idempotency.expired", 410, "Gone",
       "The held response of the idempotency key expired; the key stays spent.",
       "idempotency/expired"},
      {C::ResourceNotFound, "resource.not_found", 404, "Not Found",
       "The requested resource was not found.", "resource/not_found"},
      {C::RuntimeFieldEncryptionUnavailable, "runtime.field_encryption.unavailable", 503,
       "Service Unavailable", "The Tabulon field-encryption service is unavailable.",
       "runtime/field_encryption/unavailable"},
      {C::PlanRefusedDisposition, "request.plan_refused", 400, "Bad Request",
       "The change-request planner refused the submission: change_request.planner.disposition.",
       "request/plan_refused"},
      {C::UnsupportedMediaType, "unsupported.media_type", 415, "Unsupported Media Type",
       "The request media type is not supported.", "unsupported/media_type"},
      {C::PreconditionRequired, "precondition.required", 428, "Precondition Required",
       "The mutation precondition is required.", "precondition/required"},
  };
  // Each row checks all five lookups for the same code, so a row that is correct in one function
  // but shifted in another still fails.
  for (const auto& r : rows) {
    EXPECT_EQ(engine_problem_code_name(r.code), r.name);
    EXPECT_EQ(problem_code_status(r.code), r.status);
    EXPECT_EQ(problem_code_title(r.code), r.title);
    EXPECT_EQ(problem_code_detail(r.code), r.detail);
    EXPECT_EQ(problem_type_uri(r.code), type_uri(r.type_path));
  }
}

// Round trip: an entry's own type, title, status, detail and name must bring back the same enum
// value. Matching returns the first entry that fits, so this also shows that no earlier entry
// accepts a later one's fields. It holds for the seven plan refusals only because their details
// differ in the source text.
TEST(ProblemCatalogueTest, EveryEntryMatchesItself) {
  for (std::size_t i = 0; i < kEngineProblemCodeValues; ++i) {
    const auto code = static_cast<C>(i);
    EXPECT_EQ(match_problem_catalogue(problem_type_uri(code), problem_code_title(code),
                                      problem_code_status(code), problem_code_detail(code),
                                      engine_problem_code_name(code)),
              code)
        << engine_problem_code_name(code);
  }
}

// The first call shows the exact match. Each later call changes one field only: title case,
// status, the detail's final full stop, a trailing slash on the type, the dotted code in the type
// path, and the http scheme instead of https.
TEST(ProblemCatalogueTest, MatchRefusesAnyDifference) {
  const auto type = problem_type_uri(C::ResourceNotFound);
  const std::string_view detail = "The requested resource was not found.";
  EXPECT_EQ(match_problem_catalogue(type, "Not Found", 404, detail, "resource.not_found"),
            C::ResourceNotFound);
  EXPECT_FALSE(match_problem_catalogue(type, "Not found", 404, detail, "resource.not_found"));
  EXPECT_FALSE(match_problem_catalogue(type, "Not Found", 410, detail, "resource.not_found"));
  EXPECT_FALSE(match_problem_catalogue(type, "Not Found", 404, "The requested resource was not "
                                       "found", "resource.not_found"));
  EXPECT_FALSE(match_problem_catalogue(type + "/", "Not Found", 404, detail, "resource.not_found"));
  EXPECT_FALSE(match_problem_catalogue(type_uri("resource.not_found"), "Not Found", 404, detail,
                                       "resource.not_found"));
  EXPECT_FALSE(match_problem_catalogue("http://id.tabulon.example/problems/tabulon-vorn/resource/"
                                       "not_found", "Not Found", 404, detail, "resource.not_found"));
}

// The seven plan refusals share type, title, status and code text. Only the source text inside the
// detail selects the enum value.
TEST(ProblemCatalogueTest, PlannerSourceComesFromTheDetail) {
  const auto type = problem_type_uri(C::PlanRefusedSource);
  const std::string prefix = "The change-request planner refused the submission: ";
  const struct {
    std::string_view source;
    C code;
  } rows[] = {
      {"change_request.planner.source", C::PlanRefusedSource},
      {"change_request.planner.entrypoint", C::PlanRefusedEntrypoint},
      {"change_request.planner.execution", C::PlanRefusedExecution},
      {"change_request.planner.result", C::PlanRefusedResult},
      {"change_request.planner.ceiling", C::PlanRefusedCeiling},
      {"change_request.planner.disposition", C::PlanRefusedDisposition},
      {"change_request.planner.resource", C::PlanRefusedResource},
  };
  for (const auto& r : rows) {
    // For example, the source "change_request.planner.result" gives the prefix, then that text,
    // then "." as the detail, which matches PlanRefusedResult.
    const std::string detail = prefix + std::string(r.source) + ".";
    EXPECT_EQ(match_problem_catalogue(type, "Bad Request", 400, detail, "request.plan_refused"),
              r.code);
    // Checks the reverse direction: the code's planner source, turned back into text, equals the
    // source the detail was built from.
    EXPECT_EQ(planner_refusal_source_text(*planner_refusal_source(r.code)), r.source);
    // Without its final full stop the detail matches nothing.
    EXPECT_FALSE(match_problem_catalogue(type, "Bad Request", 400,
                                         prefix + std::string(r.source), "request.plan_refused"));
  }
  // Codes outside the plan-refusal group carry no planner source.
  EXPECT_FALSE(planner_refusal_source(C::RequestInvalid).has_value());
}

// action.refused accepts free text of 1 to 256 characters, counted as characters, not bytes. 255
// 'a' plus U+00E9 (two bytes) is 256 characters in 257 bytes and is accepted, while 257 ASCII
// characters are refused. The empty text, a tab and the C1 control U+0085 are refused.
// mutation.conflict accepts only its own sentence and the storage-pattern sentence.
// request.invalid refuses the storage-pattern sentence and its own sentence without the full stop.
TEST(ProblemCatalogueTest, DetailRules) {
  const std::string long_text(256, 'x');
  const struct {
    C code;
    std::string detail;
    bool matches;
  } cases[] = {
      {C::ActionRefused, "The action was refused by a declared business rule.", true},
      {C::ActionRefused, "Credit limit reached for this account.", true},
      {C::ActionRefused, long_text, true},
      {C::ActionRefused, long_text + "x", false},
      {C::ActionRefused, "", false},
      {C::ActionRefused, "tab\tinside", false},
      {C::ActionRefused, "next\xC2\x85line", false},  // U+0085
      {C::ActionRefused, std::string(255, 'a') + "\xC3\xA9", true},
      {C::MutationConflict, "The mutation conflicts with current state.", true},
      {C::MutationConflict, "The field does not conform to its declared storage pattern.", true},
      {C::MutationConflict, "Conflict.", false},
      {C::RequestInvalid, "The field does not conform to its declared storage pattern.", false},
      {C::RequestInvalid, "The request is invalid", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(problem_code_detail_matches(c.code, c.detail), c.matches) << c.detail;
  }
}

// The cases map the grammar. Evidence members take lowercase letters, digits, '-' and '_', but not
// uppercase and not an empty name. Input members take letters and digits, at most 64 of them, and
// no '_'. The empty path, "/preconditions", "/input" and "/preconditions/<name>" optionally
// followed by "/ifMatch" are the request document. Header names are case-sensitive. Body indices
// refuse leading zeros and six digits, but accept 99999. In a patch entry, "value" is accepted and
// "from" is refused.
TEST(ProblemCatalogueTest, FieldPathGrammar) {
  const struct {
    std::string path;
    std::optional<F> kind;
  } cases[] = {
      {"/evidence/credit-check_2", F::EvidenceMember},
      {"/evidence/Credit", std::nullopt},
      {"/evidence/", std::nullopt},
      {"/input/amountDue2", F::InputMember},
      {"/input/amount_due", std::nullopt},
      {"/input/" + std::string(64, 'a'), F::InputMember},
      {"/input/" + std::string(65, 'a'), std::nullopt},
      {"", F::RequestDocument},
      {"/preconditions", F::RequestDocument},
      {"/input", F::RequestDocument},
      {"/preconditions/orderLine", F::RequestDocument},
      {"/preconditions/orderLine/ifMatch", F::RequestDocument},
      {"/preconditions/orderLine/ifMatch/x", std::nullopt},
      {"/preconditions/orderLine/other", std::nullopt},
      {"statisticalDatasets[id=births].dimensions[id=region-code]", F::DatasetDimension},
      {"statisticalDatasets[id=Births].dimensions[id=region]", std::nullopt},
      {"statisticalDatasets[id=births].dimensions[id=]", std::nullopt},
      {"If-Match", F::RequestHeader},
      {"Idempotency-Key", F::RequestHeader},
      {"if-match", std::nullopt},
      {"$top", F::QueryParameter},
      {"requestHistoryAfterProposalVersion", F::QueryParameter},
      {"$skiptoken", F::QueryParameter},
      {"top", std::nullopt},
      {"/changeContext", F::BodyPointer},
      {"/items", F::BodyPointer},
      {"/items/0", F::BodyPointer},
      {"/items/99999/recordId", F::BodyPointer},
      {"/items/0/patch/3/value", F::BodyPointer},
      {"/items/01/patch/3/value", std::nullopt},
      {"/items/123456/patch/3/value", std::nullopt},
      {"/items/0/patch/3/from", std::nullopt},
      {"/items/2/data/givenName", F::BodyPointer},
      {"/items/2/operation", F::BodyPointer},
      {"/7", F::BodyPointer},
      {"/7/op", F::BodyPointer},
      {"/07", std::nullopt},
      {"/data", F::BodyPointer},
      {"/data/givenName", F::BodyPointer},
      {"/data/given-name", std::nullopt},
      {"/items/", std::nullopt},
      {"/unknown", std::nullopt},
      {"/input/" + std::string(249, 'a') + "x", std::nullopt},  // over 64 and over 256 bytes
  };
  // The last case is 7 + 249 + 1 = 257 bytes, past both the 64-character member limit and the
  // 256-byte path limit.
  for (const auto& c : cases) EXPECT_EQ(check_problem_pointer(c.path), c.kind) << c.path;
}

// A missing path (nullopt) is never refused. Each kind is allowed only beside certain codes: an
// evidence member is allowed with action.evidence_failed but refused with action.refused, and a
// query parameter is allowed with query.invalid but refused with request.invalid.
TEST(ProblemCatalogueTest, FieldPathKindsAllowedPerCode) {
  const struct {
    std::optional<F> kind;
    C code;
    bool refused;
  } cases[] = {
      {std::nullopt, C::ResourceNotFound, false},
      {F::EvidenceMember, C::ActionEvidenceFailed, false},
      {F::EvidenceMember, C::ActionRefused, true},
      {F::InputMember, C::ActionRefused, false},
      {F::InputMember, C::RequestInvalid, false},
      {F::InputMember, C::QueryInvalid, true},
      {F::DatasetDimension, C::StatisticalDatasetDomainViolation, false},
      {F::QueryParameter, C::QueryInvalid, false},
      {F::QueryParameter, C::RequestInvalid, true},
      {F::RequestDocument, C::RequestInvalid, false},
      {F::BodyPointer, C::RequestInvalid, false},
      {F::RequestHeader, C::RequestInvalid, false},
      {F::BodyPointer, C::MutationConflict, true},
      {F::BodyPointer, C::PlanRefusedCeiling, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(field_path_refused_for_code(c.kind, c.code), c.refused)
        << engine_problem_code_name(c.code);
  }
}

// Only action.refused takes any problem text as refusalCode, and only the release refusal takes
// one of its fixed codes. reasonCode belongs to the withdrawn version, and the entity and field
// pair belongs to mutation.conflict.
TEST(ProblemCatalogueTest, ExtensionMemberRules) {
  EXPECT_EQ(refusal_code_rule(C::ActionRefused), RefusalCodeRule::AnyProblemText);
  EXPECT_EQ(refusal_code_rule(C::StatisticalDatasetReleaseRefused), RefusalCodeRule::ReleaseRefusal);
  EXPECT_EQ(refusal_code_rule(C::RequestInvalid), RefusalCodeRule::Forbidden);
  EXPECT_EQ(reason_code_rule(C::StatisticalDatasetVersionWithdrawn), ReasonCodeRule::WithdrawalReason);
  EXPECT_EQ(reason_code_rule(C::StatisticalDatasetReleaseRefused), ReasonCodeRule::Forbidden);
  EXPECT_TRUE(allows_entity_field(C::MutationConflict));
  EXPECT_FALSE(allows_entity_field(C::PreconditionFailed));

  // The release-refusal set and the withdrawal-reason set are disjoint: each member of one is
  // refused by the other's check.
  for (std::string_view code : {"period-not-ended", "already-withdrawn", "before-first-period",
                                "provisional-after-final"}) {
    EXPECT_TRUE(is_release_refusal_code(code));
    EXPECT_FALSE(is_withdrawal_reason_code(code));
  }
  for (std::string_view code : {"disclosure-risk", "computation-error", "source-data-error"}) {
    EXPECT_TRUE(is_withdrawal_reason_code(code));
    EXPECT_FALSE(is_release_refusal_code(code));
  }
  // Set membership is case-sensitive.
  EXPECT_FALSE(is_release_refusal_code("Period-not-ended"));
}

// Problem text is 1 to 128 characters. 128 copies of U+00E9 are 256 bytes, yet they are accepted
// because the count is in characters. DEL, the C1 control U+009F, a newline and a cut-off two-byte
// sequence are each refused.
TEST(ProblemCatalogueTest, ProblemText) {
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {"x", true},
      {std::string(128, 'a'), true},
      {std::string(129, 'a'), false},
      {"", false},
      // 128 two-byte characters are 128 characters.
      {[] {
         std::string s;
         for (int i = 0; i < 128; ++i) s += "\xC3\xA9";
         return s;
       }(),
       true},
      {"with\x7F", false},
      {"with\xC2\x9F", false},
      {"with\n", false},
      {"bad\xC3", false},  // not UTF-8
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_problem_text(c.text), c.accepted) << c.text;
    // check_problem_text returns a value exactly when is_problem_text accepts the text, so the two
    // checks must agree on every case.
    EXPECT_EQ(check_problem_text(c.text).has_value(), c.accepted);
  }
  // Unlike problem text, bounded visible text has no minimum: the empty text passes with a bound
  // of 128.
  EXPECT_TRUE(is_bounded_visible_text("", 128));
  EXPECT_FALSE(is_bounded_visible_text(std::string(129, 'a'), 128));
}

}  // namespace
}  // namespace tabulon::vorn
