// Record lifecycle from Python: the lifecycle actions a record offers (VornLifecycleAction),
// their execution, and the retained request history of a record
// (VornRetainedRequestHistoryPage, VornRetainedRequestProposal, VornRequestResultReference).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/secret.h"
#include "python/common/outcome.h"
#include "python/common/ref.h"
#include "python/vorn/client.h"
#include "python/vorn/read_arguments.h"
#include "vorn/bindings.h"
#include "vorn/error.h"
#include "vorn/lifecycle.h"
#include "vorn/request_history.h"

namespace tabulon::vorn_py {

// Failures of the lifecycle methods: one the interpreter already holds, an argument the method
// refuses itself, a derivation refusal, or the engine client's failure.
using LifecycleFailure =
    std::variant<py::Failure, ArgumentRefusal, vorn::LifecycleBindingError, vorn::EngineClientError>;

struct LifecycleReceiver : EngineReceiver {
  static py::Failure failure(const LifecycleFailure& failure);
};

// A VornLifecycleAction (or subclass) instance, copied out so that it can be used without the
// lock.
struct LifecycleActionArgument {
  using Value = vorn::VornLifecycleAction;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// The record argument in the format's representation: the format read first ("format must be
// json or json-ld"), then one record response in it.
std::expected<vorn::RecordEnvelope, LifecycleFailure> lifecycle_record_argument(
    const py::Ref& record, const std::string& format);

// lifecycle_actions: format, record, then the derivation under the authority.
std::expected<std::vector<vorn::VornLifecycleAction>, LifecycleFailure> lifecycle_actions(
    const vorn::EngineClient& engine, const py::Ref& authority, const py::Ref& record,
    const std::string& format);
py::Outcome lifecycle_action_list_to_python(std::vector<vorn::VornLifecycleAction> actions);

// execute_lifecycle_action: the key checked, then the action posted with the lock released.
std::expected<vorn::LifecycleAnswer, LifecycleFailure> execute_lifecycle_action(
    const vorn::EngineClient& engine, const vorn::VornLifecycleAction& action,
    const SecretBytes& idempotency_key);
// {"kind", "value", "trace_id", "etag", "location"} of an executed action.
py::Outcome lifecycle_result_to_python(const vorn::LifecycleAnswer& answer);

// request_history: format, record, the section's page (None without one).
std::expected<std::optional<vorn::RetainedRequestHistoryPage>, LifecycleFailure> request_history(
    const vorn::EngineClient& engine, const py::Ref& record, const std::string& format);
py::Outcome history_page_to_python(std::optional<vorn::RetainedRequestHistoryPage> page);

// The property and method rows of the four classes.
PyGetSetDef* lifecycle_action_properties() noexcept;
PyMethodDef* lifecycle_action_methods() noexcept;
PyGetSetDef* history_page_properties() noexcept;
PyMethodDef* history_page_methods() noexcept;
PyGetSetDef* retained_proposal_properties() noexcept;
PyGetSetDef* result_reference_properties() noexcept;

}  // namespace tabulon::vorn_py
