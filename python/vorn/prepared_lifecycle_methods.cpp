/*
 * Backs the three Python methods that split a lifecycle action into steps.
 * prepare_lifecycle_action reads the record in the given format, checks the idempotency key and
 * builds a PreparedDocument. recover_lifecycle_action reads such a document back, under an
 * authority, into the action and its key. execute_recovered_lifecycle_action sends that recovered
 * action through the engine client. Each step's result becomes the next step's Python argument,
 * and every engine error is carried as a LifecycleFailure instead of being raised here.
 */
#include "python/vorn/prepared_lifecycle_methods.h"

#include <utility>

#include "platform/try.h"
#include "python/common/instance.h"
#include "vorn/mutation_values.h"

namespace tabulon::vorn_py {

py::Outcome new_recovered_lifecycle_object(vorn::RecoveredLifecycle recovered) {
  PyTypeObject* type = recovered_lifecycle_type_object();
  if (type == nullptr) return py::raised();  // the key is wiped on the way out
  return py::new_instance(type, std::move(recovered));
}

namespace prepared_lifecycle_rows {

std::expected<PreparedDocument, LifecycleFailure> prepare_lifecycle_action(
    const vorn::EngineClient& engine, const py::Ref& authority, const py::Ref& record,
    const vorn::VornLifecycleAction& action, const SecretBytes& idempotency_key,
    const std::string& format) {
  // The record is read before the key, so a malformed record is reported ahead of a bad key. An
  // invalid key refuses with kIdempotencyKeyInvalid before any document is built.
  TABULON_TRY_ASSIGN(auto envelope, lifecycle_record_argument(record, format));
  const auto key = vorn::make_idempotency_key(idempotency_key.view());
  if (!key) return std::unexpected(LifecycleFailure(ArgumentRefusal{vorn::kIdempotencyKeyInvalid}));
  auto document = vorn::prepare_lifecycle_document(
      engine.source(), py::native_value<vorn::VornLifecycleAuthority>(authority.get()), envelope,
      action, *key);
  if (!document) return std::unexpected(LifecycleFailure(std::move(document.error())));
  return std::move(*document);
}

std::expected<vorn::RecoveredLifecycle, LifecycleFailure> recover_lifecycle_action(
    const vorn::EngineClient& engine, const py::Ref& authority, const py::Ref& prepared) {
  auto recovered = vorn::recover_lifecycle_document(
      engine.source(), py::native_value<vorn::VornLifecycleAuthority>(authority.get()),
      py::native_value<PreparedDocument>(prepared.get()).view());
  if (!recovered) return std::unexpected(LifecycleFailure(std::move(recovered.error())));
  return std::move(*recovered);
}

std::expected<vorn::LifecycleAnswer, LifecycleFailure> execute_recovered_lifecycle_action(
    const vorn::EngineClient& engine, const std::optional<vorn::RecoveredLifecycle>& recovered) {
  // Sends the action and key held by the recovered value and makes no fresh key, so each execution
  // of one recovered object carries the same key.
  auto answer = vorn::lifecycle_action_request(engine, recovered->action, recovered->key);
  if (!answer) return std::unexpected(LifecycleFailure(std::move(answer.error())));
  return std::move(*answer);
}

}  // namespace prepared_lifecycle_rows

}  // namespace tabulon::vorn_py
