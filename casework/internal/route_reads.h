// The shared steps of the paged and plain reads: the cursor and page-size checks, the query
// pairs of a listing and the read of one route's answer as a value of a document kind.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "casework/error.h"
#include "casework/request.h"
#include "casework/send.h"
#include "casework/work_items.h"  // kCursorInvalid, kPageSizeInvalid
#include "platform/document_rules.h"
#include "platform/uuid.h"

namespace tabulon::casework {

inline constexpr std::size_t kMaxCursorBytes = 4096;
inline constexpr std::size_t kMaxQueueBytes = 128;

// 1 to 128 bytes, each A-Z, a-z, 0-9, "-", ".", ":" or "_".
inline bool is_queue_identifier(std::string_view text) noexcept {
  return !text.empty() && text.size() <= kMaxQueueBytes &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '.' || c == ':' || c == '_';
         });
}

// A given queue is a queue identifier (else `message`).
inline std::expected<void, CaseworkError> check_queue(const std::optional<std::string>& queue,
                                                      std::string_view message) {
  if (queue && !is_queue_identifier(*queue)) {
    return std::unexpected(CaseworkError::invalid_request(message));
  }
  return {};
}

// A given cursor is 1 to 4096 bytes (kCursorInvalid), then a given limit 1 to `max_limit`
// (kPageSizeInvalid).
inline std::expected<void, CaseworkError> check_cursor_and_limit(
    const std::optional<std::string>& cursor, const std::optional<std::uint64_t>& limit,
    std::uint64_t max_limit = 100) {
  if (cursor && (cursor->empty() || cursor->size() > kMaxCursorBytes)) {
    return std::unexpected(CaseworkError::invalid_request(kCursorInvalid));
  }
  if (limit && (*limit < 1 || *limit > max_limit)) {
    return std::unexpected(CaseworkError::invalid_request(kPageSizeInvalid));
  }
  return {};
}

using QueryPairs = std::vector<std::pair<std::string_view, std::string_view>>;

inline void add_pair(QueryPairs& pairs, std::string_view name,
                     const std::optional<std::string>& value) {
  if (value) pairs.emplace_back(name, *value);
}

// Appends "limit" in decimal when given; its digits live in `limit_text`, which must outlive
// the pairs.
inline void add_limit_pair(QueryPairs& pairs, const std::optional<std::uint64_t>& limit,
                           std::array<char, 24>& limit_text) {
  if (!limit) return;
  const auto end =
      std::to_chars(limit_text.data(), limit_text.data() + limit_text.size(), *limit).ptr;
  pairs.emplace_back("limit", std::string_view(limit_text.data(),
                                               static_cast<std::size_t>(end - limit_text.data())));
}

// Appends "cursor" and "limit" when given.
inline void add_page_pairs(QueryPairs& pairs, const std::optional<std::string>& cursor,
                           const std::optional<std::uint64_t>& limit,
                           std::array<char, 24>& limit_text) {
  add_pair(pairs, "cursor", cursor);
  add_limit_pair(pairs, limit, limit_text);
}

// The texts of a review listing's UUID pairs and limit, which must outlive the pairs.
struct ReviewPairTexts {
  std::array<std::array<char, 36>, 2> uuids{};
  std::size_t used = 0;
  std::array<char, 24> limit{};
};

// Appends `name` with the UUID in its lowercase hyphenated form when given (at most two).
inline void add_uuid_pair(QueryPairs& pairs, std::string_view name,
                          const std::optional<Uuid>& value, ReviewPairTexts& texts) {
  if (!value) return;
  auto& text = texts.uuids[texts.used++];
  text = uuid_text(*value);
  pairs.emplace_back(name, std::string_view(text.data(), text.size()));
}

// Appends the "cursor" (a UUID) and "limit" of a review listing when given.
inline void add_review_page_pairs(QueryPairs& pairs, const ReviewPageQuery& page,
                                  ReviewPairTexts& texts) {
  add_uuid_pair(pairs, "cursor", page.cursor, texts);
  add_limit_pair(pairs, page.limit, texts.limit);
}

// The headers and the exchange of a read whose route is `segments` and whose query is
// `pairs`, its answer read as a value of kind `K`.
template <class K>
std::expected<Decoded<typename K::Value>, CaseworkError> read_route(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::span<const std::string_view> segments, const QueryPairs& pairs) {
  return get_route_document(client, context, segments, pairs, [](std::string_view text) {
    return read_text_as<K>(text, "answer");
  });
}

}  // namespace tabulon::casework
