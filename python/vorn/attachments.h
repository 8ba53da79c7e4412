// VornAttachmentSlot and VornAttachmentUpload, and the argument extractors through which the
// client's attachment methods take copies of them (so the exchange runs without the lock).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "python/common/outcome.h"
#include "vorn/attachments.h"
#include "vorn/bindings.h"

namespace tabulon::vorn_py {

// The classes' property and method rows.
PyGetSetDef* attachment_slot_properties() noexcept;
PyMethodDef* attachment_slot_methods() noexcept;
PyGetSetDef* attachment_upload_properties() noexcept;

// `slot`: a VornAttachmentSlot; the operation gets a copy of its slot.
struct SlotArgument {
  using Value = vorn::VornAttachmentSlot;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// `upload`: a VornAttachmentUpload; the operation gets a copy that shares its bytes.
struct UploadArgument {
  using Value = vorn::VornAttachmentUpload;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

}  // namespace tabulon::vorn_py
