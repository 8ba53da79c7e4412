// VornMetadata: the Python face of one contract read through a client. Immutable; its getters
// build their views afresh from the model at every call.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "python/common/outcome.h"
#include "vorn/contract_model.h"

namespace tabulon::vorn_py {

// A new VornMetadata instance holding the contract; the contract is released when the
// allocation fails.
py::Outcome new_metadata_object(vorn::VornMetadata metadata);

// The class's property rows and method rows.
PyGetSetDef* metadata_properties() noexcept;
PyMethodDef* metadata_methods() noexcept;

}  // namespace tabulon::vorn_py
