// The direct road of batch_records: a batch of creates written straight from the Python items,
// and the answer read straight into Python objects, each with the checks of the plain road
// applied on the way. Either side only accepts: whatever it declines, the plain road (the
// conversion, the builders, the strict reader and the answer tree) takes from the start and
// refuses or builds exactly as it would alone. The interpreter lock must be held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string_view>

#include "python/common/ref.h"
#include "vorn/batch.h"
#include "vorn/bindings.h"

namespace tabulon::vorn_py {

// When every item is a create item that passes every check of reading it (its conversion
// within the argument's budget, its shape, build_create_body, check_batch_create_item, the
// item count, the body bound so far): the request those reads and build_batch_body give, its
// body ending after the last item (finish_batch_body writes the rest). Nothing otherwise.
std::optional<vorn::BatchRequest> write_create_items(const vorn::VornBatchBinding& binding,
                                                     PyObject* items);

// The answer body read by the strict reader straight into Python objects, and every rule of
// read_batch_result checked on them: the result's value ({"results": [...], "snapshot"}, as
// batch_answer_to_python gives it). Null (and no Python error) when declined.
py::Ref read_batch_value(std::string_view body, const vorn::BatchRequest& request);

}  // namespace tabulon::vorn_py
