/*
 * Exposes a private-key JWT token provider to Python as the PrivateKeyJwt type.
 * private_key_jwt_new reads the config the same way as an authorization mapping, builds the
 * provider and stores it in a KeyJwtState. Each method call first takes a shared borrow on that
 * state through KeyJwtReceiver, then calls the provider. credential_to_python turns the returned
 * token into a str, and token_error_to_client_error turns provider errors into client errors.
 */
#include "python/vorn/private_key_jwt.h"

#include <string_view>
#include <utility>

#include "platform/bearer.h"
#include "platform/try.h"
#include "python/common/binding.h"
#include "python/common/instance.h"
#include "python/common/method_table.h"
#include "python/common/outcome.h"
#include "python/common/ref.h"
#include "python/vorn/authorization.h"
#include "python/vorn/exception.h"

namespace tabulon::vorn_py {

namespace {

constexpr auto kConstructor = py::constructor_spec("PrivateKeyJwt", py::positional("config"));
constexpr const char* kConfiguration = "configuration";
constexpr std::string_view kBearerPrefix = "Bearer ";

// One method call's hold on the object: a shared borrow for the length of the call.
class KeyJwtCall {
 public:
  // If the shared borrow cannot be taken, its failure is returned and the provider is never
  // called.
  static py::Expected<KeyJwtCall> borrow(PyObject* self) {
    auto& state = py::native_value<KeyJwtState>(self);
    TABULON_TRY_ASSIGN(auto borrow, py::SharedBorrow::take(state.borrows));
    return KeyJwtCall(&state, std::move(borrow));
  }
  const std::shared_ptr<PrivateKeyJwtProvider>& provider() const noexcept {
    return state_->provider;
  }

 private:
  KeyJwtCall(KeyJwtState* state, py::SharedBorrow borrow) noexcept
      : state_(state), borrow_(std::move(borrow)) {}
  // Points at the native value of the object the method was called on; it is paired with borrow_
  // for the length of the call.
  KeyJwtState* state_;
  py::SharedBorrow borrow_;
};

// Adapts the type to py::method. borrow runs before the body, target hands the body the provider,
// and failure maps TokenProviderError to a client error.
struct KeyJwtReceiver {
  static constexpr const char* class_name = "PrivateKeyJwt";
  static py::Expected<KeyJwtCall> borrow(PyObject* self) { return KeyJwtCall::borrow(self); }
  static const std::shared_ptr<PrivateKeyJwtProvider>& target(const KeyJwtCall& call) noexcept {
    return call.provider();
  }
  static py::Failure failure(const TokenProviderError& error) {
    return token_error_to_client_error(error);
  }
};

// The credential as a str, after checking the header value made from it; the token's own
// buffer is wiped when it is released here.
py::Outcome credential_to_python(BearerToken token) {
  // Worked example: a token t yields the header value "Bearer t". The prefix is checked, every
  // byte must be visible header text, and the str returned is t.
  const SecretBytes header = bearer_header_value(token);
  const std::string_view value = header.view();
  if (value.size() < kBearerPrefix.size() || !value.starts_with(kBearerPrefix) ||
      !http::is_visible_header_text(value)) {
    PyErr_SetString(PyExc_RuntimeError, "the issued credential is invalid");
    return py::raised();
  }
  const std::string_view credential = value.substr(kBearerPrefix.size());
  return py::checked(PyUnicode_FromStringAndSize(
      credential.data(), static_cast<Py_ssize_t>(credential.size())));
}

// Each call asks the provider for a token, and the result passes through credential_to_python.
constexpr auto kBearerToken = py::method<KeyJwtReceiver>(
    "bearer_token",
    [](const std::shared_ptr<PrivateKeyJwtProvider>& provider) { return provider->bearer_token(); },
    credential_to_python);

constexpr auto kExchange = py::method<KeyJwtReceiver>(
    "exchange",
    [](const std::shared_ptr<PrivateKeyJwtProvider>& provider, const SecretBytes& subject) {
      // The subject token arrives as secret bytes and is handed on only as a view for the length
      // of the call.
      return provider->exchange(subject.view());
    },
    credential_to_python, py::positional<py::SecretTextArgument>("subject_token"));

// Ends with end_of_methods, because CPython stops reading a method table at its sentinel row.
PyMethodDef methods[] = {
    py::method_def<kBearerToken>(),
    py::method_def<kExchange>(),
    py::end_of_methods(),
};

}  // namespace

PyMethodDef* private_key_jwt_methods() noexcept { return methods; }

py::Outcome private_key_jwt_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // Binds the single positional config argument, so a missing or extra argument fails here.
  TABULON_TRY_ASSIGN(auto bound,
                     py::bind_constructor(py::signature_of<kConstructor>, args, kwargs));
  const py::Arguments& arguments = bound;

  // The same reading as authorization={"private_key_jwt": config}.
  py::Ref wrapper = py::Ref::steal(PyDict_New());
  // A failed PyDict_New leaves wrapper null and skips the insert; in either failure CPython has
  // already set the exception.
  if (!wrapper || PyDict_SetItemString(wrapper.get(), "private_key_jwt", arguments[0]) < 0)
    return py::raised();
  auto argument = read_private_key_jwt_argument(wrapper.get());
  if (!argument) return std::unexpected(make_client_error(kConfiguration, argument.error()));
  const JsonValue* config = argument->value.get().find("private_key_jwt");
  if (config == nullptr) {  // a one-member dict always yields the member
    return py::internal_failure("the private_key_jwt mapping was not read");
  }
  // The trusted roots read with the argument are moved into the settings, so argument must not be
  // used for them afterwards.
  auto settings = read_private_key_jwt_settings(*config, std::move(argument->trusted_roots));
  if (!settings) return std::unexpected(make_client_error(kConfiguration, settings.error()));
  auto provider = build_private_key_jwt_provider(std::move(*settings));
  // A build failure is a provider error, so it takes the token error mapping instead of the
  // configuration kind.
  if (!provider) return std::unexpected(token_error_to_client_error(provider.error()));
  return py::emplace_instance<KeyJwtState>(type, std::move(*provider));
}

}  // namespace tabulon::vorn_py
