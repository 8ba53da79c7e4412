// Batch items written as batch_records writes them (straight from the Python objects, the
// checks on the way) against the plain road (the conversion, the item readers, the builders),
// and each item's data as create_record writes it, inside an embedded interpreter. The input spells the items: a byte chooses each value's kind
// (None, booleans, integers, floats from their bits, texts from code points, lists, tuples,
// dicts with names from a small pool), the bytes after it its content. Whatever the direct road
// writes, the plain road writes byte for byte; a refusal of the direct road (the change
// context's) is the plain road's.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/embedded_python.h"
#include "fuzz/support/fuzz_support.h"
#include "python/common/ref.h"
#include "python/vorn/batch_method.h"
#include "python/vorn/mutation_text.h"
#include "python/vorn/write_methods.h"
#include "vorn/batch.h"

using namespace tabulon;
using namespace tabulon::vorn;
using py::Ref;

namespace {

const VornBatchBinding& binding() {
  static const VornBatchBinding b = [] {
    VornBatchBinding made;
    made.allow_create = true;
    made.maximum_items = 6;
    made.maximum_body_bytes = 4096;
    made.readable_fields = {"email", "name", "status", "team"};
    made.create_writable_fields = {"email", "name", "status", "team"};
    made.create_required_fields = {"name"};
    return made;
  }();
  return b;
}

constexpr std::array<const char*, 8> kNames{"name", "status", "team", "email",
                                            "operation", "data", "Name", ""};

class Values {
 public:
  explicit Values(FuzzedDataProvider& in) : in_(in) {}

  // A new reference (never null).
  Ref value(int depth) {
    const auto kind = in_.ConsumeIntegralInRange<int>(0, 11);
    switch (depth > 140 ? kind % 7 : kind) {
      case 0: return Ref::borrow(Py_None);
      case 1: return Ref::borrow(in_.ConsumeBool() ? Py_True : Py_False);
      case 2: return made(PyLong_FromLongLong(in_.ConsumeIntegral<long long>()));
      case 3: return made(PyLong_FromUnsignedLongLong(in_.ConsumeIntegral<unsigned long long>()));
      case 4: {
        const int shift = in_.ConsumeIntegralInRange<int>(0, 66);
        const long long delta = in_.ConsumeIntegralInRange<long long>(-2, 2);
        Ref one = made(PyLong_FromLongLong(1));
        Ref by = made(PyLong_FromLong(shift));
        Ref power = made(PyNumber_Lshift(one.get(), by.get()));
        Ref step = made(PyLong_FromLongLong(delta));
        return made(PyNumber_Add(power.get(), step.get()));
      }
      case 5: return made(PyFloat_FromDouble(in_.ConsumeFloatingPoint<double>()));
      case 6: return text();
      case 7:
      case 8: return sequence(depth, kind == 8);
      default: return dict(depth);
    }
  }

  Ref text() {
    std::vector<Py_UCS4> points(in_.ConsumeIntegralInRange<std::size_t>(0, 6));
    for (Py_UCS4& point : points) {
      point = in_.ConsumeBool() ? in_.ConsumeIntegralInRange<Py_UCS4>(0, 0x7F)
                                : in_.ConsumeIntegralInRange<Py_UCS4>(0, 0x10FFFF);
    }
    return made(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, points.data(),
                                          static_cast<Py_ssize_t>(points.size())));
  }

  Ref name() {
    if (in_.ConsumeBool()) return text();
    return made(PyUnicode_FromString(kNames[in_.ConsumeIntegralInRange<std::size_t>(0, 7)]));
  }

  Ref sequence(int depth, bool tuple) {
    const auto size = in_.ConsumeIntegralInRange<Py_ssize_t>(0, depth > 3 ? 1 : 4);
    Ref made_sequence = made(tuple ? PyTuple_New(size) : PyList_New(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* item = value(depth + 1).release();
      if (tuple) {
        PyTuple_SET_ITEM(made_sequence.get(), i, item);
      } else {
        PyList_SET_ITEM(made_sequence.get(), i, item);
      }
    }
    return made_sequence;
  }

  Ref dict(int depth) {
    Ref made_dict = made(PyDict_New());
    const auto size = in_.ConsumeIntegralInRange<int>(0, depth > 3 ? 1 : 4);
    for (int i = 0; i < size; ++i) {
      const Ref key = name();
      const Ref member = value(depth + 1);
      if (PyDict_SetItem(made_dict.get(), key.get(), member.get()) < 0) fuzz::fail("a dict");
    }
    return made_dict;
  }

  // A batch item: mostly a create item whose data holds field names.
  Ref item() {
    if (in_.ConsumeIntegralInRange<int>(0, 7) == 0) return value(2);
    Ref data = dict(3);
    Ref required = made(PyUnicode_FromString("n"));
    if (in_.ConsumeBool() && PyDict_SetItemString(data.get(), "name", required.get()) < 0)
      fuzz::fail("a dict");
    Ref item = made(PyDict_New());
    Ref create = made(PyUnicode_FromString(in_.ConsumeIntegralInRange<int>(0, 9) ? "create" : "x"));
    if (PyDict_SetItemString(item.get(), "operation", create.get()) < 0 ||
        PyDict_SetItemString(item.get(), "data", data.get()) < 0)
      fuzz::fail("a dict");
    return item;
  }

 private:
  static Ref made(PyObject* object) {
    if (object == nullptr) fuzz::fail("a Python value could not be made");
    return Ref::steal(object);
  }

  FuzzedDataProvider& in_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_embedded_interpreter();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Values values(in);
  const auto count = in.ConsumeIntegralInRange<Py_ssize_t>(0, 7);
  const Ref items = Ref::steal(PyList_New(count));
  for (Py_ssize_t i = 0; i < count; ++i) PyList_SET_ITEM(items.get(), i, values.item().release());
  const Ref context = in.ConsumeBool() ? values.value(1) : Ref::borrow(Py_None);

  // Each item's data as create_record's data: the direct writer against the plain road.
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    PyObject* data = PyDict_Check(item) ? PyDict_GetItemString(item, "data") : item;
    if (data == nullptr) continue;
    auto written = vorn_py::write_create_body(data);
    fuzz::check(!PyErr_Occurred(), "the direct writer left a Python error");
    if (!written) continue;
    const SecretBytes key("k");
    auto plain = vorn_py::write_rows::read_create_arguments(
        *vorn_py::AnyJsonArgument::extract(data, "data"), key, "json");
    fuzz::check(plain && plain->request.body == written->body &&
                    plain->request.fields == written->fields,
                "the direct writer's create body differs from the plain road's");
  }

  auto direct = vorn_py::write_batch_request(binding(), items.get(), context.get());
  fuzz::check(!PyErr_Occurred(), "the direct road left a Python error");
  if (!direct) return 0;
  auto plain = vorn_py::read_batch_request(
      binding(), *vorn_py::TakenJsonArgument::extract(items.get(), "items"),
      *vorn_py::TakenJsonArgument::extract(context.get(), "change_context"));
  if (!*direct) {
    const auto* mine = std::get_if<vorn_py::ArgumentRefusal>(&direct->error());
    const auto* theirs = plain ? nullptr : std::get_if<vorn_py::ArgumentRefusal>(&plain.error());
    fuzz::check(mine != nullptr && theirs != nullptr && mine->message == theirs->message,
                "the direct road refused apart from the plain road");
    return 0;
  }
  fuzz::check(plain.has_value(), "the direct road wrote items the plain road refuses");
  fuzz::check((*direct)->body == plain->body && (*direct)->operations == plain->operations,
              "the direct road's body differs from the plain road's");
  return 0;
}
