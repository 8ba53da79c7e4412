/*
 * Prepares, recovers and sends immediate actions for the Python client. prepare_action checks the
 * arguments and turns their request and key into a document. recover_action checks the inputs and
 * the key, then reads a prepared document back against the binding into a request shared by every
 * later execution. execute_recovered_action sends that request under its key.
 */
#include "python/vorn/prepared_action_methods.h"

#include <utility>

#include "platform/try.h"
#include "python/common/instance.h"
#include "vorn/prepared_action.h"

namespace tabulon::vorn_py {

py::Outcome new_recovered_action_object(RecoveredAction recovered) {
  PyTypeObject* type = recovered_action_type_object();
  if (type == nullptr) return py::raised();  // the key is wiped on the way out
  return py::new_instance(type, std::move(recovered));
}

namespace prepared_action_rows {

std::expected<PreparedDocument, ReadFailure> prepare_action(
    const vorn::EngineClient& engine, const vorn::VornImmediateActionBinding& binding,
    const AnyJsonArgument::Value& inputs, const SecretBytes& idempotency_key,
    const std::optional<vorn::ActionTargetConditions>& conditions) {
  // The arguments are checked first; the document is built only from the request and key they
  // give.
  TABULON_TRY_ASSIGN(
      auto action,
      action_rows::read_action_arguments(binding, inputs, idempotency_key, conditions));
  return lift(vorn::prepare_action_document(engine, binding, action.request, action.key));
}

std::expected<RecoveredAction, ReadFailure> recover_action(
    const vorn::EngineClient& engine, const vorn::VornImmediateActionBinding& binding,
    const py::Ref& prepared, const AnyJsonArgument::Value& inputs,
    const SecretBytes& idempotency_key) {
  TABULON_TRY_ASSIGN(auto object, action_rows::action_inputs(inputs));
  // The key is checked before the prepared document is read, so a bad key is refused with
  // kIdempotencyKeyInvalid whatever the document holds.
  auto key = vorn::make_idempotency_key(idempotency_key.view());
  if (!key) return refused(vorn::kIdempotencyKeyInvalid);
  auto request = vorn::recover_action_document(
      engine, binding, py::native_value<PreparedDocument>(prepared.get()).view(), *object, *key);
  if (!request) return std::unexpected(ReadFailure(std::move(request.error())));
  // The request goes behind a shared pointer so every execution of the object uses the same
  // request.
  return RecoveredAction{std::make_shared<const vorn::ActionRequest>(std::move(*request)),
                         std::move(*key)};
}

std::expected<vorn::ActionInvocation, vorn::EngineClientError> execute_recovered_action(
    const vorn::EngineClient& engine, const vorn::VornImmediateActionBinding& binding,
    const std::optional<RecoveredAction>& recovered) {
  // Each call sends the same recovered request under the same key.
  return vorn::invoke_action_exchange(engine, binding, *recovered->request, recovered->key);
}

}  // namespace prepared_action_rows

}  // namespace tabulon::vorn_py
