// The documents of the review protocol: the create request with its context and initiator, the
// service's acceptance and its view of a request, the review result and the result feed, and
// the cancel request and its answer.
// Each is a table of members for the one document engine; they are objects only (no positional
// form), and their enumerations are texts only. Sizes and the rules that tie members together
// are not checked here: they are the review protocol's (review_protocol.h) and the operations'.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "casework/documents.h"
#include "casework/value_forms.h"
#include "platform/document_rules.h"
#include "platform/json_value.h"
#include "platform/uuid.h"

namespace tabulon::casework {

// The person who initiated a review request: the same two texts as an issuer principal.
using HumanIdentity = IssuerPrincipal;
inline constexpr auto kHumanIdentity =
    document_rules<HumanIdentity>("struct HumanIdentity",
                                  required<&HumanIdentity::issuer, Text>("issuer"),
                                  required<&HumanIdentity::subject, Text>("subject"))
        .without_positional();

// Where the reviewers find the context in the source.
struct SourceContextBinding {
  std::string reference;
  friend bool operator==(const SourceContextBinding&, const SourceContextBinding&) = default;
};
inline constexpr auto kSourceContextBinding =
    document_rules<SourceContextBinding>(
        "struct SourceContextBinding",
        required<&SourceContextBinding::reference, Text>("reference"))
        .without_positional();

// How the reviewers get the context: a snapshot sent with the request, or a reference into the
// source. On the wire, an object whose `strategy` ("submitted" or "source") names the variant.
struct SubmittedContext {
  JsonValue snapshot;  // any JSON value here; the protocol bounds require an object
  friend bool operator==(const SubmittedContext&, const SubmittedContext&) = default;
};
struct SourceContext {
  SourceContextBinding binding;
  friend bool operator==(const SourceContext&, const SourceContext&) = default;
};
using ReviewContext = std::variant<SubmittedContext, SourceContext>;

namespace review_detail {
enum class ContextStrategy : std::uint8_t { Submitted, Source };
inline constexpr std::array<std::string_view, 2> kContextStrategyNames{"submitted", "source"};
// The members of a context object, before the strategy decides which of them belong.
struct ContextMembers {
  ContextStrategy strategy = ContextStrategy::Submitted;
  std::optional<JsonValue> snapshot;  // null is the value null
  std::optional<SourceContextBinding> binding;
};
inline constexpr auto kContextMembers =
    document_rules<ContextMembers>(
        "struct ReviewContext",
        required<&ContextMembers::strategy,
                 Name<ContextStrategy, kContextStrategyNames>>("strategy"),
        optional_not_null<&ContextMembers::snapshot, WholeValue>("snapshot"),
        optional_not_null<&ContextMembers::binding, Nested<kSourceContextBinding>>("binding"))
        .without_positional();
}  // namespace review_detail

// The value kind of a context: `strategy` wherever it stands, then exactly the members of its
// variant. Written with `strategy` first (in name order for a sink that wants it).
struct ReviewContextForm final {
  using Value = ReviewContext;
  template <class In>
  static bool read(In& in, ReviewContext& out, ReadKind& kind) {
    review_detail::ContextMembers members;
    DocumentReadError error{};
    if (!read_document_from(in, members, review_detail::kContextMembers, error)) {
      kind = error.kind;
      return false;
    }
    using review_detail::ContextStrategy;
    if (members.strategy == ContextStrategy::Submitted) {
      if (members.binding) kind = ReadKind::UnknownMember;
      if (!members.snapshot) kind = ReadKind::MissingMember;
      if (members.binding || !members.snapshot) return false;
      out = SubmittedContext{std::move(*members.snapshot)};
      return true;
    }
    if (members.snapshot) kind = ReadKind::UnknownMember;
    if (!members.binding) kind = ReadKind::MissingMember;
    if (members.snapshot || !members.binding) return false;
    out = SourceContext{std::move(*members.binding)};
    return true;
  }
  template <class Out>
  static bool write(Out& out, const ReviewContext& context) {
    const auto* submitted = std::get_if<SubmittedContext>(&context);
    const std::string_view strategy = submitted ? "submitted" : "source";
    const auto variant_member = [&] {
      if (submitted) return out.key("snapshot") && out.json(submitted->snapshot);
      return out.key("binding") &&
             write_document_to(out, std::get<SourceContext>(context).binding,
                               kSourceContextBinding);
    };
    const auto strategy_member = [&] { return out.key("strategy") && out.string(strategy); };
    if (!out.begin_object(2)) return false;
    // "binding" and "snapshot" both sort before "strategy".
    const bool written = Out::kSorted ? variant_member() && strategy_member()
                                      : strategy_member() && variant_member();
    return written && out.end_object();
  }
};

// What the client sends to create a review request.
struct ReviewCreateRequest {
  std::string kind;
  SubjectBinding subject;
  std::string requester_reference;
  std::optional<HumanIdentity> initiator;
  ReviewContext context;
  std::optional<JsonValue> result_constraints;  // null reads as absent
  friend bool operator==(const ReviewCreateRequest&, const ReviewCreateRequest&) = default;
};
inline constexpr auto kReviewCreateRequest =
    document_rules<ReviewCreateRequest>(
        "struct ReviewCreateRequest",
        required<&ReviewCreateRequest::kind, Text>("kind"),
        required<&ReviewCreateRequest::subject, Nested<kSubjectBinding>>("subject"),
        required<&ReviewCreateRequest::requester_reference, Text>("requesterReference"),
        optional<&ReviewCreateRequest::initiator, Nested<kHumanIdentity>>("initiator"),
        required<&ReviewCreateRequest::context, ReviewContextForm>("context"),
        optional<&ReviewCreateRequest::result_constraints, WholeValue>("resultConstraints"))
        .without_positional();

// The service's acceptance of a create request; the caller keeps it.
struct ReviewRequestAccepted {
  Uuid request_id{};
  SubjectBinding subject;
  PolicyBinding policy;
  std::string submission_digest;  // a Sha256Digest
  friend bool operator==(const ReviewRequestAccepted&, const ReviewRequestAccepted&) = default;
};
inline constexpr auto kReviewRequestAccepted =
    document_rules<ReviewRequestAccepted>(
        "struct ReviewRequestAccepted",
        required<&ReviewRequestAccepted::request_id, UuidText>("requestId"),
        required<&ReviewRequestAccepted::subject, Nested<kSubjectBinding>>("subject"),
        required<&ReviewRequestAccepted::policy, Nested<kPolicyBinding>>("policy"),
        required<&ReviewRequestAccepted::submission_digest, Digest>("submissionDigest"))
        .without_positional();

enum class ReviewRequestLifecycle : std::uint8_t {
  Reviewing,
  Approved,
  Rejected,
  ChangesRequested,
  Answered,
  Cancelled,
  Superseded,
};
inline constexpr std::array<std::string_view, 7> kReviewRequestLifecycleNames{
    "reviewing", "approved", "rejected", "changes-requested", "answered", "cancelled",
    "superseded"};
using ReviewRequestLifecycleName = Name<ReviewRequestLifecycle, kReviewRequestLifecycleNames>;

// The current state of one review request.
struct ReviewRequestView {
  Uuid request_id{};
  SubjectBinding subject;
  PolicyBinding policy;
  std::string submission_digest;  // a Sha256Digest
  std::string requester_reference;
  ReviewRequestLifecycle lifecycle = ReviewRequestLifecycle::Reviewing;
  std::optional<std::string> active_stage;
  Instant created_at;
  Instant updated_at;
  friend bool operator==(const ReviewRequestView&, const ReviewRequestView&) = default;
};
inline constexpr auto kReviewRequestView =
    document_rules<ReviewRequestView>(
        "struct ReviewRequestView",
        required<&ReviewRequestView::request_id, UuidText>("requestId"),
        required<&ReviewRequestView::subject, Nested<kSubjectBinding>>("subject"),
        required<&ReviewRequestView::policy, Nested<kPolicyBinding>>("policy"),
        required<&ReviewRequestView::submission_digest, Digest>("submissionDigest"),
        required<&ReviewRequestView::requester_reference, Text>("requesterReference"),
        required<&ReviewRequestView::lifecycle, ReviewRequestLifecycleName>("lifecycle"),
        optional<&ReviewRequestView::active_stage, Text>("activeStage"),
        required<&ReviewRequestView::created_at, StrictDateTime>("createdAt"),
        required<&ReviewRequestView::updated_at, StrictDateTime>("updatedAt"))
        .without_positional();

// What the client sends to cancel a review request.
struct ReviewCancelRequest {
  SubjectBinding subject;
  std::string reason;
  friend bool operator==(const ReviewCancelRequest&, const ReviewCancelRequest&) = default;
};
inline constexpr auto kReviewCancelRequest =
    document_rules<ReviewCancelRequest>(
        "struct ReviewCancelRequest",
        required<&ReviewCancelRequest::subject, Nested<kSubjectBinding>>("subject"),
        required<&ReviewCancelRequest::reason, Text>("reason"))
        .without_positional();

enum class ReviewResultStatus : std::uint8_t {
  Approved,
  Rejected,
  ChangesRequested,
  Answered,
  Cancelled,
  Superseded,
};
inline constexpr std::array<std::string_view, 6> kReviewResultStatusNames{
    "approved", "rejected", "changes-requested", "answered", "cancelled", "superseded"};

// The service's final word on one accepted review request.
struct ReviewResult {
  Uuid result_id{};
  Uuid request_id{};
  SubjectBinding subject;
  PolicyBinding policy;
  std::string submission_digest;  // a Sha256Digest
  ReviewResultStatus status = ReviewResultStatus::Approved;
  std::optional<std::string> outcome;
  std::optional<JsonValue> result;
  Instant completed_at;
  Instant available_until;
  friend bool operator==(const ReviewResult&, const ReviewResult&) = default;
};
inline constexpr auto kReviewResult =
    document_rules<ReviewResult>(
        "struct ReviewResult",
        required<&ReviewResult::result_id, UuidText>("resultId"),
        required<&ReviewResult::request_id, UuidText>("requestId"),
        required<&ReviewResult::subject, Nested<kSubjectBinding>>("subject"),
        required<&ReviewResult::policy, Nested<kPolicyBinding>>("policy"),
        required<&ReviewResult::submission_digest, Digest>("submissionDigest"),
        required<&ReviewResult::status, Name<ReviewResultStatus, kReviewResultStatusNames>>(
            "status"),
        optional<&ReviewResult::outcome, Text>("outcome"),
        optional<&ReviewResult::result, WholeValue>("result"),
        required<&ReviewResult::completed_at, StrictDateTime>("completedAt"),
        required<&ReviewResult::available_until, StrictDateTime>("availableUntil"))
        .without_positional();

// One entry of the result feed: the feed event, the request and its result.
struct ReviewResultFeedEntry {
  Uuid event_id{};
  Uuid request_id{};
  Uuid result_id{};
  Instant completed_at;
  friend bool operator==(const ReviewResultFeedEntry&, const ReviewResultFeedEntry&) = default;
};
inline constexpr auto kReviewResultFeedEntry =
    document_rules<ReviewResultFeedEntry>(
        "struct ReviewResultFeedEntry",
        required<&ReviewResultFeedEntry::event_id, UuidText>("eventId"),
        required<&ReviewResultFeedEntry::request_id, UuidText>("requestId"),
        required<&ReviewResultFeedEntry::result_id, UuidText>("resultId"),
        required<&ReviewResultFeedEntry::completed_at, StrictDateTime>("completedAt"))
        .without_positional();

// One page of the result feed; without nextCursor it is the last.
struct ReviewResultFeedPage {
  std::vector<ReviewResultFeedEntry> items;
  std::optional<Uuid> next_cursor;
  friend bool operator==(const ReviewResultFeedPage&, const ReviewResultFeedPage&) = default;
};
inline constexpr auto kReviewResultFeedPage =
    document_rules<ReviewResultFeedPage>(
        "struct ReviewResultFeedPage",
        required<&ReviewResultFeedPage::items, List<Nested<kReviewResultFeedEntry>>>("items"),
        optional<&ReviewResultFeedPage::next_cursor, UuidText>("nextCursor"))
        .without_positional();

// The answer to a cancellation, tagged by "outcome" wherever it stands: the service cancelled
// the request now (its result's status must then be cancelled), or it had already ended.
enum class ReviewCancelOutcome : std::uint8_t { Cancelled, AlreadyTerminal };
inline constexpr std::array<std::string_view, 2> kReviewCancelOutcomeNames{"cancelled",
                                                                          "already-terminal"};
struct ReviewCancelResponse {
  ReviewCancelOutcome outcome = ReviewCancelOutcome::Cancelled;
  ReviewResult result;
  friend bool operator==(const ReviewCancelResponse&, const ReviewCancelResponse&) = default;
};
inline constexpr auto kReviewCancelResponse =
    document_rules<ReviewCancelResponse>(
        "struct ReviewCancelResponse",
        required<&ReviewCancelResponse::outcome,
                 Name<ReviewCancelOutcome, kReviewCancelOutcomeNames>>("outcome"),
        required<&ReviewCancelResponse::result, Nested<kReviewResult>>("result"))
        .without_positional();

// The readers of the documents above, from a JSON value (a caller's argument) or from the
// whole of a strict JSON text (an answer). A digest member that is not a lowercase sha256
// digest is refused as an invalid value (its text: kDigestRefused).
std::expected<ReviewCreateRequest, DocumentReadError> read_review_create_request(
    const JsonValue& value);
std::expected<ReviewRequestAccepted, DocumentReadError> review_request_accepted_from_json(
    const JsonValue& value);
std::expected<ReviewRequestView, DocumentReadError> read_review_request_view(
    const JsonValue& value);

std::expected<ReviewResult, DocumentReadError> read_review_result(const JsonValue& value);
std::expected<ReviewResultFeedPage, DocumentReadError> read_review_result_feed_page(
    const JsonValue& value);
std::expected<ReviewCancelResponse, DocumentReadError> read_cancel_response(
    const JsonValue& value);

// A result as a JSON object (members in name order): UUIDs lowercase hyphenated, outcome and
// result only when held, instants in the "Z" form with a fraction of 3, 6 or 9 digits only
// when they have one. Fails, with nothing partial, for an instant outside the years 0001 to
// 9999 (which an offset can move a read one to).
std::expected<JsonValue, DocumentWriteError> serialize_review_result(const ReviewResult& result);
// A cancel answer as {"outcome": ..., "result": ...}; fails as serialize_review_result does.
std::expected<JsonValue, DocumentWriteError> serialize_cancel_response(
    const ReviewCancelResponse& response);

// The create request as the request body: compact JSON in declaration order, `strategy` first
// in the context, absent members left out, JSON values as held (a whole double keeps its
// fraction: 1.0 stays "1.0"). Fails only on a value that cannot be written (a non-finite
// number).
std::expected<std::string, DocumentWriteError> review_create_request_body(
    const ReviewCreateRequest& request);
// The cancel request as the request body: {"subject": {...}, "reason": ...}, compact.
std::expected<std::string, DocumentWriteError> review_cancel_request_body(
    const ReviewCancelRequest& request);

}  // namespace tabulon::casework
