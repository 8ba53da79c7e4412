// The review-kind policy validator: every finding a policy has, each a located diagnostic (a
// stable code, the JSON Pointer of the offending member, a message, a hint for the author and,
// where it helps, a related location), and the check that a `displaySchema` or `resultSchema`
// is a closed, local, bounded JSON Schema. Pure functions of their arguments, no failure of
// their own: every problem of a policy is a finding.
//
// Pointers point into the policy object whose digest is taken (review_kind_snapshot.h): `id`
// and `version` at the top, not the snapshot's `identity`. Array positions are zero-based.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "casework/review_kind_policy.h"
#include "platform/json_value.h"

namespace tabulon::casework {

// The sections a finding is filed under (0 to 10), and the outcomes of snapshot verification
// (11 to 14). `check_document_schema` answers Schemas or Valid.
enum class ReviewKindCheck : std::uint8_t {
  Identity = 0,           // policy id and version
  StageCount = 1,         // number of stages
  Stage = 2,              // duplicate stage ids and the members of one stage
  Clocks = 3,             // the clock list
  RequiredApprovals = 4,  // a stage's requiredApprovals
  ApprovalOutcomes = 5,   // outcome rule of the approval purpose
  AnswerStage = 6,        // stage rule of the answer purpose
  AnswerOutcomes = 7,     // outcome rule of the answer purpose
  Retention = 8,          // retention days
  Schemas = 9,            // displaySchema and resultSchema
  Outcomes = 10,          // the outcome list and its members
  NotEncodable = 11,      // the snapshot or the policy document could not be encoded
  TooLarge = 12,          // the received snapshot's canonical text is over the bound
  DigestMismatch = 13,    // the recomputed digest differs from the stated one
  Valid = 14,
};

// Bounds, all inclusive.
inline constexpr std::size_t kMaxIdentifierBytes = 64;
inline constexpr std::size_t kMaxReviewStages = 32;
inline constexpr std::size_t kMaxReviewClocks = 32;
inline constexpr std::size_t kMaxDecidingProfiles = 32;
inline constexpr std::uint32_t kMaxRequiredApprovals = 32;
inline constexpr std::uint32_t kMaxRetentionDays = 3650;
inline constexpr std::size_t kMaxReviewOutcomes = 16;
inline constexpr std::size_t kMaxOutcomeLabelBytes = 120;
inline constexpr std::size_t kMaxSchemaBytes = 65536;
inline constexpr std::size_t kMaxSchemaDepth = 16;

// The 29 findings, in the order of the table of their texts.
enum class ReviewKindFinding : std::uint8_t {
  InvalidId,
  InvalidVersion,
  NoStages,
  TooManyStages,
  DuplicateStageId,
  TooManyClocks,
  DuplicateClock,
  InvalidClock,
  InvalidStageId,
  InvalidStageQueue,
  NoDecidingProfiles,
  TooManyDecidingProfiles,
  DuplicateDecidingProfile,
  InvalidDecidingProfile,
  RequiredApprovalsOutOfRange,
  AnsweredOutcomeInApproval,
  AnswerStageApprovals,
  AnswerStageCount,
  AnswerWithoutOutcomes,
  UnansweredOutcomeInAnswer,
  RetentionOutOfRange,
  AccountabilityBeforeTerminal,
  InvalidDisplaySchema,
  InvalidResultSchema,
  TooManyOutcomes,
  DuplicateOutcomeId,
  InvalidOutcomeId,
  InvalidOutcomeLabel,
  ResultRequiredWithoutResultSchema,
};
inline constexpr std::size_t kReviewKindFindings = 29;

// A second pointer, with a note on why it is shown.
struct RelatedLocation {
  std::string pointer;
  std::string_view note;  // "first written here", "terminalDays is written here"
  friend bool operator==(const RelatedLocation&, const RelatedLocation&) = default;
};

// One finding. Its code, message, hint and section are fixed by the finding.
struct ReviewKindDiagnostic {
  ReviewKindFinding finding;
  std::string pointer;  // an RFC 6901 JSON Pointer into the policy object
  std::optional<RelatedLocation> related;

  // "casework.review-kind." and the finding's name: "casework.review-kind.invalid-id".
  std::string_view code() const noexcept;
  std::string_view message() const noexcept;
  std::string_view hint() const noexcept;
  ReviewKindCheck section() const noexcept;
  friend bool operator==(const ReviewKindDiagnostic&, const ReviewKindDiagnostic&) = default;
};

// Every finding of `policy`, in report order: identity, stage count, duplicate stage ids, clocks,
// each stage (its id, queue, deciding profiles, then requiredApprovals), the purpose's rules,
// retention, schemas, outcomes. Every step runs, whatever the earlier ones found. Empty: valid.
// The identity's digest is not examined.
std::vector<ReviewKindDiagnostic> validate_review_kind_policy(const ReviewKindPolicy& policy);

// Valid when `schema` is an acceptable displaySchema or resultSchema, else Schemas: an object
// with "type" "object" and "additionalProperties" false at the root, at most 16 levels deep
// (checked first, without recursion), "$ref" only local, every subschema that describes objects
// closed, at most 65,536 canonical bytes, and compiled by the 2020-12 validator.
ReviewKindCheck check_document_schema(const JsonValue& schema);

// The steps of check_document_schema that examine the value's shape.
// At most 16 levels, the root being level 1; every JSON value counts as a level. Iterative.
bool check_schema_depth(const JsonValue& value);
// Every member named "$ref", in any object (a declared property's name included), holds "#" or
// a text beginning "#/". Recursive: run check_schema_depth first.
bool check_local_refs(const JsonValue& value);
// Every subschema that describes objects has "additionalProperties" false. Recursive: run
// check_schema_depth first.
bool check_closed_subschemas(const JsonValue& value);

// The text rules of the validator, byte by byte on UTF-8; the identifier rule is
// is_local_identifier (value_forms.h).
// 1 to 64 bytes of ASCII letters, digits, ".", "-" or "_".
bool is_review_version(std::string_view text) noexcept;
// At most 120 bytes, something left after trimming Unicode white space, no control character
// (U+0000 to U+001F, U+007F to U+009F) and no malformed UTF-8.
bool is_outcome_label(std::string_view text) noexcept;

}  // namespace tabulon::casework
