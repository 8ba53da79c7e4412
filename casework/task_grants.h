// Task grants: previewing the templates a work item or review task offers, approving a grant
// from one, listing and revoking grants, and reading a grant's status and a task assertion for
// it. Every work-item operation has a review-task twin at v1/review-tasks/{taskId}/...
//
// Previews and listings are GETs sent once; approvals are POSTs under an expected revision and
// an idempotency key, resent by the retry loop; revocations are bodiless POSTs sent once. All
// require a source profile except the review-task revocation, which refuses one. The status
// and the assertion take the bearer token alone (no profile headers) and are sent once.
//
// The review-task approval's answer must name the requested template and version and not be
// invalidated, and every revocation's answer must name the requested grant and say it is
// invalidated; otherwise the operation fails as Protocol(200, body) with the answer's trace id
// (the change may have been made).
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "casework/config.h"
#include "casework/error.h"
#include "casework/request.h"
#include "casework/send.h"
#include "casework/task_grant_documents.h"
#include "platform/bearer.h"
#include "platform/url.h"
#include "platform/uuid.h"

namespace tabulon::casework {

std::expected<Decoded<TaskTemplatePreviews>, CaseworkError> preview_task_templates(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id);
std::expected<Decoded<TaskTemplatePreviews>, CaseworkError> preview_review_task_templates(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id);

std::expected<Decoded<TaskGrantList>, CaseworkError> list_task_grants(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id);
std::expected<Decoded<TaskGrantList>, CaseworkError> list_review_task_grants(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id);

// Checks, in order: a source profile; the revision is 0 or more; the key is 1 to 128 bytes of
// 0x21 to 0x7E; the route; the caller headers.
std::expected<Decoded<TaskGrantView>, CaseworkError> approve_task_grant(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id,
    std::int64_t expected_revision, std::string_view idempotency_key,
    const TaskApprovalRequest& approval, const Sleeper& sleep = thread_sleeper());
std::expected<Decoded<TaskGrantView>, CaseworkError> approve_review_task_grant(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id,
    std::int64_t expected_revision, std::string_view idempotency_key,
    const TaskApprovalRequest& approval, const Sleeper& sleep = thread_sleeper());

std::expected<Decoded<TaskGrantRevocation>, CaseworkError> revoke_task_grant(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id,
    const Uuid& grant_id);
// Refuses a source profile ("this operation does not accept a source profile").
std::expected<Decoded<TaskGrantRevocation>, CaseworkError> revoke_review_task_grant(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& task_id,
    const Uuid& grant_id);

// GET v1/task-grants/{grantId}/status with Authorization and Accept only.
std::expected<Decoded<TaskGrantStatus>, CaseworkError> task_grant_status(
    const CaseworkClient& client, const BearerToken& token, const Uuid& grant_id);
// POST to task_assertion_url, without a body, with Authorization and Accept only. The answer's
// assertion is kept in zeroising storage and appears in no failure.
std::expected<Decoded<TaskAssertionResponse>, CaseworkError> task_assertion(
    const CaseworkClient& client, const BearerToken& token, const Uuid& grant_id);

}  // namespace tabulon::casework
