#include "python/vorn/write_methods.h"

#include <utility>

#include "platform/try.h"
#include "python/vorn/mutation_text.h"
#include "vorn/record_writes.h"

namespace tabulon::vorn_py::write_rows {

namespace {

// The key copy checked by the key rule; the refused copy is wiped with its buffer.
std::expected<vorn::IdempotencyKey, ReadFailure> read_key(const SecretBytes& text) {
  auto key = vorn::check_recovered_idempotency_key(SecretBytes(text));
  if (!key) return refused(vorn::kIdempotencyKeyInvalid);
  return std::move(*key);
}

std::expected<vorn::RecordFormat, ReadFailure> read_format(const std::string& text) {
  const auto format = vorn::parse_record_format(text);
  if (!format) return refused(kFormatInvalid);
  return *format;
}

// The identifier, then the entity tag.
std::expected<Uuid, ReadFailure> read_target(const std::string& record_identifier,
                                             const std::string& etag) {
  const auto uuid = read_record_identifier(record_identifier);
  if (!uuid) return refused(uuid.error());
  if (auto ok = check_entity_tag(etag); !ok) return refused(ok.error());
  return *uuid;
}

// The checks of a create after its body: the key, then the format.
std::expected<CreateArguments, ReadFailure> with_key_and_format(vorn::RecordCreateRequest body,
                                                                const SecretBytes& idempotency_key,
                                                                const std::string& format) {
  TABULON_TRY_ASSIGN(vorn::IdempotencyKey key, read_key(idempotency_key));
  TABULON_TRY_ASSIGN(const vorn::RecordFormat parsed, read_format(format));
  return CreateArguments{std::move(body), std::move(key), parsed};
}

}  // namespace

py::Expected<CreateDataArgument::Value> CreateDataArgument::extract(PyObject* slot,
                                                                    const char* parameter) {
  Value value;
  if (slot != nullptr) value.written = write_create_body(slot);
  if (!value.written) {
    TABULON_TRY_ASSIGN(value.converted, AnyJsonArgument::extract(slot, parameter));
  }
  return value;
}

std::expected<CreateArguments, ReadFailure> read_create_arguments(
    const AnyJsonArgument::Value& data, const SecretBytes& idempotency_key,
    const std::string& format) {
  if (!data) return refused(data.error());
  if (!data->is_object()) return refused(kDataNotMapping);
  auto body = vorn::build_create_body(*data);
  if (!body) return refused(vorn::mutation_error_message(body.error()));
  return with_key_and_format(std::move(*body), idempotency_key, format);
}

std::expected<CreateArguments, ReadFailure> read_create_arguments(
    const CreateDataArgument::Value& data, const SecretBytes& idempotency_key,
    const std::string& format) {
  if (!data.written) return read_create_arguments(data.converted, idempotency_key, format);
  return with_key_and_format(std::move(*data.written), idempotency_key, format);
}

std::expected<vorn::AnsweredCreate, ReadFailure> create_record(
    const vorn::EngineClient& engine, const vorn::VornCreateBinding& binding,
    const CreateDataArgument::Value& data, const SecretBytes& idempotency_key,
    const std::string& format) {
  TABULON_TRY_ASSIGN(const CreateArguments create,
                     read_create_arguments(data, idempotency_key, format));
  return lift(vorn::create_record_answer(engine, binding, create.request, create.key,
                                         create.format));
}

std::expected<vorn::RecordResult, ReadFailure> patch_record(
    const vorn::EngineClient& engine, const vorn::VornPatchBinding& binding,
    const std::string& record_identifier, const std::string& etag,
    const AnyJsonArgument::Value& operations, const SecretBytes& idempotency_key,
    const std::string& format) {
  TABULON_TRY_ASSIGN(const auto uuid, read_target(record_identifier, etag));
  if (!operations) return refused(operations.error());
  auto patch = read_patch_operations(*operations);
  if (!patch) return refused(patch.error());
  TABULON_TRY_ASSIGN(auto key, read_key(idempotency_key));
  TABULON_TRY_ASSIGN(const auto parsed, read_format(format));
  return lift(vorn::patch_record_request(engine, binding, uuid, *patch, etag, key, parsed));
}

std::expected<vorn::RecordResult, ReadFailure> tombstone_record(
    const vorn::EngineClient& engine, const vorn::VornTombstoneBinding& binding,
    const std::string& record_identifier, const std::string& etag,
    const SecretBytes& idempotency_key, const std::string& format) {
  TABULON_TRY_ASSIGN(const auto uuid, read_target(record_identifier, etag));
  TABULON_TRY_ASSIGN(auto key, read_key(idempotency_key));
  TABULON_TRY_ASSIGN(const auto parsed, read_format(format));
  return lift(vorn::tombstone_record_request(engine, binding, uuid, etag, key, parsed));
}

}  // namespace tabulon::vorn_py::write_rows
