// The methods of CaseworkClient: the class's method table, one row per method whose body is
// built. A row lists the caller's identity (one of the context shapes of arguments.h) and the
// method's own arguments, and points at the casework operation, which runs without the
// interpreter lock once every argument is extracted and checked: the method's own arguments in
// parameter order, then the token, unless the row checks the call context first.
#include <cstdint>

#include "casework/absences.h"
#include "casework/caseload_moves.h"
#include "casework/clock_recompute.h"
#include "casework/description.h"
#include "casework/directory.h"
#include "casework/directory_changes.h"
#include "casework/drafts.h"
#include "casework/holiday_sets.h"
#include "casework/review_accountability.h"
#include "casework/review_clocks.h"
#include "casework/review_history.h"
#include "casework/review_kind_reads.h"
#include "casework/review_requests.h"
#include "casework/review_results.h"
#include "casework/review_task_context.h"
#include "casework/review_task_changes.h"
#include "casework/review_tasks.h"
#include "casework/work_item_actions.h"
#include "casework/task_grants.h"
#include "casework/work_item_documents.h"
#include "casework/work_items.h"
#include "python/casework/arguments.h"
#include "python/casework/client.h"
#include "python/casework/results.h"
#include "python/casework/review_methods.h"
#include "python/common/method_table.h"
#include "python/common/outcome.h"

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
using Bootstrap = DocumentArgument<casework::BootstrapDirectoryRequest,
                                   casework::read_bootstrap_directory_request>;
using TeamUpdate = DocumentArgument<casework::DirectoryTeamUpdateRequest,
                                    casework::read_directory_team_update_request>;
using AbsencesQuery = OptionalDocumentArgument<casework::AbsencesQuery,
                                               casework::read_absences_query>;
using Absence = DocumentArgument<casework::AbsenceInput, casework::read_absence_input>;
using HolidayRevision = DocumentArgument<casework::HolidaySetRevisionInput,
                                         casework::read_holiday_set_revision_input>;
using RecomputePreview = DocumentArgument<casework::ClockRecomputeRequest,
                                          casework::read_clock_recompute_request>;
using RecomputeApply = DocumentArgument<casework::ClockRecomputeApplyRequest,
                                        casework::read_clock_recompute_apply_request>;
using Movement = DocumentArgument<casework::CaseloadMoveRequest,
                                  casework::read_caseload_move_request>;
using CaseloadQuery = OptionalDocumentArgument<casework::CaseloadPreviewQuery,
                                               casework::read_caseload_preview_query>;
using CaseloadApply = DocumentArgument<casework::CaseloadApplyRequest,
                                       casework::read_caseload_apply_request>;

// A key is read in place from its zeroising copy (the request's header value is its only other
// copy) and handed on as text; every other argument as it is.
inline std::string_view key_text(const SecretBytes& key) { return key.view(); }
// A SecretBytes argument binds to the plain overload above, which wins over this template at an
// equal match, so only keys become string views and every other argument passes through by
// reference.
template <class T>
const T& key_text(const T& argument) {
  return argument;
}

// A change under an idempotency key (and, for most, an expected revision whose sign is left to
// the operation), run with the waits of the calling thread.
template <auto Operation>
constexpr auto keyed = [](const CaseworkClient& client, const CaseworkCallContext& context,
                          const auto&... arguments) {
  // The row's own arguments follow the context in parameter order, each through key_text, and the
  // sleeper comes last: approve_task_grant gets (client, context, item_id, expected_revision, key
  // view, approval, sleeper).
  return Operation(client, context, key_text(arguments)..., casework::thread_sleeper());
};
// A recovery under the decision's key: sent once, so no waits.
template <auto Operation>
constexpr auto keyed_once = [](const CaseworkClient& client, const CaseworkCallContext& context,
                               const auto&... arguments) {
  // The call shape of keyed without the trailing sleeper: recover_decision_by_key gets (client,
  // context, item_id, key view, recovery).
  return Operation(client, context, key_text(arguments)...);
};

template <class... Arguments>
constexpr auto row(const char* name, auto operation, auto result, Arguments... arguments) {
  // Every row uses CaseworkReceiver, so each call borrows the client through ClientCall, and a
  // CaseworkError is raised through classify_casework_error.
  return py::method<CaseworkReceiver>(name, operation, result, arguments...);
}

// The query is required here, while next_work_item below accepts None for it.
constexpr auto kListWorkItems = row("list_work_items", &casework::list_work_items_unread,
    unread_document_envelope<casework::kWorkItemPage>, kContext,
    py::positional<ListQuery>("query"));

// positional_or_none gives query a None default: (token, profile, source_profile, query=None),
// with source_profile required under kContext.
constexpr auto kNextWorkItem = row("next_work_item", &casework::next_work_item,
    document_envelope<casework::kWorkItemPage>, kContext,
    py::positional_or_none<NextQuery>("query"));

// Without checking_first, item_id is checked before the token.
constexpr auto kGetWorkItem = row("get_work_item", &casework::get_work_item_unread,
    unread_document_envelope<casework::kWorkItem>, kContext, py::positional<ItemId>("item_id"));

// ---- task grants ------------------------------------------------------------------------------

using GrantId = UuidArgument;
using Approval = DocumentArgument<casework::TaskApprovalRequest,
                                  casework::read_task_approval_request>;

// Like the work-item reads, the item id is checked before the token; the review-task twin below
// checks the token first.
constexpr auto kPreviewTaskTemplates = row("preview_task_templates",
    &casework::preview_task_templates, document_envelope<casework::kTaskTemplatePreviews>,
    kContext, py::positional<ItemId>("item_id"));

// A plain read: the operation goes straight to the row, so it gets no key and no sleeper.
constexpr auto kListTaskGrants = row("list_task_grants", &casework::list_task_grants,
    document_envelope<casework::kTaskGrantList>, kContext, py::positional<ItemId>("item_id"));

// Python order: token, profile, source_profile, item_id, expected_revision, idempotency_key,
// approval; keyed passes the key on as a view and adds the thread sleeper.
constexpr auto kApproveTaskGrant = row("approve_task_grant",
    keyed<&casework::approve_task_grant>, document_envelope<casework::kTaskGrantView>, kContext,
    py::positional<ItemId>("item_id"),
    py::positional<SignedArgument>("expected_revision"),
    py::positional<SecretTextArgument>("idempotency_key"), py::positional<Approval>("approval"));

// No idempotency key: the operation is given straight to the row, so no sleeper is passed.
constexpr auto kRevokeTaskGrant = row("revoke_task_grant", &casework::revoke_task_grant,
    document_envelope<casework::kTaskGrantRevocation>, kContext,
    py::positional<ItemId>("item_id"), py::positional<GrantId>("grant_id"));

// The assertion goes from its zeroising answer straight into the returned str.
constexpr auto kTaskAssertion = row("task_assertion", &casework::task_assertion,
    document_envelope<casework::kTaskAssertionResponse>, kToken,
    py::positional<GrantId>("grant_id"));

// The URL task_assertion posts to, as a str; no exchange, so the lock stays held.
constexpr auto kTaskAssertionEndpoint = row("task_assertion_endpoint",
    &casework::task_assertion_url,
    [](const std::string& url) { return py::checked(PyUnicode_FromStringAndSize(
                                     url.data(), static_cast<Py_ssize_t>(url.size()))); },
    py::positional<GrantId>("grant_id"))
    .holding_interpreter_lock();

// kToken puts only the token before grant_id, giving (token, grant_id), and its check order is {1,
// 0}: grant_id first, then the token.
constexpr auto kTaskGrantStatus = row("task_grant_status", &casework::task_grant_status,
    document_envelope<casework::kTaskGrantStatus>, kToken, py::positional<GrantId>("grant_id"));

// The review-task twins, checking the token before the task. The preview, the listing and the
// approval require a source profile (a str, never None); the revocation takes none.
using TaskId = UuidArgument;

// checking_first<CaseworkCallContext> sets the check order to {0, 1}, so the token is checked
// before task_id.
constexpr auto kPreviewReviewTaskTemplates = row("preview_review_task_templates",
    &casework::preview_review_task_templates,
    document_envelope<casework::kTaskTemplatePreviews>, kContext,
    py::positional<TaskId>("task_id"))
    .checking_first<CaseworkCallContext>();

// Same shape as the preview: a required source profile, then task_id.
constexpr auto kListReviewTaskGrants = row("list_review_task_grants",
    &casework::list_review_task_grants, document_envelope<casework::kTaskGrantList>, kContext,
    py::positional<TaskId>("task_id"))
    .checking_first<CaseworkCallContext>();

// task_id, expected_revision, idempotency_key and approval all follow the required source profile.
constexpr auto kApproveReviewTaskGrant = row("approve_review_task_grant",
    keyed<&casework::approve_review_task_grant>, document_envelope<casework::kTaskGrantView>,
    kContext, py::positional<TaskId>("task_id"),
    py::positional<SignedArgument>("expected_revision"),
    py::positional<SecretTextArgument>("idempotency_key"), py::positional<Approval>("approval"))
    .checking_first<CaseworkCallContext>();

// kContextWithoutSource has no source member: Python sees (token, profile, task_id, grant_id).
constexpr auto kRevokeReviewTaskGrant = row("revoke_review_task_grant",
    &casework::revoke_review_task_grant, document_envelope<casework::kTaskGrantRevocation>,
    kContextWithoutSource, py::positional<TaskId>("task_id"),
    py::positional<GrantId>("grant_id"))
    .checking_first<CaseworkCallContext>();

// The history, notes and clocks of a review request, checking the token before the request;
// the source profile is optional and last.
using RequestId = UuidArgument;
using ReviewPageQuery = OptionalDocumentArgument<casework::ReviewPageQuery,
                                                 casework::read_review_page_query>;
using Note = DocumentArgument<casework::ReviewNoteRequest, casework::read_review_note_request>;

// With the source profile last, the signature is (token, profile, request_id, query=None,
// source_profile=None), of which 3 parameters are required.
constexpr auto kReviewHistory = row("review_history", &casework::review_history,
    document_envelope<casework::kReviewHistoryPage>, kContextOptionalSourceLast,
    py::positional<RequestId>("request_id"), py::positional_or_none<ReviewPageQuery>("query"))
    .checking_first<CaseworkCallContext>();

// Keyed, so it runs with the thread sleeper, but it has no expected revision: the key and the note
// follow request_id.
constexpr auto kAddReviewNote = row("add_review_note", keyed<&casework::add_review_note>,
    document_envelope<casework::kReviewHistoryEntry>, kContextOptionalSourceLast,
    py::positional<RequestId>("request_id"),
    py::positional<SecretTextArgument>("idempotency_key"), py::positional<Note>("note"))
    .checking_first<CaseworkCallContext>();

// Converted through value_envelope rather than document_envelope like its neighbours.
constexpr auto kReviewClocks = row("review_clocks", &casework::review_clocks,
    value_envelope<casework::ReviewClockOccurrenceList>, kContextOptionalSourceLast,
    py::positional<RequestId>("request_id"))
    .checking_first<CaseworkCallContext>();

// The accountability record of a review event; no source profile.
constexpr auto kReviewAccountability = row("review_accountability",
    &casework::review_accountability, document_envelope<casework::kReviewAccountabilityRecord>,
    kContextWithoutSource, py::positional<UuidArgument>("event_id"))
    .checking_first<CaseworkCallContext>();

// A plain read of the item's draft, answered in the kDraftResponse shape that save_draft also
// returns.
constexpr auto kGetDraft = row("get_draft", &casework::get_draft,
    document_envelope<casework::kDraftResponse>, kContext, py::positional<ItemId>("item_id"));

// save_draft(token, profile, source_profile, item_id, expected_revision, idempotency_key, draft).
constexpr auto kSaveDraft = row("save_draft", keyed<&casework::save_draft>,
    document_envelope<casework::kDraftResponse>, kContext, py::positional<ItemId>("item_id"),
    py::positional<SignedArgument>("expected_revision"),
    py::positional<SecretTextArgument>("idempotency_key"), py::positional<Draft>("draft"));

// The arguments of save_draft without the draft; the answer goes through unit_result_to_py rather
// than a document conversion.
constexpr auto kDeleteDraft = row("delete_draft", keyed<&casework::delete_draft>,
    unit_result_to_py, kContext, py::positional<ItemId>("item_id"),
    py::positional<SignedArgument>("expected_revision"),
    py::positional<SecretTextArgument>("idempotency_key"));

// The work-item changes answered with the item as it now stands (and the decision attempt).
constexpr auto mutation_response_to_py = document_envelope<casework::kMutationResponse>;

// A claim or a release through the item's offered action.
template <auto Operation>
constexpr auto offered_action_row(const char* name) {
  // The action document precedes idempotency_key, and there is neither an item_id nor an
  // expected_revision parameter.
  return row(name, keyed<Operation>, mutation_response_to_py, kContext,
             py::positional<Action>("action"),
             py::positional<SecretTextArgument>("idempotency_key"));
}
// claim_work_item and release_work_item share one signature: (token, profile, source_profile,
// action, idempotency_key).
constexpr auto kClaimWorkItem = offered_action_row<&casework::claim_work_item>("claim_work_item");
constexpr auto kReleaseWorkItem =
    offered_action_row<&casework::release_work_item>("release_work_item");

// The decision comes after the key: action, idempotency_key, decision.
constexpr auto kDecideWorkItem = row("decide_work_item", keyed<&casework::decide_work_item>,
    mutation_response_to_py, kContext, py::positional<Action>("action"),
    py::positional<SecretTextArgument>("idempotency_key"), py::positional<Decision>("decision"));

// Not keyed: both ids use the same UuidArgument reader, and the operation is called directly with
// no sleeper.
constexpr auto kRecoverDecision = row("recover_decision", &casework::recover_decision,
    mutation_response_to_py, kContext, py::positional<ItemId>("item_id"),
    py::positional<ItemId>("attempt_id"), py::positional<Recovery>("recovery"));

// keyed_once passes the key on as a view and adds no sleeper, in line with the single send.
constexpr auto kRecoverDecisionByKey = row("recover_decision_by_key",
    keyed_once<&casework::recover_decision_by_key>, mutation_response_to_py, kContext,
    py::positional<ItemId>("item_id"), py::positional<SecretTextArgument>("idempotency_key"),
    py::positional<Recovery>("recovery"));

// An assignment or a delegation under the item's revision; the source profile is optional.
template <auto Operation, class Request>
constexpr auto hand_over_row(const char* name) {
  // Only source_profile has a default, so 6 of the 7 parameters are required: token, profile,
  // item_id, expected_revision, idempotency_key, request.
  return row(name, keyed<Operation>, mutation_response_to_py, kContextOptionalSourceLast,
             py::positional<ItemId>("item_id"),
             py::positional<SignedArgument>("expected_revision"),
             py::positional<SecretTextArgument>("idempotency_key"),
             py::positional<Request>("request"));
}
// Assignment and Delegation are the work-item request readers; the review-task rows further down
// reuse both.
constexpr auto kAssignWorkItem =
    hand_over_row<&casework::assign_work_item, Assignment>("assign_work_item");
constexpr auto kDelegateWorkItem =
    hand_over_row<&casework::delegate_work_item, Delegation>("delegate_work_item");

// query may be None and comes after item_id; the answer uses the kHistoryPage shape.
constexpr auto kWorkItemHistory = row("work_item_history", &casework::work_item_history_unread,
    unread_document_envelope<casework::kHistoryPage>, kContext, py::positional<ItemId>("item_id"),
    py::positional_or_none<PageQuery>("query"));

// The only own argument is the optional query, so holdings(token, profile, source_profile) is a
// complete call.
constexpr auto kHoldings = row("holdings", &casework::holdings_unread,
    unread_document_envelope<casework::kHoldingsPage>, kContext,
    py::positional_or_none<PageQuery>("query"));

// The one work-item read that checks the token before item_id.
constexpr auto kWorkItemClocks = row("work_item_clocks", &casework::work_item_clocks_unread,
    unread_envelope<casework::ClockOccurrenceList>, kContext, py::positional<ItemId>("item_id"))
    .checking_first<CaseworkCallContext>();

// The description and directory reads take no source profile.
constexpr auto kServiceDescription = row("description", &casework::description_unread,
    unread_document_envelope<casework::kDescription>, kContextWithoutSource);

// No own arguments: the call is directory(token, profile).
constexpr auto kDirectory = row("directory", &casework::directory_unread,
    unread_document_envelope<casework::kDirectoryResponse>, kContextWithoutSource);

// The targets query is required, with no None default.
constexpr auto kDirectoryTargets = row("directory_targets", &casework::directory_targets_unread,
    unread_document_envelope<casework::kDirectoryTargetsPage>, kContextWithoutSource,
    py::positional<TargetsQuery>("query"));

// The directory changes take no source profile; each is answered with the directory.
constexpr auto directory_response_to_py = document_envelope<casework::kDirectoryResponse>;

// The directory's expected revision, then the key, then the bootstrap request; like
// update_directory_team, it answers with the directory.
constexpr auto kBootstrapDirectory = row("bootstrap_directory",
    keyed<&casework::bootstrap_directory>,
    directory_response_to_py, kContextWithoutSource,
    py::positional<SignedArgument>("expected_revision"),
    py::positional<SecretTextArgument>("idempotency_key"), py::positional<Bootstrap>("request"));

// team_id is read with py::TextArgument rather than as a UUID, and the revision parameter is named
// expected_directory_revision.
constexpr auto kUpdateDirectoryTeam = row("update_directory_team",
    keyed<&casework::update_directory_team>,
    directory_response_to_py, kContextWithoutSource, py::positional<py::TextArgument>("team_id"),
    py::positional<SignedArgument>("expected_directory_revision"),
    py::positional<SecretTextArgument>("idempotency_key"), py::positional<TeamUpdate>("request"));

// The absences take a source profile optionally (None sends none).
constexpr auto kAbsences = row("absences", &casework::absences_unread,
    unread_document_envelope<casework::kAbsenceList>, kContextOptionalSource,
    py::positional_or_none<AbsencesQuery>("query"));

// Shared by create_absence and update_absence, which both answer with the absence record.
constexpr auto absence_record_to_py = document_envelope<casework::kAbsenceRecord>;

// The source profile goes last because required arguments follow the profile; absences above can
// place it right after the profile, since its only other argument, query, also defaults to None.
constexpr auto kCreateAbsence = row("create_absence", keyed<&casework::create_absence>,
    absence_record_to_py, kContextOptionalSourceLast,
    py::positional<SignedArgument>("expected_directory_revision"),
    py::positional<SecretTextArgument>("idempotency_key"), py::positional<Absence>("absence"));

// Adds absence_id before the revision; otherwise the arguments of create_absence.
constexpr auto kUpdateAbsence = row("update_absence", keyed<&casework::update_absence>,
    absence_record_to_py, kContextOptionalSourceLast, py::positional<UuidArgument>("absence_id"),
    py::positional<SignedArgument>("expected_directory_revision"),
    py::positional<SecretTextArgument>("idempotency_key"), py::positional<Absence>("absence"));

// The arguments of update_absence without the absence document, answered by unit_result_to_py.
constexpr auto kDeleteAbsence = row("delete_absence", keyed<&casework::delete_absence>,
    unit_result_to_py, kContextOptionalSourceLast, py::positional<UuidArgument>("absence_id"),
    py::positional<SignedArgument>("expected_directory_revision"),
    py::positional<SecretTextArgument>("idempotency_key"));

// The holiday sets and clock recomputes take no source profile.
constexpr auto holiday_set_document_to_py = document_envelope<casework::kHolidaySetDocument>;

// holiday_set is read as text, and revision with py::Uint64Argument rather than the SignedArgument
// of the expected revisions.
constexpr auto kHolidayRevision = row("holiday_revision", &casework::holiday_revision_unread,
    unread_document_envelope<casework::kHolidaySetDocument>, kContextWithoutSource,
    py::positional<py::TextArgument>("holiday_set"),
    py::positional<py::Uint64Argument>("revision"));

// Keyed but with no expected revision: the key and the revision request are the only own
// arguments.
constexpr auto kCreateHolidayRevision = row("create_holiday_revision",
    keyed<&casework::create_holiday_revision>,
    holiday_set_document_to_py, kContextWithoutSource,
    py::positional<SecretTextArgument>("idempotency_key"),
    py::positional<HolidayRevision>("request"));

// A preview read: no key, and the request document is required.
constexpr auto kPreviewClockRecompute = row("preview_clock_recompute",
    &casework::preview_clock_recompute_unread,
    unread_document_envelope<casework::kClockRecomputePreview>, kContextWithoutSource,
    py::positional<RecomputePreview>("request"));

// Keyed, with the key before the request and the thread sleeper added last.
constexpr auto kApplyClockRecompute = row("apply_clock_recompute",
    keyed<&casework::apply_clock_recompute>,
    document_envelope<casework::kClockRecomputeResult>, kContextWithoutSource,
    py::positional<SecretTextArgument>("idempotency_key"),
    py::positional<RecomputeApply>("request"));

// The caseload moves take a source profile optionally (None sends none).
constexpr auto kPreviewCaseloadMove = row("preview_caseload_move",
    &casework::preview_caseload_move_unread,
    unread_document_envelope<casework::kCaseloadPreviewPage>, kContextOptionalSourceLast,
    py::positional<Movement>("movement"), py::positional_or_none<CaseloadQuery>("query"));

// The key and the apply request follow the profile, then source_profile=None; the answer goes
// through value_envelope.
constexpr auto kApplyCaseloadMove = row("apply_caseload_move",
    keyed<&casework::apply_caseload_move>,
    value_envelope<casework::CaseloadItemResults>, kContextOptionalSourceLast,
    py::positional<SecretTextArgument>("idempotency_key"),
    py::positional<CaseloadApply>("request"));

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

// The review-task reads take only optional queries or a task id, and each checks the token first;
// this one is own_review_decisions(token, profile, query=None, source_profile=None).
constexpr auto kOwnReviewDecisions = row("own_review_decisions",
    &casework::own_review_decisions, document_envelope<casework::kOwnReviewDecisionPage>,
    kContextOptionalSourceLast, py::positional_or_none<OwnDecisionQuery>("query"))
    .checking_first<CaseworkCallContext>();

// review_tasks(token, profile, query=None, source_profile=None), with only token and profile
// required.
constexpr auto kReviewTasks = row("review_tasks", &casework::review_tasks,
    document_envelope<casework::kReviewTaskPage>, kContextOptionalSourceLast,
    py::positional_or_none<ReviewTaskQuery>("query"))
    .checking_first<CaseworkCallContext>();

// task_id is the only required own argument, so 3 parameters are required with token and profile.
constexpr auto kReviewTask = row("review_task", &casework::review_task,
    document_envelope<casework::kReviewerTask>, kContextOptionalSourceLast,
    py::positional<TaskId>("task_id"))
    .checking_first<CaseworkCallContext>();

// Same shape as review_tasks, with the supervisory query reader.
constexpr auto kSupervisoryReviewTasks = row("supervisory_review_tasks",
    &casework::supervisory_review_tasks,
    document_envelope<casework::kSupervisoryReviewTaskPage>, kContextOptionalSourceLast,
    py::positional_or_none<SupervisionQuery>("query"))
    .checking_first<CaseworkCallContext>();

// A review task's checked context; the source profile is optional and the token is checked
// before the task id.
constexpr auto kReviewTaskContext = row("review_task_context", &casework::review_task_context,
    document_envelope<casework::kReviewTaskContext>, kContextOptionalSourceLast,
    py::positional<TaskId>("task_id"))
    .checking_first<CaseworkCallContext>();
// ---- review-task changes ----------------------------------------------------------------------

using TaskDraft = DocumentArgument<casework::ReviewTaskDraftInput,
                                   casework::review_task_draft_input_from_value>;
// A decision's only integers are those of its result, the caller's own JSON.
using TaskDecision = DocumentArgument<casework::ReviewTaskDecisionRequest,
                                      casework::deserialize_review_task_decision_request,
                                      ArgumentPresence::required, ArgumentIntegers::any>;
using TaskAssignment = Assignment;
using TaskDelegation = Delegation;

// The answer of the claim, release, assignment and delegation of a review task.
constexpr auto reviewer_task_to_py = document_envelope<casework::kReviewerTask>;

// The draft, or None when the task has none.
py::Outcome optional_draft_to_py(
    const casework::Decoded<std::optional<casework::ReviewTaskDraft>>& answer) {
  // No document means the task has no draft; only the trace id is handed on, through the same
  // conversion used for changes with no document.
  if (!answer.document) return unit_result_to_py(answer.trace_id);
  // A present draft is converted with the kReviewTaskDraft shape and wrapped with the answer's
  // trace id.
  return converted_envelope(py::document_to_python(*answer.document, casework::kReviewTaskDraft),
                            answer.trace_id);
}

// A change of a task under its revision and a key: (token, profile, task_id,
// expected_revision, idempotency_key, <arguments>..., source_profile=None), the token first.
template <auto Operation, class... Arguments>
constexpr auto task_change_row(const char* name, auto result, auto context,
                               Arguments... arguments) {
  // The fixed task_id, expected_revision and idempotency_key come before the caller's own
  // arguments; the template keyword is needed because the type row returns depends on this
  // template's parameters.
  return row(name, keyed<Operation>, result, context, py::positional<TaskId>("task_id"),
             py::positional<SignedArgument>("expected_revision"),
             py::positional<SecretTextArgument>("idempotency_key"), arguments...)
      .template checking_first<CaseworkCallContext>();
}

// The draft read goes through row directly, since it has no revision or key.
constexpr auto kReviewTaskDraft = row("review_task_draft", &casework::review_task_draft,
    optional_draft_to_py, kContextOptionalSourceLast, py::positional<TaskId>("task_id"))
    .checking_first<CaseworkCallContext>();
// save_review_task_draft(token, profile, task_id, expected_revision, idempotency_key, draft,
// source_profile=None).
constexpr auto kSaveReviewTaskDraft = task_change_row<&casework::save_review_task_draft>(
    "save_review_task_draft", document_envelope<casework::kReviewTaskDraft>,
    kContextOptionalSourceLast, py::positional<TaskDraft>("draft"));
// No arguments beyond the three fixed ones.
constexpr auto kDeleteReviewTaskDraft = task_change_row<&casework::delete_review_task_draft>(
    "delete_review_task_draft", unit_result_to_py, kContextOptionalSourceLast);
// claim_review_task(token, profile, task_id, expected_revision, idempotency_key,
// source_profile=None).
constexpr auto kClaimReviewTask = task_change_row<&casework::claim_review_task>(
    "claim_review_task", reviewer_task_to_py, kContextOptionalSourceLast);
// A release takes no source profile at all.
constexpr auto kReleaseReviewTask = task_change_row<&casework::release_review_task>(
    "release_review_task", reviewer_task_to_py, kContextWithoutSource);
// TaskAssignment and TaskDelegation are the work-item readers under other names, so work items and
// review tasks read these requests the same way.
constexpr auto kAssignReviewTask = task_change_row<&casework::assign_review_task>(
    "assign_review_task", reviewer_task_to_py, kContextOptionalSourceLast,
    py::positional<TaskAssignment>("request"));
constexpr auto kDelegateReviewTask = task_change_row<&casework::delegate_review_task>(
    "delegate_review_task", reviewer_task_to_py, kContextOptionalSourceLast,
    py::positional<TaskDelegation>("request"));
// The decision is read with ArgumentIntegers::any, and the row answers through unit_result_to_py.
constexpr auto kDecideReviewTask = task_change_row<&casework::decide_review_task>(
    "decide_review_task", unit_result_to_py, kContextOptionalSourceLast,
    py::positional<TaskDecision>("decision"));

// ---- review requests -----------------------------------------------------------------------
// They take no source profile and check the token first; every other argument is the
// operation's to check.
using RequestId = UuidArgument;

// keyed_once, so there is no sleeper; the expected submission digest comes after the request.
constexpr auto kCreateOrRecoverReviewRequest = row("create_or_recover_review_request",
    keyed_once<&casework::create_or_recover_review_request>,
    review_reply_envelope<casework::kReviewRequestAccepted>, kContextWithoutSource,
    py::positional<SecretTextArgument>("idempotency_key"), py::positional<ReviewCreate>("request"),
    py::positional<SubmissionDigestArgument>("expected_submission_digest"))
    .checking_first<CaseworkCallContext>();

// A read by request id, with the token checked first.
constexpr auto kReviewRequest = row("review_request", &casework::review_request,
    review_reply_envelope<casework::kReviewRequestView>, kContextWithoutSource,
    py::positional<RequestId>("request_id"))
    .checking_first<CaseworkCallContext>();

// Takes the accepted binding in place of a request id.
constexpr auto kReviewResult = row("review_result", &casework::review_result,
    review_result_envelope, kContextWithoutSource, py::positional<AcceptedBinding>("accepted"))
    .checking_first<CaseworkCallContext>();

// The query may be None.
constexpr auto kReviewResults = row("review_results", &casework::review_results_unread,
    review_results_envelope, kContextWithoutSource,
    py::positional_or_none<ReviewResultsQuery>("query"))
    .checking_first<CaseworkCallContext>();

// Like the creation, the cancellation goes through keyed_once: accepted, then the key, then the
// cancel request.
constexpr auto kCancelReviewRequest = row("cancel_review_request",
    keyed_once<&casework::cancel_review_request>,
    review_reply_envelope<casework::kReviewCancelResponse>, kContextWithoutSource,
    py::positional<AcceptedBinding>("accepted"),
    py::positional<SecretTextArgument>("idempotency_key"), py::positional<ReviewCancel>("request"))
    .checking_first<CaseworkCallContext>();

// ---- review kinds ----------------------------------------------------------------------------
// Each snapshot verified by the operation, written as the snapshot serializer writes it; the
// kind id is the operation's to check, after the token.
constexpr auto kReviewKinds = row("review_kinds", &casework::review_kinds,
    value_envelope<List<Nested<casework::kReviewKindPolicySnapshot>>>, kContextWithoutSource)
    .checking_first<CaseworkCallContext>();

// kind_id, read with py::TextArgument, is the only own argument.
constexpr auto kReviewKind = row("review_kind", &casework::review_kind,
    document_envelope<casework::kReviewKindPolicySnapshot>, kContextWithoutSource,
    py::positional<py::TextArgument>("kind_id"))
    .checking_first<CaseworkCallContext>();

// In the order of the class's method table.
PyMethodDef methods[] = {
    py::method_def<kServiceDescription>(),
    py::method_def<kCreateOrRecoverReviewRequest>(),
    py::method_def<kReviewRequest>(),
    py::method_def<kReviewResult>(),
    py::method_def<kReviewResults>(),
    py::method_def<kCancelReviewRequest>(),
    py::method_def<kReviewKinds>(),
    py::method_def<kReviewKind>(),
    py::method_def<kOwnReviewDecisions>(),
    py::method_def<kReviewTasks>(),
    py::method_def<kReviewTask>(),
    py::method_def<kSupervisoryReviewTasks>(),
    py::method_def<kReviewTaskContext>(),
    py::method_def<kPreviewReviewTaskTemplates>(),
    py::method_def<kListReviewTaskGrants>(),
    py::method_def<kApproveReviewTaskGrant>(),
    py::method_def<kRevokeReviewTaskGrant>(),
    py::method_def<kClaimReviewTask>(),
    py::method_def<kReleaseReviewTask>(),
    py::method_def<kAssignReviewTask>(),
    py::method_def<kDelegateReviewTask>(),
    py::method_def<kReviewTaskDraft>(),
    py::method_def<kSaveReviewTaskDraft>(),
    py::method_def<kDeleteReviewTaskDraft>(),
    py::method_def<kDecideReviewTask>(),
    py::method_def<kReviewHistory>(),
    py::method_def<kAddReviewNote>(),
    py::method_def<kReviewClocks>(),
    py::method_def<kReviewAccountability>(),
    py::method_def<kListWorkItems>(),
    py::method_def<kNextWorkItem>(),
    py::method_def<kGetWorkItem>(),
    py::method_def<kPreviewTaskTemplates>(),
    py::method_def<kListTaskGrants>(),
    py::method_def<kApproveTaskGrant>(),
    py::method_def<kRevokeTaskGrant>(),
    py::method_def<kTaskAssertion>(),
    py::method_def<kTaskAssertionEndpoint>(),
    py::method_def<kTaskGrantStatus>(),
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
    py::method_def<kDirectory>(),
    py::method_def<kDirectoryTargets>(),
    py::method_def<kBootstrapDirectory>(),
    py::method_def<kUpdateDirectoryTeam>(),
    py::method_def<kAbsences>(),
    py::method_def<kCreateAbsence>(),
    py::method_def<kUpdateAbsence>(),
    py::method_def<kDeleteAbsence>(),
    py::method_def<kAssignWorkItem>(),
    py::method_def<kDelegateWorkItem>(),
    py::method_def<kPreviewCaseloadMove>(),
    py::method_def<kApplyCaseloadMove>(),
    py::method_def<kWorkItemClocks>(),
    py::method_def<kHolidayRevision>(),
    py::method_def<kCreateHolidayRevision>(),
    py::method_def<kPreviewClockRecompute>(),
    py::method_def<kApplyClockRecompute>(),
    py::end_of_methods(),
};

}  // namespace

// The table lives for the process, and its end_of_methods row marks where CPython stops reading
// it.
PyMethodDef* client_methods() noexcept { return methods; }

}  // namespace tabulon::casework_py
