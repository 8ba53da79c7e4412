// Record writes: the create, patch and tombstone executors over the mutation frame, the binding
// checks they start with, and the check that a written record belongs to its binding. The
// checks run before anything is built; a refusal is InvalidRequest and nothing is sent.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "platform/try.h"
#include "platform/uuid.h"
#include "vorn/bindings.h"
#include "vorn/config.h"
#include "vorn/error.h"
#include "vorn/mutation.h"
#include "vorn/mutation_values.h"
#include "vorn/record_envelope.h"
#include "vorn/record_format.h"

namespace tabulon::vorn {

inline constexpr std::string_view kCreateBindingMismatch =
    "the Base Tabulon Engine Create operation does not match its client or recovered request "
    "binding";
inline constexpr std::string_view kCreateRequestMismatch =
    "the Base Tabulon Engine Create request does not match the selected operation";
inline constexpr std::string_view kRecoveredCreateMismatch =
    "the recovered Base Tabulon Engine Create request does not match its original execution";
inline constexpr std::string_view kPatchSourceMismatch =
    "the Base Tabulon Engine PATCH operation belongs to another client source";
inline constexpr std::string_view kPatchRequestMismatch =
    "the Base Tabulon Engine PATCH request does not match the selected operation";
inline constexpr std::string_view kTombstoneSourceMismatch =
    "the Base Tabulon Engine tombstone operation belongs to another client source";

// The binding belongs to the client (and, for a recovered create, is the one it was prepared
// under); then the data's member names lie in the writable set and include the required set.
std::expected<void, EngineClientError> check_create_binding(const EngineClient& client,
                                                            const VornCreateBinding& binding,
                                                            const RecordCreateRequest& request);

// The binding belongs to the client; then every patched field passes its rule against the
// binding's readable, writable and removable sets (the reason of a miss is not reported).
std::expected<void, EngineClientError> check_patch_binding(const EngineClient& client,
                                                           const VornPatchBinding& binding,
                                                           const RecordPatchRequest& request);

// A written record: its only extension member is "snapshot" (a snapshot reference), the meta
// names the binding's tabulon, dataset and entity type, and neither the meta nor the envelope
// carries members of its own. Protocol(status, body, trace id) otherwise.
std::expected<void, EngineClientError> check_write_result_binding(const RecordEnvelope& envelope,
                                                                  std::uint16_t status,
                                                                  const std::string& trace_id,
                                                                  const BindingCore& binding);

// The requests as assembled before the first attempt (the checks above, the path, the access
// profile, the URI and the headers), and the readers of one attempt's answer.
std::expected<MutationRequest, EngineClientError> create_mutation_request(
    const EngineClient& client, const VornCreateBinding& binding,
    const RecordCreateRequest& request, const IdempotencyKey& key, RecordFormat format);
std::expected<MutationRequest, EngineClientError> patch_mutation_request(
    const EngineClient& client, const VornPatchBinding& binding, const Uuid& record_identifier,
    const RecordPatchRequest& request, std::string_view entity_tag, const IdempotencyKey& key,
    RecordFormat format);
std::expected<MutationRequest, EngineClientError> tombstone_mutation_request(
    const EngineClient& client, const VornTombstoneBinding& binding,
    const Uuid& record_identifier, std::string_view entity_tag, const IdempotencyKey& key,
    RecordFormat format);

// A create answer: 201, the format's media type, a Location that names the written record
// under the binding's path; the record belongs to the binding.
std::expected<RecordResult, EngineClientError> read_created_record(http::HttpResponse& response,
                                                                   const EngineClient& client,
                                                                   const BindingCore& binding,
                                                                   RecordFormat format);
// A patch or tombstone answer: 200, the format's media type, no Location; the record belongs
// to the binding and is the record written to (`record_identifier`, canonical text).
std::expected<RecordResult, EngineClientError> read_written_record(
    http::HttpResponse& response, const EngineClient& client, const BindingCore& binding,
    RecordFormat format, std::string_view record_identifier);

// A record read from a create answer judged as read_created_record judges it after reading:
// it belongs to the binding, and the Location names it under the binding's path below
// `base_path` (the client's).
std::expected<void, EngineClientError> check_created_record(const RecordResult& record,
                                                            const BindingCore& binding,
                                                            std::string_view base_path);

// A create sent and its answer accepted by the head checks of read_created_record, the body not
// read yet, so that the caller can read it into its own objects (and where it likes). `finish`
// reads it with `read` (CheckedResponse&&, RecordFormat, std::string_view base path) ->
// std::expected<RecordResult, EngineClientError> (read_record_response, or a reader that
// accepts and refuses exactly as it does), then check_created_record: the result of
// read_created_record.
struct AnsweredCreate {
  CheckedResponse response;
  RecordFormat format = RecordFormat::Json;
  std::string base_path;
  BindingCore binding;

  template <class Read>
  std::expected<RecordResult, EngineClientError> finish(Read&& read) && {
    TABULON_TRY_ASSIGN(RecordResult record,
                       std::forward<Read>(read)(std::move(response), format,
                                                std::string_view(base_path)));
    TABULON_TRY(check_created_record(record, binding, base_path));
    return record;
  }
};

// POST of a new record to the binding's collection, under the retry loop, up to the answer's
// body.
template <class Sleeper = ThreadSleeper>
std::expected<AnsweredCreate, EngineClientError> create_record_answer(
    const EngineClient& client, const VornCreateBinding& binding,
    const RecordCreateRequest& request, const IdempotencyKey& key, RecordFormat format,
    Sleeper&& sleep = Sleeper{}) {
  TABULON_TRY_ASSIGN(const MutationRequest mutation,
                     create_mutation_request(client, binding, request, key, format));
  std::string base_path = record_base_path(client);
  const WriteExpectation expect{201, record_media_type(format), true, base_path};
  TABULON_TRY_ASSIGN(CheckedResponse response,
                     send_mutation<CheckedResponse>(
                         client, mutation,
                         [&](http::HttpResponse& answer) {
                           return check_mutation_response(answer, client, expect);
                         },
                         std::forward<Sleeper>(sleep)));
  return AnsweredCreate{std::move(response), format, std::move(base_path), binding.core};
}

// POST of a new record to the binding's collection, under the retry loop; the created record
// with its entity tag and Location.
template <class Sleeper = ThreadSleeper>
std::expected<RecordResult, EngineClientError> create_record_request(
    const EngineClient& client, const VornCreateBinding& binding,
    const RecordCreateRequest& request, const IdempotencyKey& key, RecordFormat format,
    Sleeper&& sleep = Sleeper{}) {
  TABULON_TRY_ASSIGN(AnsweredCreate answered,
                     create_record_answer(client, binding, request, key, format,
                                          std::forward<Sleeper>(sleep)));
  return std::move(answered).finish(read_record_response);
}

// Sends a patch or tombstone assembled by its builder and reads the record written to.
template <class Sleeper>
std::expected<RecordResult, EngineClientError> send_record_write(
    const EngineClient& client, std::expected<MutationRequest, EngineClientError>&& mutation,
    const BindingCore& binding, const Uuid& record_identifier, RecordFormat format,
    Sleeper&& sleep) {
  TABULON_TRY(mutation);
  const std::string identifier = format_uuid(record_identifier);
  return send_mutation<RecordResult>(
      client, *mutation,
      [&](http::HttpResponse& response) {
        return read_written_record(response, client, binding, format, identifier);
      },
      std::forward<Sleeper>(sleep));
}

// PATCH of one record with a JSON Patch under If-Match, under the retry loop.
template <class Sleeper = ThreadSleeper>
std::expected<RecordResult, EngineClientError> patch_record_request(
    const EngineClient& client, const VornPatchBinding& binding, const Uuid& record_identifier,
    const RecordPatchRequest& request, std::string_view entity_tag, const IdempotencyKey& key,
    RecordFormat format, Sleeper&& sleep = Sleeper{}) {
  return send_record_write(client,
                           patch_mutation_request(client, binding, record_identifier, request,
                                                  entity_tag, key, format),
                           binding.core, record_identifier, format, std::forward<Sleeper>(sleep));
}

// DELETE of one record under If-Match, under the retry loop: the tombstoned record.
template <class Sleeper = ThreadSleeper>
std::expected<RecordResult, EngineClientError> tombstone_record_request(
    const EngineClient& client, const VornTombstoneBinding& binding,
    const Uuid& record_identifier, std::string_view entity_tag, const IdempotencyKey& key,
    RecordFormat format, Sleeper&& sleep = Sleeper{}) {
  return send_record_write(
      client, tombstone_mutation_request(client, binding, record_identifier, entity_tag, key, format),
      binding.core, record_identifier, format, std::forward<Sleeper>(sleep));
}

}  // namespace tabulon::vorn
