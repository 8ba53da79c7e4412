/*
 * Extracts and checks the Python arguments of the record read and list methods. The extractors
 * each turn one argument slot into a typed value, several of them treating a null slot as not
 * given, and return a raised Python error when the type or range is wrong.
 * read_options_from_arguments and check_record_argument then apply the record rules to already
 * extracted values. ReadReceiver::failure turns a resulting ReadFailure into a client error: a
 * refusal becomes kind invalid-request, and an engine error goes through classify_client_error.
 */
#include "python/vorn/read_arguments.h"

#include "platform/try.h"
#include "python/common/extract.h"
#include "python/vorn/convert.h"
#include "python/vorn/exception.h"

namespace tabulon::vorn_py {
namespace {

constexpr const char* kInvalidRequestKind = "invalid-request";

using py::extract_unsigned;

}  // namespace

py::Failure ReadReceiver::failure(const ReadFailure& failure) {
  // ReadFailure has exactly these two alternatives, so the std::get on the engine error below
  // always finds it.
  if (const auto* refusal = std::get_if<ArgumentRefusal>(&failure)) {
    return make_client_error(kInvalidRequestKind, refusal->message);
  }
  return classify_client_error(std::get<vorn::EngineClientError>(failure));
}

std::expected<vorn::RecordReadOptions, ReadFailure> read_options_from_arguments(
    const std::string& format, const std::optional<std::vector<std::string>>& select,
    const std::optional<std::string>& access_profile) {
  const auto parsed = vorn::parse_record_format(format);
  if (!parsed) return refused(kFormatInvalid);
  vorn::RecordReadOptions options;
  options.format = *parsed;
  if (select) {
    if (auto ok = vorn::parse_select_list(*select); !ok) return refused(ok.error());
    // The caller's list is stored as given; only the validity result of parse_select_list is used.
    options.select = *select;
  }
  if (access_profile) {
    // An absent profile leaves options.access_profile at its default.
    if (!vorn::is_access_profile_id(*access_profile)) return refused(vorn::kAccessProfileInvalid);
    options.access_profile = *access_profile;
  }
  return options;
}

py::Expected<vorn::RecordEnvelope> check_record_argument(PyObject* object,
                                                         vorn::RecordFormat format) {
  auto value = convert_python_argument(object);
  if (!value) return std::unexpected(make_client_error(kInvalidRequestKind, value.error()));
  auto envelope = vorn::parse_record_envelope(std::move(*value), format);
  // A parsed envelope that is a list gets the same message as a parse failure.
  if (!envelope || envelope->is_list()) {
    return std::unexpected(make_client_error(kInvalidRequestKind, kRecordArgumentInvalid));
  }
  return std::move(*envelope);
}

py::Expected<std::string> FormatArgument::extract(PyObject* slot, const char* parameter) {
  // Only a missing slot defaults; an explicit None goes on to extract_text.
  if (slot == nullptr) return std::string("json");
  return py::extract_text(slot, parameter);
}

py::Expected<std::optional<std::uint32_t>> OptionalUint32Argument::extract(PyObject* slot,
                                                                          const char* parameter) {
  if (slot == nullptr || slot == Py_None) return std::optional<std::uint32_t>();
  // extract_unsigned bounds the value by UINT32_MAX, so the narrowing cast keeps every bit;
  // 4294967296, for example, fails there.
  TABULON_TRY_ASSIGN(auto value, extract_unsigned(slot, parameter, UINT32_MAX));
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(value));
}

// There is no None or missing-slot case here; the slot goes straight to extract_unsigned.
py::Expected<std::uint32_t> Uint32Argument::extract(PyObject* slot, const char* parameter) {
  TABULON_TRY_ASSIGN(auto value, extract_unsigned(slot, parameter, UINT32_MAX));
  return static_cast<std::uint32_t>(value);
}

py::Expected<std::optional<std::uint16_t>> OptionalUint16Argument::extract(PyObject* slot,
                                                                          const char* parameter) {
  if (slot == nullptr || slot == Py_None) return std::optional<std::uint16_t>();
  // Same as the 32-bit extractor, with 65535 as the bound.
  TABULON_TRY_ASSIGN(auto value, extract_unsigned(slot, parameter, UINT16_MAX));
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(value));
}

py::Expected<std::optional<std::vector<std::string>>> SelectArgument::extract(
    PyObject* slot, const char* /*parameter*/) {
  return extract_select_argument(slot);
}

py::Expected<JsonConversionArgument::Value> JsonConversionArgument::extract(
    PyObject* slot, const char* /*parameter*/) {
  if (slot == nullptr || slot == Py_None) return Value();
  // A refusal from convert_python_argument is stored inside Value as an error, so past the null
  // check this extraction itself never fails.
  return Value(convert_python_argument(slot));
}

py::Expected<std::optional<bool>> OptionalBoolArgument::extract(PyObject* slot,
                                                                const char* parameter) {
  if (slot == nullptr || slot == Py_None) return std::optional<bool>();
  // PyBool_Check excludes plain int, so 1 or 0 is refused even though bool subclasses int.
  if (!PyBool_Check(slot)) {
    py::raise_type_mismatch(slot, "bool");
    // The type error is raised first; with_argument_note then adds the parameter to that failure.
    return std::unexpected(py::with_argument_note(parameter));
  }
  // Py_True and Py_False are singletons, so an identity comparison is enough.
  return std::optional<bool>(slot == Py_True);
}

py::Expected<std::optional<BoundingBoxTexts>> BboxArgument::extract(PyObject* slot,
                                                                    const char* /*parameter*/) {
  return extract_bbox_argument(slot);
}

py::Expected<AnyJsonArgument::Value> AnyJsonArgument::extract(PyObject* slot,
                                                              const char* /*parameter*/) {
  // A missing slot converts as None, so an absent argument and None yield the same JSON value.
  return Value(convert_python_argument(slot == nullptr ? Py_None : slot));
}

}  // namespace tabulon::vorn_py
