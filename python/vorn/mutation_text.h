// Engine mutation text written straight from Python values, in one pass: the bytes that
// converting the value (convert_python_argument) and writing the converted tree with the
// mutation writer (build_create_body) give, with the checks of both applied on the way: the
// conversion budget, the field-name rule on a create's names, the value domain. The writer
// only ever accepts: whatever it does not take (a failed check, a type it leaves to the
// converter, a budget spent) it declines without saying why, and the caller then takes the
// plain road of conversion and builders, which refuses or builds exactly as it would alone.
// The interpreter lock must be held; no Python code runs meanwhile.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/secret.h"
#include "python/common/json_convert.h"
#include "vorn/mutation_values.h"

namespace tabulon::vorn_py {

class MutationTextWriter {
 public:
  // Writes into `out`, charging every value and text to one budget of `limits`.
  MutationTextWriter(SecretBytes& out, const py::ConversionLimits& limits) noexcept
      : out_(out), limits_(limits) {}
  MutationTextWriter(const MutationTextWriter&) = delete;
  MutationTextWriter& operator=(const MutationTextWriter&) = delete;

  // One value of the argument outside the mutation text (a batch item's own mapping and its
  // "operation"), as the converter counts it: false once the budget is spent.
  bool count_value() noexcept;
  // The UTF-8 of an exact str, its bytes charged to the budget; nothing for any other object,
  // for text that is not well formed (no Python error is left) or once the budget is spent.
  std::optional<std::string_view> text(PyObject* object);

  // A create's data object at `depth` of its argument (the argument itself is depth 1): a dict
  // whose names are field names, written as build_create_body writes the data member's value,
  // its names (in the order written, ascending) appended to `fields` as views of the strs'
  // UTF-8. False when declined; what was written is then of no use.
  bool data_object(PyObject* dict, std::size_t depth, std::vector<std::string_view>& fields);

 private:
  struct Member {
    std::string_view name;  // the key's UTF-8
    PyObject* key;
    PyObject* value;
  };

  bool value(PyObject* object, std::size_t level);
  bool integer(PyObject* object);
  bool floating(PyObject* object);
  bool items(PyObject* const* items, Py_ssize_t size, std::size_t level);
  bool object(PyObject* dict, std::size_t level, std::vector<std::string_view>* fields);
  // The positions of the members from `base` on in ascending byte order of their names (held
  // in order_ from `order_base` on); false when a name repeats.
  bool order_members(std::size_t base, std::size_t order_base);
  // The text as a JSON string, with `before` and `after` around it unless they are NUL.
  void string(std::string_view text, char before = '\0', char after = '\0');

  SecretBytes& out_;
  const py::ConversionLimits& limits_;
  std::size_t values_ = 0;
  std::size_t text_bytes_ = 0;
  std::vector<Member> members_;       // members of the open dicts, innermost last
  std::vector<std::uint32_t> order_;  // their written order, innermost last
  // Dicts of one shape tend to follow each other (records in a batch) and share their key
  // strs: the keys of the last dict of each small size, in iteration order, and their order.
  static constexpr std::size_t kRemembered = 32;
  struct Shape {
    std::vector<PyObject*> keys;
    std::vector<std::uint32_t> order;
  };
  std::array<Shape, kRemembered> shapes_;
};

// The checked create of a data argument written straight from the Python object: what
// build_create_body gives for its conversion (convert_python_argument, the body bound), or
// nothing when the writer declines it.
std::optional<vorn::RecordCreateRequest> write_create_body(PyObject* data);

}  // namespace tabulon::vorn_py
