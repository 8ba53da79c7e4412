// The validator's report: the texts of the 29 findings and the steps that file them, in order.
#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "casework/review_kind_validation.h"

namespace tabulon::casework {
namespace {

// One row per finding, giving its stable code, the check section it reports under, the message
// describing the fault, and the hint telling how to repair it.
struct FindingText {
  std::string_view code;
  ReviewKindCheck section;
  std::string_view message;
  std::string_view hint;
};

using Check = ReviewKindCheck;

// Shared by every identifier-shaped finding, so the review kind id, clocks, stage ids, queues,
// deciding profiles and outcome ids all report the same wording.
constexpr std::string_view kIdentifierExpected =
    "expected 1 to 64 characters: a lowercase letter, then lowercase letters, digits, '-', or '_'";
constexpr std::string_view kIdentifierHint = "Write a lowercase identifier, such as first-review.";
constexpr std::string_view kSchemaExpected =
    "expected a closed JSON Schema 2020-12 object: type object, additionalProperties false on "
    "every object, only local $ref, at most 65536 canonical bytes and 16 levels deep";
constexpr std::string_view kSchemaHint =
    "Write a JSON Schema with type: object and additionalProperties: false on every object, "
    "using only local $ref.";

// In the order of ReviewKindFinding.
constexpr std::array<FindingText, kReviewKindFindings> kFindingTexts{{
    {"casework.review-kind.invalid-id", Check::Identity, kIdentifierExpected, kIdentifierHint},
    {"casework.review-kind.invalid-version", Check::Identity,
     "expected 1 to 64 ASCII letters, digits, '.', '-', or '_'",
     "Write a version, such as 1 or 2026-09."},
    {"casework.review-kind.no-stages", Check::StageCount, "a review kind needs at least one stage",
     "Declare a stage under stages."},
    {"casework.review-kind.too-many-stages", Check::StageCount,
     "at most 32 stages may be declared", "Remove stages until no more than the bound remain."},
    {"casework.review-kind.duplicate-stage-id", Check::Stage, "this stage id is already declared",
     "Give every stage of the review kind a unique id."},
    {"casework.review-kind.too-many-clocks", Check::Clocks, "at most 32 clocks may be named",
     "Remove clocks until no more than the bound remain."},
    {"casework.review-kind.duplicate-clock", Check::Clocks, "this clock is already named",
     "Name each clock once."},
    {"casework.review-kind.invalid-clock", Check::Clocks, kIdentifierExpected, kIdentifierHint},
    {"casework.review-kind.invalid-stage-id", Check::Stage, kIdentifierExpected, kIdentifierHint},
    {"casework.review-kind.invalid-stage-queue", Check::Stage, kIdentifierExpected,
     kIdentifierHint},
    {"casework.review-kind.no-deciding-profiles", Check::Stage,
     "a stage needs at least one deciding access profile",
     "List the staff or supervisor access profiles that decide this stage."},
    {"casework.review-kind.too-many-deciding-profiles", Check::Stage,
     "at most 32 deciding profiles may be listed on one stage",
     "Remove deciding profiles until no more than the bound remain."},
    {"casework.review-kind.duplicate-deciding-profile", Check::Stage,
     "this access profile is already listed", "List each deciding profile once."},
    {"casework.review-kind.invalid-deciding-profile", Check::Stage, kIdentifierExpected,
     kIdentifierHint},
    {"casework.review-kind.required-approvals-out-of-range", Check::RequiredApprovals,
     "expected a whole number of approvals from 1 to 32",
     "Write a number of approvals within the bound."},
    {"casework.review-kind.answered-outcome-in-approval", Check::ApprovalOutcomes,
     "an approval review kind cannot settle with answered",
     "Write settlement: rejected or changes-requested, or make the review kind's purpose "
     "answer."},
    {"casework.review-kind.answer-stage-approvals", Check::AnswerStage,
     "the stage of an answer review kind takes exactly one decision",
     "Write requiredApprovals: 1."},
    {"casework.review-kind.answer-stage-count", Check::AnswerStage,
     "an answer review kind has exactly one stage", "Keep one stage."},
    {"casework.review-kind.answer-without-outcomes", Check::AnswerOutcomes,
     "an answer review kind declares at least one answered outcome",
     "Declare an outcome with settlement: answered."},
    {"casework.review-kind.unanswered-outcome-in-answer", Check::AnswerOutcomes,
     "an answer review kind settles only with answered", "Write settlement: answered."},
    {"casework.review-kind.retention-out-of-range", Check::Retention,
     "expected a whole number of days from 1 to 3650", "Write a number of days within the bound."},
    {"casework.review-kind.accountability-before-terminal", Check::Retention,
     "accountabilityDays is shorter than terminalDays",
     "Make accountabilityDays at least as long as terminalDays."},
    {"casework.review-kind.invalid-display-schema", Check::Schemas, kSchemaExpected, kSchemaHint},
    {"casework.review-kind.invalid-result-schema", Check::Schemas, kSchemaExpected, kSchemaHint},
    {"casework.review-kind.too-many-outcomes", Check::Outcomes,
     "at most 16 outcomes may be declared", "Remove outcomes until no more than the bound remain."},
    {"casework.review-kind.duplicate-outcome-id", Check::Outcomes,
     "this outcome id is already declared", "Give every outcome of the review kind a unique id."},
    {"casework.review-kind.invalid-outcome-id", Check::Outcomes, kIdentifierExpected,
     kIdentifierHint},
    {"casework.review-kind.invalid-outcome-label", Check::Outcomes,
     "expected a label of 1 to 120 bytes that is not only spaces and has no control characters",
     "Write a short label for the outcome."},
    {"casework.review-kind.result-required-without-result-schema", Check::Outcomes,
     "resultRequired needs a resultSchema on the review kind",
     "Declare resultSchema on the review kind, or remove resultRequired."},
}};

// Every finding has its row, and every code the common prefix.
static_assert(std::all_of(kFindingTexts.begin(), kFindingTexts.end(), [](const FindingText& t) {
  // The array has kReviewKindFindings elements, so a row left out is value-initialised with empty
  // texts and fails this compile-time check.
  return t.code.starts_with("casework.review-kind.") && !t.message.empty() && !t.hint.empty();
}));

const FindingText& text_of(ReviewKindFinding finding) noexcept {
  // The enum value is the index with no bounds check, so the table rows must stay in the enum's
  // order.
  return kFindingTexts[static_cast<std::size_t>(finding)];
}

// These labels for related locations point back to the first occurrence of a repeated text, or to
// terminalDays.
constexpr std::string_view kFirstWrittenHere = "first written here";
constexpr std::string_view kTerminalDaysHere = "terminalDays is written here";

// "<base>/<position>".
std::string at(std::string_view base, std::size_t position) {
  // This builds a JSON-pointer style path; for example, at("/stages", 2) gives "/stages/2".
  std::string pointer(base);
  pointer += '/';
  pointer += std::to_string(position);
  return pointer;
}

using Findings = std::vector<ReviewKindDiagnostic>;

void add(Findings& out, ReviewKindFinding finding, std::string pointer) {
  // The related location starts empty. Callers that need one set out.back().related right after
  // this call.
  out.push_back({finding, std::move(pointer), std::nullopt});
}

// Each entry whose text an earlier entry already had gets `finding` at its own pointer, with
// the first occurrence as its related location. Texts compare as bytes.
template <class Item, class TextOf, class PointerOf>
void find_repeats(Findings& out, const std::vector<Item>& items, TextOf text_of_item,
                  PointerOf pointer_of, ReviewKindFinding finding) {
  // Keys are views into `items`, which outlives the loop. try_emplace never overwrites, so every
  // repeat relates to the first index: clocks ["a", "b", "a", "a"] give findings at /clocks/2 and
  // /clocks/3, both related to /clocks/0.
  std::map<std::string_view, std::size_t> first;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto [seen, inserted] = first.try_emplace(std::string_view(text_of_item(items[i])), i);
    if (inserted) continue;
    add(out, finding, pointer_of(i));
    out.back().related = RelatedLocation{pointer_of(seen->second), kFirstWrittenHere};
  }
}

// This is the identity projection for lists that are themselves strings, such as clocks and
// deciding profiles.
const std::string& itself(const std::string& text) { return text; }

void check_identity(Findings& out, const ReviewKindPolicy& policy) {
  if (!is_local_identifier(policy.identity.id)) add(out, ReviewKindFinding::InvalidId, "/id");
  if (!is_review_version(policy.identity.version)) {
    add(out, ReviewKindFinding::InvalidVersion, "/version");
  }
}

void check_stage_list(Findings& out, const std::vector<ReviewStagePolicy>& stages) {
  // An empty list and an over-long list are both reported at "/stages". Duplicate ids are still
  // searched for when the list is too long.
  if (stages.empty()) add(out, ReviewKindFinding::NoStages, "/stages");
  if (stages.size() > kMaxReviewStages) add(out, ReviewKindFinding::TooManyStages, "/stages");
  find_repeats(
      out, stages, [](const ReviewStagePolicy& s) -> const std::string& { return s.id; },
      [](std::size_t i) { return at("/stages", i) + "/id"; }, ReviewKindFinding::DuplicateStageId);
}

void check_clocks(Findings& out, const std::vector<std::string>& clocks) {
  // The three checks are independent, so one clock that is both repeated and malformed gets two
  // findings.
  if (clocks.size() > kMaxReviewClocks) add(out, ReviewKindFinding::TooManyClocks, "/clocks");
  const auto pointer = [](std::size_t i) { return at("/clocks", i); };
  find_repeats(out, clocks, itself, pointer, ReviewKindFinding::DuplicateClock);
  for (std::size_t i = 0; i < clocks.size(); ++i) {
    if (!is_local_identifier(clocks[i])) add(out, ReviewKindFinding::InvalidClock, pointer(i));
  }
}

void check_stage(Findings& out, const ReviewStagePolicy& stage, std::size_t position) {
  // p is the stage's base pointer, for example "/stages/1", which the member pointers extend.
  const std::string p = at("/stages", position);
  if (!is_local_identifier(stage.id)) add(out, ReviewKindFinding::InvalidStageId, p + "/id");
  if (!is_local_identifier(stage.queue)) {
    add(out, ReviewKindFinding::InvalidStageQueue, p + "/queue");
  }
  const std::string profiles = p + "/decidingProfiles";
  const auto& list = stage.deciding_profiles;
  // An empty list gives only NoDecidingProfiles, since there is nothing to count, compare or
  // validate.
  if (list.empty()) {
    add(out, ReviewKindFinding::NoDecidingProfiles, profiles);
  } else {
    if (list.size() > kMaxDecidingProfiles) {
      add(out, ReviewKindFinding::TooManyDecidingProfiles, profiles);
    }
    const auto pointer = [&](std::size_t j) { return at(profiles, j); };
    find_repeats(out, list, itself, pointer, ReviewKindFinding::DuplicateDecidingProfile);
    for (std::size_t j = 0; j < list.size(); ++j) {
      if (!is_local_identifier(list[j])) {
        add(out, ReviewKindFinding::InvalidDecidingProfile, pointer(j));
      }
    }
  }
  // The bounds are inclusive. Zero and anything above kMaxRequiredApprovals are out of range and
  // reported at the stage's requiredApprovals.
  if (stage.required_approvals < 1 || stage.required_approvals > kMaxRequiredApprovals) {
    add(out, ReviewKindFinding::RequiredApprovalsOutOfRange, p + "/requiredApprovals");
  }
}

// For example, settlement_pointer(3) gives "/outcomes/3/settlement".
std::string settlement_pointer(std::size_t j) { return at("/outcomes", j) + "/settlement"; }

void check_purpose(Findings& out, const ReviewKindPolicy& policy) {
  const auto& outcomes = policy.outcomes;
  // An approval kind only has answered outcomes flagged, then returns. Any purpose other than
  // Approval takes the answer rules below.
  if (policy.purpose == ReviewKindPurpose::Approval) {
    for (std::size_t j = 0; j < outcomes.size(); ++j) {
      if (outcomes[j].settlement == ReviewOutcomeSettlement::Answered) {
        add(out, ReviewKindFinding::AnsweredOutcomeInApproval, settlement_pointer(j));
      }
    }
    return;
  }
  // One stage with approvals other than 1 is flagged at /stages/0/requiredApprovals, and two or
  // more stages at /stages. Zero stages adds nothing here, because check_stage_list has already
  // reported NoStages.
  if (policy.stages.size() == 1 && policy.stages.front().required_approvals != 1) {
    add(out, ReviewKindFinding::AnswerStageApprovals, "/stages/0/requiredApprovals");
  } else if (policy.stages.size() > 1) {
    add(out, ReviewKindFinding::AnswerStageCount, "/stages");
  }
  // Each outcome that is not answered is flagged on its own. An empty outcome list is flagged once
  // at "/outcomes".
  if (outcomes.empty()) add(out, ReviewKindFinding::AnswerWithoutOutcomes, "/outcomes");
  for (std::size_t j = 0; j < outcomes.size(); ++j) {
    if (outcomes[j].settlement != ReviewOutcomeSettlement::Answered) {
      add(out, ReviewKindFinding::UnansweredOutcomeInAnswer, settlement_pointer(j));
    }
  }
}

void check_retention(Findings& out, const ReviewRetentionPolicy& retention) {
  constexpr std::string_view kTerminal = "/retention/terminalDays";
  constexpr std::string_view kAccountability = "/retention/accountabilityDays";
  // The terminal bound is inclusive, from 1 to kMaxRetentionDays.
  if (retention.terminal_days < 1 || retention.terminal_days > kMaxRetentionDays) {
    add(out, ReviewKindFinding::RetentionOutOfRange, std::string(kTerminal));
  }
  // Traced: with terminal 30 and accountability 10, the finding lands on accountabilityDays,
  // related to terminalDays. An accountability value above the maximum is reported only as out of
  // range.
  if (retention.accountability_days > kMaxRetentionDays) {
    add(out, ReviewKindFinding::RetentionOutOfRange, std::string(kAccountability));
  } else if (retention.accountability_days < retention.terminal_days) {
    add(out, ReviewKindFinding::AccountabilityBeforeTerminal, std::string(kAccountability));
    out.back().related = RelatedLocation{std::string(kTerminal), kTerminalDaysHere};
  }
}

void check_schemas(Findings& out, const ReviewKindPolicy& policy) {
  // The display schema is always checked. The result schema is checked only when present. Any
  // result other than Valid counts as invalid.
  if (check_document_schema(policy.display_schema) != ReviewKindCheck::Valid) {
    add(out, ReviewKindFinding::InvalidDisplaySchema, "/displaySchema");
  }
  if (policy.result_schema &&
      check_document_schema(*policy.result_schema) != ReviewKindCheck::Valid) {
    add(out, ReviewKindFinding::InvalidResultSchema, "/resultSchema");
  }
}

void check_outcomes(Findings& out, const ReviewKindPolicy& policy) {
  const auto& outcomes = policy.outcomes;
  if (outcomes.size() > kMaxReviewOutcomes) {
    add(out, ReviewKindFinding::TooManyOutcomes, "/outcomes");
  }
  // For example, member(2, "label") gives "/outcomes/2/label".
  const auto member = [](std::size_t j, std::string_view name) {
    return at("/outcomes", j) + '/' + std::string(name);
  };
  find_repeats(
      out, outcomes, [](const ReviewOutcomePolicy& o) -> const std::string& { return o.id; },
      [&](std::size_t j) { return member(j, "id"); }, ReviewKindFinding::DuplicateOutcomeId);
  for (std::size_t j = 0; j < outcomes.size(); ++j) {
    const ReviewOutcomePolicy& outcome = outcomes[j];
    if (!is_local_identifier(outcome.id)) {
      add(out, ReviewKindFinding::InvalidOutcomeId, member(j, "id"));
    }
    if (!is_outcome_label(outcome.label)) {
      add(out, ReviewKindFinding::InvalidOutcomeLabel, member(j, "label"));
    }
    // Every outcome that sets resultRequired gets its own finding when the kind has no result
    // schema.
    if (outcome.result_required && !policy.result_schema) {
      add(out, ReviewKindFinding::ResultRequiredWithoutResultSchema,
          member(j, "resultRequired"));
    }
  }
}

}  // namespace

// A diagnostic stores only its finding, pointer and related location. The code, message, hint and
// section are looked up in the table on each call.
std::string_view ReviewKindDiagnostic::code() const noexcept { return text_of(finding).code; }
std::string_view ReviewKindDiagnostic::message() const noexcept {
  return text_of(finding).message;
}
std::string_view ReviewKindDiagnostic::hint() const noexcept { return text_of(finding).hint; }
ReviewKindCheck ReviewKindDiagnostic::section() const noexcept {
  return text_of(finding).section;
}

std::vector<ReviewKindDiagnostic> validate_review_kind_policy(const ReviewKindPolicy& policy) {
  // No check stops early, so one policy can collect many findings. The order of the calls sets the
  // order of the findings: identity, stage list, clocks, each stage by position, purpose,
  // retention, schemas, then outcomes. An empty result means no finding was filed.
  Findings out;
  check_identity(out, policy);
  check_stage_list(out, policy.stages);
  check_clocks(out, policy.clocks);
  for (std::size_t i = 0; i < policy.stages.size(); ++i) check_stage(out, policy.stages[i], i);
  check_purpose(out, policy);
  check_retention(out, policy.retention);
  check_schemas(out, policy);
  check_outcomes(out, policy);
  return out;
}

}  // namespace tabulon::casework
