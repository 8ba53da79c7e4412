// The shared steps of the paged and plain reads: the cursor and page-size checks, the query
// pairs of a listing and the read of one route's answer as a value of a document kind.
#pragma once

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

namespace tabulon::casework {

inline constexpr std::size_t kMaxCursorBytes = 4096;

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

// Appends "cursor" and "limit" when given; the limit's digits live in `limit_text`, which must
// outlive the pairs.
inline void add_page_pairs(QueryPairs& pairs, const std::optional<std::string>& cursor,
                           const std::optional<std::uint64_t>& limit,
                           std::array<char, 24>& limit_text) {
  add_pair(pairs, "cursor", cursor);
  if (!limit) return;
  const auto end =
      std::to_chars(limit_text.data(), limit_text.data() + limit_text.size(), *limit).ptr;
  pairs.emplace_back("limit", std::string_view(limit_text.data(),
                                               static_cast<std::size_t>(end - limit_text.data())));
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
