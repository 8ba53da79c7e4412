#include "python/vorn/client.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/try.h"
#include "platform/url.h"
#include "python/common/binding.h"
#include "python/common/extract.h"
#include "python/common/instance.h"
#include "python/common/method_table.h"
#include "python/vorn/authorization.h"
#include "python/vorn/exception.h"

namespace tabulon::vorn_py {

namespace {

constexpr auto kConstructor = py::constructor_spec(
    "BaseTabulonClient", py::positional("base_url"), py::positional_or_none("authorization"),
    py::positional_or_none("request_timeout_seconds"),
    py::positional_or_none("connect_timeout_seconds"), py::positional_or_none("user_agent"),
    py::positional_or_none("max_response_bytes"),
    py::positional_or_none("trusted_root_certificates"),
    py::positional_or_none("max_mutation_retries"));
// Slots of the bound arguments, in parameter order.
enum Parameter : std::size_t {
  kBaseUrl,
  kAuthorization,
  kRequestTimeout,
  kConnectTimeout,
  kUserAgent,
  kMaxResponseBytes,
  kTrustedRoots,
  kMaxMutationRetries,
};
static_assert(kConstructor.parameters.size() == kMaxMutationRetries + 1);

constexpr const char* name_of(Parameter parameter) {
  return kConstructor.parameters[parameter].name;
}

constexpr std::uint64_t kDefaultMaxResponseBytes = 8'388'608;
constexpr std::uint8_t kDefaultMutationRetries = 2;

constexpr const char* kConfiguration = "configuration";
constexpr std::string_view kBaseUrlInvalid = "base_url must be a valid URL";
constexpr std::string_view kRetriesInvalid =
    "max_mutation_retries must be a whole number from 0 to 2";

py::Failure raise_authorization_failure(const AuthorizationFailure& failure) {
  if (const auto* text = std::get_if<std::string>(&failure)) {
    return make_client_error(kConfiguration, *text);
  }
  return token_error_to_client_error(std::get<TokenProviderError>(failure));
}

}  // namespace

const char* client_doc() noexcept { return py::docstring_of<kConstructor>.data(); }

py::Outcome client_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // 1. Binding.
  TABULON_TRY_ASSIGN(auto bound,
                     py::bind_constructor(py::signature_of<kConstructor>, args, kwargs));
  const py::Arguments& arguments = bound;

  // 2. Typed extraction, in parameter order.
  TABULON_TRY_ASSIGN(auto base_url, py::extract_text(arguments[kBaseUrl], name_of(kBaseUrl)));
  TABULON_TRY_ASSIGN(auto request_timeout,
      py::extract_optional_float(arguments[kRequestTimeout], name_of(kRequestTimeout)));
  TABULON_TRY_ASSIGN(auto connect_timeout,
      py::extract_optional_float(arguments[kConnectTimeout], name_of(kConnectTimeout)));
  TABULON_TRY_ASSIGN(auto user_agent,
                     py::extract_optional_text(arguments[kUserAgent], name_of(kUserAgent)));
  TABULON_TRY_ASSIGN(auto max_response_bytes,
      py::extract_optional_unsigned(arguments[kMaxResponseBytes], name_of(kMaxResponseBytes)));
  std::optional<SecretBytes> trusted_roots;
  if (arguments.present(kTrustedRoots)) {
    TABULON_TRY_ASSIGN(auto bytes,
        py::extract_secret_byte_sequence(arguments[kTrustedRoots], name_of(kTrustedRoots)));
    trusted_roots = std::move(bytes);
  }

  // 3. The authorization argument, copied out of Python.
  auto authorization = read_private_key_jwt_argument(arguments[kAuthorization]);
  if (!authorization) {
    return std::unexpected(make_client_error(kConfiguration, authorization.error()));
  }

  // 4, 5. The base URL and the defaults.
  auto url = parse_url(base_url);
  if (!url) return std::unexpected(make_client_error(kConfiguration, kBaseUrlInvalid));
  vorn::EngineClientConfig config;
  config.base_url = std::move(*url);
  config.max_response_bytes = kDefaultMaxResponseBytes;

  // 6. The token provider.
  auto provider = authorization_token_provider(std::move(*authorization));
  if (!provider) return std::unexpected(raise_authorization_failure(provider.error()));
  config.token_provider = std::move(*provider);

  // 7. Timeouts.
  const struct {
    const std::optional<double>& seconds;
    std::string_view name;
    std::chrono::nanoseconds& target;
  } timeouts[] = {
      {request_timeout, "request_timeout_seconds", config.request_timeout},
      {connect_timeout, "connect_timeout_seconds", config.connect_timeout},
  };
  for (const auto& timeout : timeouts) {
    if (!timeout.seconds) continue;
    auto duration = seconds_to_duration(timeout.name, *timeout.seconds);
    if (!duration) return std::unexpected(make_client_error(kConfiguration, duration.error()));
    timeout.target = *duration;
  }

  // 8. User agent, response bound, trusted roots.
  if (user_agent) config.user_agent = std::move(*user_agent);
  if (max_response_bytes) config.max_response_bytes = *max_response_bytes;
  config.root_certificates = std::move(trusted_roots);

  // 9. The mutation retry bound.
  const auto retries = py::read_optional_small_unsigned(arguments[kMaxMutationRetries],
                                                       kDefaultMutationRetries);
  if (!retries) return std::unexpected(make_client_error(kConfiguration, kRetriesInvalid));
  config.max_mutation_retries = *retries;

  // 10. Checking the settings and building the HTTP client (which loads the root
  // certificates) runs without the interpreter lock.
  auto engine = py::without_interpreter_lock(
      [&config] { return vorn::validate_client_config(std::move(config)); });
  if (!engine) return std::unexpected(classify_client_error(engine.error()));

  // 12. The object takes the client over.
  return py::emplace_instance<ClientState>(type, std::move(*engine));
}

py::Failure EngineReceiver::failure(const vorn::EngineClientError& error) {
  return classify_client_error(error);
}

py::Expected<ClientCall> ClientCall::borrow(PyObject* self) {
  auto& state = py::native_value<ClientState>(self);
  TABULON_TRY_ASSIGN(auto borrow, py::SharedBorrow::take(state.borrows));
  return ClientCall(&state, std::move(borrow));
}

}  // namespace tabulon::vorn_py
