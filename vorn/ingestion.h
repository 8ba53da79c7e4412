// Ingestion runs: one whole input fed to one entity route as a numbered sequence of bounded,
// digest-bound chunks. The run request and its body, the run, page and receipt documents the
// engine answers with, the chunk item check, the chunk digest and wire body, and the six
// exchanges under v1/records/<route>/ingestion-runs.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_value.h"
#include "platform/secret.h"
#include "platform/uuid.h"
#include "vorn/config.h"
#include "vorn/error.h"
#include "vorn/uri.h"

namespace tabulon::vorn {

// ---- failures -------------------------------------------------------------------------------

enum class IngestionError : std::uint8_t {
  InvalidRunBinding,
  UnsupportedChunkAlgorithm,
  InvalidDigest,
  InvalidPageLimit,
  InvalidPageCursor,
  EmptyChunk,
  InvalidChunkItem,
  ChunkItemCeiling,
  BodyByteCeiling,
  BodyNotEncodable,
  ResponseMismatch,
  ErasedReceiptBody,
};

// The fixed sentence of each value ("the Base Tabulon Engine ingestion run binding is
// invalid", ...).
std::string_view ingestion_error_text(IngestionError error) noexcept;

inline constexpr std::string_view kChunkAlgorithmVersion = "greedy-canonical-http-batch-v1";
inline constexpr std::size_t kMaxRunRequestBodyBytes = 2097152;
inline constexpr std::size_t kMaxChunkBodyBytes = 2097152 + 1024;
inline constexpr std::size_t kMaxChunkItems = 100;
inline constexpr std::size_t kMaxChunkPatchOperations = 128;
// The deepest level an array or object of a chunk may sit at (the items array is level 1, an
// item level 2). An engine answer holds an item's data three levels deeper than the chunk,
// and the strict reader opens at most 127 containers: a deeper item would be committed and
// its answer refused on every resubmission.
inline constexpr std::size_t kMaxChunkContainerLevel = 124;
inline constexpr std::uint64_t kMaxEngineInteger = 9007199254740991;  // 2^53 - 1

// ---- small value rules ----------------------------------------------------------------------

// 1 to 256 bytes of UTF-8 without control characters (U+0000..U+001F, U+007F..U+009F).
bool is_bounded_run_text(std::string_view text) noexcept;
// Exactly 64 characters "0"-"9" or "a"-"f".
bool is_lowercase_sha256_hex(std::string_view text) noexcept;

enum class IngestionOperation : std::uint8_t { Create, Patch };
enum class IngestionRunStatus : std::uint8_t { Open, Complete, Cancelled, Blocked };
enum class IngestionBlockedReason : std::uint8_t { ActivePackageChanged, ImportAuthorityClosed };
enum class ChunkAttemptOutcome : std::uint8_t {
  Committed,
  Replayed,
  InvalidItem,
  Refused,
  BindingChanged,
  ImportAuthorityClosed,
  ChunkMismatch,
  RunNotOpen,
  Unavailable,
};

std::string_view ingestion_operation_name(IngestionOperation operation) noexcept;
std::string_view run_status_name(IngestionRunStatus status) noexcept;
std::string_view blocked_reason_name(IngestionBlockedReason reason) noexcept;
std::string_view attempt_outcome_name(ChunkAttemptOutcome outcome) noexcept;
// The status of its exact text ("open", "complete", "cancelled", "blocked").
std::optional<IngestionRunStatus> parse_run_status(std::string_view text) noexcept;

// ---- the run request ------------------------------------------------------------------------

struct IngestionRunRequest;

// The nine members of a run request, each checked when it is set.
class IngestionRunRequestBuilder {
 public:
  void set_operation(IngestionOperation operation) noexcept { operation_ = operation; }
  // Bounded text, else InvalidRunBinding.
  std::expected<void, IngestionError> set_profile_id(std::string text);
  std::expected<void, IngestionError> set_package_revision(std::string text);
  std::expected<void, IngestionError> set_schema_fingerprint(std::string text);
  // 64 lowercase hexadecimal digits, else InvalidDigest.
  std::expected<void, IngestionError> set_input_digest(std::string digest);
  // Any value; 0 is refused when the request is built.
  void set_input_length(std::uint64_t length) noexcept { input_length_ = length; }
  // At least 1, else InvalidRunBinding.
  std::expected<void, IngestionError> set_item_count(std::uint64_t count);
  std::expected<void, IngestionError> set_chunk_count(std::uint64_t count);
  // Exactly "greedy-canonical-http-batch-v1", else UnsupportedChunkAlgorithm.
  std::expected<void, IngestionError> set_chunk_algorithm_version(std::string version);

 private:
  friend std::expected<IngestionRunRequest, IngestionError> build_ingestion_run_request(
      IngestionRunRequestBuilder builder);
  std::optional<IngestionOperation> operation_;
  std::optional<std::string> profile_id_;
  std::optional<std::string> package_revision_;
  std::optional<std::string> schema_fingerprint_;
  std::optional<std::string> input_digest_;
  std::optional<std::uint64_t> input_length_;
  std::optional<std::uint64_t> item_count_;
  std::optional<std::uint64_t> chunk_count_;
  std::optional<std::string> chunk_algorithm_version_;
};

// A checked run request: its members and the compact body written in member order.
struct IngestionRunRequest {
  IngestionOperation operation = IngestionOperation::Create;
  std::string profile_id;
  std::string package_revision;
  std::string schema_fingerprint;
  std::string input_digest;
  std::uint64_t input_length = 0;
  std::uint64_t item_count = 0;
  std::uint64_t chunk_count = 0;
  std::string chunk_algorithm_version;
  std::string body;
};

// Every member set and an input length above 0 (else InvalidRunBinding); the body at most
// 2,097,152 bytes (else BodyByteCeiling).
std::expected<IngestionRunRequest, IngestionError> build_ingestion_run_request(
    IngestionRunRequestBuilder builder);

// The body of a request's members: {"operation","profileId","packageRevision",
// "schemaFingerprint","inputDigest","inputLength","itemCount","chunkCount",
// "chunkAlgorithmVersion"}, in that order, without whitespace.
std::string write_ingestion_run_request(const IngestionRunRequest& request);

// ---- runs and pages -------------------------------------------------------------------------

struct ChunkAttempt {
  ChunkAttemptOutcome outcome = ChunkAttemptOutcome::Committed;
  std::optional<std::uint64_t> chunk_index;
  friend bool operator==(const ChunkAttempt&, const ChunkAttempt&) = default;
};

struct IngestionRun {
  Uuid run_id{};
  IngestionRunStatus status = IngestionRunStatus::Open;
  std::optional<IngestionBlockedReason> blocked_reason;
  std::string entity_id;
  IngestionOperation operation = IngestionOperation::Create;
  std::string profile_id;
  std::string package_revision;
  std::string schema_fingerprint;
  std::string input_digest;
  std::uint64_t input_length = 0;
  std::uint64_t item_count = 0;
  std::uint64_t chunk_count = 0;
  std::string chunk_algorithm_version;
  std::uint64_t maximum_items = 0;
  std::uint64_t maximum_bytes = 0;
  std::uint64_t next_chunk_index = 0;
  std::uint64_t committed_items = 0;
  std::string committed_prefix_digest;
  std::optional<ChunkAttempt> last_attempt;
  std::string created_at;
  std::string updated_at;
  bool complete = false;
  friend bool operator==(const IngestionRun&, const IngestionRun&) = default;
};

// A run document: exactly its 22 members, each by its rule, and the cross-member rules.
// Every failure is ResponseMismatch.
std::expected<IngestionRun, IngestionError> parse_ingestion_run(const JsonValue& value);

struct IngestionRunPage {
  std::vector<IngestionRun> runs;
  bool has_more = false;
  std::optional<std::string> next_after;  // a lowercase hyphenated run identifier
};

// A page object: exactly "runs", "hasMore" and "nextAfter" (present exactly when hasMore).
std::expected<IngestionRunPage, IngestionError> parse_ingestion_run_list(const JsonValue& object);

// The run as a JSON object with its 22 members (the run dictionary of the Python methods).
JsonValue ingestion_run_to_json(const IngestionRun& run);
// {"hasMore", "nextAfter", "runs"}.
JsonValue ingestion_run_page_to_json(const IngestionRunPage& page);

// The selectors of one page of runs.
struct RunListQuery {
  std::optional<std::string> access_profile;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> after;
  std::optional<std::string> status;
  std::optional<std::string> input_digest;
};

inline constexpr std::string_view kRunListStatusUnsupported = "run list query status is unsupported";

// The checks in order (access profile, limit, after, status, input digest); the failure is
// the sentence to raise (an IngestionError text, or kRunListStatusUnsupported).
std::expected<void, std::string_view> check_run_list_query(const RunListQuery& query);
// The pairs of the members present, in the order accessProfile, limit, after, status,
// inputDigest (the query must have passed check_run_list_query).
std::vector<QueryPair> build_run_list_query(const RunListQuery& query);

// ---- chunks ---------------------------------------------------------------------------------

// The batch item form: {"operation":"create","data":{...}} or {"operation":"patch",
// "recordId","ifMatch","patch"}.
bool check_chunk_item(const JsonValue& item) noexcept;
// 1 to 128 operations {"op","path"} ("remove") or {"op","path","value"} ("add", "replace",
// "test").
bool check_chunk_patch(const JsonValue& patch) noexcept;

// The lowercase SHA-256 of the canonical text of {"items": items}. InvalidChunkItem when an
// integer is not exact as a double or a number is not finite.
std::expected<std::string, IngestionError> compute_chunk_digest(std::span<const JsonValue> items);

// An encoded chunk: immutable, shared by its Python object and any submission in flight.
struct IngestionChunk {
  std::uint64_t chunk_index = 0;
  std::uint64_t item_count = 0;
  std::string digest;
  std::string prefix_digest;
  SecretBytes body;  // {"chunkIndex","items","digest","prefixDigest"}, compact
};

// Count (EmptyChunk, ChunkItemCeiling), item form (InvalidChunkItem), nesting and numbers
// (InvalidChunkItem), the chunk digest, the prefix digest (InvalidDigest), the body
// (BodyNotEncodable, BodyByteCeiling).
std::expected<std::shared_ptr<const IngestionChunk>, IngestionError> encode_ingestion_chunk(
    std::uint64_t chunk_index, std::span<const JsonValue> items, std::string_view prefix_digest);

// ---- receipts -------------------------------------------------------------------------------

struct ReceiptBatch {
  std::string snapshot;             // "vorn1_" and a lowercase hyphenated UUID
  JsonValue results = JsonValue::array();  // kept as received
  friend bool operator==(const ReceiptBatch&, const ReceiptBatch&) = default;
};

struct ChunkReceipt {
  std::uint64_t chunk_index = 0;
  std::string digest;
  bool replayed = false;
  ReceiptBatch batch;
  friend bool operator==(const ChunkReceipt&, const ChunkReceipt&) = default;
};

struct ChunkSubmitAnswer {
  IngestionRun run;
  ChunkReceipt receipt;
};

// Exactly its five members; "erased" true is ErasedReceiptBody, every other fault
// ResponseMismatch.
std::expected<ChunkReceipt, IngestionError> parse_chunk_receipt(const JsonValue& value);
std::expected<ReceiptBatch, IngestionError> parse_receipt_batch(const JsonValue& value);
// Exactly "run" and "receipt".
std::expected<ChunkSubmitAnswer, IngestionError> parse_chunk_submit_response(
    const JsonValue& object);

// {"batch": {"results", "snapshot"}, "chunkIndex", "digest", "erased": false, "replayed"}.
JsonValue write_chunk_receipt(const ChunkReceipt& receipt);

// ---- exchanges ------------------------------------------------------------------------------

template <class T>
struct IngestionAnswer {
  T value;
  std::string trace_id;
};

// POST v1/records/<route>/ingestion-runs?accessProfile=<profileId>, the request body, 201;
// sent once, on a connection opened for it.
std::expected<IngestionAnswer<IngestionRun>, EngineClientError> create_ingestion_run_request(
    const EngineClient& client, std::string_view entity_route, const IngestionRunRequest& request);

// GET v1/records/<route>/ingestion-runs with the query's pairs (checked by the caller).
std::expected<IngestionAnswer<IngestionRunPage>, EngineClientError> list_ingestion_runs_request(
    const EngineClient& client, std::string_view entity_route, const RunListQuery& query);

// GET v1/records/<route>/ingestion-runs/<run>; the run must be the one asked for.
std::expected<IngestionAnswer<IngestionRun>, EngineClientError> read_ingestion_run_request(
    const EngineClient& client, std::string_view entity_route, const Uuid& run_id,
    std::optional<std::string_view> access_profile);

// POST v1/records/<route>/ingestion-runs/<run>/cancel without body, 200; sent once, on a
// connection opened for it.
std::expected<IngestionAnswer<IngestionRun>, EngineClientError> cancel_ingestion_run_request(
    const EngineClient& client, std::string_view entity_route, const Uuid& run_id,
    std::optional<std::string_view> access_profile);

// POST v1/records/<route>/ingestion-runs/<run>/chunks with the chunk's body as stored, 200;
// the run, the chunk index and the digest of the answer must be the chunk's.
std::expected<IngestionAnswer<ChunkSubmitAnswer>, EngineClientError> submit_ingestion_chunk_request(
    const EngineClient& client, std::string_view entity_route, const Uuid& run_id,
    const IngestionChunk& chunk, std::string_view access_profile);

// GET v1/records/<route>/ingestion-runs/<run>/chunks/<index>/receipt; the receipt must name
// the index asked for.
std::expected<IngestionAnswer<ChunkReceipt>, EngineClientError> ingestion_chunk_receipt_request(
    const EngineClient& client, std::string_view entity_route, const Uuid& run_id,
    std::uint64_t chunk_index, std::string_view access_profile);

}  // namespace tabulon::vorn
