// Objects that carry prepared operation documents, and the recovered creates made from them.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "platform/secret.h"
#include "python/common/outcome.h"
#include "vorn/mutation_values.h"
#include "vorn/record_format.h"

namespace tabulon::vorn_py {

// A prepared document: bytes that may hold an idempotency key, wiped (whole capacity) when
// the object that owns them is released.
using PreparedDocument = SecretBytes;

// New VornPreparedCreate / VornPreparedAction / VornPreparedLifecycle objects taking over one
// document. When the object cannot be made, the document is wiped and released and the
// interpreter's error is returned.
py::Outcome new_prepared_create_object(PreparedDocument document);
py::Outcome new_prepared_action_object(PreparedDocument document);
py::Outcome new_prepared_lifecycle_object(PreparedDocument document);

// What a VornRecoveredCreate holds: the recovered request, shared with every execution that
// still runs and never changed, its own copy of the key (wiped when released) and the format.
struct RecoveredCreate {
  std::shared_ptr<const vorn::RecordCreateRequest> request;
  vorn::IdempotencyKey key;
  vorn::RecordFormat format = vorn::RecordFormat::Json;
};

// A new VornRecoveredCreate over a recovered request (its recovery filled).
py::Outcome new_recovered_create_object(vorn::RecordCreateRequest request);

// The methods of VornPreparedCreate, VornPreparedAction and VornPreparedLifecycle: to_bytes()
// and the static from_bytes(bytes).
PyMethodDef* prepared_create_methods() noexcept;
PyMethodDef* prepared_action_methods() noexcept;
PyMethodDef* prepared_lifecycle_methods() noexcept;

}  // namespace tabulon::vorn_py
