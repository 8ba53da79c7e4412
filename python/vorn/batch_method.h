// The batch method of BaseTabulonClient: Python items and change context read into a checked
// batch request (interpreter lock held), the exchange run with the lock released. A batch of
// creates takes the direct road (python/vorn/batch_direct.h) where it can.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "platform/json_value.h"
#include "platform/secret.h"
#include "python/common/method_table.h"
#include "python/common/ref.h"
#include "python/vorn/classes.h"
#include "python/vorn/read_arguments.h"
#include "python/vorn/write_arguments.h"
#include "vorn/batch.h"
#include "vorn/bindings.h"

namespace tabulon::vorn_py {

// Any object converted to JSON under a fresh budget, kept (refusal included) for the method to
// read in the order of its own checks; the method takes the converted value out, so that large
// item data is moved rather than copied.
struct TakenJsonArgument {
  struct Value {
    mutable std::optional<std::expected<JsonValue, std::string_view>> converted;
  };
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// The plain road's request: the converted items read in order, the change context converted
// and read, then build_batch_body; the first refusal in that order.
std::expected<vorn::BatchRequest, ReadFailure> read_batch_request(
    const vorn::VornBatchBinding& binding, const TakenJsonArgument::Value& items,
    const TakenJsonArgument::Value& change_context);

// The direct road's request when write_create_items takes the items: the change context then
// converted and read, and the body finished. Nothing when the items are declined, for the
// plain road to read; a refusal is the one the plain road gives.
std::optional<std::expected<vorn::BatchRequest, ReadFailure>> write_batch_request(
    const vorn::VornBatchBinding& binding, PyObject* items, PyObject* change_context);

// batch_records, run with the interpreter lock held: the request by the direct road, or else
// by the plain one; the key checked; the exchange and (on the plain road) the reading of the
// items without the lock; the result dictionary (or the Python error of building it).
std::expected<py::Outcome, ReadFailure> batch_records(const vorn::EngineClient& engine,
                                                      const vorn::VornBatchBinding& binding,
                                                      const py::Ref& items,
                                                      const SecretBytes& idempotency_key,
                                                      const py::Ref& change_context);

// {"kind": "complete", "value": {"results": [...], "snapshot"}, "trace_id", "etag": None,
// "location": None}; each result {"data", "etag", "id", "operation", "revision"}.
py::Outcome batch_answer_to_python(vorn::BatchAnswer answer);

namespace batch_rows {

using BatchBindingArgument = BindingCopyArgument<vorn::VornBatchBinding, batch_binding_type_object>;

inline constexpr auto kBatchRecords =
    py::method<ReadReceiver>(
        "batch_records", &batch_records, [](py::Outcome result) { return result; },
        py::positional<BatchBindingArgument>("binding"), py::positional<ObjectArgument>("items"),
        py::positional<py::SecretTextArgument>("idempotency_key"),
        py::keyword_only<ObjectArgument>("change_context"))
        .holding_interpreter_lock();

}  // namespace batch_rows

}  // namespace tabulon::vorn_py
