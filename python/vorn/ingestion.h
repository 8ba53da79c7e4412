// Ingestion from Python: the VornIngestionChunk and VornIngestionPrefixDigest classes, the
// module function encode_ingestion_chunk, and the ingestion methods of BaseTabulonClient.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>

#include "platform/running_sha256.h"
#include "python/common/borrow.h"
#include "python/common/outcome.h"
#include "vorn/ingestion.h"

namespace tabulon::vorn_py {

// The native value of a VornIngestionChunk: the encoded chunk, shared with any submission in
// flight.
struct ChunkHandle {
  std::shared_ptr<const vorn::IngestionChunk> chunk;
};

// The native value of a VornIngestionPrefixDigest: the running SHA-256 and the borrow counter
// (update takes it exclusively, digest and repr shared).
struct PrefixDigestState {
  RunningSha256 sha;
  py::BorrowCounter borrows;
};

// VornIngestionChunk: its properties (chunk_index, item_count, digest, prefix_digest).
PyGetSetDef* ingestion_chunk_properties() noexcept;

// VornIngestionPrefixDigest: the constructor body, update() and digest(), and repr().
py::Outcome prefix_digest_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);
PyMethodDef* prefix_digest_methods() noexcept;
py::Outcome prefix_digest_repr(PyObject* self);

// Adds encode_ingestion_chunk (bound to the module) to the module and its __all__.
bool add_ingestion_function(PyObject* module);

}  // namespace tabulon::vorn_py
