/*
 * Builds and checks the query pairs and the JSON body that record reads send. The three list
 * builders all go through list_query_with, which refuses a request-history cursor, fixes member
 * order and measures the percent-encoded length with check_query_bound before anything is
 * returned. The lookup query builder and the record-read helper append accessProfile and $select
 * in the same order; only append_request_history_cursor adds a cursor. The validators for select
 * lists, UUIDs, snapshot references, as-of instants, validity values and lookup values report a
 * refusal as a message view. The lookup body is written by hand around canonical_encode, in the
 * order the values object holds its members.
 */
#include "vorn/read_query.h"

#include <algorithm>
#include <charconv>
#include <unordered_set>
#include <utility>

#include "platform/canonical_json.h"
#include "platform/try.h"
#include "vorn/rfc3339.h"

namespace tabulon::vorn {
namespace {

// Inclusive upper bound used by is_field_identifier: a 128-byte name is accepted, a 129-byte one
// refused.
constexpr std::size_t kMaxFieldIdentifierBytes = 128;
constexpr std::size_t kMaxValidityBytes = 1024;
// is_snapshot_reference requires a 36-character UUID after this prefix, so every accepted
// reference is 42 bytes long.
constexpr std::string_view kSnapshotPrefix = "vorn1_";

constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
// The byte is compared as unsigned so UTF-8 lead and continuation bytes (0x80 and up) are not
// taken as negative and pass; only C0 controls and DEL count.
constexpr bool is_control_byte(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return c < 0x20 || c == 0x7F;
}

// 24 bytes holds the largest uint64 (20 digits), so to_chars cannot run out of room and ptr always
// marks the end of the digits.
std::string decimal(std::uint64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// {"a","b"} gives "a,b" and an empty span gives ""; no escaping happens here, because the comma is
// percent-encoded later with the rest of the value.
std::string joined_fields(std::span<const std::string> fields) {
  std::string text;
  for (const std::string& field : fields) {
    if (!text.empty()) text.push_back(',');
    text.append(field);
  }
  return text;
}

// The encoded length of the pairs without building the text.
std::size_t encoded_query_length(std::span<const QueryPair> pairs) noexcept {
  // One '&' between each pair of pairs, then name plus '=' counted raw, since names are not
  // escaped, while each value byte outside the unreserved set costs three bytes as %XX; for
  // example ("$filter","a b") costs 7+1+1+3+1 = 13.
  std::size_t length = pairs.empty() ? 0 : pairs.size() - 1;
  for (const auto& [name, value] : pairs) {
    length += name.size() + 1;
    for (char c : value) {
      const bool plain = is_lower(c) || is_upper(c) || is_digit(c) || c == '-' || c == '.' ||
                         c == '_' || c == '~';
      // Escaping is per byte, so a two-byte UTF-8 character such as é counts 6.
      length += plain ? 1 : 3;
    }
  }
  return length;
}

// The pairs of a list read before the bound is applied; `insert` pairs go right after
// accessProfile (first without one).
std::expected<std::vector<QueryPair>, EngineClientError> list_query_with(
    const ListQueryOptions& options, std::vector<QueryPair> insert) {
  // The cursor is refused before any pair is built, so no list read ever carries one.
  if (options.read.request_history_cursor) {
    return std::unexpected(EngineClientError::invalid_request(kHistoryCursorOnlyForRecordGet));
  }
  std::vector<QueryPair> pairs;
  if (options.read.access_profile) pairs.emplace_back("accessProfile", *options.read.access_profile);
  // Inserted pairs (asOf, snapshot, validAt) land right after accessProfile and before $select, in
  // the order the caller gave them.
  for (auto& pair : insert) pairs.push_back(std::move(pair));
  if (!options.read.select.empty()) pairs.emplace_back("$select", joined_fields(options.read.select));
  if (options.filter) pairs.emplace_back("$filter", *options.filter);
  if (options.orderby) pairs.emplace_back("$orderby", *options.orderby);
  if (options.top) pairs.emplace_back("$top", decimal(*options.top));
  if (options.count) pairs.emplace_back("$count", *options.count ? "true" : "false");
  if (options.bbox) {
    const BoundingBox& box = *options.bbox;
    pairs.emplace_back("bbox", box.west + "," + box.south + "," + box.east + "," + box.north);
  }
  // The bound is checked on the complete list, so inserted pairs count toward it as well.
  TABULON_TRY(check_query_bound(pairs));
  return pairs;
}

// One UTF-8 sequence starting at `p` (the text is valid UTF-8): its code point.
char32_t code_point_at(std::string_view text, std::size_t& i) noexcept {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // The lead byte gives the length: 0xF0 and up is 4, 0xE0 and up is 3, anything else is 2.
  const std::size_t length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  // 0x7F >> length keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4.
  char32_t cp = b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
    // Each continuation adds six bits; C2 85 gives (0x02 << 6) | 0x05 = 0x85.
    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  }
  // The index moves by the full length even when the text ended early, which also ends the
  // caller's loop.
  i += length;
  return cp;
}

}  // namespace

bool parse_canonical_uuid(std::string_view text) noexcept {
  // 32 hex digits plus 4 hyphens; upper-case hex is refused because is_lower_hex admits only a to
  // f.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_lower_hex(text[i])) return false;
  }
  return true;
}

bool is_field_identifier(std::string_view text) noexcept {
  if (text.empty() || text.size() > kMaxFieldIdentifierBytes) return false;
  // Only the first byte must be lower case or '_'; later bytes may be upper case, so "aB.c-d_e9"
  // is accepted and "Ab" is not.
  if (!is_lower(text[0]) && text[0] != '_') return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return is_lower(c) || is_upper(c) || is_digit(c) || c == '-' || c == '.' || c == '_';
  });
}

std::expected<void, std::string_view> parse_select_list(std::span<const std::string> fields) {
  if (fields.empty() || fields.size() > kMaxSelectFields) {
    return std::unexpected(kSelectCountInvalid);
  }
  // The set holds views into the caller's strings, which stay alive for the whole loop.
  std::unordered_set<std::string_view> seen;
  seen.reserve(fields.size());
  for (const std::string& field : fields) {
    // Each field is checked for shape before duplication, so the first field that fails decides:
    // {"a","a","B"} gives duplicated, {"a","B","a"} gives invalid.
    if (!is_field_identifier(field)) return std::unexpected(kSelectFieldInvalid);
    if (!seen.insert(field).second) return std::unexpected(kSelectFieldDuplicated);
  }
  return {};
}

bool is_snapshot_reference(std::string_view text) noexcept {
  return text.starts_with(kSnapshotPrefix) &&
         parse_canonical_uuid(text.substr(kSnapshotPrefix.size()));
}

std::expected<void, std::string_view> parse_as_of_instant(std::string_view text) {
  const auto time = parse_rfc3339(text);
  // Accepted only when the canonical UTC writer reproduces the text byte for byte, so a zero
  // offset written as "+00:00" or a fraction with trailing zeros is refused even though it parses.
  if (!time || time->offset_minutes != 0 || write_canonical_utc(*time) != text) {
    return std::unexpected(kAsOfInstantInvalid);
  }
  return {};
}

std::expected<std::string, std::string_view> parse_snapshot_validity(std::string_view text) {
  if (text.empty() || text.size() > kMaxValidityBytes ||
      std::any_of(text.begin(), text.end(), is_control_byte)) {
    return std::unexpected(kSnapshotValidityInvalid);
  }
  // A UTC date-time is rewritten canonically ("...00.000Z" becomes "...00Z"); a non-zero offset or
  // non-date text is passed on unchanged.
  if (const auto time = parse_rfc3339(text); time && time->offset_minutes == 0) {
    return write_canonical_utc(*time);
  }
  return std::string(text);
}

void append_access_profile(const RecordReadOptions& options, std::vector<QueryPair>& pairs) {
  if (options.access_profile) pairs.emplace_back("accessProfile", *options.access_profile);
  if (!options.select.empty()) pairs.emplace_back("$select", joined_fields(options.select));
}

void append_request_history_cursor(const RecordReadOptions& options,
                                   std::vector<QueryPair>& pairs) {
  append_access_profile(options, pairs);
  // The cursor always follows accessProfile and $select.
  if (options.request_history_cursor) {
    pairs.emplace_back("requestHistoryAfterProposalVersion",
                       decimal(*options.request_history_cursor));
  }
}

std::expected<void, EngineClientError> check_query_bound(std::span<const QueryPair> pairs) {
  // Strictly greater, so a query of exactly kMaxEncodedQueryBytes encoded bytes is accepted.
  if (encoded_query_length(pairs) > kMaxEncodedQueryBytes) {
    return std::unexpected(EngineClientError::invalid_request(kQueryTooLong));
  }
  return {};
}

std::expected<std::vector<QueryPair>, EngineClientError> build_lookup_query(
    const RecordReadOptions& options) {
  if (options.request_history_cursor) {
    return std::unexpected(EngineClientError::invalid_request(kHistoryCursorOnlyForRecordGet));
  }
  std::vector<QueryPair> pairs;
  append_access_profile(options, pairs);
  TABULON_TRY(check_query_bound(pairs));
  return pairs;
}

std::expected<std::vector<QueryPair>, EngineClientError> build_list_query(
    const ListQueryOptions& options) {
  return list_query_with(options, {});
}

std::expected<std::vector<QueryPair>, EngineClientError> build_as_of_list_query(
    std::string_view instant, const ListQueryOptions& options) {
  std::vector<QueryPair> insert;
  // The instant is inserted as given; this function does not call parse_as_of_instant.
  insert.emplace_back("asOf", std::string(instant));
  return list_query_with(options, std::move(insert));
}

std::expected<std::vector<QueryPair>, EngineClientError> build_snapshot_list_query(
    const ListQueryOptions& options, const std::optional<std::string>& snapshot,
    const std::optional<std::string>& valid_at) {
  std::vector<QueryPair> insert;
  if (snapshot) insert.emplace_back("snapshot", *snapshot);
  if (valid_at) insert.emplace_back("validAt", *valid_at);
  return list_query_with(options, std::move(insert));
}

bool is_lookup_value(const JsonValue& value) noexcept {
  switch (value.kind()) {
    case JsonValue::Kind::Bool:
    case JsonValue::Kind::NegInt:
      return true;
    case JsonValue::Kind::UInt:
      // Unsigned values above INT64_MAX are refused so every accepted integer fits a signed 64-bit
      // value: 9223372036854775807 passes, 9223372036854775808 does not.
      return value.as_uint() <= static_cast<std::uint64_t>(INT64_MAX);
    case JsonValue::Kind::String: {
      const std::string& text = value.as_string();
      if (text.size() > kMaxLookupStringBytes) return false;
      // Decoding code points catches the two-byte C1 controls U+0080..U+009F while U+00A0 and
      // above pass; the size limit is in bytes.
      for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = code_point_at(text, i);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

std::expected<std::optional<JsonObject>, std::string_view> read_lookup_values(JsonValue value) {
  if (!value.is_object()) return std::unexpected(kLookupValuesNotMapping);
  JsonObject& members = value.as_object();
  std::size_t accepted = 0;
  for (const JsonMember& member : members) {
    if (!is_field_identifier(member.name)) return std::unexpected(kLookupFieldInvalid);
    if (!is_lookup_value(member.value)) return std::unexpected(kLookupValueInvalid);
    // The count is checked after a member's name and value, so a seventeenth member with a bad
    // name or value reports that instead of the count.
    if (accepted == kMaxLookupValues) return std::unexpected(kLookupTooManyValues);
    ++accepted;
  }
  // An empty object yields no values, so build_lookup_body then omits the "values" member.
  if (members.empty()) return std::nullopt;
  return std::move(members);
}

std::expected<std::string, EngineClientError> build_lookup_body(const LookupRequest& request) {
  // The error is built once and returned at each serialization failure.
  const auto not_serializable =
      std::unexpected(EngineClientError::invalid_request(kLookupBodyNotSerializable));
  std::string body = "{\"selector\":";
  // The canonical writer's string form is the compact one: minimal escapes, UTF-8 as is.
  if (!canonical_encode(JsonValue::string(request.selector), body)) return not_serializable;
  if (request.values) {
    body.append(",\"values\":{");
    bool first = true;
    for (const JsonMember& member : *request.values) {
      if (!first) body.push_back(',');
      first = false;
      if (!canonical_encode(JsonValue::string(member.name), body)) return not_serializable;
      body.push_back(':');
      const JsonValue& v = member.value;
      if (v.is_bool()) {
        body.append(v.as_bool() ? "true" : "false");
      } else if (v.is_uint()) {
        body.append(decimal(v.as_uint()));
      } else if (v.is_neg_int()) {
        body.push_back('-');
        // Negating in unsigned arithmetic gives the magnitude even for INT64_MIN: its cast is 2^63
        // and 0 - 2^63 wraps to 2^63, written as 9223372036854775808 after the '-'.
        body.append(decimal(0 - static_cast<std::uint64_t>(v.as_neg_int())));
      } else if (v.is_string()) {
        if (!canonical_encode(v, body)) return not_serializable;
      } else {
        return not_serializable;
      }
    }
    body.push_back('}');
  }
  body.push_back('}');
  // Measured on the finished body and strictly greater, so exactly 16384 bytes is accepted.
  if (body.size() > kMaxLookupBodyBytes) {
    return std::unexpected(EngineClientError::invalid_request(kLookupBodyTooLarge));
  }
  return body;
}

}  // namespace tabulon::vorn
