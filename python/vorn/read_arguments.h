// The arguments of the record read and list methods: their extractors for the method table,
// the read options built from them, and the failure type of these methods (an argument the
// method itself refuses, or the engine client's failure).
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json_value.h"
#include "python/common/method_table.h"
#include "python/common/outcome.h"
#include "python/common/ref.h"
#include "python/vorn/arguments.h"
#include "python/vorn/client.h"
#include "vorn/error.h"
#include "vorn/read_query.h"
#include "vorn/record_envelope.h"

namespace tabulon::vorn_py {

inline constexpr std::string_view kFormatInvalid = "format must be json or json-ld";
inline constexpr std::string_view kHistoryVersionNotPositive =
    "the Base Tabulon Engine request history proposal version must be positive";

// An argument refused by the method's own checks: kind "invalid-request", the sentence as it
// is (no request prefix), every other attribute unset.
struct ArgumentRefusal {
  std::string_view message;
};

using ReadFailure = std::variant<ArgumentRefusal, vorn::EngineClientError>;

// The client's receiver, with the failures of the read methods.
struct ReadReceiver : EngineReceiver {
  static py::Failure failure(const ReadFailure& failure);
};

template <class T>
std::expected<T, ReadFailure> lift(std::expected<T, vorn::EngineClientError>&& result) {
  if (!result) return std::unexpected(ReadFailure(std::move(result.error())));
  return std::move(*result);
}

inline std::unexpected<ReadFailure> refused(std::string_view message) {
  return std::unexpected(ReadFailure(ArgumentRefusal{message}));
}

// Format, then select (when given, an empty list included), then the access profile.
std::expected<vorn::RecordReadOptions, ReadFailure> read_options_from_arguments(
    const std::string& format, const std::optional<std::vector<std::string>>& select,
    const std::optional<std::string>& access_profile);

inline constexpr std::string_view kRecordArgumentInvalid =
    "record must be one Tabulon Record response";

// A record handed back by the caller (as get_record returned its "value"), read as one
// Tabulon Record response of the format: a conversion refusal raises invalid-request with the
// conversion's message; anything but one single-shaped envelope raises invalid-request
// "record must be one Tabulon Record response". The record checks do not run here.
py::Expected<vorn::RecordEnvelope> check_record_argument(PyObject* object, vorn::RecordFormat format);

// -- extractors -------------------------------------------------------------------------------

// `format`: not given is "json"; otherwise a str (None is refused).
struct FormatArgument {
  using Value = std::string;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// None or not given: nothing; otherwise an int from 0 to 2^32 - 1 (OverflowError outside).
struct OptionalUint32Argument {
  using Value = std::optional<std::uint32_t>;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// An int from 0 to 2^32 - 1 (OverflowError outside).
struct Uint32Argument {
  using Value = std::uint32_t;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// None or not given: nothing; otherwise an int from 0 to 65535 (OverflowError outside).
struct OptionalUint16Argument {
  using Value = std::optional<std::uint16_t>;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// An int from 0 to 2^64 - 1 (OverflowError outside).
using Uint64Argument = py::Uint64Argument;

// `select`: None, or a sequence (not a str) of str.
struct SelectArgument {
  using Value = std::optional<std::vector<std::string>>;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// Any object converted to JSON under a fresh budget with the lock held; None or not given is
// nothing. A conversion refusal is kept (not raised) so that the method reports it in the
// order of its own checks.
struct JsonConversionArgument {
  using Value = std::optional<std::expected<JsonValue, std::string_view>>;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// `count`: None or not given is nothing; otherwise a bool (an int is refused).
struct OptionalBoolArgument {
  using Value = std::optional<bool>;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// `bbox`: None, or a tuple of exactly four str.
struct BboxArgument {
  using Value = std::optional<BoundingBoxTexts>;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// Any object, None included, converted to JSON under a fresh budget with the lock held; the
// refusal is kept for the method to report.
// Any object, borrowed (for arguments the method reads itself with the lock held); null when
// not given.
struct ObjectArgument {
  using Value = py::Ref;
  static py::Expected<Value> extract(PyObject* slot, const char* /*parameter*/) {
    return py::Ref::borrow(slot);
  }
};

struct AnyJsonArgument {
  using Value = std::expected<JsonValue, std::string_view>;
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

}  // namespace tabulon::vorn_py
