// Python and JSON conversion with this module's bounds and messages.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <expected>
#include <string_view>

#include "platform/json_value.h"
#include "vorn/strict_json.h"
#include "python/common/json_convert.h"
#include "python/common/outcome.h"

namespace tabulon::vorn_py {

// The budget of one converted argument: 128 levels, 100,000 values, 4,194,304 bytes of text.
inline constexpr py::ConversionLimits kArgumentLimits{
    .max_depth = 128,
    .max_values = 100'000,
    .max_text_bytes = 4'194'304,
};

// Converts one Python argument under a fresh budget of kArgumentLimits. The failure is a
// fixed, value-free sentence.
std::expected<JsonValue, std::string_view> convert_python_argument(PyObject* object);

// A new Python object built from a JSON value (dict keys in ascending byte order).
py::Outcome json_to_python(const JsonValue& value);

// A response body read by the engine's strict reader into Python objects: what
// parse_strict_json followed by json_to_python gives, read straight from the bytes with the
// interpreter lock held (the tree is built only when the direct reading refuses, to report
// the refusal). The reader's refusal is the error; a Python error is the Outcome's failure.
std::expected<py::Outcome, vorn::StrictJsonError> strict_json_to_python(std::string_view text);

}  // namespace tabulon::vorn_py
