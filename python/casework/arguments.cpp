/*
 * Supplies the extract and check halves of the casework argument types. The token and UUID halves
 * take text from the shared extractors and turn it into a BearerToken or a Uuid, raising the fixed
 * invalid-argument failure when that fails. JSON arguments are converted under kArgumentLimits and
 * tagged absent, converted or refused, and the refusal is left to the check.
 */
#include "python/casework/arguments.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/try.h"
#include "python/common/extract.h"

namespace tabulon::casework_py {

py::Expected<SecretBytes> TokenArgument::extract(PyObject* slot, const char* parameter) {
  return py::extract_secret_text(slot, parameter);
}

py::Expected<BearerToken> TokenArgument::check(Value& token) {
  auto checked = check_bearer_credential(std::move(token));  // a refused copy is wiped
  if (!checked) return std::unexpected(raise_argument_failure(kTokenInvalid));
  return std::move(*checked);
}

py::Expected<casework::CaseworkCallContext> CallContextCheck::check(
    SecretBytes& token, std::string& profile, std::optional<std::string> source_profile) {
  TABULON_TRY_ASSIGN(BearerToken checked, TokenArgument::check(token));
  return casework::CaseworkCallContext{std::move(checked), std::move(profile),
                                       std::move(source_profile)};
}

py::Expected<std::optional<Uuid>> UuidArgument::extract(PyObject* slot, const char* parameter) {
  TABULON_TRY_ASSIGN(const std::string_view text, py::extract_text_view(slot, parameter));
  // Text that is not a UUID is kept as an empty optional, not as an error, so it is refused only
  // when check runs in its turn.
  return parse_uuid(text);
}

py::Expected<Uuid> UuidArgument::check(const Value& uuid) {
  if (!uuid) return std::unexpected(raise_argument_failure(kUuidInvalid));
  return *uuid;
}

namespace {

// Integers of a converted argument are signed 64-bit: the conversion also takes 2^63 to
// 2^64-1, which no typed casework document member accepts from a caller.
bool integers_fit_signed(const JsonValue& value) {
  // Walks arrays and object members recursively. One unsigned value above INT64_MAX, such as 2^63,
  // refuses the whole argument.
  if (value.is_uint()) return value.as_uint() <= static_cast<std::uint64_t>(INT64_MAX);
  if (value.is_array()) {
    return std::ranges::all_of(value.as_array(), [](const JsonValue& element) {
      return integers_fit_signed(element);
    });
  }
  if (value.is_object()) {
    return std::ranges::all_of(value.as_object(), [](const JsonMember& member) {
      return integers_fit_signed(member.value);
    });
  }
  return true;
}

}  // namespace

DeferredJson defer_json(PyObject* slot, ArgumentPresence presence, ArgumentIntegers integers) {
  if (slot == nullptr || slot == Py_None) {
    if (presence == ArgumentPresence::optional) return DeferredJson{};
    // A required argument given as nothing or None is converted as None, so its document reader
    // decides whether to refuse it.
    slot = Py_None;
  }
  auto json = py::python_to_json(slot, kArgumentLimits);
  if (!json || (integers == ArgumentIntegers::signed64 && !integers_fit_signed(*json))) {
    return DeferredJson{DeferredJson::State::refused, JsonValue()};
  }
  return DeferredJson{DeferredJson::State::converted, std::move(*json)};
}

}  // namespace tabulon::casework_py
