// Rows of the record write methods of BaseTabulonClient (included by the class's method table):
// create_record, patch_record and tombstone_record. Each checks its arguments in the order its
// documentation gives and sends nothing on a failure; then one write runs with the interpreter
// lock released, under the retry loop.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "python/common/method_table.h"
#include "python/vorn/classes.h"
#include "python/vorn/read_arguments.h"
#include "python/vorn/record_results.h"
#include "python/vorn/write_arguments.h"
#include "vorn/bindings.h"

namespace tabulon::vorn_py::write_rows {

using CreateBindingArgument =
    BindingCopyArgument<vorn::VornCreateBinding, &create_binding_type_object>;
using PatchBindingArgument =
    BindingCopyArgument<vorn::VornPatchBinding, &patch_binding_type_object>;
using TombstoneBindingArgument =
    BindingCopyArgument<vorn::VornTombstoneBinding, &tombstone_binding_type_object>;
using Text = py::TextArgument;
using Key = py::SecretTextArgument;

// The data argument of a create: its checked create body written straight from the Python
// object when the direct writer takes it (write_create_body), else its conversion, which the
// plain road reads.
struct CreateDataArgument {
  struct Value {
    mutable std::optional<vorn::RecordCreateRequest> written;
    AnyJsonArgument::Value converted;  // when not written
  };
  static py::Expected<Value> extract(PyObject* slot, const char* parameter);
};

// The arguments of a create in the order create_record checks them: the data (a mapping), the
// create body built from it, the key, the format.
struct CreateArguments {
  vorn::RecordCreateRequest request;
  vorn::IdempotencyKey key;
  vorn::RecordFormat format;
};
std::expected<CreateArguments, ReadFailure> read_create_arguments(
    const AnyJsonArgument::Value& data, const SecretBytes& idempotency_key,
    const std::string& format);
// The same with the body already written when the direct writer took the data (which passes
// the data checks then).
std::expected<CreateArguments, ReadFailure> read_create_arguments(
    const CreateDataArgument::Value& data, const SecretBytes& idempotency_key,
    const std::string& format);

// The created record's answer is read under the interpreter lock, straight into the result's
// objects.
std::expected<vorn::AnsweredCreate, ReadFailure> create_record(
    const vorn::EngineClient& engine, const vorn::VornCreateBinding& binding,
    const CreateDataArgument::Value& data, const SecretBytes& idempotency_key,
    const std::string& format);

std::expected<vorn::RecordResult, ReadFailure> patch_record(
    const vorn::EngineClient& engine, const vorn::VornPatchBinding& binding,
    const std::string& record_identifier, const std::string& etag,
    const AnyJsonArgument::Value& operations, const SecretBytes& idempotency_key,
    const std::string& format);

std::expected<vorn::RecordResult, ReadFailure> tombstone_record(
    const vorn::EngineClient& engine, const vorn::VornTombstoneBinding& binding,
    const std::string& record_identifier, const std::string& etag,
    const SecretBytes& idempotency_key, const std::string& format);

inline constexpr auto kCreateRecord = py::method<ReadReceiver>(
    "create_record", &create_record, answered_create_to_python,
    py::positional<CreateBindingArgument>("binding"), py::positional<CreateDataArgument>("data"),
    py::positional<Key>("idempotency_key"),
    py::keyword_only<FormatArgument>("format", "\"json\""));

inline constexpr auto kPatchRecord = py::method<ReadReceiver>(
    "patch_record", &patch_record, record_result_to_python,
    py::positional<PatchBindingArgument>("binding"), py::positional<Text>("record_identifier"),
    py::positional<Text>("etag"), py::positional<AnyJsonArgument>("operations"),
    py::positional<Key>("idempotency_key"),
    py::keyword_only<FormatArgument>("format", "\"json\""));

inline constexpr auto kTombstoneRecord = py::method<ReadReceiver>(
    "tombstone_record", &tombstone_record, record_result_to_python,
    py::positional<TombstoneBindingArgument>("binding"),
    py::positional<Text>("record_identifier"), py::positional<Text>("etag"),
    py::positional<Key>("idempotency_key"),
    py::keyword_only<FormatArgument>("format", "\"json\""));

}  // namespace tabulon::vorn_py::write_rows
