/*
 * Backs the three Python methods of a prepared create. prepare_create reads the data, the
 * idempotency key and the format, then builds a PreparedDocument against the binding.
 * recover_create reads a prepared document back into a create request. execute_recovered_create
 * sends that request with the recovered key and format. Engine errors from preparing are lifted
 * into ReadFailure; the other two steps return them unchanged.
 */
#include "python/vorn/prepared_methods.h"

#include <utility>

#include "platform/try.h"
#include "python/common/instance.h"
#include "vorn/prepared_create.h"
#include "vorn/record_writes.h"

namespace tabulon::vorn_py::prepared_rows {

std::expected<PreparedDocument, ReadFailure> prepare_create(
    const vorn::EngineClient& engine, const vorn::VornCreateBinding& binding,
    const AnyJsonArgument::Value& data, const SecretBytes& idempotency_key,
    const std::string& format) {
  // A refused argument returns here, before prepare_create_document is called.
  TABULON_TRY_ASSIGN(auto create, write_rows::read_create_arguments(data, idempotency_key, format));
  return lift(vorn::prepare_create_document(engine, binding, create.request, create.key,
                                            create.format));
}

std::expected<vorn::RecordCreateRequest, vorn::EngineClientError> recover_create(
    const vorn::EngineClient& engine, const vorn::VornCreateBinding& binding,
    const py::Ref& prepared) {
  return vorn::recover_create_document(
      engine, binding, py::native_value<PreparedDocument>(prepared.get()).view());
}

std::expected<vorn::RecordResult, vorn::EngineClientError> execute_recovered_create(
    const vorn::EngineClient& engine, const vorn::VornCreateBinding& binding,
    const std::optional<RecoveredCreate>& recovered) {
  return vorn::create_record_request(engine, binding, *recovered->request, recovered->key,
                                     recovered->format);
}

}  // namespace tabulon::vorn_py::prepared_rows
