# Review kinds: the policy snapshot document, the policy validator with its diagnostics, the
# policy digest, snapshot verification and the display check; the review-kind reads and a review
# task's checked context.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
tabulon_library(tabulon_casework_review_kinds
  SOURCES ${_dir}/review_kind_policy.cpp ${_dir}/review_kind_diagnostics.cpp
          ${_dir}/review_kind_rules.cpp ${_dir}/review_kind_snapshot.cpp
          ${_dir}/review_kind_reads.cpp ${_dir}/review_task_context.cpp
  DEPS tabulon_casework_core tabulon_jsonschema tabulon_platform_json tabulon_platform_digest)

tabulon_gtest(casework_review_kinds_test
  SOURCES ${_dir}/review_kind_policy_test.cpp ${_dir}/review_kind_validation_test.cpp
          ${_dir}/review_kind_snapshot_test.cpp ${_dir}/review_kind_reads_test.cpp
          ${_dir}/review_task_context_test.cpp
  DEPS tabulon_casework_review_kinds tabulon_test_kit)
