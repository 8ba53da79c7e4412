// The probe and service-document methods of BaseTabulonClient, and the class's method table.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "python/common/binding.h"
#include "python/common/entry.h"
#include "python/common/extract.h"
#include "python/vorn/client.h"
#include "python/vorn/exception.h"
#include "python/vorn/results.h"
#include "vorn/documents.h"
#include "vorn/probes.h"

namespace tabulon::vorn_py {

namespace {

constexpr const char* kAccessProfileOnly[] = {"access_profile"};
constexpr const char* kEntitySchemaParameters[] = {"entity_identifier", "access_profile"};
constexpr py::Signature kOpenapi{"BaseTabulonClient", "openapi", kAccessProfileOnly, 0, {}};
constexpr py::Signature kTabulonMetadata{"BaseTabulonClient", "tabulon_metadata",
                                         kAccessProfileOnly, 0, {}};
constexpr py::Signature kEntitySchema{"BaseTabulonClient", "entity_schema",
                                      kEntitySchemaParameters, 1, {}};

std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Runs the operation on the borrowed client without the interpreter lock, and maps its
// outcome: the result through `mapping`, a failure to BaseTabulonClientError.
template <class Operation, class Mapping>
py::Outcome run_released(const ClientCall& call, Operation&& operation, Mapping&& mapping) {
  const vorn::EngineClient& engine = call.engine();
  auto result = without_interpreter_lock([&] { return operation(engine); });
  if (!result) return std::unexpected(classify_client_error(result.error()));
  return mapping(*result);
}

// The same for a call without arguments, borrowing the client first.
template <class Operation, class Mapping>
py::Outcome run_engine_call(PyObject* self, Operation&& operation, Mapping&& mapping) {
  auto call = ClientCall::borrow(self);
  if (!call) return std::unexpected(std::move(call.error()));
  return run_released(*call, std::forward<Operation>(operation), std::forward<Mapping>(mapping));
}

py::Outcome client_ready(PyObject* self) {
  return run_engine_call(
      self, [](const vorn::EngineClient& engine) { return vorn::ready_probe(engine); },
      probe_result_to_python);
}

py::Outcome client_health(PyObject* self) {
  return run_engine_call(
      self, [](const vorn::EngineClient& engine) { return vorn::alive_probe(engine); },
      probe_result_to_python);
}

// A document read whose only parameter is the optional access profile.
template <auto Request>
py::Outcome profile_document(const py::Signature& signature, PyObject* self,
                             PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  auto bound = py::bind_call(signature, args, nargs, kwnames);
  if (!bound) return std::unexpected(std::move(bound.error()));
  auto call = ClientCall::borrow(self);
  if (!call) return std::unexpected(std::move(call.error()));
  auto profile = py::extract_optional_text((*bound)[0], "access_profile");
  if (!profile) return std::unexpected(std::move(profile.error()));
  return run_released(
      *call, [&](const vorn::EngineClient& engine) { return Request(engine, view_of(*profile)); },
      response_document_to_python);
}

py::Outcome client_openapi(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
  return profile_document<&vorn::openapi_request>(kOpenapi, self, args, nargs, kwnames);
}

py::Outcome client_tabulon_metadata(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames) {
  return profile_document<&vorn::contract_document_request>(kTabulonMetadata, self, args, nargs,
                                                           kwnames);
}

py::Outcome client_entity_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
  auto bound = py::bind_call(kEntitySchema, args, nargs, kwnames);
  if (!bound) return std::unexpected(std::move(bound.error()));
  auto call = ClientCall::borrow(self);
  if (!call) return std::unexpected(std::move(call.error()));
  auto entity = py::extract_text((*bound)[0], "entity_identifier");
  if (!entity) return std::unexpected(std::move(entity.error()));
  auto profile = py::extract_optional_text((*bound)[1], "access_profile");
  if (!profile) return std::unexpected(std::move(profile.error()));
  return run_released(
      *call,
      [&](const vorn::EngineClient& engine) {
        return vorn::entity_schema_request(engine, *entity, view_of(*profile));
      },
      response_document_to_python);
}

PyMethodDef methods[] = {
    py::noargs_method<&client_health>("health", "health($self)\n--\n\n"),
    py::noargs_method<&client_ready>("ready", "ready($self)\n--\n\n"),
    py::fastcall_method<&client_openapi>("openapi", "openapi($self, access_profile=None)\n--\n\n"),
    py::fastcall_method<&client_tabulon_metadata>(
        "tabulon_metadata", "tabulon_metadata($self, access_profile=None)\n--\n\n"),
    py::fastcall_method<&client_entity_schema>(
        "entity_schema", "entity_schema($self, entity_identifier, access_profile=None)\n--\n\n"),
    py::end_of_methods(),
};

}  // namespace

PyMethodDef* client_methods() noexcept { return methods; }

}  // namespace tabulon::vorn_py
