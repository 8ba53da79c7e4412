// The review-kind policy snapshot: a review kind's policy together with its identity, read
// strictly from the service's answers (the review-kind reads, a review task's context) and
// written for Python. The reader enforces only the document's shape, the forms of identifiers
// and digests and the ranges of the integers; every other rule on a policy's content is the
// validator's (review_kind_validation.h), and the snapshot's digest is checked by
// review_kind_snapshot.h.
//
// Reading rules (every record): a JSON object only (the array form is refused), members in any
// order, no unknown member at any level, no member twice, required members present. Inside
// `displaySchema` and `resultSchema` member names are free and a name given twice keeps the
// later value.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "casework/value_forms.h"
#include "platform/document_rules.h"
#include "platform/json_value.h"

namespace tabulon::casework {

enum class ReviewKindPurpose : std::uint8_t { Approval, Answer };
inline constexpr std::array<std::string_view, 2> kReviewKindPurposeNames{"approval", "answer"};

enum class ReviewContextStrategy : std::uint8_t { Submitted, Source };
inline constexpr std::array<std::string_view, 2> kReviewContextStrategyNames{"submitted",
                                                                             "source"};

enum class ReviewOutcomeSettlement : std::uint8_t { Rejected, ChangesRequested, Answered };
inline constexpr std::array<std::string_view, 3> kReviewOutcomeSettlementNames{
    "rejected", "changes-requested", "answered"};

struct ReviewPolicyIdentity {
  std::string id;       // plain text
  std::string version;  // plain text
  std::string digest;   // a Sha256Digest
  friend bool operator==(const ReviewPolicyIdentity&, const ReviewPolicyIdentity&) = default;
};

struct ReviewStagePolicy {
  std::string id;  // a local identifier
  std::string queue;
  std::vector<std::string> deciding_profiles;
  std::uint16_t required_approvals = 0;  // 1 to 32 as read
  bool exclude_initiator = false;
  bool exclude_previous_stage_reviewers = false;
  friend bool operator==(const ReviewStagePolicy&, const ReviewStagePolicy&) = default;
};

struct ReviewOutcomePolicy {
  std::string id;  // a local identifier
  std::string label;
  ReviewOutcomeSettlement settlement = ReviewOutcomeSettlement::Rejected;
  bool reason_required = false;
  bool result_required = false;
  friend bool operator==(const ReviewOutcomePolicy&, const ReviewOutcomePolicy&) = default;
};

struct ReviewRetentionPolicy {
  std::uint32_t terminal_days = 0;        // 1 to 3650 as read
  std::uint32_t accountability_days = 0;  // 1 to 3650 as read
  friend bool operator==(const ReviewRetentionPolicy&, const ReviewRetentionPolicy&) = default;
};

struct ReviewKindPolicySnapshot {
  ReviewPolicyIdentity identity;
  ReviewKindPurpose purpose = ReviewKindPurpose::Approval;
  ReviewContextStrategy context_strategy = ReviewContextStrategy::Submitted;
  std::vector<ReviewStagePolicy> stages;
  std::vector<std::string> clocks;
  ReviewRetentionPolicy retention;
  JsonValue display_schema;               // any JSON value, null included
  std::optional<JsonValue> result_schema;  // none for null or absent
  std::vector<ReviewOutcomePolicy> outcomes;
  friend bool operator==(const ReviewKindPolicySnapshot&,
                         const ReviewKindPolicySnapshot&) = default;
};

// The policy as validated and hashed: a snapshot's content and its identity's `id` and
// `version`. The identity's `digest` is no part of the policy: the validator and the policy
// digest never look at it (a policy made from scratch leaves it empty).
using ReviewKindPolicy = ReviewKindPolicySnapshot;

// ---- value kinds and tables --------------------------------------------------------------

// The literals true and false; always written.
using PolicyFlag = Boolean;
// The same, written only when true.
inline bool flag_set(const bool& value) { return value; }
using PolicyFlagWhenSet = PresentWhen<PolicyFlag, flag_set>;

inline constexpr auto kReviewPolicyIdentity =
    document_rules<ReviewPolicyIdentity>(
        "struct ReviewPolicyIdentity", required<&ReviewPolicyIdentity::id, Text>("id"),
        required<&ReviewPolicyIdentity::version, Text>("version"),
        required<&ReviewPolicyIdentity::digest, Digest>("digest"))
        .without_positional();

inline constexpr auto kReviewStagePolicy =
    document_rules<ReviewStagePolicy>(
        "struct ReviewStagePolicy", required<&ReviewStagePolicy::id, LocalIdentifier>("id"),
        required<&ReviewStagePolicy::queue, Text>("queue"),
        required<&ReviewStagePolicy::deciding_profiles, List<Text>>("decidingProfiles"),
        required<&ReviewStagePolicy::required_approvals, BoundedInteger<std::uint16_t, 1, 32>>(
            "requiredApprovals"),
        optional_not_null<&ReviewStagePolicy::exclude_initiator, PolicyFlag>("excludeInitiator"),
        optional_not_null<&ReviewStagePolicy::exclude_previous_stage_reviewers, PolicyFlag>(
            "excludePreviousStageReviewers"))
        .without_positional();

inline constexpr auto kReviewOutcomePolicy =
    document_rules<ReviewOutcomePolicy>(
        "struct ReviewOutcomePolicy", required<&ReviewOutcomePolicy::id, LocalIdentifier>("id"),
        required<&ReviewOutcomePolicy::label, Text>("label"),
        required<&ReviewOutcomePolicy::settlement,
                 Name<ReviewOutcomeSettlement, kReviewOutcomeSettlementNames>>("settlement"),
        required<&ReviewOutcomePolicy::reason_required, PolicyFlag>("reasonRequired"),
        optional_not_null<&ReviewOutcomePolicy::result_required, PolicyFlagWhenSet>(
            "resultRequired"))
        .without_positional();

using RetentionDays = BoundedInteger<std::uint32_t, 1, 3650>;
inline constexpr auto kReviewRetentionPolicy =
    document_rules<ReviewRetentionPolicy>(
        "struct ReviewRetentionPolicy",
        required<&ReviewRetentionPolicy::terminal_days, RetentionDays>("terminalDays"),
        required<&ReviewRetentionPolicy::accountability_days, RetentionDays>(
            "accountabilityDays"))
        .without_positional();

inline constexpr auto kReviewKindPolicySnapshot =
    document_rules<ReviewKindPolicySnapshot>(
        "struct ReviewKindPolicySnapshot",
        required<&ReviewKindPolicySnapshot::identity, Nested<kReviewPolicyIdentity>>("identity"),
        required<&ReviewKindPolicySnapshot::purpose,
                 Name<ReviewKindPurpose, kReviewKindPurposeNames>>("purpose"),
        required<&ReviewKindPolicySnapshot::context_strategy,
                 Name<ReviewContextStrategy, kReviewContextStrategyNames>>("contextStrategy"),
        required<&ReviewKindPolicySnapshot::stages, List<Nested<kReviewStagePolicy>>>("stages"),
        optional_not_null<&ReviewKindPolicySnapshot::clocks, OmitEmpty<List<Text>>>("clocks"),
        required<&ReviewKindPolicySnapshot::retention, Nested<kReviewRetentionPolicy>>(
            "retention"),
        required<&ReviewKindPolicySnapshot::display_schema, WholeValue>("displaySchema"),
        optional<&ReviewKindPolicySnapshot::result_schema, WholeValue>("resultSchema"),
        optional_not_null<&ReviewKindPolicySnapshot::outcomes,
                          OmitEmpty<List<Nested<kReviewOutcomePolicy>>>>("outcomes"))
        .without_positional();

// ---- reading and writing -----------------------------------------------------------------

// A snapshot from a JSON value (the tree a whole answer was parsed into, or a member of it).
std::expected<ReviewKindPolicySnapshot, DocumentReadError>
deserialize_review_kind_policy_snapshot(const JsonValue& value);
// A snapshot from the whole of a strict JSON text (only JSON white space after the value).
std::expected<ReviewKindPolicySnapshot, DocumentReadError>
deserialize_review_kind_policy_snapshot_text(std::string_view text);

// The words of a refusal: "expected a whole number from 1 to 32" for `requiredApprovals`,
// "expected a whole number from 1 to 3650" for the retention days, the value forms' own texts
// for a stage id and the identity's digest, else the document and the top-level member
// concerned.
// Kept inside the client; no caller shows it.
std::string review_kind_read_message(const DocumentReadError& error);

// The snapshot as a JSON object (members in byte order of their names): `clocks` and `outcomes`
// only when not empty, `resultSchema` only when there is one, `resultRequired` only when true;
// every other member always. Reading it back gives an equal snapshot.
JsonValue serialize_review_kind_policy(const ReviewKindPolicySnapshot& snapshot);

}  // namespace tabulon::casework
