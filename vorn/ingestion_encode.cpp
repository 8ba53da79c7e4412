// The chunk encoder: items checked, the chunk digest, and the wire body written once.
#include <charconv>
#include <utility>

#include "platform/running_sha256.h"
#include "platform/try.h"
#include "vorn/ingestion.h"
#include "vorn/ingestion_internal.h"
#include "vorn/mutation_values.h"

namespace tabulon::vorn {

std::expected<std::shared_ptr<const IngestionChunk>, IngestionError> encode_ingestion_chunk(
    std::uint64_t chunk_index, std::span<const JsonValue> items, std::string_view prefix_digest) {
  using E = IngestionError;
  // An empty chunk and a chunk over the item ceiling are refused before any item is examined.
  if (items.empty()) return std::unexpected(E::EmptyChunk);
  if (items.size() > kMaxChunkItems) return std::unexpected(E::ChunkItemCeiling);
  for (const JsonValue& item : items) {
    if (!check_chunk_item(item)) return std::unexpected(E::InvalidChunkItem);
  }
  for (const JsonValue& item : items) {
    // Values start at level 2, so the item object counts as level 2 and its `data` object as level
    // 3 against kMaxChunkContainerLevel. This runs only after every item has passed its shape
    // check.
    if (!check_chunk_values(item, 2)) return std::unexpected(E::InvalidChunkItem);
  }
  std::string canonical;
  TABULON_TRY(append_chunk_canonical_text(items, canonical));
  auto chunk = std::make_shared<IngestionChunk>();
  chunk->chunk_index = chunk_index;
  chunk->item_count = items.size();
  chunk->digest = sha256_hex(canonical);
  // The prefix digest is checked only after the chunk digest is computed, so a bad prefix returns
  // InvalidDigest and the hashing is discarded.
  if (!is_lowercase_sha256_hex(prefix_digest)) return std::unexpected(E::InvalidDigest);
  chunk->prefix_digest = std::string(prefix_digest);

  SecretBytes& body = chunk->body;
  // The compact text is about as long as the canonical one.
  body.reserve(canonical.size() + 192);
  // A uint64_t has at most 20 decimal digits, so `to_chars` always fits in this buffer.
  char digits[20];
  body.append("{\"chunkIndex\":");
  body.append(std::string_view(digits, std::to_chars(digits, digits + 20, chunk_index).ptr));
  body.append(",\"items\":[");
  bool first = true;
  for (const JsonValue& item : items) {
    if (!first) body.push_back(',');
    first = false;
    // The body carries items in append_mutation_json form, not the canonical text. Its bytes can
    // therefore differ from the text the digest covers.
    if (!append_mutation_json(item, body)) return std::unexpected(E::BodyNotEncodable);
  }
  body.append("],\"digest\":\"");
  body.append(chunk->digest);
  body.append("\",\"prefixDigest\":\"");
  body.append(chunk->prefix_digest);
  body.append("\"}");
  // The size is checked only once the whole body is written. On refusal the built chunk is
  // dropped.
  if (body.size() > kMaxChunkBodyBytes) return std::unexpected(E::BodyByteCeiling);
  return std::shared_ptr<const IngestionChunk>(std::move(chunk));
}

}  // namespace tabulon::vorn
