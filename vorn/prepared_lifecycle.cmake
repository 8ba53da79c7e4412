# Prepared and recovered lifecycle actions: the kept document and its recovery.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
tabulon_library(tabulon_vorn_prepared_lifecycle
  SOURCES ${_dir}/prepared_lifecycle.cpp
  DEPS tabulon_vorn_core tabulon_vorn_selection)

tabulon_gtest(vorn_prepared_lifecycle_test
  SOURCES ${_dir}/prepared_lifecycle_test.cpp
  DEPS tabulon_vorn_prepared_lifecycle)
