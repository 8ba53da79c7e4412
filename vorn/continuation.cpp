/*
 * Builds, checks and converts the continuation tokens of paged collection reads. A token comes
 * either from a page's next cursor and record meta, or from a JSON projection. The projection
 * readers check only member names, presence and JSON types. The `*_from_projection` functions then
 * re-check the values, doing the variant's own members first and the base token last through
 * check_continuation_token. The writers append members unsorted, and continuation_to_json sorts
 * them by name before building the object. build_continuation_query turns a token's profile and
 * skiptoken into query pairs.
 */
#include "vorn/continuation.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <utility>

#include "platform/try.h"
#include "vorn/read_query.h"
#include "vorn/record_envelope.h"

namespace tabulon::vorn {
namespace {

// Upper bound for each of the three collection identifiers; the tests show 128 bytes pass and 129
// are refused.
constexpr std::size_t kMaxCollectionIdentifierBytes = 128;

constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accepts 1 to 128 bytes that start with a lowercase ASCII letter and continue with lowercase
// letters, digits, '-', '.' or '_'. For example "people" passes, while "_people" and "Person" both
// fail on their first byte.
bool is_collection_identifier(std::string_view text) noexcept {
  if (text.empty() || text.size() > kMaxCollectionIdentifierBytes || !is_lower(text[0])) {
    return false;
  }
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return is_lower(c) || is_digit(c) || c == '-' || c == '.' || c == '_';
  });
}

// A skiptoken must be 1 to kMaxSkiptokenBytes long and hold no C0 control byte and no DEL. Bytes
// at or above 0x80 are not examined, so UTF-8 text such as "café" passes.
bool is_skiptoken(std::string_view text) noexcept {
  if (text.empty() || text.size() > kMaxSkiptokenBytes) return false;
  return std::none_of(text.begin(), text.end(), [](char ch) {
    // Widening through unsigned char makes bytes at or above 0x80 compare as large values; as
    // negative chars they would fall under 0x20 and be refused.
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7F;
  });
}

using Refused = std::unexpected<ProjectionRefusal>;

// The members of a projection document: only `names` may appear; `required` must.
const JsonObject* checked_members(const JsonValue& document, std::span<const std::string_view> names,
                                  std::initializer_list<std::string_view> optional) {
  // Refuses a non-object, then any member whose name is in neither `names` nor `optional`, then
  // any entry of `names` that is absent. The returned pointer only signals success, and callers
  // merely test it for null. Member value types are left to read_base and the take_* helpers.
  if (!document.is_object()) return nullptr;
  for (const JsonMember& member : document.as_object()) {
    const auto same = [&](std::string_view n) { return n == member.name; };
    if (std::none_of(names.begin(), names.end(), same) &&
        std::none_of(optional.begin(), optional.end(), same)) {
      return nullptr;
    }
  }
  for (std::string_view name : names) {
    if (!document.find(name)) return nullptr;
  }
  return &document.as_object();
}

// A missing member and a non-string value, including null, both give false; `out` is assigned only
// on success.
bool take_text(const JsonValue& document, std::string_view name, std::string& out) {
  const JsonValue* value = document.find(name);
  if (!value || !value->is_string()) return false;
  out = value->as_string();
  return true;
}

// Absent or null: none; otherwise a string.
bool take_optional_text(const JsonValue& document, std::string_view name,
                        std::optional<std::string>& out) {
  const JsonValue* value = document.find(name);
  // Both absent and null leave `out` untouched, so the caller's default of nullopt stands; the
  // projection test accepts `"accessProfile":null`.
  if (!value || value->is_null()) return true;
  if (!value->is_string()) return false;
  out = value->as_string();
  return true;
}

// The six members every projection kind must carry. accessProfile is passed separately as
// optional, since the writers omit it when unset.
constexpr std::string_view kBaseNames[] = {
    "route", "skiptoken", "format", "tabulonIdentifier", "datasetIdentifier",
    "entityTypeIdentifier"};

// Short-circuits on the first missing or mistyped member. On failure `token` may be partly filled,
// but every caller then discards it. The format is taken as text and must parse as a record
// format: "json" is accepted and "JSON" is refused in the tests.
bool read_base(const JsonValue& document, ListContinuation& token) {
  std::string format;
  if (!take_text(document, "route", token.route) ||
      !take_text(document, "skiptoken", token.skiptoken) || !take_text(document, "format", format) ||
      !take_optional_text(document, "accessProfile", token.access_profile) ||
      !take_text(document, "tabulonIdentifier", token.tabulon_identifier) ||
      !take_text(document, "datasetIdentifier", token.dataset_identifier) ||
      !take_text(document, "entityTypeIdentifier", token.entity_type_identifier)) {
    return false;
  }
  const auto parsed = parse_record_format(format);
  if (!parsed) return false;
  token.format = *parsed;
  return true;
}

// Wraps a string as a JSON string value.
JsonValue text(std::string value) { return JsonValue::string(std::move(value)); }

// std::string ordering compares bytes, so this sort gives the byte order of member names that the
// serialised projections rely on. The members reach object_from_sorted already in that order.
JsonValue sorted(JsonObject members) {
  std::sort(members.begin(), members.end(),
            [](const JsonMember& a, const JsonMember& b) { return a.name < b.name; });
  return JsonValue::object_from_sorted(std::move(members));
}

}  // namespace

// Only the entity-route rule, reported with the continuation's message; used for a relationship's
// path_route.
std::expected<void, std::string_view> check_continuation_route(std::string_view route) {
  if (!is_entity_route(route)) return std::unexpected(kContinuationRouteInvalid);
  return {};
}

// Checks run in a fixed order and the first failure wins. A token with both a bad route and an
// empty skiptoken reports the route, and a bad access profile outranks an empty dataset
// identifier. On success the same token is returned.
std::expected<ListContinuation, std::string_view> check_continuation_token(ListContinuation token) {
  if (!is_entity_route(token.route)) return std::unexpected(kContinuationRouteInvalid);
  if (!is_skiptoken(token.skiptoken)) return std::unexpected(kContinuationTokenInvalid);
  if (token.access_profile && !is_access_profile_id(*token.access_profile)) {
    return std::unexpected(kAccessProfileInvalid);
  }
  if (!is_collection_identifier(token.tabulon_identifier) ||
      !is_collection_identifier(token.dataset_identifier) ||
      !is_collection_identifier(token.entity_type_identifier)) {
    return std::unexpected(kContinuationBindingInvalid);
  }
  return token;
}

// The route, cursor, format and profile come from the caller and the three identifiers from
// `meta`. The brace list follows ListContinuation's field order, and the result passes the full
// token check.
std::expected<ListContinuation, std::string_view> continuation_from_page(
    std::string_view route, std::string_view next_cursor, RecordFormat format,
    const std::optional<std::string>& access_profile, const RecordMeta& meta) {
  return check_continuation_token({std::string(route), std::string(next_cursor), format,
                                   access_profile, meta.tabulon_identifier,
                                   meta.dataset_identifier, meta.entity_type_identifier});
}

std::expected<AsOfContinuation, std::string_view> as_of_continuation_from_projection(
    AsOfContinuation projection) {
  // The instant is only validated and its parsed form is dropped, so as_of keeps the caller's
  // text. Its error is returned before the base is looked at.
  TABULON_TRY(parse_as_of_instant(projection.as_of));
  TABULON_TRY_ASSIGN(auto base, check_continuation_token(std::move(projection.base)));
  return AsOfContinuation{std::move(base), std::move(projection.as_of)};
}

std::expected<SnapshotContinuation, std::string_view> snapshot_continuation_from_projection(
    SnapshotContinuation projection) {
  if (!is_snapshot_reference(projection.snapshot)) {
    return std::unexpected(kSnapshotReferenceInvalid);
  }
  if (projection.valid_at) {
    // valid_at is replaced by the parsed text; in the tests a zero fractional second is dropped on
    // rebuild.
    TABULON_TRY_ASSIGN(auto valid_at, parse_snapshot_validity(*projection.valid_at));
    projection.valid_at = std::move(valid_at);
  }
  TABULON_TRY_ASSIGN(auto base, check_continuation_token(std::move(projection.base)));
  return SnapshotContinuation{std::move(base), std::move(projection.snapshot),
                              std::move(projection.valid_at)};
}

std::expected<RelationshipContinuation, std::string_view>
relationship_continuation_from_projection(RelationshipContinuation projection) {
  // The path route is checked first, then the root must be a canonical UUID, then the base token.
  // An uppercase UUID is refused here even when the base route is also bad.
  TABULON_TRY(check_continuation_route(projection.path_route));
  if (!parse_canonical_uuid(projection.root_record_identifier)) {
    return std::unexpected(kRelationshipRootInvalid);
  }
  TABULON_TRY_ASSIGN(auto base, check_continuation_token(std::move(projection.base)));
  return RelationshipContinuation{std::move(base), std::move(projection.root_record_identifier),
                                  std::move(projection.path_route)};
}

// accessProfile comes first when set, then $skiptoken; check_query_bound may still refuse the
// whole list, for example a 5500-space skiptoken gives kQueryTooLong in the tests.
std::expected<std::vector<QueryPair>, EngineClientError> build_continuation_query(
    const std::optional<std::string>& access_profile, std::string_view skiptoken) {
  std::vector<QueryPair> pairs;
  if (access_profile) pairs.emplace_back("accessProfile", *access_profile);
  pairs.emplace_back("$skiptoken", std::string(skiptoken));
  TABULON_TRY(check_query_bound(pairs));
  return pairs;
}

std::expected<ListContinuation, ProjectionRefusal> read_continuation_projection(
    const JsonValue& document) {
  ListContinuation token;
  // Only accessProfile may be added to the base names, so a document carrying asOf, snapshot or
  // relationship members is refused here.
  if (!checked_members(document, kBaseNames, {"accessProfile"}) || !read_base(document, token)) {
    return Refused(ProjectionRefusal{});
  }
  return token;
}

std::expected<AsOfContinuation, ProjectionRefusal> read_as_of_projection(
    const JsonValue& document) {
  AsOfContinuation token;
  // asOf is passed as optional to checked_members, yet take_text then requires it, so it ends up
  // mandatory for this kind.
  if (!checked_members(document, kBaseNames, {"accessProfile", "asOf"}) ||
      !read_base(document, token.base) || !take_text(document, "asOf", token.as_of)) {
    return Refused(ProjectionRefusal{});
  }
  return token;
}

std::expected<SnapshotContinuation, ProjectionRefusal> read_snapshot_projection(
    const JsonValue& document) {
  SnapshotContinuation token;
  // snapshot is required through take_text, while validAt may be absent or null.
  if (!checked_members(document, kBaseNames, {"accessProfile", "snapshot", "validAt"}) ||
      !read_base(document, token.base) || !take_text(document, "snapshot", token.snapshot) ||
      !take_optional_text(document, "validAt", token.valid_at)) {
    return Refused(ProjectionRefusal{});
  }
  return token;
}

std::expected<RelationshipContinuation, ProjectionRefusal> read_relationship_projection(
    const JsonValue& document) {
  RelationshipContinuation token;
  // Both relationship members are required by the take_text calls even though checked_members
  // lists them as optional.
  if (!checked_members(document, kBaseNames,
                       {"accessProfile", "rootRecordIdentifier", "pathRoute"}) ||
      !read_base(document, token.base) ||
      !take_text(document, "rootRecordIdentifier", token.root_record_identifier) ||
      !take_text(document, "pathRoute", token.path_route)) {
    return Refused(ProjectionRefusal{});
  }
  return token;
}

// Writes the format as record_format_text, the same text read_base parses back.
void write_continuation_format(JsonObject& object, RecordFormat format) {
  object.push_back({"format", text(std::string(record_format_text(format)))});
}

// Appends members in a fixed but unsorted order; continuation_to_json sorts afterwards, and other
// callers get the order as written.
void write_continuation_projection(JsonObject& object, const ListContinuation& token) {
  object.push_back({"route", text(token.route)});
  object.push_back({"skiptoken", text(token.skiptoken)});
  write_continuation_format(object, token.format);
  // An unset profile is omitted rather than written as null; the readers accept either form.
  if (token.access_profile) object.push_back({"accessProfile", text(*token.access_profile)});
  object.push_back({"tabulonIdentifier", text(token.tabulon_identifier)});
  object.push_back({"datasetIdentifier", text(token.dataset_identifier)});
  object.push_back({"entityTypeIdentifier", text(token.entity_type_identifier)});
}

// The variant overloads below append their own members to the same base before sorting.
JsonValue continuation_to_json(const ListContinuation& token) {
  JsonObject members;
  write_continuation_projection(members, token);
  return sorted(std::move(members));
}

JsonValue continuation_to_json(const AsOfContinuation& token) {
  JsonObject members;
  write_continuation_projection(members, token.base);
  members.push_back({"asOf", text(token.as_of)});
  return sorted(std::move(members));
}

JsonValue continuation_to_json(const SnapshotContinuation& token) {
  JsonObject members;
  write_continuation_projection(members, token.base);
  members.push_back({"snapshot", text(token.snapshot)});
  // validAt is omitted when unset, matching take_optional_text on the way back.
  if (token.valid_at) members.push_back({"validAt", text(*token.valid_at)});
  return sorted(std::move(members));
}

JsonValue continuation_to_json(const RelationshipContinuation& token) {
  JsonObject members;
  write_continuation_projection(members, token.base);
  members.push_back({"rootRecordIdentifier", text(token.root_record_identifier)});
  members.push_back({"pathRoute", text(token.path_route)});
  return sorted(std::move(members));
}

}  // namespace tabulon::vorn
