/*
 * Bodies of the ingestion methods of BaseTabulonClient. Each body first turns its Python-side
 * arguments into vorn values, then makes one vorn request and lifts the result into an Answer. Run
 * requests arrive as JSON mappings. They are checked against a fixed table of nine keys and then
 * fed into an IngestionRunRequestBuilder in a fixed order, so the first missing or invalid member
 * decides which refusal is reported. Run ids are parsed as UUIDs before any exchange. The
 * *_result_to_python functions turn each answer and its trace id into a complete JSON result.
 */
#include "python/vorn/ingestion_methods.h"

#include <array>
#include <string_view>
#include <utility>

#include "platform/try.h"
#include "platform/uuid.h"
#include "python/common/extract.h"
#include "python/common/instance.h"
#include "python/common/ref.h"
#include "python/vorn/arguments.h"
#include "python/vorn/classes.h"
#include "python/vorn/convert.h"
#include "python/vorn/ingestion.h"
#include "python/vorn/results.h"

namespace tabulon::vorn_py::ingestion_rows {

namespace {

using py::Ref;
using vorn::IngestionError;

// Refusal for a run_id that parse_uuid rejects.
constexpr std::string_view kRunIdInvalid = "run_id must be a UUID";
constexpr std::string_view kRequestNotMapping = "run request must be a mapping";
// Refusal for any key that is not in kRunRequestKeys.
constexpr std::string_view kRequestUnsupportedField = "run request contains an unsupported field";
// Only the exact strings "create" and "patch" are accepted, so "Create" is refused.
constexpr std::string_view kOperationInvalid = "run request operation must be create or patch";

// The nine keys, and the refusal of a missing or mistyped member of each.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kRunRequestKeys{{
    {"operation", "run request requires operation"},
    {"profile_id", "run request requires profile_id"},
    {"package_revision", "run request requires package_revision"},
    {"schema_fingerprint", "run request requires schema_fingerprint"},
    {"input_digest", "run request requires input_digest"},
    {"input_length", "run request input_length must be a non-negative integer"},
    {"item_count", "run request item_count must be a positive integer"},
    {"chunk_count", "run request chunk_count must be a positive integer"},
    {"chunk_algorithm_version", "run request requires chunk_algorithm_version"},
}};

// Linear search over the nine keys. For example, "profile_id" yields "run request requires
// profile_id", and an unknown key such as "extra" yields kRequestUnsupportedField.
// run_request_from_json relies on this fallback as its allow-list test.
std::string_view refusal_of(std::string_view key) {
  for (const auto& [name, refusal] : kRunRequestKeys)
    if (name == key) return refusal;
  return kRequestUnsupportedField;
}

// Turns a builder or build error into its text refusal.
std::unexpected<ReadFailure> refused_with(IngestionError error) {
  return refused(vorn::ingestion_error_text(error));
}

// A missing member and a member that is not a string get the same refusal. For example,
// `"input_digest": 5` is refused with "run request requires input_digest".
std::expected<std::string, ReadFailure> text_member(const JsonValue& request, std::string_view key) {
  const JsonValue* value = request.find(key);
  if (value == nullptr || !value->is_string()) return refused(refusal_of(key));
  return value->as_string();
}

// Accepts only unsigned integers, so -1, 1.5 or "3" give the key's refusal. Zero passes here, and
// set_item_count and set_chunk_count can still refuse the value afterwards.
std::expected<std::uint64_t, ReadFailure> count_member(const JsonValue& request,
                                                       std::string_view key) {
  const JsonValue* value = request.find(key);
  if (value == nullptr || !value->is_uint()) return refused(refusal_of(key));
  return value->as_uint();
}

// The run request mapping, member by member in the documented order, then the build.
std::expected<vorn::IngestionRunRequest, ReadFailure> run_request_from_json(
    const JsonValue& request) {
  // A non-object is refused before any key is looked at.
  if (!request.is_object()) return refused(kRequestNotMapping);
  // Every member name is checked before any value. A request with both an extra key and a missing
  // one is therefore refused as having an unsupported field.
  for (const JsonMember& member : request.as_object()) {
    if (refusal_of(member.name) == kRequestUnsupportedField) return refused(kRequestUnsupportedField);
  }
  vorn::IngestionRunRequestBuilder builder;
  // The operation is read and checked first, before the four text setters.
  TABULON_TRY_ASSIGN(auto operation, text_member(request, "operation"));
  if (operation == "create") {
    builder.set_operation(vorn::IngestionOperation::Create);
  } else if (operation == "patch") {
    builder.set_operation(vorn::IngestionOperation::Patch);
  } else {
    return refused(kOperationInvalid);
  }
  using Setter = std::expected<void, IngestionError> (vorn::IngestionRunRequestBuilder::*)(std::string);
  // The setters run in this order and the first failure stops the loop. A key that is missing is
  // refused before the setter for a later key is ever reached.
  for (const auto& [key, setter] : {std::pair<std::string_view, Setter>{
                                        "profile_id", &vorn::IngestionRunRequestBuilder::set_profile_id},
                                    {"package_revision", &vorn::IngestionRunRequestBuilder::set_package_revision},
                                    {"schema_fingerprint", &vorn::IngestionRunRequestBuilder::set_schema_fingerprint},
                                    {"input_digest", &vorn::IngestionRunRequestBuilder::set_input_digest}}) {
    TABULON_TRY_ASSIGN(auto text, text_member(request, key));
    if (auto set = (builder.*setter)(std::move(text)); !set) return refused_with(set.error());
  }
  // input_length is set without a builder result to check. count_member has already required a
  // non-negative integer.
  TABULON_TRY_ASSIGN(auto length, count_member(request, "input_length"));
  builder.set_input_length(length);
  TABULON_TRY_ASSIGN(auto items, count_member(request, "item_count"));
  if (auto set = builder.set_item_count(items); !set) return refused_with(set.error());
  TABULON_TRY_ASSIGN(auto chunks, count_member(request, "chunk_count"));
  if (auto set = builder.set_chunk_count(chunks); !set) return refused_with(set.error());
  TABULON_TRY_ASSIGN(auto algorithm, text_member(request, "chunk_algorithm_version"));
  if (auto set = builder.set_chunk_algorithm_version(std::move(algorithm)); !set)
    return refused_with(set.error());
  // The final build can still refuse the assembled request. Its error is mapped the same way as
  // the setter errors.
  auto built = vorn::build_ingestion_run_request(std::move(builder));
  if (!built) return refused_with(built.error());
  return std::move(*built);
}

// Any text that parse_uuid rejects gives kRunIdInvalid, without detail.
std::expected<Uuid, ReadFailure> run_id_argument(const std::string& run_id) {
  auto uuid = parse_uuid(run_id);
  if (!uuid) return refused(kRunIdInvalid);
  return *uuid;
}

}  // namespace

// The type lookup failing raises. extract_instance refuses any object that is not this type or a
// subclass of it. The returned shared_ptr is a new share of the chunk, so the chunk stays alive
// while the exchange runs.
py::Expected<std::shared_ptr<const vorn::IngestionChunk>> ChunkArgument::extract(
    PyObject* slot, const char* parameter) {
  PyTypeObject* type = ingestion_chunk_type_object();
  if (type == nullptr) return py::raised();
  TABULON_TRY_ASSIGN(auto instance, py::extract_instance(slot, type, parameter));
  return py::native_value<ChunkHandle>(instance.get()).chunk;
}

// An error carried by the request argument is refused first, then the mapping is validated. Only a
// fully built request reaches the engine.
Answer<vorn::IngestionRun> create_ingestion_run(const vorn::EngineClient& engine,
                                                const std::string& route,
                                                const AnyJsonArgument::Value& request) {
  if (!request) return refused(request.error());
  TABULON_TRY_ASSIGN(auto built, run_request_from_json(*request));
  return lift(vorn::create_ingestion_run_request(engine, route, built));
}

// The query is assembled with the profile first, in RunListQuery's member order.
// check_run_list_query refuses a bad query before any exchange is made.
Answer<vorn::IngestionRunPage> list_ingestion_runs(const vorn::EngineClient& engine,
                                                   const std::string& route,
                                                   const std::optional<std::uint32_t>& limit,
                                                   const std::optional<std::string>& after,
                                                   const std::optional<std::string>& status,
                                                   const std::optional<std::string>& input_digest,
                                                   const std::optional<std::string>& profile) {
  const vorn::RunListQuery query{profile, limit, after, status, input_digest};
  if (auto ok = vorn::check_run_list_query(query); !ok) return refused(ok.error());
  return lift(vorn::list_ingestion_runs_request(engine, route, query));
}

// The run id must parse as a UUID before the exchange. view_of passes the optional profile on.
Answer<vorn::IngestionRun> read_ingestion_run(const vorn::EngineClient& engine,
                                              const std::string& route, const std::string& run_id,
                                              const std::optional<std::string>& profile) {
  TABULON_TRY_ASSIGN(auto uuid, run_id_argument(run_id));
  return lift(vorn::read_ingestion_run_request(engine, route, uuid, view_of(profile)));
}

// Same argument checks as read_ingestion_run.
Answer<vorn::IngestionRun> cancel_ingestion_run(const vorn::EngineClient& engine,
                                                const std::string& route,
                                                const std::string& run_id,
                                                const std::optional<std::string>& profile) {
  TABULON_TRY_ASSIGN(auto uuid, run_id_argument(run_id));
  return lift(vorn::cancel_ingestion_run_request(engine, route, uuid, view_of(profile)));
}

// The chunk pointer comes from ChunkArgument, which takes it from a VornIngestionChunk. The
// profile is required text here.
Answer<vorn::ChunkSubmitAnswer> submit_ingestion_chunk(
    const vorn::EngineClient& engine, const std::string& route, const std::string& run_id,
    const std::shared_ptr<const vorn::IngestionChunk>& chunk, const std::string& profile) {
  TABULON_TRY_ASSIGN(auto uuid, run_id_argument(run_id));
  return lift(vorn::submit_ingestion_chunk_request(engine, route, uuid, *chunk, profile));
}

// chunk_index is passed through unchanged once the run id has parsed.
Answer<vorn::ChunkReceipt> ingestion_chunk_receipt(const vorn::EngineClient& engine,
                                                   const std::string& route,
                                                   const std::string& run_id,
                                                   const std::uint64_t& chunk_index,
                                                   const std::string& profile) {
  TABULON_TRY_ASSIGN(auto uuid, run_id_argument(run_id));
  return lift(vorn::ingestion_chunk_receipt_request(engine, route, uuid, chunk_index, profile));
}

// The run JSON becomes the value of a complete result that carries the answer's trace id.
py::Outcome run_result_to_python(const vorn::IngestionAnswer<vorn::IngestionRun>& answer) {
  return complete_json_result(vorn::ingestion_run_to_json(answer.value), answer.trace_id);
}

py::Outcome page_result_to_python(const vorn::IngestionAnswer<vorn::IngestionRunPage>& answer) {
  return complete_json_result(vorn::ingestion_run_page_to_json(answer.value), answer.trace_id);
}

// object_from_sorted receives its members already in key order: "receipt" sorts before "run".
py::Outcome submit_result_to_python(const vorn::IngestionAnswer<vorn::ChunkSubmitAnswer>& answer) {
  return complete_json_result(JsonValue::object_from_sorted({
                       {"receipt", vorn::write_chunk_receipt(answer.value.receipt)},
                       {"run", vorn::ingestion_run_to_json(answer.value.run)},
                   }),
                   answer.trace_id);
}

// The value is the receipt alone, written by write_chunk_receipt.
py::Outcome receipt_result_to_python(const vorn::IngestionAnswer<vorn::ChunkReceipt>& answer) {
  return complete_json_result(vorn::write_chunk_receipt(answer.value), answer.trace_id);
}

}  // namespace tabulon::vorn_py::ingestion_rows
