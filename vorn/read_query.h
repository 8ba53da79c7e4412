// The query strings and bodies of record reads: read options, the members each read sends and
// their order, the encoded-length bound, the value rules of `$select`, as-of instants, snapshot
// references and validity values, and the lookup body.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_value.h"
#include "vorn/error.h"
#include "vorn/record_format.h"
#include "vorn/uri.h"

namespace tabulon::vorn {

inline constexpr std::string_view kQueryTooLong =
    "the Base Tabulon Engine query exceeds 16384 encoded bytes";
inline constexpr std::string_view kHistoryCursorOnlyForRecordGet =
    "a Base Tabulon Engine request history cursor is valid only for a record GET";
inline constexpr std::string_view kSelectCountInvalid =
    "Base Tabulon Engine $select must contain 1 to 128 fields";
inline constexpr std::string_view kSelectFieldInvalid =
    "a Base Tabulon Engine selected field identifier is invalid";
inline constexpr std::string_view kSelectFieldDuplicated =
    "a Base Tabulon Engine selected field is duplicated";
inline constexpr std::string_view kAsOfInstantInvalid =
    "the Base Tabulon Engine as-of instant must be canonical UTC RFC 3339";
inline constexpr std::string_view kSnapshotValidityInvalid =
    "the Base Tabulon Engine snapshot validity value is invalid";
inline constexpr std::string_view kSnapshotReferenceInvalid =
    "the Base Tabulon Engine snapshot reference is invalid";
inline constexpr std::string_view kLookupSelectorInvalid =
    "the Base Tabulon Engine lookup selector is invalid";
inline constexpr std::string_view kLookupValuesNotMapping = "values must be a mapping";
inline constexpr std::string_view kLookupFieldInvalid =
    "a Base Tabulon Engine lookup value field is invalid";
inline constexpr std::string_view kLookupValueInvalid =
    "a Base Tabulon Engine lookup value must be a bounded string, boolean, or integer";
inline constexpr std::string_view kLookupTooManyValues =
    "a Base Tabulon Engine lookup must not contain more than 16 values";
inline constexpr std::string_view kLookupBodyTooLarge =
    "the Base Tabulon Engine lookup body exceeds 16384 bytes";
inline constexpr std::string_view kLookupBodyNotSerializable =
    "the Base Tabulon Engine lookup body could not be serialized";

inline constexpr std::size_t kMaxSelectFields = 128;
inline constexpr std::size_t kMaxLookupValues = 16;
inline constexpr std::size_t kMaxLookupBodyBytes = 16384;
inline constexpr std::size_t kMaxLookupStringBytes = 16384;

// The options of a record read. `select` and `access_profile` are checked before they get
// here (parse_select_list, is_access_profile_id).
struct RecordReadOptions {
  std::vector<std::string> select{};  // empty: no `$select`
  std::optional<std::string> access_profile{};
  std::optional<std::uint32_t> request_history_cursor{};  // only a record GET sends one
  RecordFormat format = RecordFormat::Json;
};

// West, south, east and north in their canonical decimal texts.
struct BoundingBox {
  std::string west;
  std::string south;
  std::string east;
  std::string north;
};

// The options of a collection read.
struct ListQueryOptions {
  RecordReadOptions read{};
  std::optional<std::string> filter{};
  std::optional<std::string> orderby{};
  std::optional<std::uint32_t> top{};
  std::optional<bool> count{};
  std::optional<BoundingBox> bbox{};
};

// Exactly 36 characters: lower-case hexadecimal digits in the hyphenated 8-4-4-4-12 form.
bool parse_canonical_uuid(std::string_view text) noexcept;

// 1 to 128 bytes: "_" or a lower-case letter, then ASCII letters, digits, "-", "." or "_".
bool is_field_identifier(std::string_view text) noexcept;

// 1 to 128 fields, each a field identifier, none twice; the first failing field decides.
std::expected<void, std::string_view> parse_select_list(std::span<const std::string> fields);

// "vorn1_" followed by a canonical UUID.
bool is_snapshot_reference(std::string_view text) noexcept;

// The text must be its own canonical UTC RFC 3339 form.
std::expected<void, std::string_view> parse_as_of_instant(std::string_view text);

// 1 to 1024 bytes without control bytes (0x00-0x1F, 0x7F). A UTC RFC 3339 date-time gives its
// canonical form; any other text is sent as given.
std::expected<std::string, std::string_view> parse_snapshot_validity(std::string_view text);

// accessProfile, then `$select` (fields joined with ","), each when set.
void append_access_profile(const RecordReadOptions& options, std::vector<QueryPair>& pairs);

// append_access_profile, then requestHistoryAfterProposalVersion when a cursor is set.
void append_request_history_cursor(const RecordReadOptions& options,
                                   std::vector<QueryPair>& pairs);

// InvalidRequest "... query exceeds 16384 encoded bytes" when the encoded pairs are longer.
std::expected<void, EngineClientError> check_query_bound(std::span<const QueryPair> pairs);

// Refuses a request-history cursor, then gives the pairs of append_access_profile within the
// bound: the lookup, revision and GeoJSON record reads.
std::expected<std::vector<QueryPair>, EngineClientError> build_lookup_query(
    const RecordReadOptions& options);

// accessProfile, $select, $filter, $orderby, $top, $count, bbox, each when set; refuses a
// request-history cursor and an encoded query over the bound.
std::expected<std::vector<QueryPair>, EngineClientError> build_list_query(
    const ListQueryOptions& options);

// The list query with asOf right after accessProfile (first without one).
std::expected<std::vector<QueryPair>, EngineClientError> build_as_of_list_query(
    std::string_view instant, const ListQueryOptions& options);

// The list query with snapshot and then validAt (each when given) right after accessProfile.
std::expected<std::vector<QueryPair>, EngineClientError> build_snapshot_list_query(
    const ListQueryOptions& options, const std::optional<std::string>& snapshot,
    const std::optional<std::string>& valid_at);

// A lookup: the selector (an entity-route-shaped name), the field values in ascending byte
// order of their names (absent when none were given), and the read options.
struct LookupRequest {
  std::string selector;
  std::optional<JsonObject> values;
  RecordReadOptions options;
};

// A boolean, a signed 64-bit integer, or a string of at most 16,384 bytes without characters
// below U+0020 or in U+007F..U+009F.
bool is_lookup_value(const JsonValue& value) noexcept;

// The lookup values from a converted argument: an object whose members (in byte order) have
// field-identifier names and lookup values, at most 16; an empty object gives none.
std::expected<std::optional<JsonObject>, std::string_view> read_lookup_values(JsonValue value);

// {"selector":...,"values":{...}} in compact JSON, at most 16,384 bytes.
std::expected<std::string, EngineClientError> build_lookup_body(const LookupRequest& request);

}  // namespace tabulon::vorn
