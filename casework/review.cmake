# The review protocol and the review-request client: the protocol's checks, the review
# documents, the frame on the embedded review client, and the review-request operations. Part of
# the casework core (the casework client builds the review client), with test binaries of their
# own.
target_sources(tabulon_casework_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/review_protocol.cpp
  ${CMAKE_CURRENT_LIST_DIR}/review_documents.cpp
  ${CMAKE_CURRENT_LIST_DIR}/review_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/review_requests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/review_results.cpp)

tabulon_gtest(casework_review_test
  SOURCES review_protocol_test.cpp review_documents_test.cpp
  DEPS tabulon_casework_core)

tabulon_gtest(casework_review_loopback_test
  SOURCES review_requests_test.cpp review_results_test.cpp
  DEPS tabulon_casework_core tabulon_test_kit)
