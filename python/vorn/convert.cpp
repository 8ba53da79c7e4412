/*
 * Converts between Python objects and JSON values for the module. Python arguments become
 * JsonValue trees under kArgumentLimits, JsonValue trees become Python objects, and strict-JSON
 * response text becomes Python objects. A conversion failure from the common layer becomes a fixed
 * sentence that names the broken bound or the type, never the offending value.
 */
#include "python/vorn/convert.h"

#include <utility>

#include "platform/try.h"
#include "python/common/json_convert.h"

namespace tabulon::vorn_py {

namespace {

// Gives one fixed text for each ConversionFailure, so a message never carries the value that
// failed. Every enumerator returns inside the switch. A new enumerator needs its own case here,
// because falling through to std::unreachable is undefined behavior.
std::string_view conversion_message(py::ConversionFailure failure) noexcept {
  using enum py::ConversionFailure;
  switch (failure) {
    case too_deep:
      // The depth in this sentence matches kArgumentLimits.max_depth, so the two must change
      // together.
      return "a Python value nested more than 128 levels deep cannot be converted";
    case too_many_values:
      return "the Python object graph exceeds the conversion node bound";
    case integer_out_of_range:
      return "an integer value must fit in signed or unsigned 64 bits";
    case float_unreadable:
      return "a floating-point value could not be read";
    case float_not_finite:
      return "a floating-point value must be finite";
    case string_not_unicode:
      return "a string value must be valid Unicode";
    case text_bound:
      return "the Python object graph exceeds the conversion text bound";
    case cycle:
      return "a cyclic Python object graph cannot be converted";
    case unsupported_type:
      return "a value of this Python type cannot be converted";
    case key_not_string:
      return "a mapping key must be a string";
    case key_not_unicode:
      return "a mapping key must be valid Unicode";
  }
  std::unreachable();
}

}  // namespace

std::expected<JsonValue, std::string_view> convert_python_argument(PyObject* object) {
  // Each call starts from the full kArgumentLimits budget, so one argument's size never reduces
  // what the next argument may use.
  auto converted = py::python_to_json(object, kArgumentLimits);
  if (!converted) return std::unexpected(conversion_message(converted.error()));
  return std::move(*converted);
}

py::Outcome json_to_python(const JsonValue& value) { return py::json_to_python(value); }

std::expected<py::Outcome, vorn::StrictJsonError> strict_json_to_python(std::string_view text) {
  // The direct reader is tried first. When it gives no object, the text is parsed again into a
  // tree to obtain the StrictJsonError for the caller. If that parse succeeds, the tree is
  // converted instead.
  if (py::Ref value = py::json_text_to_python(text, vorn::strict_json_rules()))
    return py::Outcome(std::move(value));
  // When the parse fails, the parser's StrictJsonError becomes this function's error.
  TABULON_TRY_ASSIGN(auto tree, vorn::parse_strict_json(text));
  return json_to_python(tree);
}

}  // namespace tabulon::vorn_py
