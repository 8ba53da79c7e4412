#include "python/vorn/prepared.h"

#include <utility>

#include "python/common/instance.h"
#include "python/vorn/classes.h"

namespace tabulon::vorn_py {

namespace {

py::Outcome new_prepared(VornClass which, PreparedDocument document) {
  PyTypeObject* type = type_object(which);
  if (type == nullptr) return py::raised();  // `document` is wiped on the way out
  return py::new_instance(type, std::move(document));
}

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

}  // namespace tabulon::vorn_py
