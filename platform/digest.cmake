# SHA-256 digests: one-shot and running.
tabulon_library(tabulon_platform_digest
  SOURCES running_sha256.cpp
  DEPS OpenSSL::Crypto)

tabulon_gtest(platform_digest_test
  SOURCES running_sha256_test.cpp
  DEPS tabulon_platform_digest)
