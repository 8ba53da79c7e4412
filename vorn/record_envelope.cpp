/*
 * Reads and writes the record envelope. parse_record_envelope checks a parsed JSON value against
 * the single or list shape and the chosen representation. It moves reserved members into
 * RecordProjection, RecordMeta and PageInfo, keeps unreserved ones as extensions, and refuses any
 * reserved name in the wrong place. read_record_response and read_record_list_response run the
 * strict body read, the shape check, the per-record checks and then the Link check, in that order.
 * They then move the trace id, entity tag, location and engine version out of the CheckedResponse
 * into the answer. The outline checks run the same steps on a caller's value and give nullopt
 * instead of an error. The writers rebuild each object and sort its members by name.
 */
#include "vorn/record_envelope.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <utility>

#include "platform/try.h"
#include "vorn/config.h"
#include "vorn/pipeline.h"
#include "vorn/read_query.h"
#include "vorn/request_history.h"
#include "vorn/strict_json.h"
#include "vorn/uri.h"

namespace tabulon::vorn {
namespace {

using Refused = std::unexpected<EnvelopeRefusal>;
// The only refusal value: EnvelopeRefusal carries no detail, so callers cannot tell which rule
// failed.
constexpr Refused refused() { return Refused(EnvelopeRefusal{}); }

constexpr std::string_view kContext = "@context";

// The eleven names the reader handles itself at some level. A member with one of these names
// anywhere the reader does not expect it is refused, never kept as an extension.
constexpr std::string_view kReservedNames[] = {
    "data",       "meta",           "items",           "pageInfo",
    "domainData", "nextCursor",     "recordIdentifier", "datasetIdentifier",
    "tabulonIdentifier", "revisionIdentifier", "entityTypeIdentifier"};

// Every record's data names pass through here: the reserved names by length (at most two of
// each), so that a name is compared with at most two of them, first byte first.
struct ReservedOfLength {
  // Unused slots stay empty views, and is_reserved_record_name skips them.
  std::string_view names[2];
};
// Every reserved name must be shorter than this, since a name's length is its index into the
// table.
constexpr std::size_t kMaxReservedLength = 32;
// Built at compile time. Three lengths hold two names each: 4 ("data", "meta"), 10 ("domainData",
// "nextCursor") and 17 ("datasetIdentifier", "tabulonIdentifier").
constexpr auto kReservedByLength = [] {
  std::array<ReservedOfLength, kMaxReservedLength> table{};
  for (std::string_view name : kReservedNames) {
    // A third name of the same length would overwrite names[1]; the static_assert below catches
    // that.
    ReservedOfLength& slot = table[name.size()];
    (slot.names[0].empty() ? slot.names[0] : slot.names[1]) = name;
  }
  return table;
}();
// Counts the names placed; an overwritten name makes the count fall short of eleven and stops
// compilation.
static_assert([] {
  std::size_t placed = 0;
  for (const ReservedOfLength& slot : kReservedByLength) {
    placed += (slot.names[0].empty() ? 0 : 1) + (slot.names[1].empty() ? 0 : 1);
  }
  return placed == std::size(kReservedNames);  // no length holds a third name
}());

}  // namespace

// Names of 32 bytes or more cannot be reserved, and the early return keeps the index in range. For
// "meta" the length-4 slot holds "data" and "meta": 'd' differs from 'm', so the second slot's
// full compare decides.
bool is_reserved_record_name(std::string_view name) noexcept {
  if (name.size() >= kMaxReservedLength) return false;
  for (std::string_view reserved : kReservedByLength[name.size()].names) {
    // The empty() test comes first. For an empty name, slot 0 holds only empty views, so name[0]
    // is never read.
    if (!reserved.empty() && reserved[0] == name[0] && reserved == name) return true;
  }
  return false;
}

namespace {

// True when an object anywhere inside `value` (itself included) has a member "@context".
bool contains_context(const JsonValue& value) noexcept {
  // Walks every nested object and array. It is used to refuse "@context" anywhere below the top
  // level, record data included.
  if (value.is_object()) {
    for (const JsonMember& member : value.as_object()) {
      if (member.name == kContext || contains_context(member.value)) return true;
    }
  } else if (value.is_array()) {
    for (const JsonValue& element : value.as_array()) {
      if (contains_context(element)) return true;
    }
  }
  return false;
}

// Moves the string out, leaving the JSON value moved-from. It fails on a non-string or an empty
// string.
bool take_nonempty_text(JsonValue& value, std::string& out) {
  if (!value.is_string() || value.as_string().empty()) return false;
  out = std::move(value.as_string());
  return true;
}

// Consumes the record object: its three reserved members are moved into fields, and unreserved
// ones go to extensions in document order.
std::optional<RecordProjection> read_record(JsonValue& value) {
  if (!value.is_object()) return std::nullopt;
  RecordProjection record;
  bool has_id = false, has_revision = false, has_domain = false;
  for (JsonMember& member : value.as_object()) {
    if (member.name == "recordIdentifier") {
      if (!take_nonempty_text(member.value, record.record_identifier)) return std::nullopt;
      has_id = true;
    } else if (member.name == "revisionIdentifier") {
      if (!take_nonempty_text(member.value, record.revision_identifier)) return std::nullopt;
      has_revision = true;
    } else if (member.name == "domainData") {
      if (!member.value.is_object()) return std::nullopt;
      for (const JsonMember& field : member.value.as_object()) {
        // Only names directly inside domainData are checked; deeper objects may use reserved
        // names.
        if (is_reserved_record_name(field.name)) return std::nullopt;
      }
      record.domain_data = std::move(member.value.as_object());
      has_domain = true;
    } else if (is_reserved_record_name(member.name)) {
      return std::nullopt;
    } else {
      record.extensions.push_back(std::move(member));
    }
  }
  // All three members are required; a record missing any of them is refused.
  if (!has_id || !has_revision || !has_domain) return std::nullopt;
  return record;
}

// The meta object needs all three identifiers, each non-empty text; other reserved names are
// refused.
std::optional<RecordMeta> read_meta(JsonValue& value) {
  if (!value.is_object()) return std::nullopt;
  RecordMeta meta;
  bool has_tabulon = false, has_dataset = false, has_entity = false;
  for (JsonMember& member : value.as_object()) {
    if (member.name == "tabulonIdentifier") {
      if (!take_nonempty_text(member.value, meta.tabulon_identifier)) return std::nullopt;
      has_tabulon = true;
    } else if (member.name == "datasetIdentifier") {
      if (!take_nonempty_text(member.value, meta.dataset_identifier)) return std::nullopt;
      has_dataset = true;
    } else if (member.name == "entityTypeIdentifier") {
      if (!take_nonempty_text(member.value, meta.entity_type_identifier)) return std::nullopt;
      has_entity = true;
    } else if (is_reserved_record_name(member.name)) {
      return std::nullopt;
    } else {
      meta.extensions.push_back(std::move(member));
    }
  }
  if (!has_tabulon || !has_dataset || !has_entity) return std::nullopt;
  return meta;
}

// nextCursor must be present. A null value leaves next_cursor empty, marking the last page. A
// present value must be non-empty text, and any other type is refused.
std::optional<PageInfo> read_page_info(JsonValue& value) {
  if (!value.is_object()) return std::nullopt;
  PageInfo info;
  bool has_cursor = false;
  for (JsonMember& member : value.as_object()) {
    if (member.name == "nextCursor") {
      if (!member.value.is_null()) {
        std::string cursor;
        if (!take_nonempty_text(member.value, cursor)) return std::nullopt;
        info.next_cursor = std::move(cursor);
      }
      has_cursor = true;
    } else if (is_reserved_record_name(member.name)) {
      return std::nullopt;
    } else {
      info.extensions.push_back(std::move(member));
    }
  }
  if (!has_cursor) return std::nullopt;
  return info;
}

// The canonical decimal text of an integer from 1 to 2^63 - 1.
bool is_canonical_revision(std::string_view text) noexcept {
  // from_chars refuses empty text, a value beyond the int64 range, and trailing bytes. Values
  // below 1 are refused next.
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1) return false;
  // Printing the value back and comparing refuses non-canonical forms: "007" parses to 7, prints
  // as "7", and fails. 24 bytes hold the 19 digits of the largest value.
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string_view(buffer, static_cast<std::size_t>(written - buffer)) == text;
}

// Sorts by name with std::string's ordering, which compares bytes as unsigned; object_from_sorted
// then receives them in that order.
JsonValue sorted_object(JsonObject members) {
  std::sort(members.begin(), members.end(),
            [](const JsonMember& a, const JsonMember& b) { return a.name < b.name; });
  return JsonValue::object_from_sorted(std::move(members));
}

EngineClientError body_failure(std::uint16_t status, const std::string& trace_id) {
  return EngineClientError::protocol(status, ProtocolFailureKind::Body, trace_id);
}

// Steps shared by the record and page readers: the body, the shape, the record checks and the
// profile link.
std::expected<RecordEnvelope, EngineClientError> read_checked_envelope(
    const CheckedResponse& response, RecordFormat format, std::string_view base_path, bool list) {
  // Strict JSON or shape refusals become Protocol(Body) inside parse_record_body.
  TABULON_TRY_ASSIGN(auto envelope,
      parse_record_body(response.body.view(), format, response.status, response.trace_id));
  // A single record where a page was asked for, or the reverse, is also Protocol(Body).
  if (envelope.is_list() != list) return std::unexpected(body_failure(response.status, response.trace_id));
  const std::string& entity = envelope.meta.entity_type_identifier;
  // Records are checked before the Link header, so a body with a bad record reports Body even when
  // the link is also wrong.
  TABULON_TRY(check_record_projections(envelope.records, entity, response.status,
                                       response.trace_id));
  TABULON_TRY(check_profile_link(response.link, entity, base_path, response.status,
                                 response.trace_id));
  return envelope;
}

}  // namespace

// The value is consumed: members are moved out of it as they are read.
std::expected<RecordEnvelope, EnvelopeRefusal> parse_record_envelope(JsonValue value,
                                                                     RecordFormat format) {
  if (!value.is_object()) return refused();
  JsonObject& members = value.as_object();
  // Binary search for "@context", which requires the object's members to be in ascending name
  // order.
  const auto context = std::lower_bound(
      members.begin(), members.end(), kContext,
      [](const JsonMember& member, std::string_view name) { return member.name < name; });
  const bool has_context = context != members.end() && context->name == kContext;
  // Plain JSON must not carry "@context". JSON-LD must carry exactly the record context URI, which
  // is then erased so the member loop below never sees it.
  if (format == RecordFormat::Json) {
    if (has_context) return refused();
  } else {
    if (!has_context || !context->value.is_string() || context->value.as_string() != kRecordContextUri) {
      return refused();
    }
    members.erase(context);
  }
  for (const JsonMember& member : members) {
    if (contains_context(member.value)) return refused();
  }

  RecordEnvelope envelope;
  envelope.has_context = has_context;
  // The shape is chosen by the presence of "items" or "pageInfo". A body with both "data" and
  // "items" is read as a page, and its "data" is then refused as reserved.
  const bool list = value.find("items") || value.find("pageInfo");
  bool has_data = false, has_items = false, has_meta = false;
  for (JsonMember& member : members) {
    if (member.name == "data" && !list) {
      auto record = read_record(member.value);
      if (!record) return refused();
      envelope.records.push_back(std::move(*record));
      has_data = true;
    } else if (member.name == "items" && list) {
      if (!member.value.is_array()) return refused();
      // An empty "items" array is accepted: a page may hold zero records.
      envelope.records.reserve(member.value.as_array().size());
      for (JsonValue& element : member.value.as_array()) {
        auto record = read_record(element);
        if (!record) return refused();
        envelope.records.push_back(std::move(*record));
      }
      has_items = true;
    } else if (member.name == "pageInfo" && list) {
      envelope.page_info = read_page_info(member.value);
      if (!envelope.page_info) return refused();
    } else if (member.name == "meta") {
      auto meta = read_meta(member.value);
      if (!meta) return refused();
      envelope.meta = std::move(*meta);
      has_meta = true;
    } else if (is_reserved_record_name(member.name)) {
      return refused();  // "data" beside a page, or a name of another level
    } else {
      envelope.extensions.push_back(std::move(member));
    }
  }
  if (!has_meta) return refused();
  // A page needs both "items" and "pageInfo", and a single record needs "data". For example,
  // {"items":[],"meta":{…}} without "pageInfo" is refused.
  if (list ? !has_items || !envelope.page_info : !has_data) return refused();
  return envelope;
}

std::expected<RecordEnvelope, EngineClientError> parse_record_body(std::string_view body,
                                                                   RecordFormat format,
                                                                   std::uint16_t status,
                                                                   const std::string& trace_id) {
  auto value = parse_strict_json(body);
  if (!value) return std::unexpected(body_failure(status, trace_id));
  auto envelope = parse_record_envelope(std::move(*value), format);
  if (!envelope) return std::unexpected(body_failure(status, trace_id));
  return std::move(*envelope);
}

std::string record_base_path(const EngineClient& client) {
  std::string path = client.base_url().path();
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

namespace {

// A record or page answer: the envelope and the response facts, moved out of the response.
template <class Answer>
Answer answer_of(RecordEnvelope&& envelope, CheckedResponse& response) {
  // The member order must match the aggregate order of RecordResult and RecordListPage. These four
  // members of the response are left moved-from; the body and link stay.
  return Answer{std::move(envelope), std::move(response.trace_id), std::move(response.entity_tag),
                std::move(response.location), std::move(response.engine_version)};
}

}  // namespace

// The response is read through const access until the envelope is accepted, then its facts are
// moved out.
std::expected<RecordResult, EngineClientError> read_record_response(CheckedResponse&& response,
                                                                    RecordFormat format,
                                                                    std::string_view base_path) {
  TABULON_TRY_ASSIGN(auto envelope, read_checked_envelope(response, format, base_path, false));
  return answer_of<RecordResult>(std::move(envelope), response);
}

std::expected<RecordListPage, EngineClientError> read_record_list_response(
    CheckedResponse&& response, RecordFormat format, std::string_view base_path) {
  TABULON_TRY_ASSIGN(auto envelope, read_checked_envelope(response, format, base_path, true));
  return answer_of<RecordListPage>(std::move(envelope), response);
}

namespace {

// The envelope of an outline of the given shape, when every check after the strict read
// accepts it.
std::optional<RecordEnvelope> checked_outline(JsonValue outline, const CheckedResponse& response,
                                              RecordFormat format, std::string_view base_path,
                                              bool list) {
  // The same steps as read_checked_envelope without the strict JSON read. Every refusal collapses
  // to nullopt, and the outline is consumed.
  auto envelope = parse_record_envelope(std::move(outline), format);
  if (!envelope || envelope->is_list() != list) return std::nullopt;
  const std::string& entity = envelope->meta.entity_type_identifier;
  if (!check_record_projections(envelope->records, entity, response.status, response.trace_id) ||
      !check_profile_link(response.link, entity, base_path, response.status, response.trace_id)) {
    return std::nullopt;
  }
  return std::move(*envelope);
}

}  // namespace

// The response is touched only on success; after a nullopt, its trace id and other facts are still
// intact.
std::optional<RecordListPage> check_record_list_outline(JsonValue outline,
                                                        CheckedResponse& response,
                                                        RecordFormat format,
                                                        std::string_view base_path) {
  auto envelope = checked_outline(std::move(outline), response, format, base_path, true);
  if (!envelope) return std::nullopt;
  return answer_of<RecordListPage>(std::move(*envelope), response);
}

std::optional<RecordResult> check_record_outline(JsonValue outline, CheckedResponse& response,
                                                 RecordFormat format,
                                                 std::string_view base_path) {
  auto envelope = checked_outline(std::move(outline), response, format, base_path, false);
  if (!envelope) return std::nullopt;
  return answer_of<RecordResult>(std::move(*envelope), response);
}

// Stops at the first bad record. The UUID and revision are checked before the lifecycle section is
// decoded.
std::expected<void, EngineClientError> check_record_projections(
    std::span<const RecordProjection> records, std::string_view entity_type_identifier,
    std::uint16_t status, const std::string& trace_id) {
  for (const RecordProjection& record : records) {
    if (!parse_canonical_uuid(record.record_identifier) ||
        !is_canonical_revision(record.revision_identifier)) {
      return std::unexpected(body_failure(status, trace_id));
    }
    auto section = decode_request_history(record);
    // A section that cannot be decoded is Protocol(Body). An empty inner optional means the record
    // has no section, which is allowed.
    if (!section) return std::unexpected(body_failure(status, trace_id));
    if (*section && (*section)->history) {
      for (const RetainedRequestProposal& proposal : (*section)->history->proposals) {
        // Each retained proposal must name the meta's entity type exactly.
        if (proposal.request_entity_id != entity_type_identifier) {
          return std::unexpected(body_failure(status, trace_id));
        }
      }
    }
  }
  return {};
}

// For base path "/engine" and entity "case", this gives "<" + kRecordProfileUri + ">;
// rel=\"profile\", </engine/v1/schemas/case>; rel=\"describedby\"".
std::string expected_profile_link(std::string_view entity_type_identifier,
                                  std::string_view base_path) {
  std::string link;
  link.reserve(128 + base_path.size() + entity_type_identifier.size());
  link.append("<").append(kRecordProfileUri).append(">; rel=\"profile\", <");
  link.append(base_path).append("/v1/schemas/").append(entity_type_identifier);
  link.append(">; rel=\"describedby\"");
  return link;
}

std::expected<void, EngineClientError> check_profile_link(
    const std::optional<std::string>& link, std::string_view entity_type_identifier,
    std::string_view base_path, std::uint16_t status, const std::string& trace_id) {
  // This is checked before the header, so an entity type that is not an entity route is
  // Protocol(Body) even when the Link header is absent.
  if (!is_entity_route(entity_type_identifier)) {
    return std::unexpected(body_failure(status, trace_id));
  }
  // An exact string comparison: any reordering, extra space or missing header is
  // Protocol(ProfileLink).
  if (!link || *link != expected_profile_link(entity_type_identifier, base_path)) {
    return std::unexpected(
        EngineClientError::protocol(status, ProtocolFailureKind::ProfileLink, trace_id));
  }
  return {};
}

// Extensions plus the three fixed members, then sorted. domain_data is passed on unsorted, in the
// order it was read.
JsonValue write_record_projection(RecordProjection&& record) {
  JsonObject members = std::move(record.extensions);
  members.reserve(members.size() + 3);
  members.push_back({"domainData", JsonValue::object_from_sorted(std::move(record.domain_data))});
  members.push_back({"recordIdentifier", JsonValue::string(std::move(record.record_identifier))});
  members.push_back(
      {"revisionIdentifier", JsonValue::string(std::move(record.revision_identifier))});
  return sorted_object(std::move(members));
}

// Appends "meta" to the caller's object; sorting that object is left to the caller.
void write_record_meta(JsonObject& object, RecordMeta&& meta) {
  JsonObject members = std::move(meta.extensions);
  members.reserve(members.size() + 3);
  members.push_back({"datasetIdentifier", JsonValue::string(std::move(meta.dataset_identifier))});
  members.push_back(
      {"entityTypeIdentifier", JsonValue::string(std::move(meta.entity_type_identifier))});
  members.push_back({"tabulonIdentifier", JsonValue::string(std::move(meta.tabulon_identifier))});
  object.push_back({"meta", sorted_object(std::move(members))});
}

// Writes "@context" only when the envelope was read as JSON-LD, so the written document keeps the
// representation it was read in.
void json_ld_record_context(JsonObject& object, const RecordEnvelope& envelope) {
  if (envelope.has_context) {
    object.push_back({std::string(kContext), JsonValue::string(std::string(kRecordContextUri))});
  }
}

// Takes the list form when page_info is set. Otherwise it takes records.front(), which relies on a
// single-shape envelope holding its one record.
JsonValue write_record_envelope(RecordEnvelope&& envelope) {
  JsonObject members = std::move(envelope.extensions);
  members.reserve(members.size() + 4);
  json_ld_record_context(members, envelope);
  if (envelope.page_info) {
    JsonArray items;
    items.reserve(envelope.records.size());
    for (RecordProjection& record : envelope.records) {
      items.push_back(write_record_projection(std::move(record)));
    }
    members.push_back({"items", JsonValue::array(std::move(items))});
    PageInfo& info = *envelope.page_info;
    JsonObject page = std::move(info.extensions);
    // A null cursor is written as JSON null, as read_page_info accepts it.
    page.push_back({"nextCursor", info.next_cursor ? JsonValue::string(std::move(*info.next_cursor))
                                                   : JsonValue::null()});
    members.push_back({"pageInfo", sorted_object(std::move(page))});
  } else {
    members.push_back({"data", write_record_projection(std::move(envelope.records.front()))});
  }
  write_record_meta(members, std::move(envelope.meta));
  // The final sort places the appended reserved members among the extensions in name order.
  return sorted_object(std::move(members));
}

}  // namespace tabulon::vorn
