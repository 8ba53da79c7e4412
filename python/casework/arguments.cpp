#include "python/casework/arguments.h"

#include <utility>

#include "python/common/extract.h"

namespace tabulon::casework_py {

py::Expected<TokenArgument::Value> TokenArgument::extract(PyObject* slot, const char* parameter) {
  auto text = py::extract_secret_text(slot, parameter);
  if (!text) return std::unexpected(std::move(text.error()));
  auto token = check_bearer_credential(std::move(*text));  // a refused copy is wiped
  if (!token) return std::unexpected(raise_argument_failure(kTokenInvalid));
  return Value(std::move(*token));
}

py::Expected<Uuid> UuidArgument::extract(PyObject* slot, const char* parameter) {
  auto text = py::extract_text(slot, parameter);
  if (!text) return std::unexpected(std::move(text.error()));
  auto uuid = parse_uuid(*text);
  if (!uuid) return std::unexpected(raise_argument_failure(kUuidInvalid));
  return *uuid;
}

py::Expected<JsonValue> argument_json(PyObject* object) {
  auto json = py::python_to_json(object, kArgumentLimits);
  if (!json) return std::unexpected(raise_argument_failure(kArgumentsMessage));
  return std::move(*json);
}

}  // namespace tabulon::casework_py
