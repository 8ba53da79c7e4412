// The interpreter of the fuzz targets that run the module shell's code: isolated, without the
// site module, every object allocated with malloc so that AddressSanitizer sees it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "fuzz/support/fuzz_support.h"

namespace tabulon::fuzz {

inline void start_embedded_interpreter() {
  PyPreConfig preconfig;
  PyPreConfig_InitIsolatedConfig(&preconfig);
  preconfig.allocator = PYMEM_ALLOCATOR_MALLOC;
  if (PyStatus_Exception(Py_PreInitialize(&preconfig))) fail("pre-initialisation failed");
  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  config.site_import = 0;
  const PyStatus status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) fail("the interpreter did not start");
}

}  // namespace tabulon::fuzz
