// A batch answer read as batch_records reads it (the body straight into Python objects, every
// result rule checked on them) against the plain road (the strict reader, the answer tree, the
// result dictionary), inside an embedded interpreter. Input as for batch_answer: one flags byte
// (bits 0-2: the item count; bits 3-7: the items' operations, a set bit a patch), then the
// body. Whatever the direct read accepts, the plain road accepts as the same objects (types,
// values, key order, float bits).

#include <cstddef>
#include <cstdint>

#include "fuzz/support/batch_requests.h"
#include "fuzz/support/embedded_python.h"
#include "fuzz/support/fuzz_support.h"
#include "python/common/ref.h"
#include "python/vorn/batch_direct.h"
#include "python/vorn/batch_method.h"
#include "vorn/batch.h"

using namespace tabulon;
using namespace tabulon::vorn;
using py::Ref;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_embedded_interpreter();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const BatchRequest request = fuzz::answer_batch_request(data[0]);
  const std::string_view body = fuzz::as_text(data + 1, size - 1);

  const Ref direct = vorn_py::read_batch_value(body, request);
  fuzz::check(!PyErr_Occurred(), "the direct read left a Python error");
  CheckedResponse response;
  response.status = 200;
  response.trace_id = "0af7651916cd43dd8448eb211c80319c";
  response.body = SecretBytes(body);
  auto plain = read_batch_response(std::move(response), request);
  if (!direct) return 0;
  fuzz::check(plain.has_value(), "the direct read accepted an answer the plain road refuses");
  auto result = vorn_py::batch_answer_to_python(std::move(*plain));
  if (!result) fuzz::fail("a batch result did not convert");
  PyObject* value = PyDict_GetItemString(result->get(), "value");
  fuzz::check(value != nullptr && fuzz::identical_objects(direct.get(), value),
              "the direct read's value differs from the plain road's");
  return 0;
}
