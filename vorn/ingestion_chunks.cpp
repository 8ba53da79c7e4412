// Chunk items, the chunk digest, and the receipt documents.
#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "platform/canonical_json.h"
#include "platform/running_sha256.h"
#include "platform/try.h"
#include "vorn/ingestion.h"
#include "vorn/ingestion_internal.h"

namespace tabulon::vorn {

namespace {

using E = IngestionError;

// Every shape failure in the receipt parsers below becomes this one ResponseMismatch error, so a
// caller cannot tell which member was wrong.
std::unexpected<IngestionError> mismatch() { return std::unexpected(E::ResponseMismatch); }

// A null pointer counts as not text, so a `find` result can be passed straight in without a
// separate null check.
bool is_text(const JsonValue* value) { return value != nullptr && value->is_string(); }

// A strong engine entity tag: 8 to 256 bytes, "\"vorn-" first, a closing quote, and "!" or
// "#" to "~" between the quotes.
bool is_strong_entity_tag(std::string_view tag) noexcept {
  // The prefix is 6 bytes and the closing quote adds 1, so the 8-byte minimum leaves at least one
  // byte after "vorn-". A tag shorter than the prefix fails on the size test before `starts_with`
  // is reached.
  if (tag.size() < 8 || tag.size() > 256 || !tag.starts_with("\"vorn-") || !tag.ends_with('"'))
    return false;
  // Only the two outer quotes are dropped, so "vorn-" is checked again by the range. It passes,
  // since letters and '-' lie between '#' and '~'. A quote inside the tag fails, because '"' sits
  // between '!' and '#'. Space also fails.
  const std::string_view inner = tag.substr(1, tag.size() - 2);
  return std::all_of(inner.begin(), inner.end(),
                     [](char c) { return c == '!' || (c >= '#' && c <= '~'); });
}

// The member counts are exact. "remove" needs only `op` and `path` (2 members), and add, replace
// and test need `op`, `path` and `value` (3). Any extra member fails, and so does any other op
// name. The path text itself is checked only for being a string.
bool is_patch_operation(const JsonValue& operation) {
  if (!operation.is_object()) return false;
  const JsonValue* op = operation.find("op");
  if (!is_text(op) || !is_text(operation.find("path"))) return false;
  const std::string& name = op->as_string();
  const std::size_t members = operation.as_object().size();
  if (name == "remove") return members == 2;
  if (name == "add" || name == "replace" || name == "test")
    return members == 3 && operation.find("value") != nullptr;
  return false;
}

}  // namespace

// Any magnitude up to 2^53 fits a double's 53-bit significand. Above that, `dropped` counts the
// bits below the top 53, and all of them must be zero. For example, 2^60 has bit width 61, so
// `dropped` is 8 and it passes, while 2^60+1 has a set low bit and fails.
bool exact_as_double(std::uint64_t magnitude) noexcept {
  if (magnitude <= (std::uint64_t{1} << 53)) return true;
  const int dropped = 64 - std::countl_zero(magnitude) - 53;
  return (magnitude & ((std::uint64_t{1} << dropped) - 1)) == 0;
}

bool check_chunk_values(const JsonValue& value, std::size_t level) noexcept {
  switch (value.kind()) {
    case JsonValue::Kind::Null:
    case JsonValue::Kind::Bool:
    case JsonValue::Kind::String:
      return true;
    case JsonValue::Kind::UInt:
      return exact_as_double(value.as_uint());
    case JsonValue::Kind::NegInt:
      // Zero minus the two's-complement bits gives the magnitude without signed overflow. For -5
      // this is 5. For the most negative int64 it is 2^63, a power of two, which passes.
      return exact_as_double(std::uint64_t{0} - static_cast<std::uint64_t>(value.as_neg_int()));
    case JsonValue::Kind::Double:
      // NaN and infinities fail, since JSON text has no form for them.
      return std::isfinite(value.as_double());
    case JsonValue::Kind::Array:
      // A container is refused once its level exceeds kMaxChunkContainerLevel. Scalars are
      // accepted at any level, because only Array and Object test the level.
      if (level > kMaxChunkContainerLevel) return false;
      return std::all_of(value.as_array().begin(), value.as_array().end(),
                         [&](const JsonValue& element) {
                           return check_chunk_values(element, level + 1);
                         });
    case JsonValue::Kind::Object:
      if (level > kMaxChunkContainerLevel) return false;
      return std::all_of(value.as_object().begin(), value.as_object().end(),
                         [&](const JsonMember& m) { return check_chunk_values(m.value, level + 1); });
  }
  // Each Kind enumerator returns above, so control reaches here only for a value outside the
  // enumeration.
  std::unreachable();
}

// The patch must be a nonempty array of at most kMaxChunkPatchOperations entries, and each entry
// must pass is_patch_operation. An empty array fails.
bool check_chunk_patch(const JsonValue& patch) noexcept {
  if (!patch.is_array()) return false;
  const JsonArray& operations = patch.as_array();
  return !operations.empty() && operations.size() <= kMaxChunkPatchOperations &&
         std::all_of(operations.begin(), operations.end(), is_patch_operation);
}

// An item takes one of exactly two shapes. A create item has only `operation` and `data`, and
// `data` must be an object whose contents are not examined here. A patch item has exactly
// `operation`, `recordId` (canonical UUID text), `ifMatch` (a strong tag) and `patch`. The member
// counts reject any extra member.
bool check_chunk_item(const JsonValue& item) noexcept {
  if (!item.is_object()) return false;
  const JsonValue* operation = item.find("operation");
  if (!is_text(operation)) return false;
  const std::size_t members = item.as_object().size();
  if (operation->as_string() == "create") {
    const JsonValue* data = item.find("data");
    return members == 2 && data != nullptr && data->is_object();
  }
  if (operation->as_string() == "patch") {
    const JsonValue* record = item.find("recordId");
    const JsonValue* tag = item.find("ifMatch");
    const JsonValue* patch = item.find("patch");
    return members == 4 && is_text(record) && tabulon::parse_canonical_uuid(record->as_string()) &&
           is_text(tag) && is_strong_entity_tag(tag->as_string()) && patch != nullptr &&
           check_chunk_patch(*patch);
  }
  return false;
}

// Writes {"items":[...]} with each item canonically encoded and comma-separated. If an item fails
// to encode, `out` is left holding the text appended before it.
std::expected<void, IngestionError> append_chunk_canonical_text(std::span<const JsonValue> items,
                                                                std::string& out) {
  out.append("{\"items\":[");
  bool first = true;
  for (const JsonValue& item : items) {
    if (!first) out.push_back(',');
    first = false;
    if (!canonical_encode(item, out)) return std::unexpected(E::InvalidChunkItem);
  }
  out.append("]}");
  return {};
}

// Integers in every item are checked before any text is written. The digest is the SHA-256 hex of
// the same {"items":[...]} text that encode_ingestion_chunk hashes.
std::expected<std::string, IngestionError> compute_chunk_digest(std::span<const JsonValue> items) {
  for (const JsonValue& item : items) {
    if (!canonical_check_integers(item)) return std::unexpected(E::InvalidChunkItem);
  }
  std::string canonical;
  TABULON_TRY(append_chunk_canonical_text(items, canonical));
  return sha256_hex(canonical);
}

// ---- receipts

std::expected<ReceiptBatch, IngestionError> parse_receipt_batch(const JsonValue& value) {
  // The batch must have exactly two members, `snapshot` and `results`. The elements of `results`
  // are not inspected here and are taken as given.
  if (!value.is_object() || value.as_object().size() != 2) return mismatch();
  const JsonValue* snapshot = value.find("snapshot");
  const JsonValue* results = value.find("results");
  if (!is_text(snapshot) || results == nullptr || !results->is_array()) return mismatch();
  const std::string& text = snapshot->as_string();
  // The snapshot must be "vorn1_" followed by canonical UUID text, and no longer than 4096 bytes.
  // The size test comes before `substr`, so text shorter than the prefix never reaches the UUID
  // parse.
  constexpr std::string_view kPrefix = "vorn1_";
  if (text.size() < kPrefix.size() || text.size() > 4096 || !text.starts_with(kPrefix) ||
      !tabulon::parse_canonical_uuid(std::string_view(text).substr(kPrefix.size())))
    return mismatch();
  return ReceiptBatch{text, *results};
}

std::expected<ChunkReceipt, IngestionError> parse_chunk_receipt(const JsonValue& value) {
  // All five names must be present, so an unknown member cannot stand in for one of them. The
  // index must be an unsigned integer no larger than kMaxEngineInteger, and the digest must be
  // lowercase SHA-256 hex.
  if (!value.is_object() || value.as_object().size() != 5) return mismatch();
  const JsonValue* index = value.find("chunkIndex");
  const JsonValue* digest = value.find("digest");
  const JsonValue* replayed = value.find("replayed");
  const JsonValue* erased = value.find("erased");
  const JsonValue* batch = value.find("batch");
  if (index == nullptr || !index->is_uint() || index->as_uint() > kMaxEngineInteger ||
      !is_text(digest) || !is_lowercase_sha256_hex(digest->as_string()) || replayed == nullptr ||
      !replayed->is_bool() || erased == nullptr || !erased->is_bool() || batch == nullptr)
    return mismatch();
  // This test comes after the shape checks, so a malformed erased receipt still reports a
  // mismatch. A well-formed receipt with `erased` true gets ErasedReceiptBody instead.
  if (erased->as_bool()) return std::unexpected(E::ErasedReceiptBody);
  TABULON_TRY_ASSIGN(auto read, parse_receipt_batch(*batch));
  return ChunkReceipt{index->as_uint(), digest->as_string(), replayed->as_bool(),
                      std::move(read)};
}

std::expected<ChunkSubmitAnswer, IngestionError> parse_chunk_submit_response(
    const JsonValue& object) {
  // The answer must hold exactly `run` and `receipt`. The run is parsed first, so a bad run's
  // error is the one returned even when the receipt is also bad.
  if (!object.is_object()) return mismatch();
  const JsonValue* run = object.find("run");
  const JsonValue* receipt = object.find("receipt");
  if (run == nullptr || receipt == nullptr || object.as_object().size() != 2) return mismatch();
  TABULON_TRY_ASSIGN(auto read_run, parse_ingestion_run(*run));
  TABULON_TRY_ASSIGN(auto read_receipt, parse_chunk_receipt(*receipt));
  return ChunkSubmitAnswer{std::move(read_run), std::move(read_receipt)};
}

// Keys are listed in ascending order at both levels, as object_from_sorted is given them. `erased`
// is always written false, since parse_chunk_receipt refuses an erased receipt before building a
// ChunkReceipt.
JsonValue write_chunk_receipt(const ChunkReceipt& receipt) {
  return JsonValue::object_from_sorted({
      {"batch", JsonValue::object_from_sorted({
                    {"results", receipt.batch.results},
                    {"snapshot", JsonValue::string(receipt.batch.snapshot)},
                })},
      {"chunkIndex", JsonValue::uint(receipt.chunk_index)},
      {"digest", JsonValue::string(receipt.digest)},
      {"erased", JsonValue::boolean(false)},
      {"replayed", JsonValue::boolean(receipt.replayed)},
  });
}

}  // namespace tabulon::vorn
