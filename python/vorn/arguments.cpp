/*
 * Turns Python arguments into native values for the vorn methods. Own-class arguments are checked
 * against their class's type object and returned as new references. `select` becomes a list of
 * texts, and `bbox` becomes four texts from a four-item tuple. Each extractor passes its parameter
 * name on, so any failure names the argument that caused it.
 */
#include "python/vorn/arguments.h"

#include <array>

#include "platform/try.h"
#include "python/common/extract.h"
#include "python/vorn/classes.h"

namespace tabulon::vorn_py {

namespace {

// A null type object means the class could not be provided, so the Python error already raised is
// reported instead of checking the object.
py::Expected<py::Ref> extract_own_class(PyObject* object, PyTypeObject* type,
                                        const char* parameter) {
  if (type == nullptr) return py::raised();
  return py::extract_instance(object, type, parameter);
}

}  // namespace

py::Expected<py::Ref> extract_create_binding_argument(PyObject* object) {
  return extract_own_class(object, create_binding_type_object(), "binding");
}

py::Expected<py::Ref> extract_immediate_action_binding_argument(PyObject* object) {
  return extract_own_class(object, immediate_action_binding_type_object(), "binding");
}

py::Expected<py::Ref> extract_attachment_slot_argument(PyObject* object) {
  return extract_own_class(object, attachment_slot_type_object(), "slot");
}

py::Expected<py::Ref> extract_lifecycle_authority_argument(PyObject* object) {
  return extract_own_class(object, lifecycle_authority_type_object(), "authority");
}

py::Expected<py::Ref> extract_lifecycle_action_argument(PyObject* object) {
  return extract_own_class(object, lifecycle_action_type_object(), "action");
}

// The whole sequence rule, including refusing a plain str, is left to extract_text_sequence.
py::Expected<std::optional<std::vector<std::string>>> extract_select_argument(PyObject* object) {
  return py::extract_text_sequence(object, "select");
}

// The parameter name is fixed here and is attached as the argument note to every failure below.
py::Expected<std::optional<BoundingBoxTexts>> extract_bbox_argument(PyObject* object) {
  constexpr const char* kParameter = "bbox";
  using Result = std::optional<BoundingBoxTexts>;
  // Omitting the argument and passing None both give an empty optional, not four empty texts.
  if (object == nullptr || object == Py_None) return Result();
  // Only a tuple or tuple subclass passes; a list of four texts is refused with a TypeError.
  if (!PyTuple_Check(object)) {
    py::raise_type_mismatch(object, "tuple");
    return std::unexpected(py::with_argument_note(kParameter));
  }
  const Py_ssize_t length = PyTuple_GET_SIZE(object);
  // For example, a tuple of three texts raises "expected tuple of length 4, but got tuple of
  // length 3".
  if (length != 4) {
    PyErr_Format(PyExc_ValueError, "expected tuple of length 4, but got tuple of length %zd",
                 length);
    return std::unexpected(py::with_argument_note(kParameter));
  }
  std::array<std::string, 4> texts;
  // The items are read in order, and the first item that is not text stops the loop with its own
  // failure.
  for (Py_ssize_t i = 0; i < 4; ++i) {
    TABULON_TRY_ASSIGN(auto text, py::extract_text(PyTuple_GET_ITEM(object, i), kParameter));
    texts[static_cast<std::size_t>(i)] = std::move(text);
  }
  // Tuple positions 0 to 3 map to west, south, east and north.
  return Result(BoundingBoxTexts{std::move(texts[0]), std::move(texts[1]), std::move(texts[2]),
                                 std::move(texts[3])});
}

}  // namespace tabulon::vorn_py
