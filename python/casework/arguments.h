// The argument converters of the casework methods, as extractors of the method table: each
// gives its typed value, or raises CaseworkClientError of kind "invalid-request" with its fixed
// message (never echoing the value) before anything is built or sent.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "casework/document.h"
#include "casework/request.h"
#include "platform/bearer.h"
#include "platform/secret.h"
#include "platform/json_value.h"
#include "platform/try.h"
#include "platform/uuid.h"
#include "python/common/json_convert.h"
#include "python/common/outcome.h"
#include "python/casework/exception.h"

namespace tabulon::casework_py {

inline constexpr const char* kTokenInvalid = "the bearer token is invalid";
inline constexpr const char* kUuidInvalid = "the UUID is invalid";

// The bounds of one converted argument: 128 levels, 100,000 values, 4,194,304 bytes of text.
inline constexpr py::ConversionLimits kArgumentLimits{128, 100000, 4194304};

// `token`: a str of 1 to 8192 bytes of 0x21 to 0x7E, held in zeroising storage.
struct TokenArgument {
  using Value = std::optional<BearerToken>;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// An identifier: a str holding a UUID in one of its four textual forms.
struct UuidArgument {
  using Value = Uuid;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// A JSON-like argument converted under kArgumentLimits; any failure is the argument failure.
py::Expected<JsonValue> argument_json(PyObject* object);

// A structured argument read as one document under `Rules` (object or positional form).
template <class Doc, const auto& Rules>
struct DocumentArgument {
  using Value = Doc;
  static py::Expected<Value> extract(PyObject* slot, const char* /*parameter*/) {
    TABULON_TRY_ASSIGN(auto json, argument_json(slot == nullptr ? Py_None : slot));
    auto document = casework::read_document(json, Rules);
    if (!document) return std::unexpected(raise_argument_failure(kArgumentsMessage));
    return std::move(*document);
  }
};

// The same for an optional argument: not given or None gives the document's defaults.
template <class Doc, const auto& Rules>
struct OptionalDocumentArgument {
  using Value = Doc;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter) {
    if (slot == nullptr || slot == Py_None) return Doc{};
    return DocumentArgument<Doc, Rules>::extract(slot, parameter);
  }
};

// ---- checks deferred to the method body ------------------------------------------------------
// The methods check their arguments in an order of their own (a query before the token in one,
// the token before the identifier in another), so the extractors only take the Python values;
// the checks run in the body, in the method's order, and their failures are MethodFailure.

// A refusal with the converter's own message (raised as an argument failure).
struct ArgumentRefusal {
  std::string_view message;
};
using MethodFailure = std::variant<casework::CaseworkError, ArgumentRefusal>;

// A JSON-like argument converted while the lock is held: absent (not given or None), the
// converted value, or refused by the conversion (reported when its turn comes).
struct DeferredJson {
  enum class State : std::uint8_t { absent, converted, refused };
  State state = State::absent;
  JsonValue value;
};
struct QueryArgument {
  using Value = DeferredJson;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};
// The same for a required argument: None is converted like any other value (and refused).
struct RequiredQueryArgument {
  using Value = DeferredJson;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// The token's checked copy, or "the bearer token is invalid".
std::expected<BearerToken, MethodFailure> check_token(const SecretBytes& text);
// The identifier as a UUID, or "the UUID is invalid".
std::expected<Uuid, MethodFailure> check_uuid(const std::string& text);

// The document read from a deferred JSON argument (an absent one gives the document's
// defaults), or "Duvorozi client arguments are invalid".
template <class Doc, class Reader>
std::expected<Doc, MethodFailure> read_deferred(const DeferredJson& json, const Reader& reader) {
  if (json.state == DeferredJson::State::absent) return Doc{};
  if (json.state == DeferredJson::State::converted) {
    if (auto document = reader(json.value)) return std::move(*document);
  }
  return std::unexpected(MethodFailure(ArgumentRefusal{kArgumentsMessage}));
}

// The call context of a method with a required source profile.
casework::CaseworkCallContext call_context(BearerToken token, const std::string& profile,
                                           const std::optional<std::string>& source_profile);

}  // namespace tabulon::casework_py
