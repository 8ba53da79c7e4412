// The methods of CaseworkClient: the class's method table, one row per method whose body is
// built. A row lists the caller's identity (one of the context shapes of arguments.h) and the
// method's own arguments, and points at the casework operation, which runs without the
// interpreter lock once every argument is extracted and checked: the method's own arguments in
// parameter order, then the token, unless the row checks the call context first.
#include <cstdint>

#include "casework/drafts.h"
#include "casework/task_grants.h"
#include "casework/work_item_documents.h"
#include "casework/work_items.h"
#include "python/casework/arguments.h"
#include "python/casework/client.h"
#include "python/casework/results.h"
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

// A change under an expected revision and an idempotency key: the operation reads the key in
// place from its zeroising copy (the request's header value is its only other copy), with the
// revision's sign left to it, then the change's body when it has one, and the waits of the
// calling thread.
template <auto Operation>
constexpr auto keyed = [](const CaseworkClient& client, const CaseworkCallContext& context,
                          const Uuid& id, const std::int64_t& expected_revision,
                          const SecretBytes& idempotency_key, const auto&... body) {
  return Operation(client, context, id, expected_revision, idempotency_key.view(), body...,
                   casework::thread_sleeper());
};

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

// ---- task grants ------------------------------------------------------------------------------

using GrantId = UuidArgument;
using Approval = DocumentArgument<casework::TaskApprovalRequest,
                                  casework::read_task_approval_request>;

constexpr auto kPreviewTaskTemplates = row("preview_task_templates",
    &casework::preview_task_templates, document_envelope<casework::kTaskTemplatePreviews>,
    kContext, py::positional<ItemId>("item_id"));

constexpr auto kListTaskGrants = row("list_task_grants", &casework::list_task_grants,
    document_envelope<casework::kTaskGrantList>, kContext, py::positional<ItemId>("item_id"));

constexpr auto kApproveTaskGrant = row("approve_task_grant",
    keyed<&casework::approve_task_grant>, document_envelope<casework::kTaskGrantView>, kContext,
    py::positional<ItemId>("item_id"),
    py::positional<SignedArgument>("expected_revision"),
    py::positional<SecretTextArgument>("idempotency_key"), py::positional<Approval>("approval"));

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
    [](const Url& url) { return py::checked(PyUnicode_FromStringAndSize(
                             url.str().data(), static_cast<Py_ssize_t>(url.str().size()))); },
    py::positional<GrantId>("grant_id"))
    .holding_interpreter_lock();

constexpr auto kTaskGrantStatus = row("task_grant_status", &casework::task_grant_status,
    document_envelope<casework::kTaskGrantStatus>, kToken, py::positional<GrantId>("grant_id"));

constexpr auto kGetDraft = row("get_draft", &casework::get_draft,
    document_envelope<casework::kDraftResponse>, kContext, py::positional<ItemId>("item_id"));

constexpr auto kSaveDraft = row("save_draft", keyed<&casework::save_draft>,
    document_envelope<casework::kDraftResponse>, kContext, py::positional<ItemId>("item_id"),
    py::positional<SignedArgument>("expected_revision"),
    py::positional<SecretTextArgument>("idempotency_key"), py::positional<Draft>("draft"));

constexpr auto kDeleteDraft = row("delete_draft", keyed<&casework::delete_draft>,
    unit_result_to_py, kContext, py::positional<ItemId>("item_id"),
    py::positional<SignedArgument>("expected_revision"),
    py::positional<SecretTextArgument>("idempotency_key"));

constexpr auto kWorkItemHistory = row("work_item_history", &casework::work_item_history,
    document_envelope<casework::kHistoryPage>, kContext, py::positional<ItemId>("item_id"),
    py::positional_or_none<PageQuery>("query"));

constexpr auto kHoldings = row("holdings", &casework::holdings,
    document_envelope<casework::kHoldingsPage>, kContext,
    py::positional_or_none<PageQuery>("query"));

constexpr auto kWorkItemClocks = row("work_item_clocks", &casework::work_item_clocks,
    value_envelope<casework::ClockOccurrenceList>, kContext, py::positional<ItemId>("item_id"))
    .checking_first<CaseworkCallContext>();

// In the order of the class's method table.
PyMethodDef methods[] = {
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
    py::method_def<kGetDraft>(),
    py::method_def<kSaveDraft>(),
    py::method_def<kDeleteDraft>(),
    py::method_def<kWorkItemHistory>(),
    py::method_def<kHoldings>(),
    py::method_def<kWorkItemClocks>(),
    py::end_of_methods(),
};

}  // namespace

PyMethodDef* client_methods() noexcept { return methods; }

}  // namespace tabulon::casework_py
