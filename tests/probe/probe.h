// Pieces of the test probe module shared between its files.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace tabulon::probe {

// The ProbeCell type (borrowed), created on first use; null with the Python error set.
PyObject* probe_cell_type() noexcept;

}  // namespace tabulon::probe
