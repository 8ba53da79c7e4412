// The argument converters of the casework methods, as extractors of the method table: each
// gives its typed value, or raises CaseworkClientError of kind "invalid-request" with its fixed
// message (never echoing the value) before anything is built or sent.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>

#include "casework/document.h"
#include "platform/bearer.h"
#include "platform/json_value.h"
#include "platform/uuid.h"
#include "python/common/json_convert.h"
#include "python/common/outcome.h"
#include "python/casework/exception.h"

namespace tabulon::casework_py {

inline constexpr const char* kTokenInvalid = "the bearer token is invalid";
inline constexpr const char* kUuidInvalid = "the UUID is invalid";

// The bounds of one converted argument: 128 levels, 100,000 values, 4,194,304 bytes of text.
inline constexpr py::ConversionLimits kArgumentLimits{128, 100000, 4194304};

// `token`: a str of 1 to 8192 bytes of 0x21 to 0x7E, held in zeroising storage.
struct TokenArgument {
  using Value = std::optional<BearerToken>;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// An identifier: a str holding a UUID in one of its four textual forms.
struct UuidArgument {
  using Value = Uuid;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// A JSON-like argument converted under kArgumentLimits; any failure is the argument failure.
py::Expected<JsonValue> argument_json(PyObject* object);

// A structured argument read as one document under `Rules` (object or positional form).
template <class Doc, const auto& Rules>
struct DocumentArgument {
  using Value = Doc;
  static py::Expected<Value> extract(PyObject* slot, const char* /*parameter*/) {
    auto json = argument_json(slot == nullptr ? Py_None : slot);
    if (!json) return std::unexpected(std::move(json.error()));
    auto document = casework::read_document(*json, Rules);
    if (!document) return std::unexpected(raise_argument_failure(kArgumentsMessage));
    return std::move(*document);
  }
};

// The same for an optional argument: not given or None gives the document's defaults.
template <class Doc, const auto& Rules>
struct OptionalDocumentArgument {
  using Value = Doc;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter) {
    if (slot == nullptr || slot == Py_None) return Doc{};
    return DocumentArgument<Doc, Rules>::extract(slot, parameter);
  }
};

}  // namespace tabulon::casework_py
