// Objects that carry prepared operation documents.
#pragma once

#include "platform/secret.h"
#include "python/common/outcome.h"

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

}  // namespace tabulon::vorn_py
