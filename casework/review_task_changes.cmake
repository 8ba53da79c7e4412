# The review-task changes: claim, release, assignment, delegation, drafts and decisions. Part of
# the casework core, with a loopback test binary of its own.
target_sources(tabulon_casework_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/review_task_changes.cpp)

tabulon_gtest(casework_review_task_changes_test
  SOURCES review_task_changes_test.cpp
  DEPS tabulon_casework_core tabulon_test_kit)
