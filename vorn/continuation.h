// Continuation tokens of collection reads and the projections that carry them to Python and
// back: built from a page, re-checked in full from a projection, written as a mapping, and
// read back strictly, one kind per continue method.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_value.h"
#include "vorn/error.h"
#include "vorn/record_format.h"
#include "vorn/uri.h"

namespace tabulon::vorn {

struct RecordMeta;

inline constexpr std::string_view kContinuationRouteInvalid =
    "the Base Tabulon Engine continuation route is invalid";
inline constexpr std::string_view kContinuationTokenInvalid =
    "the Base Tabulon Engine continuation token is invalid";
inline constexpr std::string_view kContinuationBindingInvalid =
    "the Base Tabulon Engine continuation collection binding is invalid";
inline constexpr std::string_view kRelationshipRootInvalid =
    "the Base Tabulon Engine relationship root identifier must be a canonical lowercase UUID";

inline constexpr std::size_t kMaxSkiptokenBytes = 10978;

// The base token (plain and current lists); also its projection.
struct ListContinuation {
  std::string route;
  std::string skiptoken;
  RecordFormat format = RecordFormat::Json;
  std::optional<std::string> access_profile;
  std::string tabulon_identifier;
  std::string dataset_identifier;
  std::string entity_type_identifier;
  friend bool operator==(const ListContinuation&, const ListContinuation&) = default;
};

struct AsOfContinuation {
  ListContinuation base;
  std::string as_of;
  friend bool operator==(const AsOfContinuation&, const AsOfContinuation&) = default;
};

struct SnapshotContinuation {
  ListContinuation base;
  std::string snapshot;
  std::optional<std::string> valid_at;
  friend bool operator==(const SnapshotContinuation&, const SnapshotContinuation&) = default;
};

struct RelationshipContinuation {
  ListContinuation base;
  std::string root_record_identifier;
  std::string path_route;
  friend bool operator==(const RelationshipContinuation&,
                         const RelationshipContinuation&) = default;
};

// Route, skiptoken, then the access profile, then the three collection identifiers.
std::expected<ListContinuation, std::string_view> check_continuation_token(ListContinuation token);

// The route rule with the continuation's message.
std::expected<void, std::string_view> check_continuation_route(std::string_view route);

// A token from a page's next cursor and meta, checked.
std::expected<ListContinuation, std::string_view> continuation_from_page(
    std::string_view route, std::string_view next_cursor, RecordFormat format,
    const std::optional<std::string>& access_profile, const RecordMeta& meta);

// The variants: their own members checked first, then the base token.
std::expected<AsOfContinuation, std::string_view> as_of_continuation_from_projection(
    AsOfContinuation projection);
std::expected<SnapshotContinuation, std::string_view> snapshot_continuation_from_projection(
    SnapshotContinuation projection);
std::expected<RelationshipContinuation, std::string_view>
relationship_continuation_from_projection(RelationshipContinuation projection);

// accessProfile (when set), then $skiptoken, within the query bound.
std::expected<std::vector<QueryPair>, EngineClientError> build_continuation_query(
    const std::optional<std::string>& access_profile, std::string_view skiptoken);

// -- projections ------------------------------------------------------------------------------

// The refusal of a projection reader: no detail.
struct ProjectionRefusal {
  friend bool operator==(ProjectionRefusal, ProjectionRefusal) = default;
};

// Member rules only (names, presence, JSON types, the two format texts); the values are
// checked when the token is rebuilt.
std::expected<ListContinuation, ProjectionRefusal> read_continuation_projection(
    const JsonValue& document);
std::expected<AsOfContinuation, ProjectionRefusal> read_as_of_projection(
    const JsonValue& document);
std::expected<SnapshotContinuation, ProjectionRefusal> read_snapshot_projection(
    const JsonValue& document);
std::expected<RelationshipContinuation, ProjectionRefusal> read_relationship_projection(
    const JsonValue& document);

// "route", "skiptoken", "format", "accessProfile" (only when set) and the three identifiers.
void write_continuation_projection(JsonObject& object, const ListContinuation& token);
void write_continuation_format(JsonObject& object, RecordFormat format);

// Each projection as one JSON object, members in byte order.
JsonValue continuation_to_json(const ListContinuation& token);
JsonValue continuation_to_json(const AsOfContinuation& token);
JsonValue continuation_to_json(const SnapshotContinuation& token);
JsonValue continuation_to_json(const RelationshipContinuation& token);

}  // namespace tabulon::vorn
