/*
 * Reads the Python `authorization` argument into a JSON value while the interpreter lock is held,
 * then turns that value into a token provider. read_private_key_jwt_argument returns null for
 * None. A one-member dict keyed "private_key_jwt" is copied with its trusted_root_certificates
 * kept aside as bytes, and anything else is converted whole. authorization_token_provider then
 * dispatches on the value's single member name, and the private-key JWT branch validates its
 * members through read_private_key_jwt_settings and small typed readers. SecretJson wipes every
 * string it holds on destruction and on move-assignment.
 */
#include "python/vorn/authorization.h"

#include <array>
#include <limits>
#include <utility>

#include "platform/canonical_json.h"
#include "platform/exchange_authorization.h"
#include "platform/http_client.h"
#include "platform/jwk.h"
#include "platform/try.h"
#include "python/common/extract.h"
#include "python/common/json_wipe.h"
#include "python/common/ref.h"
#include "python/vorn/convert.h"
#include "platform/duration.h"

namespace tabulon::vorn_py {

namespace {

using py::Ref;

constexpr std::string_view kPrivateKeyJwt = "private_key_jwt";
constexpr std::string_view kTrustedRoots = "trusted_root_certificates";

// Used when the converted value is not an object or does not have exactly one member, for example
// {} or a dict with two keys.
constexpr std::string_view kAuthorizationShape =
    "authorization must be null or a mapping containing exactly static, private_key_jwt, or "
    "exchange";
// Used when the single member's name is none of "static", "private_key_jwt" or "exchange".
constexpr std::string_view kAuthorizationMember =
    "authorization must contain exactly static, private_key_jwt, or exchange";
constexpr std::string_view kStaticNotText = "authorization[\"static\"] must be a string";

constexpr std::string_view kSettingPrefix = "authorization[\"private_key_jwt\"]";

// The members a private_key_jwt mapping may carry besides its trusted roots.
constexpr std::array<std::string_view, 11> kSettingNames{
    "token_endpoint",
    "client_id",
    "client_key",
    "audience",
    "resource",
    "scopes",
    "assertion_lifetime_seconds",
    "refresh_margin_seconds",
    "request_timeout_seconds",
    "connect_timeout_seconds",
    "user_agent",
};

// Refusal with a fixed text; it converts into the failure side of any std::expected whose error is
// std::string.
std::unexpected<std::string> refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

// The text of one member reader's refusal: the prefix, the member name and the reader's suffix.
std::unexpected<std::string> refuse_setting(std::string_view member, std::string_view suffix) {
  // For member "client_id" and suffix "must be a string", this yields:
  // authorization["private_key_jwt"]["client_id"] must be a string.
  std::string text(kSettingPrefix);
  text.append("[\"").append(member).append("\"] ").append(suffix);
  return std::unexpected(std::move(text));
}

// Taken when the argument is not the one-member private_key_jwt dict, for example {"static":
// "..."}; no trusted roots are kept, and authorization_token_provider checks the shape later.
std::expected<AuthorizationArgument, std::string> convert_whole(PyObject* object) {
  auto converted = convert_python_argument(object);
  if (!converted) return refuse(converted.error());
  return AuthorizationArgument{SecretJson(std::move(*converted)), std::nullopt};
}

// A member that is absent or JSON null.
const JsonValue* present_member(const JsonValue& settings, std::string_view name) {
  const JsonValue* member = settings.find(name);
  // Because null counts as absent, an optional setting given as None keeps its default, and a
  // required one given as None gets the same refusal as a missing one.
  return member == nullptr || member->is_null() ? nullptr : member;
}

std::expected<std::optional<std::string>, std::string> read_text_setting(
    const JsonValue& settings, std::string_view name) {
  const JsonValue* member = present_member(settings, name);
  // Absent or null gives an empty optional rather than a failure.
  if (member == nullptr) return std::optional<std::string>();
  if (!member->is_string()) return refuse_setting(name, "must be a string");
  return std::optional<std::string>(member->as_string());
}

std::expected<std::string, std::string> require_text_setting(const JsonValue& settings,
                                                             std::string_view name) {
  const JsonValue* member = present_member(settings, name);
  // Absent, null and non-string values all share one refusal text.
  if (member == nullptr || !member->is_string()) return refuse_setting(name, "must be a string");
  return member->as_string();
}

std::expected<std::optional<std::int64_t>, std::string> read_integer_setting(
    const JsonValue& settings, std::string_view name) {
  const JsonValue* member = present_member(settings, name);
  if (member == nullptr) return std::optional<std::int64_t>();
  // A uint above INT64_MAX, such as 2^63, is refused rather than wrapped. Negative integers pass
  // here unchanged, and no sign check is made in this reader.
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (member->is_neg_int()) return std::optional<std::int64_t>(member->as_neg_int());
  if (member->is_uint() && member->as_uint() <= kMax) {
    return std::optional<std::int64_t>(static_cast<std::int64_t>(member->as_uint()));
  }
  return refuse_setting(name, "must be a 64-bit integer");
}

std::expected<std::optional<double>, std::string> read_number_setting(const JsonValue& settings,
                                                                      std::string_view name) {
  const JsonValue* member = present_member(settings, name);
  if (member == nullptr) return std::optional<double>();
  if (member->is_double()) return std::optional<double>(member->as_double());
  // Integers are accepted where a number is expected and are widened to double; the sign is judged
  // later by seconds_to_duration.
  if (member->is_uint()) return std::optional<double>(static_cast<double>(member->as_uint()));
  if (member->is_neg_int()) {
    return std::optional<double>(static_cast<double>(member->as_neg_int()));
  }
  return refuse_setting(name, "must be a number");
}

std::expected<std::optional<std::vector<std::string>>, std::string> read_scopes_setting(
    const JsonValue& settings, std::string_view name) {
  using Scopes = std::optional<std::vector<std::string>>;
  const JsonValue* member = present_member(settings, name);
  if (member == nullptr) return Scopes();
  // A non-list value, or any non-string element, refuses the whole setting. An empty list gives a
  // present but empty vector, not an absent one.
  if (!member->is_array()) return refuse_setting(name, "must be a list of strings");
  std::vector<std::string> scopes;
  scopes.reserve(member->as_array().size());
  for (const JsonValue& item : member->as_array()) {
    if (!item.is_string()) return refuse_setting(name, "must contain only strings");
    scopes.push_back(item.as_string());
  }
  return Scopes(std::move(scopes));
}

// The provider of a "static" member: the credential copied into wiped storage and checked.
std::expected<std::shared_ptr<TokenProvider>, AuthorizationFailure> static_provider(
    const JsonValue& value) {
  // A non-string credential is a configuration text; a credential that fails
  // check_bearer_credential becomes a TokenProviderError instead.
  if (!value.is_string()) return std::unexpected(AuthorizationFailure(std::string(kStaticNotText)));
  auto token = check_bearer_credential(SecretBytes(value.as_string()));
  if (!token) {
    return std::unexpected(
        AuthorizationFailure(TokenProviderError::invalid_credential(token.error())));
  }
  return std::make_shared<StaticTokenProvider>(std::move(*token));
}

}  // namespace

// The strings already held are wiped before they are overwritten, so the old secret does not
// survive in freed memory. The self-check keeps a self-move from wiping the value it would keep.
SecretJson& SecretJson::operator=(SecretJson&& other) noexcept {
  if (this != &other) {
    wipe_json_strings(value_);
    value_ = std::move(other.value_);
  }
  return *this;
}

SecretJson::~SecretJson() { wipe_json_strings(value_); }

std::expected<AuthorizationArgument, std::string> read_private_key_jwt_argument(
    PyObject* object) {
  // The default argument holds JSON null, which authorization_token_provider turns into an empty
  // provider.
  if (object == nullptr || object == Py_None) return AuthorizationArgument{};
  // Non-dicts and dicts of any other size are converted whole and judged by
  // authorization_token_provider.
  if (!PyDict_Check(object) || PyDict_GET_SIZE(object) != 1) return convert_whole(object);

  // Builds the lookup key as a str; if allocation fails, the Python error is cleared and a fixed
  // text is returned in its place.
  Ref name = Ref::steal(PyUnicode_FromStringAndSize(
      kPrivateKeyJwt.data(), static_cast<Py_ssize_t>(kPrivateKeyJwt.size())));
  if (!name) {
    PyErr_Clear();
    return refuse("authorization could not be read");
  }
  // A miss with no Python error means the single key is something else, such as "static" or
  // "exchange", so the whole object is converted.
  PyObject* mapping = PyDict_GetItemWithError(object, name.get());
  if (mapping == nullptr) {
    if (PyErr_Occurred() != nullptr) {
      PyErr_Clear();
      return refuse("authorization could not be read");
    }
    return convert_whole(object);
  }
  if (!PyDict_Check(mapping)) return refuse("private_key_jwt must be a mapping");
  // Holds a reference to the borrowed mapping so that it stays alive through the copying loop
  // below.
  Ref keep_mapping = Ref::borrow(mapping);

  // Copy the mapping under plain str keys, taking the trusted roots out as bytes, so that they
  // never reach the conversion.
  Ref copy = Ref::steal(PyDict_New());
  if (!copy) {
    PyErr_Clear();
    return refuse("authorization could not be copied");
  }
  std::optional<SecretBytes> trusted_roots;
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(mapping, &position, &key, &value)) {
    // str subclasses pass this check; they are rebuilt as exact str below.
    if (!PyUnicode_Check(key)) return refuse("a mapping key must be a string");
    const auto text = py::str_utf8(key);
    if (!text) return refuse("a mapping key must be valid Unicode");
    if (*text == kTrustedRoots) {
      // A None trusted-roots value is treated as if the member were absent.
      if (value == Py_None) continue;
      if (!PyBytes_Check(value)) {
        return refuse(
            "authorization[\"private_key_jwt\"][\"trusted_root_certificates\"] must be bytes");
      }
      const auto size = static_cast<std::size_t>(PyBytes_GET_SIZE(value));
      // These roots become the bundle of the provider's own HTTP client, under its bound.
      if (size > http::kMaxTrustedRootsBytes) {
        return refuse("private-key JWT trusted roots exceed the accepted byte bound");
      }
      trusted_roots.emplace(std::string_view(PyBytes_AS_STRING(value), size));
      continue;
    }
    // Rebuilding the key from its UTF-8 makes every key in the copy an exact str.
    Ref plain = Ref::steal(
        PyUnicode_FromStringAndSize(text->data(), static_cast<Py_ssize_t>(text->size())));
    if (!plain || PyDict_SetItem(copy.get(), plain.get(), value) < 0) {
      PyErr_Clear();
      return refuse("authorization could not be copied");
    }
  }
  // Only the copy is converted, so the trusted roots stay out of the JSON value. A conversion
  // error is passed on verbatim.
  auto converted = convert_python_argument(copy.get());
  if (!converted) return refuse(converted.error());
  JsonObject members;
  // A single member is trivially in sorted order, which is what object_from_sorted requires.
  members.push_back({std::string(kPrivateKeyJwt), std::move(*converted)});
  return AuthorizationArgument{SecretJson(JsonValue::object_from_sorted(std::move(members))),
                               std::move(trusted_roots)};
}

std::expected<PrivateKeyJwtSettings, std::string> read_private_key_jwt_settings(
    const JsonValue& value, std::optional<SecretBytes> trusted_roots) {
  if (!value.is_object()) return refuse("authorization[\"private_key_jwt\"] must be an object");
  // Every member is checked against the allowed names before any value is read;
  // trusted_root_certificates is not among them, so it is refused if it appears in the converted
  // value.
  for (const JsonMember& member : value.as_object()) {
    bool known = false;
    for (std::string_view name : kSettingNames) known = known || member.name == name;
    if (!known) return refuse("authorization[\"private_key_jwt\"] carries an unsupported field");
  }
  PrivateKeyJwtSettings settings;

  // Members are read in a fixed order, so when several are wrong, the first one read decides the
  // message.
  TABULON_TRY_ASSIGN(auto endpoint_text, require_text_setting(value, "token_endpoint"));
  auto endpoint = parse_url(endpoint_text);
  if (!endpoint) return refuse("the private-key JWT token endpoint is invalid");
  settings.token_endpoint = std::move(*endpoint);

  TABULON_TRY_ASSIGN(auto client_id, require_text_setting(value, "client_id"));
  settings.client_id = std::move(client_id);

  // Unlike the other settings, a null client_key is not treated as absent here; it goes on to
  // encoding and parsing.
  const JsonValue* client_key = value.find("client_key");
  if (client_key == nullptr) return refuse("the private-key JWT client key is required");
  // The key's compact JSON text lives in wiped storage, like the key read from it.
  auto key_text = canonical_json_encode_secret(*client_key);
  // Encoding and parsing failures share one text, so the message reveals nothing of the key.
  if (!key_text) return refuse("the private-key JWT client key is invalid");
  auto key = parse_private_jwk(key_text->view());
  if (!key) return refuse("the private-key JWT client key is invalid");
  settings.client_key = std::move(*key);

  TABULON_TRY_ASSIGN(auto audience, read_text_setting(value, "audience"));
  settings.audience = std::move(audience);
  TABULON_TRY_ASSIGN(auto resource, read_text_setting(value, "resource"));
  settings.resource = std::move(resource);
  TABULON_TRY_ASSIGN(auto scopes, read_scopes_setting(value, "scopes"));
  settings.scopes = std::move(scopes);

  TABULON_TRY_ASSIGN(auto lifetime, read_integer_setting(value, "assertion_lifetime_seconds"));
  // An absent setting leaves the PrivateKeyJwtSettings default unchanged.
  if (lifetime) settings.assertion_lifetime_seconds = *lifetime;
  TABULON_TRY_ASSIGN(auto margin, read_integer_setting(value, "refresh_margin_seconds"));
  if (margin) settings.refresh_margin_seconds = *margin;

  // Both timeouts share one reader and one conversion. `name` labels the conversion failure, and
  // `field` is the member the result is written to.
  const struct {
    std::string_view member;
    std::string_view name;
    std::chrono::nanoseconds PrivateKeyJwtSettings::*field;
  } timeouts[] = {
      {"request_timeout_seconds", "private-key JWT request timeout",
       &PrivateKeyJwtSettings::request_timeout},
      {"connect_timeout_seconds", "private-key JWT connect timeout",
       &PrivateKeyJwtSettings::connect_timeout},
  };
  for (const auto& timeout : timeouts) {
    TABULON_TRY_ASSIGN(auto seconds, read_number_setting(value, timeout.member));
    // An absent timeout keeps its default.
    if (!seconds) continue;
    TABULON_TRY_ASSIGN(auto duration, seconds_to_duration(timeout.name, *seconds));
    settings.*timeout.field = duration;
  }

  TABULON_TRY_ASSIGN(auto user_agent, read_text_setting(value, "user_agent"));
  settings.user_agent = std::move(user_agent);
  // The roots are attached last; they were read apart from the converted value when the argument
  // was read.
  settings.trusted_roots = std::move(trusted_roots);
  return settings;
}

std::expected<std::shared_ptr<TokenProvider>, AuthorizationFailure> authorization_token_provider(
    AuthorizationArgument argument) {
  const JsonValue& value = argument.value.get();
  // An empty pointer means no provider was requested; this is a success, not a failure.
  if (value.is_null()) return std::shared_ptr<TokenProvider>();
  if (!value.is_object() || value.as_object().size() != 1) {
    return std::unexpected(AuthorizationFailure(std::string(kAuthorizationShape)));
  }
  const JsonMember& member = value.as_object().front();
  // front() is the only member, since the size was checked above.
  if (member.name == "static") return static_provider(member.value);
  if (member.name == kPrivateKeyJwt) {
    auto settings =
        read_private_key_jwt_settings(member.value, std::move(argument.trusted_roots));
    // A settings failure becomes the text alternative of AuthorizationFailure.
    if (!settings) return std::unexpected(AuthorizationFailure(std::move(settings.error())));
    auto provider = build_private_key_jwt_provider(std::move(*settings));
    if (!provider) return std::unexpected(AuthorizationFailure(provider.error()));
    return std::shared_ptr<TokenProvider>(std::move(*provider));
  }
  if (member.name == "exchange") {
    auto provider = parse_exchange_config(member.value);
    if (!provider) return std::unexpected(AuthorizationFailure(provider.error()));
    return std::shared_ptr<TokenProvider>(std::move(*provider));
  }
  return std::unexpected(AuthorizationFailure(std::string(kAuthorizationMember)));
}

std::expected<std::chrono::nanoseconds, std::string> seconds_to_duration(std::string_view name,
                                                                         double seconds) {
  // For name "private-key JWT connect timeout" and a value the conversion rejects, the refusal
  // reads "private-key JWT connect timeout must be a finite non-negative number of seconds".
  if (auto duration = tabulon::seconds_to_nanoseconds(seconds)) return *duration;
  std::string text(name);
  text.append(" must be a finite non-negative number of seconds");
  return std::unexpected(std::move(text));
}

}  // namespace tabulon::vorn_py
