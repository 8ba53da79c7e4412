// The six ingestion exchanges: each checks its route and access profile, sends once, reads
// the answer strictly and holds it to the request.
#include <utility>

#include "platform/try.h"
#include "vorn/documents.h"
#include "vorn/ingestion.h"
#include "vorn/mutation.h"
#include "vorn/record_reads.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn {

namespace {

// Content type sent with the create and chunk bodies; the cancel exchange posts with no content
// type and an empty body.
constexpr std::string_view kJson = "application/json";
using K = ProtocolFailureKind;

// Each exchange yields its decoded document paired with the answer's trace id, or an
// EngineClientError.
template <class T>
using Result = std::expected<IngestionAnswer<T>, EngineClientError>;

// Every exchange calls this first, so a malformed route fails as an invalid request before any
// path is built or anything is sent.
std::expected<void, EngineClientError> check_route(std::string_view route) {
  if (!is_entity_route(route)) return std::unexpected(EngineClientError::invalid_request(kEntityRouteInvalid));
  return {};
}

// v1/records/<route>/ingestion-runs followed by `more`.
std::vector<std::string> run_segments(std::string_view route,
                                      std::initializer_list<std::string> more = {}) {
  // For example, route "orders" with more = {id, "cancel"} gives the segments v1, records, orders,
  // ingestion-runs, id, cancel.
  std::vector<std::string> segments{"v1", "records", std::string(route), "ingestion-runs"};
  segments.insert(segments.end(), more.begin(), more.end());
  return segments;
}

// The strict JSON object of an answer body; any other body is Protocol(body) with the
// exchange's expected status.
struct AnswerFrame {
  std::uint16_t status;
  std::string trace_id;
  // Every decoding failure in this file is reported as a Body protocol failure that carries the
  // status the exchange expected and the answer's trace id, so well-formed JSON that breaks the
  // contract fails the same way as unreadable text.
  EngineClientError body_failure() const {
    return EngineClientError::protocol(status, K::Body, trace_id);
  }
};

std::expected<JsonValue, EngineClientError> read_object(const AnswerFrame& frame,
                                                        std::string_view body) {
  // Valid JSON that is not an object, such as an array or a bare string, fails exactly like text
  // that does not parse.
  auto value = parse_strict_json(body);
  if (!value || !value->is_object()) return std::unexpected(frame.body_failure());
  return std::move(*value);
}

// An answer whose only member is "run".
Result<IngestionRun> read_run_answer(const AnswerFrame& frame, std::string_view body,
                                     const Uuid* expected_run) {
  TABULON_TRY_ASSIGN(auto object, read_object(frame, body));
  const JsonValue* member = object.find("run");
  // The answer must hold "run" and nothing else; an object with an extra member fails even if
  // "run" itself is valid.
  if (member == nullptr || object.as_object().size() != 1)
    return std::unexpected(frame.body_failure());
  auto run = parse_ingestion_run(*member);
  // Create passes nullptr because the new run's id is not known yet; read and cancel pass the
  // requested id, so a well-formed run with another id still fails.
  if (!run || (expected_run != nullptr && run->run_id != *expected_run))
    return std::unexpected(frame.body_failure());
  return IngestionAnswer<IngestionRun>{std::move(*run), frame.trace_id};
}

// The views point into `segments`, so the vector must outlive the request; the post exchanges
// therefore keep their segments in a named local rather than a temporary.
std::vector<std::string_view> views_of(const std::vector<std::string>& segments) {
  return {segments.begin(), segments.end()};
}

}  // namespace

Result<IngestionRun> create_ingestion_run_request(const EngineClient& client,
                                                  std::string_view entity_route,
                                                  const IngestionRunRequest& request) {
  TABULON_TRY(check_route(entity_route));
  // The profile id travels twice: inside the prepared body and, after this check, as the query.
  TABULON_TRY_ASSIGN(auto query, check_access_profile_id(std::string_view(request.profile_id)));
  const auto segments = run_segments(entity_route);
  // Create expects status 201 and asks for a fresh connection.
  TABULON_TRY_ASSIGN(auto answer,
                     post_json_request(client, views_of(segments), query, kJson, request.body, 201,
                                       ConnectionUse::Fresh));
  // The run id is unknown before creation, so only the shape of the answer is checked.
  return read_run_answer({201, std::move(answer.trace_id)}, answer.body.view(), nullptr);
}

Result<IngestionRunPage> list_ingestion_runs_request(const EngineClient& client,
                                                     std::string_view entity_route,
                                                     const RunListQuery& query) {
  TABULON_TRY(check_route(entity_route));
  // The query pairs come from the RunListQuery through build_run_list_query; this exchange takes
  // no separate access profile.
  TABULON_TRY_ASSIGN(
      auto answer,
      get_json_request(client, run_segments(entity_route), build_run_list_query(query)));
  const AnswerFrame frame{200, std::move(answer.trace_id)};
  TABULON_TRY_ASSIGN(auto object, read_object(frame, answer.body.view()));
  // The page parser checks every run in the list and the consistency of hasMore and nextAfter; any
  // failure becomes a Body failure at status 200.
  auto page = parse_ingestion_run_list(object);
  if (!page) return std::unexpected(frame.body_failure());
  return IngestionAnswer<IngestionRunPage>{std::move(*page), frame.trace_id};
}

Result<IngestionRun> read_ingestion_run_request(const EngineClient& client,
                                                std::string_view entity_route, const Uuid& run_id,
                                                std::optional<std::string_view> access_profile) {
  TABULON_TRY(check_route(entity_route));
  // The access profile is optional here; check_access_profile_id receives the std::optional as it
  // is.
  TABULON_TRY_ASSIGN(auto query, check_access_profile_id(access_profile));
  TABULON_TRY_ASSIGN(auto answer,
                     get_json_request(client, run_segments(entity_route, {format_uuid(run_id)}),
                                      std::move(query)));
  return read_run_answer({200, std::move(answer.trace_id)}, answer.body.view(), &run_id);
}

Result<IngestionRun> cancel_ingestion_run_request(const EngineClient& client,
                                                  std::string_view entity_route,
                                                  const Uuid& run_id,
                                                  std::optional<std::string_view> access_profile) {
  TABULON_TRY(check_route(entity_route));
  TABULON_TRY_ASSIGN(auto query, check_access_profile_id(access_profile));
  // Path ends in <run id>/cancel; the cancelled run must come back under the same id.
  const auto segments = run_segments(entity_route, {format_uuid(run_id), "cancel"});
  TABULON_TRY_ASSIGN(auto answer,
                     post_json_request(client, views_of(segments), query, std::nullopt, {}, 200,
                                       ConnectionUse::Fresh));
  return read_run_answer({200, std::move(answer.trace_id)}, answer.body.view(), &run_id);
}

Result<ChunkSubmitAnswer> submit_ingestion_chunk_request(const EngineClient& client,
                                                         std::string_view entity_route,
                                                         const Uuid& run_id,
                                                         const IngestionChunk& chunk,
                                                         std::string_view access_profile) {
  TABULON_TRY(check_route(entity_route));
  TABULON_TRY_ASSIGN(auto query, check_access_profile_id(access_profile));
  const auto segments = run_segments(entity_route, {format_uuid(run_id), "chunks"});
  // A resubmission is answered with the retained receipt, so the pool's connections serve.
  TABULON_TRY_ASSIGN(
      auto answer,
      post_json_request(client, views_of(segments), query, kJson, chunk.body.view(), 200));
  const AnswerFrame frame{200, std::move(answer.trace_id)};
  TABULON_TRY_ASSIGN(auto object, read_object(frame, answer.body.view()));
  auto submitted = parse_chunk_submit_response(object);
  // A well-formed answer still fails unless its run id, receipt chunk index and receipt digest all
  // match what was submitted, so a receipt for another chunk is never accepted.
  if (!submitted || submitted->run.run_id != run_id ||
      submitted->receipt.chunk_index != chunk.chunk_index ||
      submitted->receipt.digest != chunk.digest)
    return std::unexpected(frame.body_failure());
  return IngestionAnswer<ChunkSubmitAnswer>{std::move(*submitted), frame.trace_id};
}

Result<ChunkReceipt> ingestion_chunk_receipt_request(const EngineClient& client,
                                                     std::string_view entity_route,
                                                     const Uuid& run_id, std::uint64_t chunk_index,
                                                     std::string_view access_profile) {
  TABULON_TRY(check_route(entity_route));
  TABULON_TRY_ASSIGN(auto query, check_access_profile_id(access_profile));
  TABULON_TRY_ASSIGN(
      auto answer,
      get_json_request(
          client,
          run_segments(entity_route, {format_uuid(run_id), "chunks", std::to_string(chunk_index), "receipt"}),
          std::move(query)));
  const AnswerFrame frame{200, std::move(answer.trace_id)};
  TABULON_TRY_ASSIGN(auto object, read_object(frame, answer.body.view()));
  // As with "run", the answer must hold exactly one member, "receipt".
  const JsonValue* member = object.find("receipt");
  if (member == nullptr || object.as_object().size() != 1)
    return std::unexpected(frame.body_failure());
  auto receipt = parse_chunk_receipt(*member);
  // The receipt must name the chunk index that was asked for.
  if (!receipt || receipt->chunk_index != chunk_index) return std::unexpected(frame.body_failure());
  return IngestionAnswer<ChunkReceipt>{std::move(*receipt), frame.trace_id};
}

}  // namespace tabulon::vorn
