# Private JSON Web Keys, client assertions, the OAuth token request and the private-key JWT
# token provider: the engine module's credentials (OpenSSL for ECDSA and RSA, libsodium for
# Ed25519).
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
set(_dir ${CMAKE_CURRENT_LIST_DIR})
tabulon_library(tabulon_platform_keys
  SOURCES
    ${_dir}/base64url.cpp
    ${_dir}/jwk.cpp
    ${_dir}/jwk_sign.cpp
    ${_dir}/client_assertion.cpp
    ${_dir}/oauth_token.cpp
    ${_dir}/private_key_jwt.cpp
    ${_dir}/exchange_authorization.cpp
    ${_dir}/exchange_config.cpp
  DEPS tabulon_platform_http tabulon_platform_json OpenSSL::Crypto PkgConfig::SODIUM)

tabulon_gtest(platform_keys_test
  SOURCES ${_dir}/jwk_test.cpp ${_dir}/client_assertion_test.cpp ${_dir}/oauth_scopes_test.cpp
          ${_dir}/secret_json_test.cpp ${_dir}/exchange_authorization_test.cpp
  DEPS tabulon_platform_keys)

tabulon_gtest(platform_token_loopback_test
  SOURCES ${_dir}/oauth_token_test.cpp ${_dir}/private_key_jwt_test.cpp
          ${_dir}/exchange_provider_test.cpp
  DEPS tabulon_platform_keys tabulon_test_kit)
