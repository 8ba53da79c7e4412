# The contract reader: the engine's self-description read into its typed model.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
tabulon_library(tabulon_vorn_contract
  SOURCES ${_dir}/contract_values.cpp ${_dir}/contract_entities.cpp
          ${_dir}/contract_operations.cpp ${_dir}/contract_query.cpp
          ${_dir}/contract_document.cpp
          ${_dir}/contract_actions.cpp ${_dir}/contract_datasets.cpp
          ${_dir}/contract_references.cpp
  DEPS tabulon_vorn_core tabulon_vorn_statistics tabulon_vorn_strict_json tabulon_platform_json)

tabulon_gtest(vorn_contract_test
  SOURCES ${_dir}/contract_values_test.cpp ${_dir}/contract_test.cpp
          ${_dir}/contract_sections_test.cpp
  DEPS tabulon_vorn_contract)

tabulon_gtest(vorn_contract_request_test
  SOURCES ${_dir}/contract_request_test.cpp
  DEPS tabulon_vorn_contract tabulon_test_kit)

# Binding selection; structured-field schemas are compiled with the JSON Schema validator.
tabulon_library(tabulon_vorn_selection
  SOURCES ${_dir}/selection.cpp ${_dir}/lifecycle_selection.cpp ${_dir}/schema_shapes.cpp
          ${_dir}/lifecycle.cpp
  DEPS tabulon_vorn_contract tabulon_jsonschema)
tabulon_gtest(vorn_selection_test
  SOURCES ${_dir}/selection_test.cpp
  DEPS tabulon_vorn_selection)
tabulon_gtest(vorn_lifecycle_test
  SOURCES ${_dir}/lifecycle_test.cpp ${_dir}/lifecycle_request_test.cpp
  DEPS tabulon_vorn_selection tabulon_test_kit)
