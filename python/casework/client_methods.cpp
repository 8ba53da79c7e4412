// The methods of CaseworkClient: the class's method table, one row per method whose body is
// built. Each operation checks its converted arguments in the method's own order (the query or
// identifier, the token), then runs the casework operation without the interpreter lock.
#include <optional>
#include <string>

#include "casework/work_items.h"
#include "platform/try.h"
#include "python/casework/arguments.h"
#include "python/casework/client.h"
#include "python/casework/results.h"
#include "python/common/method_table.h"

namespace tabulon::casework_py {

namespace {

using casework::CaseworkClient;
using casework::Decoded;
using py::SecretTextArgument;
using py::TextArgument;

// The operation's answer, or the first failure of the method.
template <class T>
using MethodResult = std::expected<T, MethodFailure>;

template <class T>
MethodResult<T> lift(std::expected<T, casework::CaseworkError> result) {
  if (!result) return std::unexpected(MethodFailure(std::move(result.error())));
  return std::move(*result);
}

// The envelope of an answer whose value `value_of` writes.
template <auto ValueOf, class Doc>
py::Outcome envelope(const Decoded<Doc>& answer) {
  auto value = ValueOf(answer.document);
  if (!value) return std::unexpected(client_error_to_py(local_result_failure_fields(answer.trace_id)));
  return result_envelope(&*value, answer.trace_id);
}

constexpr auto kListWorkItems = py::method<CaseworkReceiver>(
    "list_work_items",
    [](const CaseworkClient& client, const SecretBytes& token, const std::string& profile,
       const std::string& source_profile,
       const DeferredJson& query) -> MethodResult<Decoded<casework::WorkItemPage>> {
      TABULON_TRY_ASSIGN(auto document,
          read_deferred<casework::ListWorkItemsQuery>(query, casework::read_list_work_items_query));
      TABULON_TRY_ASSIGN(auto checked, check_token(token));
      return lift(casework::list_work_items(
          client, call_context(std::move(checked), profile, source_profile), document));
    },
    envelope<casework::work_item_page_value, casework::WorkItemPage>,
    py::positional<SecretTextArgument>("token"), py::positional<TextArgument>("profile"),
    py::positional<TextArgument>("source_profile"),
    py::positional<RequiredQueryArgument>("query"));

constexpr auto kNextWorkItem = py::method<CaseworkReceiver>(
    "next_work_item",
    [](const CaseworkClient& client, const SecretBytes& token, const std::string& profile,
       const std::string& source_profile,
       const DeferredJson& query) -> MethodResult<Decoded<casework::WorkItemPage>> {
      TABULON_TRY_ASSIGN(auto document,
          read_deferred<casework::NextWorkItemQuery>(query, casework::read_next_work_item_query));
      TABULON_TRY_ASSIGN(auto checked, check_token(token));
      return lift(casework::next_work_item(
          client, call_context(std::move(checked), profile, source_profile), document));
    },
    envelope<casework::work_item_page_value, casework::WorkItemPage>,
    py::positional<SecretTextArgument>("token"), py::positional<TextArgument>("profile"),
    py::positional<TextArgument>("source_profile"),
    py::positional_or_none<QueryArgument>("query"));

constexpr auto kGetWorkItem = py::method<CaseworkReceiver>(
    "get_work_item",
    [](const CaseworkClient& client, const SecretBytes& token, const std::string& profile,
       const std::string& source_profile,
       const std::string& item_id) -> MethodResult<Decoded<casework::WorkItem>> {
      TABULON_TRY_ASSIGN(auto id, check_uuid(item_id));
      TABULON_TRY_ASSIGN(auto checked, check_token(token));
      return lift(casework::get_work_item(
          client, call_context(std::move(checked), profile, source_profile), id));
    },
    envelope<casework::work_item_value, casework::WorkItem>,
    py::positional<SecretTextArgument>("token"), py::positional<TextArgument>("profile"),
    py::positional<TextArgument>("source_profile"), py::positional<TextArgument>("item_id"));

constexpr auto kWorkItemHistory = py::method<CaseworkReceiver>(
    "work_item_history",
    [](const CaseworkClient& client, const SecretBytes& token, const std::string& profile,
       const std::string& source_profile, const std::string& item_id,
       const DeferredJson& query) -> MethodResult<Decoded<casework::Page<casework::HistoryEntry>>> {
      TABULON_TRY_ASSIGN(auto id, check_uuid(item_id));
      TABULON_TRY_ASSIGN(auto document,
                         read_deferred<casework::PageQuery>(query, casework::read_page_query));
      TABULON_TRY_ASSIGN(auto checked, check_token(token));
      return lift(casework::work_item_history(
          client, call_context(std::move(checked), profile, source_profile), id, document));
    },
    envelope<casework::history_page_value, casework::Page<casework::HistoryEntry>>,
    py::positional<SecretTextArgument>("token"), py::positional<TextArgument>("profile"),
    py::positional<TextArgument>("source_profile"), py::positional<TextArgument>("item_id"),
    py::positional_or_none<QueryArgument>("query"));

constexpr auto kHoldings = py::method<CaseworkReceiver>(
    "holdings",
    [](const CaseworkClient& client, const SecretBytes& token, const std::string& profile,
       const std::string& source_profile,
       const DeferredJson& query) -> MethodResult<Decoded<casework::Page<casework::HoldingSummary>>> {
      TABULON_TRY_ASSIGN(auto document,
                         read_deferred<casework::PageQuery>(query, casework::read_page_query));
      TABULON_TRY_ASSIGN(auto checked, check_token(token));
      return lift(casework::holdings(
          client, call_context(std::move(checked), profile, source_profile), document));
    },
    envelope<casework::holdings_page_value, casework::Page<casework::HoldingSummary>>,
    py::positional<SecretTextArgument>("token"), py::positional<TextArgument>("profile"),
    py::positional<TextArgument>("source_profile"),
    py::positional_or_none<QueryArgument>("query"));

constexpr auto kWorkItemClocks = py::method<CaseworkReceiver>(
    "work_item_clocks",
    [](const CaseworkClient& client, const SecretBytes& token, const std::string& profile,
       const std::string& source_profile,
       const std::string& item_id) -> MethodResult<Decoded<std::vector<casework::ClockOccurrenceView>>> {
      // This method checks the token before the identifier.
      TABULON_TRY_ASSIGN(auto checked, check_token(token));
      TABULON_TRY_ASSIGN(auto id, check_uuid(item_id));
      return lift(casework::work_item_clocks(
          client, call_context(std::move(checked), profile, source_profile), id));
    },
    envelope<casework::clock_occurrences_value, std::vector<casework::ClockOccurrenceView>>,
    py::positional<SecretTextArgument>("token"), py::positional<TextArgument>("profile"),
    py::positional<TextArgument>("source_profile"), py::positional<TextArgument>("item_id"));

// In the order of the class's method table.
PyMethodDef methods[] = {
    py::method_def<kListWorkItems>(),
    py::method_def<kNextWorkItem>(),
    py::method_def<kGetWorkItem>(),
    py::method_def<kWorkItemHistory>(),
    py::method_def<kHoldings>(),
    py::method_def<kWorkItemClocks>(),
    py::end_of_methods(),
};

}  // namespace

PyMethodDef* client_methods() noexcept { return methods; }

}  // namespace tabulon::casework_py
