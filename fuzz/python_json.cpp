// The module shell's Python/JSON conversion, inside an embedded interpreter.
//
// The input is a small program that builds a Python value on a stack: scalars of every kind
// (integers of any size, any float bits, text with lone surrogates, bytes), lists, tuples and
// dicts of earlier values, instances of subclasses (a str subclass with identity hashing makes
// two keys of the same text possible), shared and self-containing containers, and objects of
// no JSON kind. The top of the stack is converted under limits taken from the input. A
// conversion leaves no Python error behind; what it accepts converts back to Python (within a
// recursion limit from the input, which C code meets up to Python 3.11) and then to the same
// JSON value again.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/support/embedded_python.h"
#include "fuzz/support/fuzz_support.h"
#include "python/common/json_convert.h"
#include "python/common/ref.h"

using namespace tabulon;
using py::Ref;

namespace {

constexpr std::size_t kMaxStack = 64;
constexpr std::size_t kMaxCollection = 8;

struct Classes {
  Ref str_sub, int_sub, float_sub, dict_sub, list_sub, tuple_sub;
};
Classes* classes = nullptr;

Ref class_named(PyObject* globals, const char* name) {
  Ref cls = Ref::borrow(PyDict_GetItemString(globals, name));
  if (!cls) fuzz::fail("a helper class is missing");
  return cls;
}

void start_interpreter() {
  fuzz::start_embedded_interpreter();

  static constexpr const char* kClasses =
      "class S(str):\n    __hash__ = object.__hash__\n    __eq__ = object.__eq__\n"
      "class I(int): pass\n"
      "class F(float): pass\n"
      "class D(dict): pass\n"
      "class L(list): pass\n"
      "class T(tuple): pass\n";
  Ref globals = Ref::steal(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  Ref done = Ref::steal(PyRun_String(kClasses, Py_file_input, globals.get(), globals.get()));
  if (!done) fuzz::fail("the helper classes did not build");
  classes = new Classes{class_named(globals.get(), "S"), class_named(globals.get(), "I"),
                        class_named(globals.get(), "F"), class_named(globals.get(), "D"),
                        class_named(globals.get(), "L"), class_named(globals.get(), "T")};
}

// An instance of `cls` made from `value` (cls(value)).
Ref instance_of(const Ref& cls, PyObject* value) {
  return Ref::steal(PyObject_CallOneArg(cls.get(), value));
}

enum class Op : std::uint8_t {
  None, True, False, SmallInt, BigInt, Float, Text, Bytes, List, Tuple, Dict, StrSub, IntSub,
  FloatSub, DictSub, ListSub, TupleSub, SelfContain, Dup, Other, kMaxValue = Other,
};

class Builder {
 public:
  explicit Builder(FuzzedDataProvider& in) : in_(in) {}

  Ref build() {
    while (in_.remaining_bytes() > 0) step(in_.ConsumeEnum<Op>());
    if (stack_.empty()) return Ref::borrow(Py_None);
    return std::move(stack_.back());
  }

 private:
  void push(Ref value) {
    if (!value) {  // a value the interpreter would not build (an unhashable key, say)
      PyErr_Clear();
      return;
    }
    if (stack_.size() == kMaxStack) stack_.erase(stack_.begin());
    stack_.push_back(std::move(value));
  }
  std::vector<Ref> pop(std::size_t wanted) {
    const std::size_t n = std::min(wanted, stack_.size());
    std::vector<Ref> out;
    for (std::size_t i = stack_.size() - n; i < stack_.size(); ++i) {
      out.push_back(std::move(stack_[i]));
    }
    stack_.resize(stack_.size() - n);
    return out;
  }
  PyObject* top() const { return stack_.empty() ? Py_None : stack_.back().get(); }
  PyObject* scalar_top() const {
    PyObject* value = top();
    const bool container = PyList_Check(value) || PyTuple_Check(value) || PyDict_Check(value) ||
                           PyAnySet_Check(value);
    return container ? Py_None : value;
  }

  void step(Op op) {
    switch (op) {
      case Op::None: return push(Ref::borrow(Py_None));
      case Op::True: return push(Ref::borrow(Py_True));
      case Op::False: return push(Ref::borrow(Py_False));
      case Op::SmallInt:
        return push(Ref::steal(PyLong_FromLongLong(in_.ConsumeIntegral<long long>())));
      case Op::BigInt: {
        std::string digits = in_.ConsumeBool() ? "-" : "";
        const std::size_t n = 1 + in_.ConsumeIntegralInRange<std::size_t>(0, 40);
        for (std::size_t i = 0; i < n; ++i) {
          digits.push_back(static_cast<char>('0' + in_.ConsumeIntegralInRange<int>(0, 9)));
        }
        return push(Ref::steal(PyLong_FromString(digits.c_str(), nullptr, 10)));
      }
      case Op::Float: {
        const auto bits = in_.ConsumeIntegral<std::uint64_t>();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return push(Ref::steal(PyFloat_FromDouble(value)));
      }
      case Op::Text: {
        const std::string bytes = in_.ConsumeRandomLengthString(64);
        return push(Ref::steal(PyUnicode_DecodeUTF8(
            bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "surrogatepass")));
      }
      case Op::Bytes: {
        const std::string bytes = in_.ConsumeRandomLengthString(16);
        return push(Ref::steal(
            PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()))));
      }
      case Op::List:
      case Op::Tuple: {
        auto items = pop(in_.ConsumeIntegralInRange<std::size_t>(0, kMaxCollection));
        const auto n = static_cast<Py_ssize_t>(items.size());
        Ref out = Ref::steal(op == Op::List ? PyList_New(n) : PyTuple_New(n));
        if (!out) return push(std::move(out));
        for (Py_ssize_t i = 0; i < n; ++i) {
          PyObject* item = items[static_cast<std::size_t>(i)].release();
          if (op == Op::List) {
            PyList_SET_ITEM(out.get(), i, item);
          } else {
            PyTuple_SET_ITEM(out.get(), i, item);
          }
        }
        return push(std::move(out));
      }
      case Op::Dict: {
        auto items = pop(2 * in_.ConsumeIntegralInRange<std::size_t>(0, kMaxCollection));
        Ref dict = Ref::steal(PyDict_New());
        for (std::size_t i = 0; dict && i + 1 < items.size(); i += 2) {
          if (PyDict_SetItem(dict.get(), items[i].get(), items[i + 1].get()) < 0) PyErr_Clear();
        }
        return push(std::move(dict));
      }
      // The subclass constructors see only scalars: str() of a container shared at every
      // level would spell out exponentially many items.
      case Op::StrSub: return push(instance_of(classes->str_sub, scalar_top()));
      case Op::IntSub: return push(instance_of(classes->int_sub, scalar_top()));
      case Op::FloatSub: return push(instance_of(classes->float_sub, scalar_top()));
      case Op::DictSub: return push(instance_of(classes->dict_sub, top()));
      case Op::ListSub: return push(instance_of(classes->list_sub, top()));
      case Op::TupleSub: return push(instance_of(classes->tuple_sub, top()));
      case Op::SelfContain: {
        PyObject* container = top();
        if (PyList_Check(container)) {
          if (PyList_Append(container, container) < 0) PyErr_Clear();
        } else if (PyDict_Check(container)) {
          if (PyDict_SetItemString(container, "self", container) < 0) PyErr_Clear();
        }
        return;
      }
      case Op::Dup: return push(Ref::borrow(top()));
      case Op::Other: return push(Ref::steal(PyFrozenSet_New(nullptr)));
    }
  }

  FuzzedDataProvider& in_;
  std::vector<Ref> stack_;
};

void check_no_error(const char* what) {
  if (PyErr_Occurred() != nullptr) {
    PyErr_Print();
    fuzz::fail(what);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_interpreter();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const py::ConversionLimits limits{
      .max_depth = in.ConsumeIntegralInRange<std::size_t>(0, 160),
      .max_values = in.ConsumeIntegralInRange<std::size_t>(0, 4096),
      .max_text_bytes = in.ConsumeIntegralInRange<std::size_t>(0, 65536),
  };
  const int recursion_limit = in.ConsumeIntegralInRange<int>(20, 400);
  Ref value = Builder(in).build();
  check_no_error("building the value left a Python error");

  const auto json = py::python_to_json(value.get(), limits);
  check_no_error("a conversion to JSON left a Python error");
  if (json) {
    const int saved = Py_GetRecursionLimit();
    Py_SetRecursionLimit(recursion_limit);
    auto back = py::json_to_python(*json);
    Py_SetRecursionLimit(saved);
    if (!back) {
      fuzz::check(!back.error().is_internal(), "an internal fault converting JSON to Python");
      fuzz::check(PyErr_ExceptionMatches(PyExc_RecursionError) ||
                      PyErr_ExceptionMatches(PyExc_MemoryError),
                  "a conversion to Python failed with an unexpected error");
      PyErr_Clear();
    } else {
      constexpr py::ConversionLimits kUnbounded{std::numeric_limits<std::size_t>::max(),
                                                std::numeric_limits<std::size_t>::max(),
                                                std::numeric_limits<std::size_t>::max()};
      const auto again = py::python_to_json(back->get(), kUnbounded);
      check_no_error("a conversion of a converted value left a Python error");
      fuzz::check(again.has_value() && *again == *json,
                  "a JSON value that does not survive a trip through Python");
    }
  }
  // Self-containing containers are only freed by the cycle collector.
  if (value && Py_REFCNT(value.get()) > 1) {
    value.reset();
    PyGC_Collect();
  }
  return 0;
}
