/*
 * Turns the tagged `context` members into one of their two forms, reads a whole context document,
 * checks a received context against the task asked for, and fetches it. review_task_context builds
 * the route from the task id, and fetch_review_task_context checks the source profile and reads
 * the answer. The context is handed back only when check_review_task_context accepts it; any other
 * outcome becomes a body protocol failure. The check runs its steps in a fixed order and reports
 * the first that fails.
 */
#include "casework/review_task_context.h"

#include <array>
#include <utility>

#include "casework/internal/route_reads.h"
#include "casework/review_kind_snapshot.h"
#include "platform/try.h"

namespace tabulon::casework {

// Each form takes exactly its own members. A member of the other form makes the whole context
// unreadable, even when given as null (`projection` then holds an inner nothing).
std::optional<ReviewTaskContextData> context_data_of(TaggedContextMembers members) {
  if (members.strategy == ReviewContextStrategy::Submitted) {
    if (!members.snapshot || members.reference || members.binding_status || members.projection) {
      return std::nullopt;
    }
    return ReviewTaskSubmittedContext{.strategy = ReviewContextStrategy::Submitted,
                                      .snapshot = std::move(*members.snapshot)};
  }
  // Any tag other than Submitted is read as the source form. An inner null `projection` carries
  // over as no projection.
  if (members.snapshot || !members.reference || !members.binding_status) return std::nullopt;
  return ReviewTaskSourceContext{
      .strategy = ReviewContextStrategy::Source,
      .reference = std::move(*members.reference),
      .binding_status = *members.binding_status,
      .projection = members.projection ? std::move(*members.projection) : std::nullopt};
}

std::expected<ReviewTaskContext, DocumentReadError> deserialize_review_task_context(
    std::string_view text) {
  return read_document_text(text, kReviewTaskContext);
}

namespace {

bool same_policy(const PolicyBinding& policy, const ReviewPolicyIdentity& identity) {
  return policy.id == identity.id && policy.version == identity.version &&
         policy.digest == identity.digest;
}

ContextCheck check_projection(const ReviewTaskSourceContext& source,
                              const ReviewTaskContext& context) {
  // Without a projection, only a changed binding passes; "current" with no projection is
  // NoProjection.
  if (!source.projection) {
    return source.binding_status == BindingStatus::BindingChanged ? ContextCheck::Accepted
                                                                  : ContextCheck::NoProjection;
  }
  const ReviewSourceProjection& projection = *source.projection;
  // With a projection, the binding must be current, then version, integrity and display are
  // checked in turn.
  if (source.binding_status != BindingStatus::Current) return ContextCheck::BindingChanged;
  if (projection.binding.version != context.subject.version) return ContextCheck::OtherVersion;
  if (projection.binding.integrity != context.subject.digest) return ContextCheck::OtherIntegrity;
  // A truthy result from project_display counts as a refusal.
  if (project_display(context.policy_snapshot.display_schema, projection.display)) {
    return ContextCheck::DisplayRefused;
  }
  return ContextCheck::Accepted;
}

}  // namespace

ContextCheck check_review_task_context(const ReviewTaskContext& context, const Uuid& task_id) {
  const ReviewKindPolicySnapshot& snapshot = context.policy_snapshot;
  // The snapshot is verified first, so it is reported even when the task also differs.
  if (verify_review_kind_snapshot(snapshot) != ReviewKindCheck::Valid) {
    return ContextCheck::SnapshotInvalid;
  }
  if (context.task_id != task_id) return ContextCheck::OtherTask;
  if (!same_policy(context.policy, snapshot.identity)) return ContextCheck::OtherPolicy;
  if (const auto* submitted = std::get_if<ReviewTaskSubmittedContext>(&context.context)) {
    if (snapshot.context_strategy != ReviewContextStrategy::Submitted) {
      return ContextCheck::OtherStrategy;
    }
    return project_display(snapshot.display_schema, submitted->snapshot)
               ? ContextCheck::DisplayRefused
               : ContextCheck::Accepted;
  }
  // The variant holds only the two forms, so reaching here means the source form, which the
  // std::get below relies on.
  if (snapshot.context_strategy != ReviewContextStrategy::Source) {
    return ContextCheck::OtherStrategy;
  }
  return check_projection(std::get<ReviewTaskSourceContext>(context.context), context);
}

std::expected<Decoded<ReviewTaskContext>, CaseworkError> fetch_review_task_context(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::span<const std::string_view> segments) {
  // A source profile failure returns before any request is sent.
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Optional, context));
  return read_route<Nested<kReviewTaskContext>>(client, context, segments, {});
}

std::expected<Decoded<ReviewTaskContext>, CaseworkError> review_task_context(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id) {
  const auto task = uuid_text(task_id);
  // The views point into `task`, which lives until the fetch returns.
  const std::array<std::string_view, 4> segments{
      "v1", "review-tasks", std::string_view(task.data(), task.size()), "context"};
  TABULON_TRY_ASSIGN(auto answer, fetch_review_task_context(client, context, segments));
  // A readable answer for another task, policy or strategy is still refused, with its trace id
  // kept in the error.
  if (check_review_task_context(answer.document, task_id) != ContextCheck::Accepted) {
    return std::unexpected(
        CaseworkError::protocol(200, CaseworkProtocolFailure::Body, std::move(answer.trace_id)));
  }
  return answer;
}

}  // namespace tabulon::casework
