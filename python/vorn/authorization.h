// The `authorization` argument of the BaseTabulonClient constructor: reading it out of Python,
// the private-key JWT settings it may carry, and the token provider it names.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/bearer.h"
#include "platform/json_value.h"
#include "platform/private_key_jwt.h"
#include "platform/secret.h"
#include "platform/token_error.h"
#include "platform/url.h"

namespace tabulon::vorn_py {


// A converted value that may carry secrets (a bearer credential, private key members): every
// string in it is overwritten with zeros when it is released. Both constructors build the
// held value in place, with no intermediate JsonValue that could keep a copy of a short text.
class SecretJson {
 public:
  SecretJson() noexcept = default;
  explicit SecretJson(JsonValue&& value) noexcept : value_(std::move(value)) {}
  explicit SecretJson(const JsonValue& value) : value_(value) {}
  SecretJson(SecretJson&& other) noexcept : value_(std::move(other.value_)) {}
  SecretJson& operator=(SecretJson&& other) noexcept;
  ~SecretJson();

  const JsonValue& get() const noexcept { return value_; }

 private:
  JsonValue value_;
};

// The argument as read with the interpreter lock held.
struct AuthorizationArgument {
  SecretJson value;  // JSON null when the argument is None or not given
  // The `trusted_root_certificates` of a private_key_jwt mapping, taken out before conversion.
  std::optional<SecretBytes> trusted_roots;
};

// None or not given: null. A one-member dict holding "private_key_jwt": that mapping copied
// without its trusted roots (kept aside as bytes), then converted. Anything else: the whole
// object converted. The failure is a fixed text.
std::expected<AuthorizationArgument, std::string> read_private_key_jwt_argument(
    PyObject* object);

// The settings of a private_key_jwt mapping, read in their fixed order up to building the
// provider; the client key is written as compact JSON and read as a private JSON Web Key. The
// failure is a fixed text naming at most the member (never its value).
std::expected<PrivateKeyJwtSettings, std::string> read_private_key_jwt_settings(
    const JsonValue& value, std::optional<SecretBytes> trusted_roots);

// Why the authorization names no usable provider: a text (raised with kind "configuration") or
// a token provider failure (raised with kind "token").
using AuthorizationFailure = std::variant<std::string, TokenProviderError>;

// The token provider of the argument: none for null, a static provider for "static", a
// private-key JWT provider for "private_key_jwt", a token-exchange provider for "exchange".
std::expected<std::shared_ptr<TokenProvider>, AuthorizationFailure> authorization_token_provider(
    AuthorizationArgument argument);

// "<name> must be a finite non-negative number of seconds" unless the value converts.
std::expected<std::chrono::nanoseconds, std::string> seconds_to_duration(std::string_view name,
                                                                         double seconds);

}  // namespace tabulon::vorn_py
