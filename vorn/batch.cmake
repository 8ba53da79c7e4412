# Batches: items checked against the batch binding, the body, the exchange and its answer.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
tabulon_library(tabulon_vorn_batch
  SOURCES ${_dir}/batch.cpp
  DEPS tabulon_vorn_core tabulon_vorn_strict_json tabulon_platform_json)

tabulon_gtest(vorn_batch_test
  SOURCES ${_dir}/batch_test.cpp
  DEPS tabulon_vorn_batch tabulon_test_kit)
