// A list page read as the list methods read it (the body straight into Python objects, the
// page's checks on the outline taken from them) against the same page read whole (the tree, the
// checks, the conversion of the envelope), inside an embedded interpreter; with flag bit 2, one
// record read as get_record reads it against the record read whole. Input: one flags byte (bit
// 0: JSON-LD, bit 2: one record), then the body. Both end alike: the same client error, or the
// same members outside the record data and Python objects of the same types and values, keys in
// the same order.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/support/embedded_python.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/record_pages.h"
#include "python/common/json_convert.h"
#include "python/common/ref.h"
#include "python/vorn/record_results.h"
#include "vorn/pipeline.h"
#include "vorn/record_envelope.h"

using namespace tabulon;
using namespace tabulon::vorn;
using py::Ref;

namespace {

CheckedResponse page_response(std::string_view body) {
  CheckedResponse response;
  response.status = 200;
  response.trace_id = "0af7651916cd43dd8448eb211c80319c";
  response.link = expected_profile_link("person", "");
  response.body = SecretBytes(body);
  return response;
}

// Same type, same value; dicts with their keys in the same order, floats bit for bit.
bool identical(PyObject* a, PyObject* b) {
  if (Py_TYPE(a) != Py_TYPE(b)) return false;
  if (PyDict_Check(a)) {
    if (PyDict_GET_SIZE(a) != PyDict_GET_SIZE(b)) return false;
    Py_ssize_t i = 0, j = 0;
    PyObject *ka = nullptr, *va = nullptr, *kb = nullptr, *vb = nullptr;
    while (PyDict_Next(a, &i, &ka, &va) && PyDict_Next(b, &j, &kb, &vb)) {
      if (!identical(ka, kb) || !identical(va, vb)) return false;
    }
    return true;
  }
  if (PyList_Check(a)) {
    if (PyList_GET_SIZE(a) != PyList_GET_SIZE(b)) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(a); ++i) {
      if (!identical(PyList_GET_ITEM(a, i), PyList_GET_ITEM(b, i))) return false;
    }
    return true;
  }
  if (PyFloat_Check(a)) {
    const double x = PyFloat_AS_DOUBLE(a);
    const double y = PyFloat_AS_DOUBLE(b);
    return std::memcmp(&x, &y, sizeof x) == 0;
  }
  const int equal = PyObject_RichCompareBool(a, b, Py_EQ);
  if (equal < 0) fuzz::fail("a comparison raised");
  return equal == 1;
}

Ref checked_value(py::Outcome value) {
  if (!value) fuzz::fail("a value did not convert");
  return std::move(*value);
}

// The fast reader against the whole reader; `value(result, read)` gives the Python value.
template <class IntoPython, class ReadWhole, class Value>
void compare(std::string_view body, RecordFormat format, ReadWhole read_whole, Value value) {
  IntoPython reader;
  auto fast = reader(page_response(body), format, "");
  fuzz::check(!PyErr_Occurred(), "the direct reader left a Python error");
  auto whole = read_whole(page_response(body), format, "");
  if (!whole || !fast) {
    fuzz::check(!whole && !fast && whole.error() == fast.error(),
                "the direct reader and the whole reader end apart");
    fuzz::check(!reader.value, "a refused answer kept a value");
    return;
  }
  fuzz::check(fuzz::same_outside_record_data(fast->envelope, whole->envelope) &&
                  fast->trace_id == whole->trace_id,
              "the direct reader's envelope differs from the whole reader's");
  const Ref mine = checked_value(value(*fast, std::move(reader.value)));
  const Ref theirs = checked_value(value(*whole, Ref()));
  fuzz::check(identical(mine.get(), theirs.get()), "the direct reader's value differs");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_embedded_interpreter();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const RecordFormat format = (data[0] & 1) != 0 ? RecordFormat::JsonLd : RecordFormat::Json;
  const std::string_view body = fuzz::as_text(data + 1, size - 1);

  if ((data[0] & 4) != 0) {
    compare<vorn_py::RecordIntoPython>(body, format, read_record_response,
                                       vorn_py::record_value_to_python);
  } else {
    compare<vorn_py::PageIntoPython>(body, format, read_record_list_response,
                                     [](RecordListPage& page, Ref read) {
                                       return vorn_py::page_value_to_python(page, std::move(read));
                                     });
  }
  return 0;
}
