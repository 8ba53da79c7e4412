# Attachment slots: uploads, the slot state of a record, and the three transfers.
set(_dir ${CMAKE_CURRENT_LIST_DIR})
tabulon_library(tabulon_vorn_attachments
  SOURCES ${_dir}/attachments.cpp
  DEPS tabulon_vorn_core tabulon_vorn_contract)
tabulon_gtest(vorn_attachments_test
  SOURCES ${_dir}/attachments_test.cpp
  DEPS tabulon_vorn_attachments)
