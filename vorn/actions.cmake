# Immediate actions: input checks, the target-condition and action requests, their answers;
# prepared and recovered actions.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
tabulon_library(tabulon_vorn_actions
  SOURCES ${_dir}/action_inputs.cpp ${_dir}/actions.cpp ${_dir}/prepared_action.cpp
  DEPS tabulon_vorn_core tabulon_vorn_selection tabulon_jsonschema tabulon_platform_json)

tabulon_gtest(vorn_actions_test
  SOURCES ${_dir}/action_inputs_test.cpp ${_dir}/actions_test.cpp
          ${_dir}/prepared_action_test.cpp
  DEPS tabulon_vorn_actions tabulon_test_kit)

