// The run request, the run and page documents, and the list query.
#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/canonical_json.h"
#include "platform/try.h"
#include "platform/utf8.h"
#include "vorn/ingestion.h"
#include "vorn/internal/rfc3339.h"

namespace tabulon::vorn {

namespace {

using E = IngestionError;

// Every parse failure in this file reports ResponseMismatch, so callers learn that the document
// broke the contract but not which member did.
std::unexpected<IngestionError> mismatch() { return std::unexpected(E::ResponseMismatch); }

bool is_canonical_uuid_text(std::string_view text) { return tabulon::parse_canonical_uuid(text).has_value(); }

// ---- member readers of the run document

const JsonValue* member(const JsonValue& object, std::string_view name) {
  return object.find(name);
}

// Missing, non-string or out-of-bounds members all yield nullopt; the text is copied only after it
// passes is_bounded_run_text.
std::optional<std::string> bounded_text(const JsonValue* value) {
  if (value == nullptr || !value->is_string() || !is_bounded_run_text(value->as_string()))
    return std::nullopt;
  return value->as_string();
}

// Accepts exactly 64 lowercase hex characters; an uppercase digest or one of 63 characters is
// rejected, not normalized.
std::optional<std::string> digest_text(const JsonValue* value) {
  if (value == nullptr || !value->is_string() || !is_lowercase_sha256_hex(value->as_string()))
    return std::nullopt;
  return value->as_string();
}

// A non-negative integer from `minimum` to 2^53 - 1.
std::optional<std::uint64_t> engine_integer(const JsonValue* value, std::uint64_t minimum) {
  // Only unsigned JSON integers pass; a negative or fractional number fails the is_uint check
  // before the range test.
  if (value == nullptr || !value->is_uint()) return std::nullopt;
  const std::uint64_t number = value->as_uint();
  if (number < minimum || number > kMaxEngineInteger) return std::nullopt;
  return number;
}

std::optional<std::string> instant_text(const JsonValue* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string& text = value->as_string();
  // Text longer than 128 bytes is rejected before parsing, and the original text is kept rather
  // than a reformatted instant.
  if (text.size() > 128 || !parse_rfc3339(text)) return std::nullopt;
  return text;
}

// Tries the values 0 to N-1 in turn and returns the first whose name equals `text`; N must equal
// the enumerator count and the enumerators must run from 0 with no gaps, or some names are never
// found.
template <class Enum, std::size_t N>
std::optional<Enum> enum_of(std::string_view text, std::string_view (*name)(Enum) noexcept) {
  for (std::size_t i = 0; i < N; ++i) {
    const auto candidate = static_cast<Enum>(i);
    if (name(candidate) == text) return candidate;
  }
  return std::nullopt;
}

std::optional<ChunkAttempt> read_attempt(const JsonValue& value) {
  // An attempt must have exactly two members, "outcome" and "chunkIndex"; a missing "chunkIndex"
  // fails even though its value may be null.
  if (!value.is_object() || value.as_object().size() != 2) return std::nullopt;
  const JsonValue* outcome = value.find("outcome");
  const JsonValue* index = value.find("chunkIndex");
  if (outcome == nullptr || !outcome->is_string() || index == nullptr) return std::nullopt;
  auto kind = enum_of<ChunkAttemptOutcome, 9>(outcome->as_string(), attempt_outcome_name);
  if (!kind) return std::nullopt;
  ChunkAttempt attempt{*kind, std::nullopt};
  // A null chunkIndex leaves chunk_index empty, while a non-null one must be a non-negative engine
  // integer.
  if (!index->is_null()) {
    attempt.chunk_index = engine_integer(index, 0);
    if (!attempt.chunk_index) return std::nullopt;
  }
  return attempt;
}

// Writes the separator and quoted name, for example `,"itemCount":`; the name is appended without
// escaping, so it must be plain JSON-safe text.
void append_member_name(std::string& out, std::string_view name, bool first) {
  if (!first) out.push_back(',');
  out.push_back('"');
  out.append(name);
  out.append("\":");
}

void append_decimal(std::string& out, std::uint64_t value) {
  // Twenty characters hold the largest std::uint64_t, 18446744073709551615, so to_chars cannot run
  // out of room.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

JsonValue text_value(const std::string& text) { return JsonValue::string(text); }

}  // namespace

// Maps each IngestionError to a fixed message; a value outside the listed enumerators reaches
// std::unreachable.
std::string_view ingestion_error_text(IngestionError error) noexcept {
  switch (error) {
    case E::InvalidRunBinding:
      return "the Base Tabulon Engine ingestion run binding is invalid";
    case E::UnsupportedChunkAlgorithm:
      return "the Base Tabulon Engine ingestion run announces an unsupported chunk algorithm";
    case E::InvalidDigest:
      return "a Base Tabulon Engine ingestion digest is not a lowercase SHA-256 value";
    case E::InvalidPageLimit:
      return "the Base Tabulon Engine ingestion page limit is invalid";
    case E::InvalidPageCursor:
      return "the Base Tabulon Engine ingestion page cursor is invalid";
    case E::EmptyChunk:
      return "the Base Tabulon Engine ingestion chunk must contain at least one batch item object";
    case E::InvalidChunkItem:
      return "a Base Tabulon Engine ingestion chunk item is not a valid batch item";
    case E::ChunkItemCeiling:
      return "the Base Tabulon Engine ingestion chunk exceeds its item ceiling";
    case E::BodyByteCeiling:
      return "the Base Tabulon Engine ingestion request body exceeds its encoded-byte ceiling";
    case E::BodyNotEncodable:
      return "the Base Tabulon Engine ingestion request body could not be encoded";
    case E::ResponseMismatch:
      return "the Base Tabulon Engine ingestion response does not match the run contract";
    case E::ErasedReceiptBody:
      return "an erased Base Tabulon Engine chunk receipt is never answered with a receipt body";
  }
  std::unreachable();
}

bool is_bounded_run_text(std::string_view text) noexcept {
  // The 256 limit counts bytes, not code points, so 100 three-byte characters (300 bytes) fail
  // while 256 ASCII characters pass.
  if (text.empty() || text.size() > 256) return false;
  std::size_t at = 0;
  while (at < text.size()) {
    // Invalid UTF-8 and control code points both reject the whole text.
    const auto point = next_code_point(text, at);
    if (!point || is_control_code_point(*point)) return false;
  }
  return true;
}

bool is_lowercase_sha256_hex(std::string_view text) noexcept {
  // The length is checked first, so the character scan runs only on 64-character text.
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string_view ingestion_operation_name(IngestionOperation operation) noexcept {
  switch (operation) {
    case IngestionOperation::Create:
      return "create";
    case IngestionOperation::Patch:
      return "patch";
  }
  std::unreachable();
}

std::string_view run_status_name(IngestionRunStatus status) noexcept {
  switch (status) {
    case IngestionRunStatus::Open:
      return "open";
    case IngestionRunStatus::Complete:
      return "complete";
    case IngestionRunStatus::Cancelled:
      return "cancelled";
    case IngestionRunStatus::Blocked:
      return "blocked";
  }
  std::unreachable();
}

std::string_view blocked_reason_name(IngestionBlockedReason reason) noexcept {
  switch (reason) {
    case IngestionBlockedReason::ActivePackageChanged:
      return "activePackageChanged";
    case IngestionBlockedReason::ImportAuthorityClosed:
      return "importAuthorityClosed";
  }
  std::unreachable();
}

std::string_view attempt_outcome_name(ChunkAttemptOutcome outcome) noexcept {
  using O = ChunkAttemptOutcome;
  switch (outcome) {
    case O::Committed:
      return "committed";
    case O::Replayed:
      return "replayed";
    case O::InvalidItem:
      return "invalidItem";
    case O::Refused:
      return "refused";
    case O::BindingChanged:
      return "bindingChanged";
    case O::ImportAuthorityClosed:
      return "importAuthorityClosed";
    case O::ChunkMismatch:
      return "chunkMismatch";
    case O::RunNotOpen:
      return "runNotOpen";
    case O::Unavailable:
      return "unavailable";
  }
  std::unreachable();
}

std::optional<IngestionRunStatus> parse_run_status(std::string_view text) noexcept {
  // Run status names are matched exactly, so "Open" or "OPEN" is not accepted.
  return enum_of<IngestionRunStatus, 4>(text, run_status_name);
}

// ---- the run request

namespace {

std::expected<void, IngestionError> set_bounded_text(std::optional<std::string>& member,
                                                     std::string text) {
  // The check happens before assignment, so a rejected setter call leaves any earlier value in
  // place.
  if (!is_bounded_run_text(text)) return std::unexpected(E::InvalidRunBinding);
  member = std::move(text);
  return {};
}

}  // namespace

std::expected<void, IngestionError> IngestionRunRequestBuilder::set_profile_id(std::string text) {
  return set_bounded_text(profile_id_, std::move(text));
}

std::expected<void, IngestionError> IngestionRunRequestBuilder::set_package_revision(
    std::string text) {
  return set_bounded_text(package_revision_, std::move(text));
}

std::expected<void, IngestionError> IngestionRunRequestBuilder::set_schema_fingerprint(
    std::string text) {
  return set_bounded_text(schema_fingerprint_, std::move(text));
}

std::expected<void, IngestionError> IngestionRunRequestBuilder::set_input_digest(
    std::string digest) {
  // The digest has to be lowercase already; this setter does not convert case.
  if (!is_lowercase_sha256_hex(digest)) return std::unexpected(E::InvalidDigest);
  input_digest_ = std::move(digest);
  return {};
}

std::expected<void, IngestionError> IngestionRunRequestBuilder::set_item_count(
    std::uint64_t count) {
  // A run has to cover at least one item; zero is rejected here and again at build time if never
  // set.
  if (count == 0) return std::unexpected(E::InvalidRunBinding);
  item_count_ = count;
  return {};
}

std::expected<void, IngestionError> IngestionRunRequestBuilder::set_chunk_count(
    std::uint64_t count) {
  if (count == 0) return std::unexpected(E::InvalidRunBinding);
  chunk_count_ = count;
  return {};
}

std::expected<void, IngestionError> IngestionRunRequestBuilder::set_chunk_algorithm_version(
    std::string version) {
  // Only the single version kChunkAlgorithmVersion is accepted; any other text is
  // UnsupportedChunkAlgorithm, not InvalidRunBinding.
  if (version != kChunkAlgorithmVersion) return std::unexpected(E::UnsupportedChunkAlgorithm);
  chunk_algorithm_version_ = std::move(version);
  return {};
}

std::expected<IngestionRunRequest, IngestionError> build_ingestion_run_request(
    IngestionRunRequestBuilder builder) {
  // Every member must have been set, and an input length of zero is refused here because no setter
  // for it is shown to check it.
  if (!builder.operation_ || !builder.profile_id_ || !builder.package_revision_ ||
      !builder.schema_fingerprint_ || !builder.input_digest_ || !builder.input_length_ ||
      !builder.item_count_ || !builder.chunk_count_ || !builder.chunk_algorithm_version_ ||
      *builder.input_length_ == 0) {
    return std::unexpected(E::InvalidRunBinding);
  }
  IngestionRunRequest request{*builder.operation_,
                              std::move(*builder.profile_id_),
                              std::move(*builder.package_revision_),
                              std::move(*builder.schema_fingerprint_),
                              std::move(*builder.input_digest_),
                              *builder.input_length_,
                              *builder.item_count_,
                              *builder.chunk_count_,
                              std::move(*builder.chunk_algorithm_version_),
                              {}};
  // Every text member is checked UTF-8 without control characters, so the writer cannot fail.
  request.body = write_ingestion_run_request(request);
  // The size limit applies to the encoded body, so it is checked after writing; the request is
  // otherwise complete but discarded on failure.
  if (request.body.size() > kMaxRunRequestBodyBytes) return std::unexpected(E::BodyByteCeiling);
  return request;
}

std::string write_ingestion_run_request(const IngestionRunRequest& request) {
  std::string out;
  // The reserve is only a size hint covering the fixed names, digest and numbers plus the three
  // free texts; a longer body simply reallocates.
  out.reserve(256 + request.profile_id.size() + request.package_revision.size() +
              request.schema_fingerprint.size());
  out.push_back('{');
  // Members are written in a fixed order; only the first call passes true, so no leading comma is
  // written.
  append_member_name(out, "operation", true);
  append_json_string(ingestion_operation_name(request.operation), out);
  append_member_name(out, "profileId", false);
  append_json_string(request.profile_id, out);
  append_member_name(out, "packageRevision", false);
  append_json_string(request.package_revision, out);
  append_member_name(out, "schemaFingerprint", false);
  append_json_string(request.schema_fingerprint, out);
  append_member_name(out, "inputDigest", false);
  append_json_string(request.input_digest, out);
  append_member_name(out, "inputLength", false);
  append_decimal(out, request.input_length);
  append_member_name(out, "itemCount", false);
  append_decimal(out, request.item_count);
  append_member_name(out, "chunkCount", false);
  append_decimal(out, request.chunk_count);
  append_member_name(out, "chunkAlgorithmVersion", false);
  append_json_string(request.chunk_algorithm_version, out);
  out.push_back('}');
  return out;
}

// ---- runs and pages

std::expected<IngestionRun, IngestionError> parse_ingestion_run(const JsonValue& value) {
  // Exactly 22 members are required, and each of the 22 names read below must be present, so
  // together they rule out both missing and unknown members.
  if (!value.is_object() || value.as_object().size() != 22) return mismatch();
  IngestionRun run;

  const JsonValue* run_id = member(value, "runId");
  if (run_id == nullptr || !run_id->is_string()) return mismatch();
  const auto uuid = tabulon::parse_canonical_uuid(run_id->as_string());
  if (!uuid) return mismatch();
  run.run_id = *uuid;

  const JsonValue* status = member(value, "status");
  if (status == nullptr || !status->is_string()) return mismatch();
  const auto status_value = parse_run_status(status->as_string());
  if (!status_value) return mismatch();
  run.status = *status_value;

  const JsonValue* reason = member(value, "blockedReason");
  // blockedReason must be present even when null; a missing member fails.
  if (reason == nullptr) return mismatch();
  if (!reason->is_null()) {
    if (!reason->is_string()) return mismatch();
    run.blocked_reason = enum_of<IngestionBlockedReason, 2>(reason->as_string(), blocked_reason_name);
    if (!run.blocked_reason) return mismatch();
  }
  // A reason is required exactly when the status is blocked: an open run with a reason, or a
  // blocked run with null, both fail.
  if (run.blocked_reason.has_value() != (run.status == IngestionRunStatus::Blocked)) return mismatch();

  const JsonValue* entity = member(value, "entityId");
  if (entity == nullptr || !entity->is_string() || !is_entity_route(entity->as_string()))
    return mismatch();
  run.entity_id = entity->as_string();

  const JsonValue* operation = member(value, "operation");
  if (operation == nullptr || !operation->is_string()) return mismatch();
  const auto kind = enum_of<IngestionOperation, 2>(operation->as_string(), ingestion_operation_name);
  if (!kind) return mismatch();
  run.operation = *kind;

  auto profile = bounded_text(member(value, "profileId"));
  auto package = bounded_text(member(value, "packageRevision"));
  auto fingerprint = bounded_text(member(value, "schemaFingerprint"));
  auto algorithm = bounded_text(member(value, "chunkAlgorithmVersion"));
  auto input_digest = digest_text(member(value, "inputDigest"));
  // The committed prefix digest is held to the same 64-character lowercase form as the input
  // digest.
  auto prefix = digest_text(member(value, "committedPrefixDigest"));
  if (!profile || !package || !fingerprint || !algorithm || !input_digest || !prefix)
    return mismatch();
  run.profile_id = std::move(*profile);
  run.package_revision = std::move(*package);
  run.schema_fingerprint = std::move(*fingerprint);
  run.chunk_algorithm_version = std::move(*algorithm);
  run.input_digest = std::move(*input_digest);
  run.committed_prefix_digest = std::move(*prefix);

  const auto input_length = engine_integer(member(value, "inputLength"), 0);
  // Counts and maxima must be at least 1, while inputLength, nextChunkIndex and committedItems may
  // be 0.
  const auto item_count = engine_integer(member(value, "itemCount"), 1);
  const auto chunk_count = engine_integer(member(value, "chunkCount"), 1);
  const auto maximum_items = engine_integer(member(value, "maximumItems"), 1);
  const auto maximum_bytes = engine_integer(member(value, "maximumBytes"), 1);
  const auto next_index = engine_integer(member(value, "nextChunkIndex"), 0);
  const auto committed = engine_integer(member(value, "committedItems"), 0);
  // Cross-checks: with chunkCount 4, a nextChunkIndex of 4 is accepted and 5 fails; committedItems
  // may equal but not exceed itemCount.
  if (!input_length || !item_count || !chunk_count || !maximum_items || !maximum_bytes ||
      !next_index || !committed || *next_index > *chunk_count || *committed > *item_count)
    return mismatch();
  run.input_length = *input_length;
  run.item_count = *item_count;
  run.chunk_count = *chunk_count;
  run.maximum_items = *maximum_items;
  run.maximum_bytes = *maximum_bytes;
  run.next_chunk_index = *next_index;
  run.committed_items = *committed;

  const JsonValue* attempt = member(value, "lastAttempt");
  // lastAttempt must be present; null means no attempt has been made yet.
  if (attempt == nullptr) return mismatch();
  if (!attempt->is_null()) {
    run.last_attempt = read_attempt(*attempt);
    if (!run.last_attempt) return mismatch();
  }

  auto created = instant_text(member(value, "createdAt"));
  auto updated = instant_text(member(value, "updatedAt"));
  if (!created || !updated) return mismatch();
  run.created_at = std::move(*created);
  run.updated_at = std::move(*updated);

  const JsonValue* complete = member(value, "complete");
  // complete must be a boolean that equals whether the status is complete; a complete run
  // reporting false fails.
  if (complete == nullptr || !complete->is_bool() ||
      complete->as_bool() != (run.status == IngestionRunStatus::Complete))
    return mismatch();
  run.complete = complete->as_bool();
  return run;
}

std::expected<IngestionRunPage, IngestionError> parse_ingestion_run_list(const JsonValue& object) {
  // A page has exactly the three members runs, hasMore and nextAfter.
  if (!object.is_object() || object.as_object().size() != 3) return mismatch();
  const JsonValue* runs = object.find("runs");
  const JsonValue* has_more = object.find("hasMore");
  const JsonValue* next_after = object.find("nextAfter");
  if (runs == nullptr || !runs->is_array() || has_more == nullptr || !has_more->is_bool() ||
      next_after == nullptr)
    return mismatch();
  IngestionRunPage page;
  page.runs.reserve(runs->as_array().size());
  for (const JsonValue& element : runs->as_array()) {
    // One malformed run fails the whole page with its ResponseMismatch.
    TABULON_TRY_ASSIGN(auto run, parse_ingestion_run(element));
    page.runs.push_back(std::move(run));
  }
  page.has_more = has_more->as_bool();
  if (!next_after->is_null()) {
    // A non-null cursor must be canonical UUID text, but it is kept as the received string.
    if (!next_after->is_string() || !is_canonical_uuid_text(next_after->as_string()))
      return mismatch();
    page.next_after = next_after->as_string();
  }
  // A cursor is required exactly when hasMore is true; hasMore true with a null cursor fails, as
  // does a cursor on the last page.
  if (page.next_after.has_value() != page.has_more) return mismatch();
  return page;
}

JsonValue ingestion_run_to_json(const IngestionRun& run) {
  // Writes the same 22 members that parse_ingestion_run requires, and null stays null for
  // blockedReason and lastAttempt, so the output can be read back by that parser.
  JsonValue attempt = JsonValue::null();
  if (run.last_attempt) {
    // Entries are listed in ascending name order for object_from_sorted; a new member belongs in
    // its sorted place.
    attempt = JsonValue::object_from_sorted({
        {"chunkIndex", run.last_attempt->chunk_index ? JsonValue::uint(*run.last_attempt->chunk_index)
                                                     : JsonValue::null()},
        {"outcome", JsonValue::string(std::string(attempt_outcome_name(run.last_attempt->outcome)))},
    });
  }
  return JsonValue::object_from_sorted({
      {"blockedReason", run.blocked_reason
                            ? JsonValue::string(std::string(blocked_reason_name(*run.blocked_reason)))
                            : JsonValue::null()},
      {"chunkAlgorithmVersion", text_value(run.chunk_algorithm_version)},
      {"chunkCount", JsonValue::uint(run.chunk_count)},
      {"committedItems", JsonValue::uint(run.committed_items)},
      {"committedPrefixDigest", text_value(run.committed_prefix_digest)},
      {"complete", JsonValue::boolean(run.complete)},
      {"createdAt", text_value(run.created_at)},
      {"entityId", text_value(run.entity_id)},
      {"inputDigest", text_value(run.input_digest)},
      {"inputLength", JsonValue::uint(run.input_length)},
      {"itemCount", JsonValue::uint(run.item_count)},
      {"lastAttempt", std::move(attempt)},
      {"maximumBytes", JsonValue::uint(run.maximum_bytes)},
      {"maximumItems", JsonValue::uint(run.maximum_items)},
      {"nextChunkIndex", JsonValue::uint(run.next_chunk_index)},
      {"operation", JsonValue::string(std::string(ingestion_operation_name(run.operation)))},
      {"packageRevision", text_value(run.package_revision)},
      {"profileId", text_value(run.profile_id)},
      {"runId", format_record_uuid(run.run_id)},
      {"schemaFingerprint", text_value(run.schema_fingerprint)},
      {"status", JsonValue::string(std::string(run_status_name(run.status)))},
      {"updatedAt", text_value(run.updated_at)},
  });
}

JsonValue ingestion_run_page_to_json(const IngestionRunPage& page) {
  JsonArray runs;
  runs.reserve(page.runs.size());
  // Each run is rendered by ingestion_run_to_json, and the page keeps the names hasMore, nextAfter
  // and runs that parse_ingestion_run_list expects.
  for (const IngestionRun& run : page.runs) runs.push_back(ingestion_run_to_json(run));
  return JsonValue::object_from_sorted({
      {"hasMore", JsonValue::boolean(page.has_more)},
      {"nextAfter", page.next_after ? JsonValue::string(*page.next_after) : JsonValue::null()},
      {"runs", JsonValue::array(std::move(runs))},
  });
}

// ---- the list query

std::expected<void, std::string_view> check_run_list_query(const RunListQuery& query) {
  // Checks run in a fixed order and stop at the first failure, returning its message text rather
  // than an IngestionError.
  if (query.access_profile && !is_bounded_run_text(*query.access_profile))
    return std::unexpected(ingestion_error_text(E::InvalidRunBinding));
  // A limit of 0 or 101 fails; 1 and 100 pass; no limit passes.
  if (query.limit && (*query.limit < 1 || *query.limit > 100))
    return std::unexpected(ingestion_error_text(E::InvalidPageLimit));
  if (query.after && !is_canonical_uuid_text(*query.after))
    return std::unexpected(ingestion_error_text(E::InvalidPageCursor));
  // An unknown status reports kRunListStatusUnsupported instead of an IngestionError text.
  if (query.status && !parse_run_status(*query.status))
    return std::unexpected(kRunListStatusUnsupported);
  if (query.input_digest && !is_lowercase_sha256_hex(*query.input_digest))
    return std::unexpected(ingestion_error_text(E::InvalidDigest));
  return {};
}

std::vector<QueryPair> build_run_list_query(const RunListQuery& query) {
  // Pairs are appended in a fixed order and only for present fields, so an empty query yields no
  // pairs; values are used as they stand, with no check made here.
  std::vector<QueryPair> pairs;
  if (query.access_profile) pairs.emplace_back("accessProfile", *query.access_profile);
  if (query.limit) pairs.emplace_back("limit", std::to_string(*query.limit));
  if (query.after) pairs.emplace_back("after", *query.after);
  if (query.status) pairs.emplace_back("status", *query.status);
  if (query.input_digest) pairs.emplace_back("inputDigest", *query.input_digest);
  return pairs;
}

}  // namespace tabulon::vorn
