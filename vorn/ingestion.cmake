# Ingestion runs: run requests and documents, chunks and receipts, and their exchanges.
tabulon_library(tabulon_vorn_ingestion
  SOURCES ingestion_runs.cpp ingestion_chunks.cpp ingestion_encode.cpp ingestion_exchanges.cpp
  DEPS tabulon_vorn_core tabulon_platform_digest tabulon_platform_json)

tabulon_gtest(vorn_ingestion_test
  SOURCES ingestion_test.cpp
  DEPS tabulon_vorn_ingestion)

tabulon_gtest(vorn_ingestion_exchange_test
  SOURCES ingestion_exchange_test.cpp
  DEPS tabulon_vorn_ingestion tabulon_test_kit)
