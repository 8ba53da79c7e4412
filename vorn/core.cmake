# Engine request pipeline: client error and configuration, request URIs, authorization and
# transport, response checks, problem documents, the attempt classifier, probes and documents.
tabulon_library(tabulon_vorn_core
  SOURCES error.cpp attempt.cpp problem_catalogue.cpp media_type.cpp uri.cpp config.cpp
          response_checks.cpp transport.cpp problem.cpp pipeline.cpp probes.cpp documents.cpp
          mutation.cpp rfc3339.cpp read_query.cpp request_history.cpp record_envelope.cpp
          record_reads.cpp bbox.cpp continuation.cpp record_lists.cpp geojson.cpp
          mutation_values.cpp record_writes.cpp
          prepared_documents.cpp prepared_create.cpp
  DEPS tabulon_vorn_strict_json tabulon_platform_json tabulon_platform_http tabulon_platform_core)

tabulon_gtest(vorn_core_test
  SOURCES error_test.cpp attempt_test.cpp problem_catalogue_test.cpp media_type_test.cpp
          uri_test.cpp config_test.cpp response_checks_test.cpp transport_test.cpp
          problem_test.cpp read_response_test.cpp
          read_query_test.cpp record_envelope_test.cpp request_history_test.cpp
          continuation_test.cpp geojson_test.cpp
          mutation_values_test.cpp
          prepared_documents_test.cpp
  DEPS tabulon_vorn_core)

# The read pipeline over loopback, against the scriptable fake server of the test kit.
tabulon_gtest(vorn_pipeline_test
  SOURCES pipeline_test.cpp
  DEPS tabulon_vorn_core tabulon_test_kit)
tabulon_gtest(vorn_mutation_test
  SOURCES mutation_test.cpp record_writes_test.cpp
  DEPS tabulon_vorn_core tabulon_test_kit)
tabulon_gtest(vorn_documents_test
  SOURCES probes_test.cpp documents_test.cpp record_reads_test.cpp
  DEPS tabulon_vorn_core tabulon_test_kit)
