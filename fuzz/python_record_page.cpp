// A list page read as the list methods read it (the body straight into Python objects, the
// page's checks on the outline taken from them) against the same page read whole (the tree, the
// checks, the conversion of the envelope), inside an embedded interpreter. Input: one flags
// byte (bit 0: JSON-LD), then the body. Both end alike: the same client error, or the same
// members outside the record data and Python objects of the same types and values, keys in the
// same order.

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

// The page's value as the list methods give it.
Ref page_value(RecordResult& page, Ref read) {
  auto value = vorn_py::page_value_to_python(page, std::move(read));
  if (!value) fuzz::fail("a page value did not convert");
  return std::move(*value);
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

  vorn_py::PageIntoPython reader;
  auto fast = reader(page_response(body), format, "");
  fuzz::check(!PyErr_Occurred(), "the page reader left a Python error");
  auto whole = read_record_list_response(page_response(body), format, "");
  if (!whole || !fast) {
    fuzz::check(!whole && !fast && whole.error() == fast.error(),
                "the page reader and the whole page end apart");
    fuzz::check(!reader.value, "a refused page kept a value");
    return 0;
  }
  fuzz::check(fuzz::same_outside_record_data(fast->envelope, whole->envelope) &&
                  fast->trace_id == whole->trace_id,
              "the page reader's envelope differs from the whole page's");
  const Ref mine = page_value(*fast, std::move(reader.value));
  const Ref theirs = page_value(*whole, Ref());
  fuzz::check(identical(mine.get(), theirs.get()), "the page reader's value differs");
  return 0;
}
