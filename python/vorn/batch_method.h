// The batch method of BaseTabulonClient: Python items and change context read into a checked
// batch request (interpreter lock held), the exchange run with the lock released.
#pragma once

#include <expected>
#include <optional>
#include <string_view>

#include "platform/json_value.h"
#include "platform/secret.h"
#include "python/common/method_table.h"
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

// The items and change context read and checked against the binding, the body built, the key
// checked, then the exchange.
std::expected<vorn::BatchAnswer, ReadFailure> batch_records(
    const vorn::EngineClient& engine, const vorn::VornBatchBinding& binding,
    const TakenJsonArgument::Value& items, const SecretBytes& idempotency_key,
    const TakenJsonArgument::Value& change_context);

// {"kind": "complete", "value": {"results": [...], "snapshot"}, "trace_id", "etag": None,
// "location": None}; each result {"data", "etag", "id", "operation", "revision"}.
py::Outcome batch_answer_to_python(vorn::BatchAnswer answer);

namespace batch_rows {

using BatchBindingArgument = BindingCopyArgument<vorn::VornBatchBinding, batch_binding_type_object>;

inline constexpr auto kBatchRecords = py::method<ReadReceiver>(
    "batch_records", &batch_records, batch_answer_to_python,
    py::positional<BatchBindingArgument>("binding"), py::positional<TakenJsonArgument>("items"),
    py::positional<py::SecretTextArgument>("idempotency_key"),
    py::keyword_only<TakenJsonArgument>("change_context"));

}  // namespace batch_rows

}  // namespace tabulon::vorn_py
