/*
 * Defines the CaseworkClient Python class. client_new binds the seven constructor parameters and
 * extracts each by type. It turns them into a CaseworkClientConfig, builds the casework client
 * without the interpreter lock and places it in a new ClientState instance. The class object is
 * made once from kClientShell through client_cell, when client_type is first called. Each method
 * call takes a shared borrow of the instance's counter through ClientCall::borrow for the length
 * of the call. CaseworkErrors, from construction or from a method, are raised through
 * classify_casework_error.
 */
#include "python/casework/client.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/try.h"
#include "platform/url.h"
#include "python/casework/exception.h"
#include "python/common/binding.h"
#include "python/common/class_shell.h"
#include "platform/duration.h"
#include "python/common/entry.h"
#include "python/common/extract.h"
#include "python/common/instance.h"
#include "python/common/method_table.h"
#include "python/common/once_cell.h"

namespace tabulon::casework_py {

namespace {

constexpr auto kConstructor = py::constructor_spec(
    "CaseworkClient", py::positional("base_url"), py::positional_or_none("request_timeout_seconds"),
    py::positional_or_none("connect_timeout_seconds"), py::positional_or_none("max_response_bytes"),
    py::positional_or_none("user_agent"), py::positional_or_none("trusted_root_certificates"),
    py::positional_or_none("max_mutation_retries"));
// Indices into kConstructor.parameters and into the bound arguments, in declaration order; the
// static_assert ties the last one to the parameter count, so a new constructor parameter without
// an enumerator fails to compile.
enum Parameter : std::size_t {
  kBaseUrl,
  kRequestTimeout,
  kConnectTimeout,
  kMaxResponseBytes,
  kUserAgent,
  kTrustedRoots,
  kMaxMutationRetries,
};
static_assert(kConstructor.parameters.size() == kMaxMutationRetries + 1);

constexpr const char* name_of(Parameter parameter) {
  return kConstructor.parameters[parameter].name;
}

// Parameter `parameter` read by `extract`; a wrong Python type raises the argument's TypeError.
template <class Extract>
auto extract(const py::Arguments& arguments, Parameter parameter, Extract extract) {
  return typed_argument(extract(arguments[parameter], name_of(parameter)), name_of(parameter));
}

constexpr std::string_view kTimeoutsInvalid = "client timeouts must be finite non-negative seconds";

// The one configuration error for a base URL that does not parse and for a retry bound that cannot
// be read; it carries kConfigurationMessage, not the rejected value.
py::Failure configuration_failure() {
  return client_error_to_py(configuration_failure_fields(kConfigurationMessage));
}

// Finite non-negative seconds below 2^64 as a duration (below half a nanosecond: zero).
py::Expected<std::chrono::nanoseconds> timeout_from_py(double seconds) {
  // Any value seconds_to_nanoseconds rejects is reported with kTimeoutsInvalid rather than a
  // detail of its own.
  auto duration = tabulon::seconds_to_nanoseconds(seconds);
  if (!duration) return std::unexpected(client_error_to_py(configuration_failure_fields(kTimeoutsInvalid)));
  return *duration;
}

// Each step returns its failure before any instance exists, so a failing call allocates no
// ClientState; the steps run in the numbered order, so the first bad argument met is the one
// raised.
py::Outcome client_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // 1. Binding.
  TABULON_TRY_ASSIGN(const py::OwnedArguments arguments,
                     py::bind_constructor(py::signature_of<kConstructor>, args, kwargs));

  // 2. Typed extraction, in parameter order.
  TABULON_TRY_ASSIGN(auto base_url, extract(arguments, kBaseUrl, py::extract_text));
  TABULON_TRY_ASSIGN(auto request_timeout,
                     extract(arguments, kRequestTimeout, py::extract_optional_float));
  TABULON_TRY_ASSIGN(auto connect_timeout,
                     extract(arguments, kConnectTimeout, py::extract_optional_float));
  TABULON_TRY_ASSIGN(auto max_response_bytes,
                     extract(arguments, kMaxResponseBytes, py::extract_optional_unsigned));
  TABULON_TRY_ASSIGN(auto user_agent, extract(arguments, kUserAgent, py::extract_optional_text));
  std::optional<SecretBytes> trusted_roots;
  // An absent trusted_root_certificates leaves trusted_roots empty, and that empty optional is
  // moved into the config unchanged in step 7.
  if (arguments.present(kTrustedRoots)) {
    TABULON_TRY_ASSIGN(trusted_roots,
                       extract(arguments, kTrustedRoots, py::extract_secret_byte_sequence));
  }

  // 3. The base URL.
  auto url = parse_url(base_url);
  if (!url) return std::unexpected(configuration_failure());
  casework::CaseworkClientConfig config;
  config.base_url = std::move(*url);

  // 4, 5. Timeouts.
  if (request_timeout) {
    // A None timeout leaves the config's own default in place.
    TABULON_TRY_ASSIGN(config.request_timeout, timeout_from_py(*request_timeout));
  }
  if (connect_timeout) {
    TABULON_TRY_ASSIGN(config.connect_timeout, timeout_from_py(*connect_timeout));
  }

  // 6. The mutation retry bound.
  const auto retries = py::read_optional_small_unsigned(arguments[kMaxMutationRetries],
                                                        casework::kDefaultMaxMutationRetries);
  // None yields kDefaultMaxMutationRetries; a value read_optional_small_unsigned refuses gives the
  // same configuration failure as a bad URL.
  if (!retries) return std::unexpected(configuration_failure());
  config.max_mutation_retries = *retries;

  // 7. The rest of the settings.
  if (max_response_bytes) config.max_response_bytes = *max_response_bytes;
  if (user_agent) config.user_agent = std::move(*user_agent);
  config.trusted_root_certificates = std::move(trusted_roots);

  // 8. Checking the settings and building the HTTP clients (which load the root certificates)
  // runs without the interpreter lock.
  auto client = py::without_interpreter_lock(
      [&config] { return casework::build_casework_client(std::move(config)); });
  // A build failure is raised just as a failing method's CaseworkError is.
  if (!client) return std::unexpected(classify_casework_error(client.error()));

  // 10. The object takes the client over.
  return py::emplace_instance<ClientState>(type, std::move(*client));
}

// The qualified name, the docstring with the constructor's text signature, the instance size, and
// the deallocation, construction and method-table entries that create_class_from_shell builds the
// class from.
const py::ClassShell kClientShell{
    "tabulon_casework_client.CaseworkClient",
    py::docstring_of<kConstructor>.data(),
    sizeof(py::Instance<ClientState>),
    &py::instance_dealloc<ClientState>,
    &py::constructor_entry<&client_new>,
    nullptr,
    client_methods(),
    nullptr,
};

py::OnceCell client_cell;

PyObject* create_client_type() { return py::create_class_from_shell(kClientShell); }

}  // namespace

PyTypeObject* client_type() {
  // The class comes from create_client_type through client_cell; the cell's object is cast back to
  // the type object it holds.
  return reinterpret_cast<PyTypeObject*>(client_cell.get_or_create(&create_client_type));
}

py::Failure CaseworkReceiver::failure(const casework::CaseworkError& error) {
  return classify_casework_error(error);
}

py::Expected<ClientCall> ClientCall::borrow(PyObject* self) {
  auto& state = py::native_value<ClientState>(self);
  // A failed take ends the call with its error before any operation runs; on success the borrow
  // moves into ClientCall and is released when that call object is destroyed.
  auto borrow = py::SharedBorrow::take(state.borrows);
  if (!borrow) return std::unexpected(std::move(borrow.error()));
  return ClientCall(&state, std::move(*borrow));
}

}  // namespace tabulon::casework_py
