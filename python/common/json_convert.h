// Bounded conversion between Python values and JsonValue.
//
// Python to JSON maps types only: None, bool, int (signed or unsigned 64-bit), finite float,
// str, list and tuple (arrays) and dict with str keys (objects, members in byte order of their
// names). Each conversion runs under a fresh budget: nesting depth, number of values, total
// UTF-8 bytes of strings and keys, and a refusal of containers met again on their own path.
// It calls no Python code of the value's classes. The module decides how a failure reads.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "platform/json_value.h"
#include "python/common/outcome.h"

namespace tabulon::json_internal {
struct BuildRules;
}  // namespace tabulon::json_internal

namespace tabulon::py {

struct ConversionLimits {
  std::size_t max_depth;       // the top value has depth 1
  std::size_t max_values;      // every value counts, containers and the top value included
  std::size_t max_text_bytes;  // cumulative UTF-8 bytes of str values and mapping keys
};

// Why a conversion was refused, in the order the checks are made.
enum class ConversionFailure : std::uint8_t {
  too_deep,
  too_many_values,
  integer_out_of_range,
  float_unreadable,
  float_not_finite,
  string_not_unicode,
  text_bound,
  cycle,
  unsupported_type,
  key_not_string,
  key_not_unicode,
};

// Converts one Python object. No Python error is left pending on failure. The interpreter lock
// must be held.
std::expected<JsonValue, ConversionFailure> python_to_json(PyObject* object,
                                                           const ConversionLimits& limits);

// Builds new Python objects from a JSON value: dicts iterate their keys in the value's member
// order, integers keep their full unsigned or signed 64-bit value. Fails with the interpreter's
// error (out of memory, or RecursionError for a value nested deeper than the interpreter lets C
// code recurse: the recursion limit up to Python 3.11, a fixed budget of its own from 3.12 on,
// either of which keeps the C stack this conversion uses far from its end); nothing partial is
// returned.
Outcome json_to_python(const JsonValue& value);

// Reads a JSON text straight into new Python objects under the rules of a strict reader (see
// platform/json_build.h): the same objects as that reader's JsonValue followed by
// json_to_python, without the tree. Called with the interpreter lock held; a long text is read
// in turns, the lock let go and taken again between them so that other threads run, so the
// text must not be a buffer that Python code can change. Null (and no Python error)
// whenever the text is refused, would raise, or cannot be read this way: the caller then takes
// the JsonValue path, which gives the refusal, the error or the objects exactly. With
// `refused_nested_name`, null also as soon as a member of that name appears in an object below
// the document's own (for readers that refuse such members).
//
// With `marks`, the read also collects every dict it makes that holds a member whose name
// `marks->marked` picks out (decided once per distinct name, so a reader looking for a few
// names among many records never reads the others again). The dicts are borrowed from the
// result and valid while it lives.
struct MarkedObjects {
  bool (*marked)(std::string_view name) noexcept;
  std::vector<PyObject*> objects;
};

Ref json_text_to_python(std::string_view text, const json_internal::BuildRules& rules,
                        std::string_view refused_nested_name = {},
                        MarkedObjects* marks = nullptr);

}  // namespace tabulon::py
