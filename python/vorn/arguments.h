// Extractors for arguments that several method bodies share. Every failure keeps its type and
// message and carries the note "while processing '<parameter>'".
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "python/common/outcome.h"

namespace tabulon::vorn_py {

// An optional argument text as a view of it.
inline std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// Own-class arguments: an instance of the class (or a subtype), as a new reference.
py::Expected<py::Ref> extract_create_binding_argument(PyObject* object);            // "binding"
py::Expected<py::Ref> extract_immediate_action_binding_argument(PyObject* object);  // "binding"
py::Expected<py::Ref> extract_attachment_slot_argument(PyObject* object);           // "slot"
py::Expected<py::Ref> extract_lifecycle_authority_argument(PyObject* object);  // "authority"
py::Expected<py::Ref> extract_lifecycle_action_argument(PyObject* object);     // "action"

// `select`: not given or None gives nothing; otherwise a sequence (not a str) of str, whose
// texts are kept in iteration order, duplicates and empty texts included.
py::Expected<std::optional<std::vector<std::string>>> extract_select_argument(PyObject* object);

// `bbox`: not given or None gives nothing; otherwise a tuple of exactly four str: west, south,
// east and north as decimal texts.
struct BoundingBoxTexts {
  std::string west;
  std::string south;
  std::string east;
  std::string north;
};
py::Expected<std::optional<BoundingBoxTexts>> extract_bbox_argument(PyObject* object);

}  // namespace tabulon::vorn_py
