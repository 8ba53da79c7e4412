// The arguments of the record write methods: bindings copied out of their Python objects (so
// the operation runs without the interpreter lock), the record identifier and entity tag
// checks, and the reading of Python patch operations that patches and batch patch items share.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <expected>
#include <optional>
#include <string_view>

#include "platform/json_value.h"
#include "platform/try.h"
#include "platform/uuid.h"
#include "python/common/extract.h"
#include "python/common/instance.h"
#include "python/common/outcome.h"
#include "vorn/mutation_values.h"

namespace tabulon::vorn_py {

inline constexpr std::string_view kDataNotMapping = "data must be a mapping";
inline constexpr std::string_view kRecordIdentifierNotUuid = "record_identifier must be a UUID";
inline constexpr std::string_view kEtagNotStrong =
    "etag must be a strong Base Tabulon Engine entity tag";
inline constexpr std::string_view kPatchNotSequence = "patch must be a sequence";
inline constexpr std::string_view kPatchOperationNotMapping =
    "every patch operation must be a mapping";
inline constexpr std::string_view kPatchOpNotString = "patch op must be a string";
inline constexpr std::string_view kPatchFieldNotString = "patch field must be a string";
inline constexpr std::string_view kPatchUnsupportedMember =
    "patch operation contains an unsupported field";
inline constexpr std::string_view kPatchOpUnsupported = "patch op is unsupported";

// An instance of the binding class that `Type` gives (or of a subclass), as a copy of its
// native binding; anything else is the binding layer's TypeError naming the parameter.
template <class Binding, PyTypeObject* (*Type)()>
struct BindingCopyArgument {
  using Value = Binding;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter) {
    PyTypeObject* type = Type();
    if (type == nullptr) return py::raised();
    TABULON_TRY_ASSIGN(auto instance, py::extract_instance(slot, type, parameter));
    return py::native_value<Binding>(instance.get());
  }
};

// The identifier in any of the UUID reader's four forms, either letter case.
std::expected<Uuid, std::string_view> read_record_identifier(std::string_view text);

// The entity tag, when it is a strong engine tag.
std::expected<void, std::string_view> check_entity_tag(std::string_view text);

// The converted `operations` (or a patch item's "patch") read as a JSON Patch: an array of
// objects with "op" and "field" and, but for "remove", "value", in the caller's order. The
// message of the first fault: the shape messages above, "<op> requires value", or the text of
// the patch builders' MutationError.
std::expected<vorn::RecordPatchRequest, std::string_view> read_patch_operations(
    const JsonValue& operations);

}  // namespace tabulon::vorn_py
