# tabulon_library(<name> SOURCES ... [DEPS ...])
#   A static core library, compiled position-independent so that each extension module can
#   link its own copy. Include paths are relative to the repository root ("platform/x.h").
function(tabulon_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# tabulon_gtest(<name> SOURCES ... [DEPS ...])
#   A GoogleTest binary whose cases are registered one by one with CTest. Every DEPS entry must
#   name a target: one that is missing (a test kit moved away) fails the configure instead of
#   dropping or breaking tests later.
function(tabulon_gtest name)
  if(NOT TABULON_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES LINK_LIBRARIES_ONLY_TARGETS ON)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tabulon_test_paths
                        GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS cpp)
endfunction()

# tabulon_python_module(<name> SOURCES ... [DEPS ...])
#   A CPython extension module, placed in <build>/python for the tests and installed into the
#   wheel's root by scikit-build-core.
function(tabulon_python_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  Python_add_library(${name} MODULE WITH_SOABI ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE TABULON_VERSION="${PROJECT_VERSION}")
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/python)
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
  # clang links its sanitizer runtime into executables alone; a sanitized module takes the shared
  # runtime instead, which the ordinary interpreter then preloads (scripts/test). g++ links
  # libasan and libubsan shared anyway.
  if((TABULON_SANITIZE OR TABULON_FUZZ) AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_link_options(${name} PRIVATE -shared-libsan)
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION .)
endfunction()
