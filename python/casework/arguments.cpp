#include "python/casework/arguments.h"

#include <utility>

#include "platform/try.h"
#include "python/common/extract.h"

namespace tabulon::casework_py {

py::Expected<TokenArgument::Value> TokenArgument::extract(PyObject* slot, const char* parameter) {
  TABULON_TRY_ASSIGN(auto text, py::extract_secret_text(slot, parameter));
  auto token = check_bearer_credential(std::move(text));  // a refused copy is wiped
  if (!token) return std::unexpected(raise_argument_failure(kTokenInvalid));
  return Value(std::move(*token));
}

py::Expected<Uuid> UuidArgument::extract(PyObject* slot, const char* parameter) {
  TABULON_TRY_ASSIGN(auto text, py::extract_text(slot, parameter));
  auto uuid = parse_uuid(text);
  if (!uuid) return std::unexpected(raise_argument_failure(kUuidInvalid));
  return *uuid;
}

py::Expected<JsonValue> argument_json(PyObject* object) {
  auto json = py::python_to_json(object, kArgumentLimits);
  if (!json) return std::unexpected(raise_argument_failure(kArgumentsMessage));
  return std::move(*json);
}

namespace {

py::Expected<DeferredJson> defer(PyObject* object) {
  auto json = py::python_to_json(object, kArgumentLimits);
  if (!json) return DeferredJson{DeferredJson::State::refused, JsonValue()};
  return DeferredJson{DeferredJson::State::converted, std::move(*json)};
}

}  // namespace

py::Expected<DeferredJson> QueryArgument::extract(PyObject* slot, const char* /*parameter*/) {
  if (slot == nullptr || slot == Py_None) return DeferredJson{};
  return defer(slot);
}

py::Expected<DeferredJson> RequiredQueryArgument::extract(PyObject* slot,
                                                         const char* /*parameter*/) {
  return defer(slot == nullptr ? Py_None : slot);
}

std::expected<BearerToken, MethodFailure> check_token(const SecretBytes& text) {
  auto token = check_bearer_credential(text);  // a refused copy is wiped
  if (!token) return std::unexpected(MethodFailure(ArgumentRefusal{kTokenInvalid}));
  return std::move(*token);
}

std::expected<Uuid, MethodFailure> check_uuid(const std::string& text) {
  auto uuid = parse_uuid(text);
  if (!uuid) return std::unexpected(MethodFailure(ArgumentRefusal{kUuidInvalid}));
  return *uuid;
}

casework::CaseworkCallContext call_context(BearerToken token, const std::string& profile,
                                           const std::optional<std::string>& source_profile) {
  return casework::CaseworkCallContext{std::move(token), profile, source_profile};
}

}  // namespace tabulon::casework_py
