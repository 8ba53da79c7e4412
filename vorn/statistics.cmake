# Statistical dataset releases: period codes, the seven statistics requests and their exchanges.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
tabulon_library(tabulon_vorn_statistics
  SOURCES ${_dir}/statistics_period.cpp ${_dir}/statistics.cpp ${_dir}/statistics_exchange.cpp
  DEPS tabulon_vorn_core tabulon_vorn_strict_json tabulon_platform_json OpenSSL::Crypto)

tabulon_gtest(vorn_statistics_test
  SOURCES ${_dir}/statistics_test.cpp
  DEPS tabulon_vorn_statistics)

tabulon_gtest(vorn_statistics_exchange_test
  SOURCES ${_dir}/statistics_exchange_test.cpp
  DEPS tabulon_vorn_statistics tabulon_test_kit)
