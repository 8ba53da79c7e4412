// The module's 24 classes: process-wide heap types built from type specs on first use.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

namespace tabulon::vorn_py {

// In registration order (the order of the module's __all__).
enum class VornClass : std::size_t {
  client,
  private_key_jwt,
  metadata,
  create_binding,
  patch_binding,
  immediate_action_binding,
  ingestion_chunk,
  ingestion_prefix_digest,
  tombstone_binding,
  batch_binding,
  action_target_conditions,
  lifecycle_authority,
  lifecycle_action,
  request_result_reference,
  retained_request_proposal,
  retained_request_history_page,
  prepared_create,
  prepared_action,
  prepared_lifecycle,
  recovered_create,
  recovered_action,
  recovered_lifecycle,
  attachment_slot,
  attachment_upload,
};
inline constexpr std::size_t kClassCount = 24;

// The class name as Python shows it ("VornMetadata").
const char* class_name(VornClass which) noexcept;

// The class's type object (borrowed; it lives for the process), created on first use. Null
// with RuntimeError "An error occurred while initializing class <name>" set (its cause being
// the creation's own error) when it cannot be created.
PyTypeObject* type_object(VornClass which);

inline PyTypeObject* client_type_object() { return type_object(VornClass::client); }
inline PyTypeObject* private_key_jwt_type_object() {
  return type_object(VornClass::private_key_jwt);
}
inline PyTypeObject* metadata_type_object() { return type_object(VornClass::metadata); }
inline PyTypeObject* create_binding_type_object() {
  return type_object(VornClass::create_binding);
}
inline PyTypeObject* patch_binding_type_object() {
  return type_object(VornClass::patch_binding);
}
inline PyTypeObject* immediate_action_binding_type_object() {
  return type_object(VornClass::immediate_action_binding);
}
inline PyTypeObject* ingestion_chunk_type_object() {
  return type_object(VornClass::ingestion_chunk);
}
inline PyTypeObject* ingestion_prefix_digest_type_object() {
  return type_object(VornClass::ingestion_prefix_digest);
}
inline PyTypeObject* tombstone_binding_type_object() {
  return type_object(VornClass::tombstone_binding);
}
inline PyTypeObject* batch_binding_type_object() {
  return type_object(VornClass::batch_binding);
}
inline PyTypeObject* action_target_conditions_type_object() {
  return type_object(VornClass::action_target_conditions);
}
inline PyTypeObject* lifecycle_authority_type_object() {
  return type_object(VornClass::lifecycle_authority);
}
inline PyTypeObject* lifecycle_action_type_object() {
  return type_object(VornClass::lifecycle_action);
}
inline PyTypeObject* request_result_reference_type_object() {
  return type_object(VornClass::request_result_reference);
}
inline PyTypeObject* retained_request_proposal_type_object() {
  return type_object(VornClass::retained_request_proposal);
}
inline PyTypeObject* retained_request_history_page_type_object() {
  return type_object(VornClass::retained_request_history_page);
}
inline PyTypeObject* prepared_create_type_object() {
  return type_object(VornClass::prepared_create);
}
inline PyTypeObject* prepared_action_type_object() {
  return type_object(VornClass::prepared_action);
}
inline PyTypeObject* prepared_lifecycle_type_object() {
  return type_object(VornClass::prepared_lifecycle);
}
inline PyTypeObject* recovered_create_type_object() {
  return type_object(VornClass::recovered_create);
}
inline PyTypeObject* recovered_action_type_object() {
  return type_object(VornClass::recovered_action);
}
inline PyTypeObject* recovered_lifecycle_type_object() {
  return type_object(VornClass::recovered_lifecycle);
}
inline PyTypeObject* attachment_slot_type_object() {
  return type_object(VornClass::attachment_slot);
}
inline PyTypeObject* attachment_upload_type_object() {
  return type_object(VornClass::attachment_upload);
}

}  // namespace tabulon::vorn_py
