#include "python/vorn/prepared.h"

#include <optional>
#include <utility>

#include "python/common/instance.h"
#include "python/vorn/classes.h"
#include "python/vorn/prepared_bytes.h"
#include "vorn/prepared_create.h"
#include "vorn/prepared_documents.h"

namespace tabulon::vorn_py {

namespace {

py::Outcome new_prepared(VornClass which, PreparedDocument document) {
  PyTypeObject* type = type_object(which);
  if (type == nullptr) return py::raised();  // `document` is wiped on the way out
  return py::new_instance(type, std::move(document));
}

constexpr char kPreparedCreateName[] = "VornPreparedCreate";

}  // namespace

py::Outcome new_prepared_create_object(PreparedDocument document) {
  return new_prepared(VornClass::prepared_create, std::move(document));
}

py::Outcome new_prepared_action_object(PreparedDocument document) {
  return new_prepared(VornClass::prepared_action, std::move(document));
}

py::Outcome new_prepared_lifecycle_object(PreparedDocument document) {
  return new_prepared(VornClass::prepared_lifecycle, std::move(document));
}

py::Outcome new_recovered_create_object(vorn::RecordCreateRequest request) {
  PyTypeObject* type = type_object(VornClass::recovered_create);
  if (type == nullptr) return py::raised();
  if (!request.recovery) return py::internal_failure("a recovered create without its recovery");
  vorn::IdempotencyKey key = request.recovery->key;
  const vorn::RecordFormat format = request.recovery->format;
  auto shared = std::make_shared<const vorn::RecordCreateRequest>(std::move(request));
  return py::new_instance(type, RecoveredCreate{std::move(shared), std::move(key), format});
}

PyMethodDef* prepared_create_methods() noexcept {
  return prepared_bytes::methods<kPreparedCreateName, &vorn::prepared_create_from_bytes,
                                 &new_prepared_create_object>();
}

}  // namespace tabulon::vorn_py
