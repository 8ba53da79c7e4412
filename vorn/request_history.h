// The lifecycle section of a request record (the record member "request") and the retained
// request history it carries, read strictly out of a record that was already read as a
// Tabulon Record. No I/O, no state; every refusal is one value without detail, and each caller
// words its own failure.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_value.h"
#include "vorn/lifecycle_operation.h"

namespace tabulon::vorn {

struct RecordProjection;

using Uuid = std::array<std::uint8_t, 16>;

// The canonical 36-character lower-case text of a UUID.
std::string uuid_text(const Uuid& uuid);

enum class LifecycleState : std::uint8_t { Draft, Submitted, Cancelled, Applied };
enum class SubmissionState : std::uint8_t {
  Pending,
  Accepted,
  Uncertain,
  Cancelling,
  Cancelled,
  Failed,
};
enum class ReviewResultState : std::uint8_t {
  Pending,
  Approved,
  Rejected,
  ChangesRequested,
  Answered,
  Cancelled,
  Superseded,
};
enum class DeliveryState : std::uint8_t { Polling, Received, Reconciled, Unmatched, Exhausted };
enum class ExecutionMode : std::uint8_t { Automatic, Manual };
enum class ExecutionState : std::uint8_t {
  AwaitingReview,
  Ready,
  Queued,
  Applying,
  Applied,
  Blocked,
  Expired,
};
enum class RecoveryState : std::uint8_t { OperatorAttention, None };

// "submit-request", "revise-request", "cancel-request", "apply-request".
std::string_view lifecycle_operation_text(LifecycleOperation operation) noexcept;
// "draft", "submitted", "cancelled", "applied".
std::string_view lifecycle_state_text(LifecycleState state) noexcept;

// One offered lifecycle action ("actions" entry of the section).
struct LifecycleActionLink {
  LifecycleOperation operation{};
  std::string href;      // "/..." with exactly one non-empty accessProfile query pair
  std::string if_match;  // "\"vorn-action-...\""
  std::optional<bool> rebase;
  std::optional<std::uint32_t> proposal_version;  // given together with effect_digest
  std::optional<std::string> effect_digest;
};

// The review a proposal needs: none, or required with its authority and policy.
struct ProposalReview {
  bool required = false;
  std::string authority;  // empty unless required
  std::string policy_id;  // empty unless required
};

// The application of an applied proposal; the erased form keeps only the identifier, the
// proposal version and reason_present.
struct LifecycleApplication {
  bool erased = false;
  Uuid application_id{};
  std::uint32_t proposal_version = 0;
  std::optional<std::string> applied_at;  // always present in the full form
  std::optional<std::string> effect_digest;
  bool reason_present = false;
  std::optional<std::string> reason;
};

struct ReviewPolicyReference {
  std::string id;
  std::string version;
  std::string digest;
};

struct LifecycleReviewSubmission {
  SubmissionState state{};
  std::string authority;
  std::optional<Uuid> request_id;
  std::optional<std::string> submission_digest;
  std::optional<std::string> recovery_deadline;
  std::optional<ReviewPolicyReference> policy;
};

struct LifecycleReviewResult {
  ReviewResultState state{};
  std::optional<Uuid> result_id;
  std::optional<std::string> completed_at;
  std::optional<std::string> available_until;
};

struct LifecycleReviewDelivery {
  DeliveryState state{};
  std::optional<Uuid> event_id;
  std::optional<std::string> received_at;
};

struct ApplicationExecution {
  ExecutionMode mode{};
  ExecutionState state{};
  std::optional<std::string> executor;
  std::optional<Uuid> application_id;
  std::optional<std::uint32_t> attempts;  // 0 to 1000
  std::optional<std::string> next_attempt_at;
  bool receipt_recovered = false;
};

struct LifecycleReviewRecovery {
  RecoveryState state{};
  std::optional<std::string> code;
};

struct LifecycleReview {
  LifecycleReviewSubmission submission;
  LifecycleReviewResult result;
  LifecycleReviewDelivery delivery;
  ApplicationExecution application;
  LifecycleReviewRecovery recovery;
};

// A record that one application wrote.
struct RequestResultReference {
  std::string target_entity_id;
  Uuid target_record_id{};
  std::uint64_t target_revision = 0;  // 1 to 2^53 - 1
};

// One retained proposal of a request.
struct RetainedRequestProposal {
  std::string request_entity_id;
  Uuid request_id{};
  std::uint32_t proposal_version = 0;
  LifecycleState vorn_state{};
  bool current = false;
  std::string contract_fingerprint;
  bool detail_erased = false;
  std::optional<Uuid> application_id;
  std::uint8_t result_link_count = 0;  // equals result_links.size()
  std::vector<RequestResultReference> result_links;
  std::optional<std::string> effect_digest;
};

// One page of the retained request history, in ascending proposal version.
struct RetainedRequestHistoryPage {
  std::vector<RetainedRequestProposal> proposals;  // at most 50
  std::optional<std::uint32_t> next_after_proposal_version;
};

// The record lifecycle section.
struct RecordLifecycle {
  LifecycleState vorn_state{};
  std::uint32_t proposal_version = 0;
  bool editable = false;
  std::optional<std::string> effect_digest;
  std::optional<ProposalReview> proposal;
  bool detail_erased = false;
  std::vector<LifecycleActionLink> actions;  // at most 64, no operation twice
  std::optional<LifecycleApplication> application;
  std::optional<LifecycleReview> review;
  std::optional<std::string> submitter_reference;
  std::optional<std::string> applier_reference;
  std::optional<RetainedRequestHistoryPage> history;
};

// The one refusal of every reader here.
struct LifecycleRefusal {
  friend bool operator==(LifecycleRefusal, LifecycleRefusal) = default;
};

// The record's lifecycle section: nothing when the record has no member "request"; otherwise
// the section read with parse_record_lifecycle (erasure allowed exactly when the record's
// domain data is empty), whose history proposals must all name this record in "requestId".
std::expected<std::optional<RecordLifecycle>, LifecycleRefusal> decode_request_history(
    const RecordProjection& record);

// One section value.
std::expected<RecordLifecycle, LifecycleRefusal> parse_record_lifecycle(const JsonValue& value,
                                                                        bool erasure_allowed);

// The value must be an object holding every required name and no name outside the two lists.
std::expected<const JsonObject*, LifecycleRefusal> check_known_members(
    const JsonValue& value, std::initializer_list<std::string_view> required,
    std::initializer_list<std::string_view> optional);

std::expected<LifecycleActionLink, LifecycleRefusal> parse_lifecycle_action_link(
    const JsonValue& value);

// The lifecycle href rules: 1 to 2048 bytes, "/" first but not "//", no control character;
// resolved against a placeholder HTTPS origin it keeps that origin, has no fragment or
// credentials, and its query holds exactly one pair, accessProfile, with a non-empty value.
bool resolve_against_placeholder_base(std::string_view href);

std::expected<RetainedRequestHistoryPage, LifecycleRefusal> parse_request_history_page(
    const JsonValue& value);
std::expected<RetainedRequestProposal, LifecycleRefusal> parse_retained_proposal(
    const JsonValue& value);
std::expected<RequestResultReference, LifecycleRefusal> parse_result_reference(
    const JsonValue& value);

}  // namespace tabulon::vorn
