// The arguments of the casework methods, as arguments of the method table. Each is extracted
// by its Python type in parameter order (a wrong type is the binding's TypeError), then checked
// by its converter in the method's check order: the method's own arguments in parameter order,
// then the caller's identity (a row may check the identity first). A converter gives its typed
// value, or raises CaseworkClientError of kind "invalid-request" with its fixed message (never
// echoing the value) before anything is built or sent.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "casework/request.h"
#include "platform/bearer.h"
#include "platform/json_value.h"
#include "platform/secret.h"
#include "platform/uuid.h"
#include "python/casework/exception.h"
#include "python/common/json_convert.h"
#include "python/common/method_table.h"
#include "python/common/outcome.h"

namespace tabulon::casework_py {

inline constexpr const char* kTokenInvalid = "the bearer token is invalid";
inline constexpr const char* kUuidInvalid = "the UUID is invalid";

// The bounds of one converted argument: 128 levels, 100,000 values, 4,194,304 bytes of text.
inline constexpr py::ConversionLimits kArgumentLimits{128, 100000, 4194304};

// ---- the caller's identity ---------------------------------------------------------------------

// `token`, `profile` and, where the method takes one, `source_profile`, received by the
// operation as one call context. The token is checked and copied into zeroising storage ("the
// bearer token is invalid"); the profiles are the operation's to check.
struct CallContextCheck {
  static constexpr bool checked_last = true;
  static py::Expected<casework::CaseworkCallContext> check(
      SecretBytes& token, std::string& profile,
      std::optional<std::string> source_profile = std::nullopt);
};

// The shapes of the caller's identity in the methods' signatures (kToken below for the token
// alone):
//   (token, profile, source_profile, ...)         kContext
//   (token, profile, ...)                          kContextWithoutSource
//   (token, profile, source_profile=None, ...)     kContextOptionalSource
//   (token, profile, ..., source_profile=None)     kContextOptionalSourceLast
inline constexpr auto kContext = py::composite<CallContextCheck>(
    py::positional<py::SecretTextArgument>("token"), py::positional<py::TextArgument>("profile"),
    py::positional<py::TextArgument>("source_profile"));
inline constexpr auto kContextWithoutSource = py::composite<CallContextCheck>(
    py::positional<py::SecretTextArgument>("token"), py::positional<py::TextArgument>("profile"));
inline constexpr auto kContextOptionalSource = py::composite<CallContextCheck>(
    py::positional<py::SecretTextArgument>("token"), py::positional<py::TextArgument>("profile"),
    py::positional_or_none<py::OptionalTextArgument>("source_profile"));
inline constexpr auto kContextOptionalSourceLast = py::composite<CallContextCheck>(
    py::positional<py::SecretTextArgument>("token"), py::positional<py::TextArgument>("profile"),
    py::last(py::positional_or_none<py::OptionalTextArgument>("source_profile")));

// `token` alone, for the methods that take no profile: the checked bearer token.
struct TokenArgument {
  static constexpr bool checked_last = true;
  using Value = SecretBytes;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
  static py::Expected<BearerToken> check(Value& token);
};
inline constexpr auto kToken = py::positional<TokenArgument>("token");

// ---- identifiers -------------------------------------------------------------------------------

// A str holding a UUID in one of its four textual forms ("the UUID is invalid"). The text is
// read when the argument is taken, and refused in its check's turn.
struct UuidArgument {
  using Value = std::optional<Uuid>;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
  static py::Expected<Uuid> check(const Value& uuid);
};

// ---- structured arguments ------------------------------------------------------------------------

// A JSON-like argument converted while the lock is held: absent (not given or None, where the
// argument is optional), the converted value, or refused by the conversion (reported when its
// check's turn comes).
struct DeferredJson {
  enum class State : std::uint8_t { absent, converted, refused };
  State state = State::absent;
  JsonValue value;
};
enum class ArgumentPresence : std::uint8_t { required, optional };
// The integers a structured argument may hold: those of the signed 64-bit range (the typed
// members of the documents), or every integer the conversion takes, -2^63 to 2^64-1 (a
// document whose only integers are the caller's own JSON values, such as a decision's result).
enum class ArgumentIntegers : std::uint8_t { signed64, any };
// The argument in `slot` (null when not given) converted under kArgumentLimits, its integers
// within `integers`.
DeferredJson defer_json(PyObject* slot, ArgumentPresence presence, ArgumentIntegers integers);

// A structured argument read as `Doc` by `Read`, or "Duvorozi client arguments are invalid".
// A required one converts None like any other value (and refuses it); an optional one (a
// query) reads not given or None as the document's defaults.
template <class Doc, auto Read, ArgumentPresence P = ArgumentPresence::required,
          ArgumentIntegers I = ArgumentIntegers::signed64>
struct DocumentArgument {
  using Value = DeferredJson;
  static py::Expected<Value> extract(PyObject* slot, const char* /*parameter*/) {
    return defer_json(slot, P, I);
  }
  static py::Expected<Doc> check(const Value& json) {
    if (json.state == DeferredJson::State::absent) return Doc{};
    if (json.state == DeferredJson::State::converted) {
      if (auto document = Read(json.value)) return std::move(*document);
    }
    return std::unexpected(raise_argument_failure(kArgumentsMessage));
  }
};
template <class Doc, auto Read>
using OptionalDocumentArgument = DocumentArgument<Doc, Read, ArgumentPresence::optional>;

}  // namespace tabulon::casework_py
