# HTTP client, URLs, bearer credentials, token provider errors and the mutation retry loop.
tabulon_library(tabulon_platform_http
  SOURCES http_bounds.cpp http_client.cpp http_transfer.cpp library_gate.cpp pem_bundle.cpp url.cpp
          bearer.cpp token_error.cpp retry.cpp
  DEPS tabulon_platform_core CURL::libcurl OpenSSL::SSL OpenSSL::Crypto PkgConfig::IDN2)
target_link_libraries(tabulon_platform_http PRIVATE Boost::headers Boost::url)

tabulon_gtest(platform_http_test
  SOURCES http_bounds_test.cpp http_transfer_test.cpp library_gate_test.cpp pem_bundle_test.cpp
          url_test.cpp bearer_test.cpp token_error_test.cpp retry_test.cpp
  DEPS tabulon_platform_http)

# Against the loopback test server of tests/support.
tabulon_gtest(platform_http_loopback_test
  SOURCES http_client_test.cpp http_connection_test.cpp
  DEPS tabulon_platform_http tabulon_test_kit)
