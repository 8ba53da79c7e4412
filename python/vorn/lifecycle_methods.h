// Rows of the record lifecycle methods of BaseTabulonClient (included by the class's method
// table): the pure ones read their arguments with the interpreter lock held; executing an
// action releases it while the action is posted.
#pragma once

#include "python/common/method_table.h"
#include "python/vorn/classes.h"
#include "python/vorn/lifecycle.h"
#include "python/vorn/read_arguments.h"

namespace tabulon::vorn_py::lifecycle_rows {

using AuthorityArgument = py::InstanceArgument<&lifecycle_authority_type_object>;

inline constexpr auto kLifecycleActions =
    py::method<LifecycleReceiver>("lifecycle_actions", &lifecycle_actions,
                                  &lifecycle_action_list_to_python,
                                  py::positional<AuthorityArgument>("authority"),
                                  py::positional<ObjectArgument>("record"),
                                  py::keyword_only<FormatArgument>("format", "\"json\""))
        .holding_interpreter_lock();

inline constexpr auto kExecuteLifecycleAction = py::method<LifecycleReceiver>(
    "execute_lifecycle_action", &execute_lifecycle_action, &lifecycle_result_to_python,
    py::positional<LifecycleActionArgument>("action"),
    py::positional<py::SecretTextArgument>("idempotency_key"));

inline constexpr auto kRequestHistory =
    py::method<LifecycleReceiver>(
        "request_history", &request_history, &history_page_to_python,
        py::positional<ObjectArgument>("record"),
        py::keyword_only<FormatArgument>("format", "\"json\""))
        .holding_interpreter_lock()
        .with_doc(
            "Decode one already loaded record's retained request-history page.\n"
            "This performs no I/O and never advances the continuation.");

}  // namespace tabulon::vorn_py::lifecycle_rows
