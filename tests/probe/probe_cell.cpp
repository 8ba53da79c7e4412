// ProbeCell(text, count=0): a small class built from the shared machinery: a constructor bound
// from a tuple and a dict, a text and an unsigned property, a redacted representation, and
// methods holding shared or exclusive borrows while they call back into Python.
#include <cstdint>
#include <string>

#include "platform/try.h"
#include "python/common/binding.h"
#include "python/common/borrow.h"
#include "python/common/entry.h"
#include "python/common/extract.h"
#include "python/common/instance.h"
#include "python/common/once_cell.h"
#include "tests/probe/probe.h"

namespace tabulon::probe {

namespace {

using py::Outcome;

// Native state inside each ProbeCell instance; the borrow counter guards text and count while
// callbacks run.
struct Cell {
  Cell(std::string t, std::uint64_t c) : text(std::move(t)), count(c) {}
  py::BorrowCounter borrow;
  std::string text;
  std::uint64_t count;
};

constexpr const char* kConstructorPositional[] = {"text", "count"};
// The docstring makes text required and count optional, so construct checks count with present(1).
constexpr py::Signature kConstructor{"ProbeCell", "__new__", kConstructorPositional, 1, {}};

// Each step returns early with the Python error set; only after both arguments convert is a Cell
// built inside a new instance of type.
Outcome construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_constructor(kConstructor, args, kwargs));
  TABULON_TRY_ASSIGN(auto text, py::extract_text((bound)[0], "text"));
  std::uint64_t count = 0;
  if (bound.present(1)) {
    // An error comes back as the all-ones value, which is also a valid count
    // (18446744073709551615), so only PyErr_Occurred tells them apart; a negative or non-integer
    // count fails here.
    count = PyLong_AsUnsignedLongLong((bound)[1]);
    if (PyErr_Occurred() != nullptr) return std::unexpected(py::with_argument_note("count"));
  }
  return py::emplace_instance<Cell>(type, std::move(text), count);
}

constexpr const char* kCallbackPositional[] = {"callback"};
constexpr py::Signature kShare{"ProbeCell", "share", kCallbackPositional, 1, {}};
constexpr py::Signature kModify{"ProbeCell", "modify", kCallbackPositional, 1, {}};

// Calls `callback()` while holding a shared borrow; gives its result.
Outcome share(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_call(kShare, args, nargs, kwnames));
  // The guard named borrow lives until return, so the shared borrow covers the whole callback
  // call.
  TABULON_TRY_ASSIGN(auto borrow, py::SharedBorrow::take(py::native_value<Cell>(self).borrow));
  return py::checked(PyObject_CallNoArgs((bound)[0]));
}

// Calls `callback()` while holding an exclusive borrow, then counts the call.
Outcome modify(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  TABULON_TRY_ASSIGN(auto bound, py::bind_call(kModify, args, nargs, kwnames));
  Cell& cell = py::native_value<Cell>(self);
  // The exclusive guard lives until return and covers both the callback and the increment of
  // count.
  TABULON_TRY_ASSIGN(auto borrow, py::ExclusiveBorrow::take(cell.borrow));
  Outcome result = py::checked(PyObject_CallNoArgs((bound)[0]));
  // Count grows only when the callback returned normally; a raised exception leaves it unchanged.
  if (result) ++cell.count;
  return result;
}

Outcome peek(PyObject* self) {
  TABULON_TRY_ASSIGN(auto borrow, py::SharedBorrow::take(py::native_value<Cell>(self).borrow));
  // Text is read while the shared borrow is held.
  return py::text_result(py::native_value<Cell>(self).text);
}

PyMethodDef methods[] = {
    py::fastcall_method<&share>("share", "share($self, callback)\n--\n\n"),
    py::fastcall_method<&modify>("modify", "modify($self, callback)\n--\n\n"),
    py::noargs_method<&peek>("peek", "peek($self)\n--\n\nThe text, under a shared borrow."),
    py::end_of_methods(),
};

PyGetSetDef properties[] = {
    py::property<&py::text_field_getter<Cell, &Cell::text>>("text", nullptr),
    py::property<&py::unsigned_field_getter<Cell, &Cell::count>>("count", "Calls of modify."),
    py::end_of_properties(),
};

PyObject* create_type() {
  PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(&py::instance_dealloc<Cell>)},
      {Py_tp_new, reinterpret_cast<void*>(&py::constructor_entry<&construct>)},
      {Py_tp_repr, reinterpret_cast<void*>(&py::unary_entry<&py::redacted_repr>)},
      {Py_tp_methods, methods},
      {Py_tp_getset, properties},
      {Py_tp_doc, const_cast<char*>("ProbeCell(text, count=0)\n--\n\n")},
      {0, nullptr},
  };
  // The basic size holds the wrapper around Cell. Without Py_TPFLAGS_BASETYPE the class cannot be
  // subclassed, and IMMUTABLETYPE blocks setting attributes on the type.
  PyType_Spec spec{"_tabulon_pytest_probe.ProbeCell", sizeof(py::Instance<Cell>), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
  return PyType_FromSpec(&spec);
}

// Holds the created type so create_type runs only until one call succeeds.
py::OnceCell cell_type;

}  // namespace

// As declared in the header, the result is borrowed, and it is null with the error set when
// creation fails.
PyObject* probe_cell_type() noexcept { return cell_type.get_or_create(&create_type); }

}  // namespace tabulon::probe
