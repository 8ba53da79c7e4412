# The engine's strict JSON reader (general and bounded modes).
set(_dir ${CMAKE_CURRENT_LIST_DIR})
tabulon_library(tabulon_vorn_strict_json
  SOURCES ${_dir}/strict_json.cpp ${_dir}/shortest_decimal.cpp
  DEPS tabulon_platform_json)

tabulon_gtest(vorn_strict_json_test
  SOURCES ${_dir}/strict_json_test.cpp ${_dir}/json_conformance_test.cpp
    ${_dir}/shortest_decimal_test.cpp
  DEPS tabulon_vorn_strict_json)
