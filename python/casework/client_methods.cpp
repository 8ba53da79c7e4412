// The methods of CaseworkClient: the class's method table, one row per method whose body is
// built. A row lists the caller's identity (one of the context shapes of arguments.h) and the
// method's own arguments, and points at the casework operation, which runs without the
// interpreter lock once every argument is extracted and checked: the method's own arguments in
// parameter order, then the token, unless the row checks the call context first.
#include <cstdint>

#include "casework/description.h"
#include "casework/directory.h"
#include "casework/drafts.h"
#include "casework/review_tasks.h"
#include "casework/work_item_actions.h"
#include "casework/work_item_documents.h"
#include "casework/work_items.h"
#include "python/casework/arguments.h"
#include "python/casework/client.h"
#include "python/casework/results.h"
#include "python/common/method_table.h"

namespace tabulon::casework_py {

namespace {

using casework::CaseworkCallContext;
using casework::CaseworkClient;
using py::SecretTextArgument;
using py::SignedArgument;

using ItemId = UuidArgument;
using ListQuery = DocumentArgument<casework::ListWorkItemsQuery,
                                   casework::read_list_work_items_query>;
using NextQuery = OptionalDocumentArgument<casework::NextWorkItemQuery,
                                           casework::read_next_work_item_query>;
using PageQuery = OptionalDocumentArgument<casework::PageQuery, casework::read_page_query>;
using Draft = DocumentArgument<casework::SaveDraftRequest, casework::read_save_draft_request>;
using Action = DocumentArgument<casework::CaseworkAction, casework::read_casework_action>;
using Decision = DocumentArgument<casework::DecideRequest, casework::read_decide_request>;
using Recovery = DocumentArgument<casework::RecoverAttemptRequest,
                                  casework::read_recover_attempt_request>;
using Assignment = DocumentArgument<casework::AssignmentRequest,
                                    casework::read_assignment_request>;
using Delegation = DocumentArgument<casework::DelegateRequest, casework::read_delegate_request>;
using TargetsQuery = DocumentArgument<casework::DirectoryTargetsQuery,
                                      casework::read_directory_targets_query>;

template <class... Arguments>
constexpr auto row(const char* name, auto operation, auto result, Arguments... arguments) {
  return py::method<CaseworkReceiver>(name, operation, result, arguments...);
}

constexpr auto kListWorkItems = row("list_work_items", &casework::list_work_items,
    document_envelope<casework::kWorkItemPage>, kContext, py::positional<ListQuery>("query"));

constexpr auto kNextWorkItem = row("next_work_item", &casework::next_work_item,
    document_envelope<casework::kWorkItemPage>, kContext,
    py::positional_or_none<NextQuery>("query"));

constexpr auto kGetWorkItem = row("get_work_item", &casework::get_work_item,
    document_envelope<casework::kWorkItem>, kContext, py::positional<ItemId>("item_id"));

constexpr auto kGetDraft = row("get_draft", &casework::get_draft,
    document_envelope<casework::kDraftResponse>, kContext, py::positional<ItemId>("item_id"));

// The changes read the idempotency key in place from its zeroising copy (the request's header
// value is its only other copy), and leave the sign of the revision to the operation.
constexpr auto kSaveDraft = row("save_draft",
    [](const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id,
       const std::int64_t& expected_revision, const SecretBytes& idempotency_key,
       const casework::SaveDraftRequest& draft) {
      return casework::save_draft(client, context, item_id, expected_revision,
                                  idempotency_key.view(), draft);
    },
    document_envelope<casework::kDraftResponse>, kContext, py::positional<ItemId>("item_id"),
    py::positional<SignedArgument>("expected_revision"),
    py::positional<SecretTextArgument>("idempotency_key"), py::positional<Draft>("draft"));

constexpr auto kDeleteDraft = row("delete_draft",
    [](const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id,
       const std::int64_t& expected_revision, const SecretBytes& idempotency_key) {
      return casework::delete_draft(client, context, item_id, expected_revision,
                                    idempotency_key.view());
    },
    unit_result_to_py, kContext, py::positional<ItemId>("item_id"),
    py::positional<SignedArgument>("expected_revision"),
    py::positional<SecretTextArgument>("idempotency_key"));

// The work-item changes answered with the item as it now stands (and the decision attempt).
constexpr auto mutation_response_to_py = document_envelope<casework::kMutationResponse>;

// A claim or a release through the item's offered action.
template <auto Operation>
constexpr auto offered_action_row(const char* name) {
  return row(name,
      [](const CaseworkClient& client, const CaseworkCallContext& context,
         const casework::CaseworkAction& action, const SecretBytes& idempotency_key) {
        return Operation(client, context, action, idempotency_key.view(),
                         casework::thread_sleeper());
      },
      mutation_response_to_py, kContext, py::positional<Action>("action"),
      py::positional<SecretTextArgument>("idempotency_key"));
}
constexpr auto kClaimWorkItem = offered_action_row<&casework::claim_work_item>("claim_work_item");
constexpr auto kReleaseWorkItem =
    offered_action_row<&casework::release_work_item>("release_work_item");

constexpr auto kDecideWorkItem = row("decide_work_item",
    [](const CaseworkClient& client, const CaseworkCallContext& context,
       const casework::CaseworkAction& action, const SecretBytes& idempotency_key,
       const casework::DecideRequest& decision) {
      return casework::decide_work_item(client, context, action, idempotency_key.view(),
                                        decision);
    },
    mutation_response_to_py, kContext, py::positional<Action>("action"),
    py::positional<SecretTextArgument>("idempotency_key"), py::positional<Decision>("decision"));

constexpr auto kRecoverDecision = row("recover_decision", &casework::recover_decision,
    mutation_response_to_py, kContext, py::positional<ItemId>("item_id"),
    py::positional<ItemId>("attempt_id"), py::positional<Recovery>("recovery"));

constexpr auto kRecoverDecisionByKey = row("recover_decision_by_key",
    [](const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id,
       const SecretBytes& idempotency_key, const casework::RecoverAttemptRequest& recovery) {
      return casework::recover_decision_by_key(client, context, item_id, idempotency_key.view(),
                                               recovery);
    },
    mutation_response_to_py, kContext, py::positional<ItemId>("item_id"),
    py::positional<SecretTextArgument>("idempotency_key"), py::positional<Recovery>("recovery"));

// An assignment or a delegation under the item's revision; the source profile is optional.
template <auto Operation, class Request>
constexpr auto hand_over_row(const char* name) {
  return row(name,
      [](const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id,
         const std::int64_t& expected_revision, const SecretBytes& idempotency_key,
         const auto& request) {
        return Operation(client, context, item_id, expected_revision, idempotency_key.view(),
                         request, casework::thread_sleeper());
      },
      mutation_response_to_py, kContextOptionalSourceLast, py::positional<ItemId>("item_id"),
      py::positional<SignedArgument>("expected_revision"),
      py::positional<SecretTextArgument>("idempotency_key"), py::positional<Request>("request"));
}
constexpr auto kAssignWorkItem =
    hand_over_row<&casework::assign_work_item, Assignment>("assign_work_item");
constexpr auto kDelegateWorkItem =
    hand_over_row<&casework::delegate_work_item, Delegation>("delegate_work_item");

constexpr auto kWorkItemHistory = row("work_item_history", &casework::work_item_history,
    document_envelope<casework::kHistoryPage>, kContext, py::positional<ItemId>("item_id"),
    py::positional_or_none<PageQuery>("query"));

constexpr auto kHoldings = row("holdings", &casework::holdings,
    document_envelope<casework::kHoldingsPage>, kContext,
    py::positional_or_none<PageQuery>("query"));

constexpr auto kWorkItemClocks = row("work_item_clocks", &casework::work_item_clocks,
    value_envelope<casework::ClockOccurrenceList>, kContext, py::positional<ItemId>("item_id"))
    .checking_first<CaseworkCallContext>();

// The description and directory reads take no source profile.
constexpr auto kServiceDescription = row("description", &casework::description,
    document_envelope<casework::kDescription>, kContextWithoutSource);

constexpr auto kDirectory = row("directory", &casework::directory,
    document_envelope<casework::kDirectoryResponse>, kContextWithoutSource);

constexpr auto kDirectoryTargets = row("directory_targets", &casework::directory_targets,
    document_envelope<casework::kDirectoryTargetsPage>, kContextWithoutSource,
    py::positional<TargetsQuery>("query"));

// The review-task reads take a source profile optionally, last, and check the token first.
using TaskId = UuidArgument;
using ReviewTaskQuery = OptionalDocumentArgument<casework::ReviewTaskQuery,
                                                 casework::review_task_query_from_value>;
using OwnDecisionQuery =
    OptionalDocumentArgument<casework::OwnReviewDecisionQuery,
                             casework::own_review_decision_query_from_value>;
using SupervisionQuery =
    OptionalDocumentArgument<casework::SupervisoryReviewTaskQuery,
                             casework::supervisory_review_task_query_from_value>;

constexpr auto kOwnReviewDecisions = row("own_review_decisions",
    &casework::own_review_decisions, document_envelope<casework::kOwnReviewDecisionPage>,
    kContextOptionalSourceLast, py::positional_or_none<OwnDecisionQuery>("query"))
    .checking_first<CaseworkCallContext>();

constexpr auto kReviewTasks = row("review_tasks", &casework::review_tasks,
    document_envelope<casework::kReviewTaskPage>, kContextOptionalSourceLast,
    py::positional_or_none<ReviewTaskQuery>("query"))
    .checking_first<CaseworkCallContext>();

constexpr auto kReviewTask = row("review_task", &casework::review_task,
    document_envelope<casework::kReviewerTask>, kContextOptionalSourceLast,
    py::positional<TaskId>("task_id"))
    .checking_first<CaseworkCallContext>();

constexpr auto kSupervisoryReviewTasks = row("supervisory_review_tasks",
    &casework::supervisory_review_tasks,
    document_envelope<casework::kSupervisoryReviewTaskPage>, kContextOptionalSourceLast,
    py::positional_or_none<SupervisionQuery>("query"))
    .checking_first<CaseworkCallContext>();

// In the order of the class's method table.
PyMethodDef methods[] = {
    py::method_def<kServiceDescription>(),
    py::method_def<kListWorkItems>(),
    py::method_def<kNextWorkItem>(),
    py::method_def<kGetWorkItem>(),
    py::method_def<kClaimWorkItem>(),
    py::method_def<kReleaseWorkItem>(),
    py::method_def<kGetDraft>(),
    py::method_def<kSaveDraft>(),
    py::method_def<kDeleteDraft>(),
    py::method_def<kDecideWorkItem>(),
    py::method_def<kRecoverDecision>(),
    py::method_def<kRecoverDecisionByKey>(),
    py::method_def<kWorkItemHistory>(),
    py::method_def<kHoldings>(),
    py::method_def<kAssignWorkItem>(),
    py::method_def<kDelegateWorkItem>(),
    py::method_def<kWorkItemClocks>(),
    py::method_def<kDirectory>(),
    py::method_def<kDirectoryTargets>(),
    py::method_def<kOwnReviewDecisions>(),
    py::method_def<kReviewTasks>(),
    py::method_def<kReviewTask>(),
    py::method_def<kSupervisoryReviewTasks>(),
    py::end_of_methods(),
};

}  // namespace

PyMethodDef* client_methods() noexcept { return methods; }

}  // namespace tabulon::casework_py
