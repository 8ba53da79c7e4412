// A review task's context: the subject under review, the policy of its review kind with the
// full snapshot, the context the requester submitted or the service projected from the source
// record, and the constraints on the result. Read strictly from the answer, then checked as a
// whole before it is handed on: it names the task asked for, its snapshot verifies and is the
// policy it names, its strategy is the policy's, a projection still describes the subject, and
// what a reviewer would be shown passes the kind's display schema.
//
// Reading rules (every document here): a JSON object only (the array form is refused), members
// in any order, no unknown member, no member twice, required members present. The free values
// (`snapshot`, `display`, `resultConstraints`) are kept as received; inside them a name given
// twice keeps the later value.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "casework/config.h"
#include "casework/documents.h"
#include "casework/error.h"
#include "casework/request.h"
#include "casework/review_kind_policy.h"
#include "casework/review_tasks.h"
#include "casework/send.h"
#include "casework/value_forms.h"
#include "platform/document_rules.h"
#include "platform/json_value.h"
#include "platform/uuid.h"

namespace tabulon::casework {

enum class BindingStatus : std::uint8_t { Current, BindingChanged };
inline constexpr std::array<std::string_view, 2> kBindingStatusNames{"current", "binding-changed"};

using StrategyName = Name<ReviewContextStrategy, kReviewContextStrategyNames>;

// These documents take no positional form, their shared parts included (the policy binding is
// the review tasks' own, kReviewPolicyBinding).
inline constexpr auto kReviewSubjectBinding = kSubjectBinding.without_positional();
inline constexpr auto kReviewSourceBinding = kSourceBinding.without_positional();

// A JSON object kept whole (null and every other type refused); written as WholeValue writes.
struct ObjectValue final {
  using Value = JsonValue;
  template <class In>
  static bool read(In& in, JsonValue& out, ReadKind& kind) {
    if (in.type() != SourceType::Object) {
      kind = ReadKind::WrongType;
      return false;
    }
    return WholeValue::read(in, out, kind);
  }
  template <class Out>
  static bool write(Out& out, const JsonValue& value) {
    return WholeValue::write(out, value);
  }
};

struct ReviewSourceProjection {
  SourceBinding binding;
  std::optional<std::string> display_reference;
  JsonValue display = JsonValue::object_from_sorted({});  // absent: an empty object
  friend bool operator==(const ReviewSourceProjection&, const ReviewSourceProjection&) = default;
};
inline constexpr auto kReviewSourceProjection =
    document_rules<ReviewSourceProjection>(
        "struct ReviewSourceProjection",
        required<&ReviewSourceProjection::binding, Nested<kReviewSourceBinding>>("binding"),
        optional<&ReviewSourceProjection::display_reference, Text>("displayReference"),
        optional_not_null<&ReviewSourceProjection::display, ObjectValue>("display"))
        .without_positional();

// The two forms of a context, each written with its `strategy`.
struct ReviewTaskSubmittedContext {
  ReviewContextStrategy strategy = ReviewContextStrategy::Submitted;  // fixed
  JsonValue snapshot;  // any JSON value, null included
  friend bool operator==(const ReviewTaskSubmittedContext&,
                         const ReviewTaskSubmittedContext&) = default;
};
inline constexpr auto kSubmittedContext =
    document_rules<ReviewTaskSubmittedContext>(
        "struct SubmittedContext",
        required<&ReviewTaskSubmittedContext::strategy, StrategyName>("strategy"),
        required<&ReviewTaskSubmittedContext::snapshot, WholeValue>("snapshot"))
        .without_positional();

struct ReviewTaskSourceContext {
  ReviewContextStrategy strategy = ReviewContextStrategy::Source;  // fixed
  std::string reference;
  BindingStatus binding_status = BindingStatus::Current;
  std::optional<ReviewSourceProjection> projection;
  friend bool operator==(const ReviewTaskSourceContext&,
                         const ReviewTaskSourceContext&) = default;
};
inline constexpr auto kSourceContext =
    document_rules<ReviewTaskSourceContext>(
        "struct SourceContext",
        required<&ReviewTaskSourceContext::strategy, StrategyName>("strategy"),
        required<&ReviewTaskSourceContext::reference, Text>("reference"),
        required<&ReviewTaskSourceContext::binding_status,
                 Name<BindingStatus, kBindingStatusNames>>("bindingStatus"),
        optional<&ReviewTaskSourceContext::projection, Nested<kReviewSourceProjection>>(
            "projection"))
        .without_positional();

using ReviewTaskContextData =
    std::variant<ReviewTaskSubmittedContext, ReviewTaskSourceContext>;

// The members of both forms, each noted when given, with the tag `strategy` required once
// anywhere among them; the form's own members are then picked out of it (context_data_of).
struct TaggedContextMembers {
  ReviewContextStrategy strategy = ReviewContextStrategy::Submitted;
  std::optional<JsonValue> snapshot;  // given, null included
  std::optional<std::string> reference;
  std::optional<BindingStatus> binding_status;
  std::optional<std::optional<ReviewSourceProjection>> projection;  // given; null inside
};

// A value that may be null (held as nothing), else a value of kind `K`.
template <ValueKind K>
struct NullOr final {
  using Value = std::optional<typename K::Value>;
  template <class In>
  static bool read(In& in, Value& out, ReadKind& kind) {
    if (in.type() == SourceType::Null) {
      out.reset();
      return in.take_null();
    }
    return K::read(in, out.emplace(), kind);
  }
};

inline constexpr auto kTaggedContextMembers =
    document_rules<TaggedContextMembers>(
        "struct ReviewTaskContextData",
        required<&TaggedContextMembers::strategy, StrategyName>("strategy"),
        optional_not_null<&TaggedContextMembers::snapshot, WholeValue>("snapshot"),
        optional_not_null<&TaggedContextMembers::reference, Text>("reference"),
        optional_not_null<&TaggedContextMembers::binding_status,
                          Name<BindingStatus, kBindingStatusNames>>("bindingStatus"),
        optional_not_null<&TaggedContextMembers::projection,
                          NullOr<Nested<kReviewSourceProjection>>>("projection"))
        .without_positional();

// The form named by `strategy` when exactly its members were given ("submitted": `snapshot`;
// "source": `reference` and `bindingStatus`, `projection` optional with null as absent).
std::optional<ReviewTaskContextData> context_data_of(TaggedContextMembers members);

// A context's `context`: an object tagged by `strategy` ("submitted" or "source", exactly), the
// tag anywhere among the members and given once, the other members exactly the form's. Written
// as the form's members with its `strategy`.
struct ContextDataKind final {
  using Value = ReviewTaskContextData;
  template <class In>
  static bool read(In& in, ReviewTaskContextData& out, ReadKind& kind) {
    TaggedContextMembers members;
    DocumentReadError error{};
    if (!read_document_from(in, members, kTaggedContextMembers, error)) {
      kind = error.kind;
      return false;
    }
    auto data = context_data_of(std::move(members));
    if (!data) return false;
    out = std::move(*data);
    return true;
  }
  template <class Out>
  static bool write(Out& out, const ReviewTaskContextData& data) {
    if (const auto* submitted = std::get_if<ReviewTaskSubmittedContext>(&data)) {
      return write_document_to(out, *submitted, kSubmittedContext);
    }
    return write_document_to(out, std::get<ReviewTaskSourceContext>(data), kSourceContext);
  }
};

// The embedded policy snapshot, read and written by the snapshot's own table: its written form
// is the one serialize_review_kind_policy gives. (Written straight to the sink, not through a
// temporary JSON value: the Python sink keeps views of the member names it is given.)
using PolicySnapshotMember = Nested<kReviewKindPolicySnapshot>;

struct ReviewTaskContext {
  Uuid task_id{};
  Uuid request_id{};
  SubjectBinding subject;
  std::string requester_reference;
  PolicyBinding policy;
  ReviewKindPolicySnapshot policy_snapshot;
  std::optional<JsonValue> result_constraints;  // null reads as absent
  ReviewTaskContextData context;
  friend bool operator==(const ReviewTaskContext&, const ReviewTaskContext&) = default;
};
inline constexpr auto kReviewTaskContext =
    document_rules<ReviewTaskContext>(
        "struct ReviewTaskContext", required<&ReviewTaskContext::task_id, UuidText>("taskId"),
        required<&ReviewTaskContext::request_id, UuidText>("requestId"),
        required<&ReviewTaskContext::subject, Nested<kReviewSubjectBinding>>("subject"),
        required<&ReviewTaskContext::requester_reference, Text>("requesterReference"),
        required<&ReviewTaskContext::policy, Nested<kReviewPolicyBinding>>("policy"),
        required<&ReviewTaskContext::policy_snapshot, PolicySnapshotMember>("policySnapshot"),
        optional<&ReviewTaskContext::result_constraints, WholeValue>("resultConstraints"),
        required<&ReviewTaskContext::context, ContextDataKind>("context"))
        .without_positional();

// A context from the whole of a strict JSON text (only JSON white space after the object).
std::expected<ReviewTaskContext, DocumentReadError> deserialize_review_task_context(
    std::string_view text);

// The outcome of the check of a received context: Accepted, or the first step that failed.
enum class ContextCheck : std::uint8_t {
  Accepted,
  SnapshotInvalid,    // verify_review_kind_snapshot did not answer valid
  OtherTask,          // `taskId` is not the task asked for (compared as a UUID)
  OtherPolicy,        // `policy` differs from the snapshot's identity (id, version, digest)
  OtherStrategy,      // the context's strategy is not the snapshot's `contextStrategy`
  DisplayRefused,     // project_display refused the submitted snapshot or the projection's display
  BindingChanged,     // "source" with a projection whose `bindingStatus` is not "current"
  NoProjection,       // "source" without a projection whose `bindingStatus` is "current"
  OtherVersion,       // the projection binding's `version` is not the subject's
  OtherIntegrity,     // the projection binding's `integrity` is absent or not the subject's digest
};

// The check of a received context against the task asked for, in this order: the snapshot
// verifies; `taskId` is `task_id`; the policy's id, version and digest equal the snapshot
// identity's, byte for byte; the context's strategy is the snapshot's; then "submitted": the
// snapshot passes project_display under the display schema; "source" without a projection: the
// binding has changed; "source" with a projection: the binding is current, its version is the
// subject's, its integrity is given and is the subject's digest, and its display (an empty
// object when absent) passes project_display.
ContextCheck check_review_task_context(const ReviewTaskContext& context, const Uuid& task_id);

// GET on `segments` with the caller headers (a source profile is sent when given), once; 200
// with one ReviewTaskContext, else the answer's failure.
std::expected<Decoded<ReviewTaskContext>, CaseworkError> fetch_review_task_context(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::span<const std::string_view> segments);

// GET /v1/review-tasks/{task_id}/context (the id lowercase hyphenated); the context is returned
// only when check_review_task_context accepts it, else Protocol(200, body, trace id).
std::expected<Decoded<ReviewTaskContext>, CaseworkError> review_task_context(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id);

}  // namespace tabulon::casework
