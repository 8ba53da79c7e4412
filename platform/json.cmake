# Canonical JSON (writer and strict reader), the JSON value builder shared by the strict
# readers, trace context, and the one compiled copy of Boost.JSON.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
tabulon_library(tabulon_platform_json
  SOURCES
    ${_dir}/canonical_json.cpp
    ${_dir}/canonical_reader.cpp
    ${_dir}/json_build.cpp
    ${_dir}/json_direct_build.cpp
    ${_dir}/secret_json.cpp
    ${_dir}/boost_json_impl.cpp
    ${_dir}/trace_context.cpp
    ${_dir}/json_document.cpp
    ${_dir}/document_rules.cpp
    ${_dir}/document_tree.cpp
    ${_dir}/json_text.cpp
    ${_dir}/compact_json.cpp
  DEPS tabulon_platform_core)
target_link_libraries(tabulon_platform_json PRIVATE Boost::headers)

tabulon_gtest(platform_json_test
  SOURCES
    ${_dir}/canonical_json_test.cpp
    ${_dir}/canonical_reader_test.cpp
    ${_dir}/json_direct_build_test.cpp
    ${_dir}/ecmascript_number_test.cpp
    ${_dir}/trace_context_test.cpp
    ${_dir}/json_text_test.cpp
    ${_dir}/document_rules_test.cpp
  DEPS tabulon_platform_json)
