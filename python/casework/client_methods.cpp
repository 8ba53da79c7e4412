// The methods of CaseworkClient: the class's method table, one row per method whose body is
// built. A row lists the caller's identity (one of the context shapes of arguments.h) and the
// method's own arguments, and points at the casework operation, which runs without the
// interpreter lock once every argument is extracted and checked: the method's own arguments in
// parameter order, then the token, unless the row checks the call context first.
#include <cstdint>

#include "casework/drafts.h"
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

template <class... Arguments>
constexpr auto row(const char* name, auto operation, auto result, Arguments... arguments) {
  return py::method<CaseworkReceiver>(name, operation, result, arguments...);
}

constexpr auto kListWorkItems = row("list_work_items", &casework::list_work_items_unread,
    unread_document_envelope<casework::kWorkItemPage>, kContext, py::positional<ListQuery>("query"));

constexpr auto kNextWorkItem = row("next_work_item", &casework::next_work_item,
    document_envelope<casework::kWorkItemPage>, kContext,
    py::positional_or_none<NextQuery>("query"));

constexpr auto kGetWorkItem = row("get_work_item", &casework::get_work_item_unread,
    unread_document_envelope<casework::kWorkItem>, kContext, py::positional<ItemId>("item_id"));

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

constexpr auto kWorkItemHistory = row("work_item_history", &casework::work_item_history_unread,
    unread_document_envelope<casework::kHistoryPage>, kContext, py::positional<ItemId>("item_id"),
    py::positional_or_none<PageQuery>("query"));

constexpr auto kHoldings = row("holdings", &casework::holdings_unread,
    unread_document_envelope<casework::kHoldingsPage>, kContext,
    py::positional_or_none<PageQuery>("query"));

constexpr auto kWorkItemClocks = row("work_item_clocks", &casework::work_item_clocks_unread,
    unread_envelope<casework::ClockOccurrenceList>, kContext, py::positional<ItemId>("item_id"))
    .checking_first<CaseworkCallContext>();

// In the order of the class's method table.
PyMethodDef methods[] = {
    py::method_def<kListWorkItems>(),
    py::method_def<kNextWorkItem>(),
    py::method_def<kGetWorkItem>(),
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
