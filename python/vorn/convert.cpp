#include "python/vorn/convert.h"

#include <array>

#include "python/common/json_convert.h"

namespace tabulon::vorn_py {

namespace {

constexpr py::ConversionLimits kLimits{
    .max_depth = 128,
    .max_values = 100'000,
    .max_text_bytes = 4'194'304,
};

// Indexed by py::ConversionFailure.
constexpr std::array<std::string_view, py::kConversionFailureCount> kMessages{
    "a Python value nested more than 128 levels deep cannot be converted",
    "the Python object graph exceeds the conversion node bound",
    "an integer value must fit in signed or unsigned 64 bits",
    "a floating-point value could not be read",
    "a floating-point value must be finite",
    "a string value must be valid Unicode",
    "the Python object graph exceeds the conversion text bound",
    "a cyclic Python object graph cannot be converted",
    "a value of this Python type cannot be converted",
    "a mapping key must be a string",
    "a mapping key must be valid Unicode",
};

}  // namespace

std::expected<JsonValue, std::string_view> convert_python_argument(PyObject* object) {
  auto converted = py::python_to_json(object, kLimits);
  if (!converted) return std::unexpected(kMessages[static_cast<std::size_t>(converted.error())]);
  return std::move(*converted);
}

py::Outcome json_to_python(const JsonValue& value) { return py::json_to_python(value); }

}  // namespace tabulon::vorn_py
