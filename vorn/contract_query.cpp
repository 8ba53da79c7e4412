// Query descriptors, read twice: once against the rules of the contract, once into the typed
// record by member name.
#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>
#include <utility>

#include "vorn/internal/contract_readers.h"

namespace tabulon::vorn {

namespace {

using E = ContractReadError;

// These ids are allowed in query field lists even though they fail the contract identifier
// grammar; any other id must be a contract identifier.
constexpr std::string_view kReservedQueryFieldIds[] = {
    "__request_vorn_state", "__request_effect_digest", "__request_review_outcome",
    "__request_proposal_version"};

// The validating rules read from a const tree: each check below refuses with its code and keeps
// nothing.
const JsonValue* member(const JsonValue& object, std::string_view name) {
  // Returns null for an absent member, which every check below refuses with Shape.
  return object.find(name);
}

// An absent member or a non-string is refused with Shape; a string the predicate rejects is
// refused with InvalidValue.
ReadStatus check_text_member(const JsonValue& object, std::string_view name,
                             bool (*valid)(std::string_view)) {
  const JsonValue* value = member(object, name);
  if (value == nullptr || !value->is_string()) return contract_failure(E::Shape);
  if (!valid(value->as_string())) return contract_failure(E::InvalidValue);
  return {};
}

ReadStatus check_boolean_member(const JsonValue& object, std::string_view name) {
  const JsonValue* value = member(object, name);
  if (value == nullptr || !value->is_bool()) return contract_failure(E::Shape);
  return {};
}

// Every failure here is Shape: a negative number, a fraction, 0 and a value above kMaxSafeInteger
// are all refused the same way.
ReadStatus check_positive_safe_integer_member(const JsonValue& object, std::string_view name) {
  const JsonValue* value = member(object, name);
  if (value == nullptr || !value->is_uint() || value->as_uint() < 1 ||
      value->as_uint() > kMaxSafeInteger)
    return contract_failure(E::Shape);
  return {};
}

// A list of identifiers without repeats.
ReadStatus check_distinct_identifier_list(const JsonValue& value) {
  // The views point into the const tree. Grammar is checked entry by entry before
  // check_unique_views looks for repeats.
  if (!value.is_array()) return contract_failure(E::Shape);
  std::vector<std::string_view> texts;
  for (const JsonValue& element : value.as_array()) {
    if (!element.is_string()) return contract_failure(E::Shape);
    if (!is_contract_identifier(element.as_string())) return contract_failure(E::InvalidValue);
    texts.emplace_back(element.as_string());
  }
  return check_unique_views(texts);
}

bool is_reserved_field_id(std::string_view id) {
  return std::find(std::begin(kReservedQueryFieldIds), std::end(kReservedQueryFieldIds), id) !=
         std::end(kReservedQueryFieldIds);
}

// extra names the per-entry list that must also be present and valid (operators or directions). It
// is empty for selectable fields, which need no such list.
ReadStatus check_query_field_list(const JsonValue* value, std::string_view extra,
                                  std::span<const std::string> attachments) {
  if (value == nullptr || !value->is_array()) return contract_failure(E::Shape);
  std::set<std::string_view> ids;
  std::set<std::string_view> api_names;
  for (const JsonValue& entry : value->as_array()) {
    if (!entry.is_object()) return contract_failure(E::Shape);
    const JsonValue* id = member(entry, "id");
    if (id == nullptr || !id->is_string()) return contract_failure(E::Shape);
    // Reserved ids skip the identifier grammar; any other id that fails it is refused with
    // InvalidValue.
    if (!is_reserved_field_id(id->as_string()) && !is_contract_identifier(id->as_string()))
      return contract_failure(E::InvalidValue);
    const JsonValue* api_name = member(entry, "apiName");
    if (api_name == nullptr || !api_name->is_string()) return contract_failure(E::Shape);
    const std::string& name = api_name->as_string();
    // binary_search needs attachments sorted, which attachment_field_ids provides. An attachment
    // field's apiName must be an identifier equal to its id, while other fields follow the
    // api-name grammar.
    if (std::binary_search(attachments.begin(), attachments.end(), id->as_string())) {
      if (!is_contract_identifier(name)) return contract_failure(E::InvalidValue);
      if (name != id->as_string()) return contract_failure(E::Shape);
    } else if (!is_api_name(name)) {
      return contract_failure(E::InvalidValue);
    }
    // Repeats are tested only after grammar, and each list has its own sets of ids and api names.
    if (!ids.insert(id->as_string()).second) return contract_failure(E::Duplicate);
    if (!api_names.insert(name).second) return contract_failure(E::Duplicate);
    if (!extra.empty()) {
      const JsonValue* list = member(entry, extra);
      if (list == nullptr) return contract_failure(E::Shape);
      TABULON_TRY(check_distinct_identifier_list(*list));
    }
  }
  return {};
}

ReadStatus check_pagination(const JsonValue* value) {
  if (value == nullptr || !value->is_object()) return contract_failure(E::Shape);
  // Both pagination texts are bounded texts, and exclusive must be a boolean.
  TABULON_TRY(check_text_member(*value, "parameter", is_bounded_text));
  TABULON_TRY(check_text_member(*value, "responsePath", is_bounded_text));
  return check_boolean_member(*value, "exclusive");
}

// A schema must be a boolean or an object; null, strings, numbers and arrays are refused with
// Shape.
ReadStatus check_schema_member(const JsonValue& object) {
  const JsonValue* schema = member(object, "schema");
  if (schema == nullptr || !(schema->is_bool() || schema->is_object()))
    return contract_failure(E::Shape);
  return {};
}

ReadStatus check_temporal_parameter(const JsonValue* value) {
  if (value == nullptr || !value->is_object()) return contract_failure(E::Shape);
  TABULON_TRY(check_text_member(*value, "parameter", is_bounded_text));
  TABULON_TRY(check_boolean_member(*value, "required"));
  return check_schema_member(*value);
}

// The temporal member must be present but may be null; an absent one is refused with Shape.
ReadStatus check_temporal_declaration(const JsonValue* value) {
  if (value == nullptr) return contract_failure(E::Shape);
  if (value->is_null()) return {};
  if (!value->is_object()) return contract_failure(E::Shape);
  TABULON_TRY(check_text_member(*value, "mode", is_contract_identifier));
  // This lookup cannot fail, because check_text_member above already refused a missing or
  // non-string mode.
  const std::string& mode = member(*value, "mode")->as_string();
  // as-of keeps its parameter members on the declaration itself, while snapshot nests them under
  // snapshot and, optionally, validAt. Any other identifier mode passes without further checks.
  if (mode == "as-of") return check_temporal_parameter(value);
  if (mode == "snapshot") {
    TABULON_TRY(check_temporal_parameter(member(*value, "snapshot")));
    if (const JsonValue* valid_at = member(*value, "validAt"))
      TABULON_TRY(check_temporal_parameter(valid_at));
  }
  return {};
}

// Integers are widened to double. The span must be finite, above 0 and at most limit, so with a
// limit of 360 a span of 360 passes while 0, -5 or 361 are refused with Shape.
ReadStatus check_span(const JsonValue& bbox, std::string_view name, double limit) {
  const JsonValue* value = member(bbox, name);
  if (value == nullptr || !value->is_number()) return contract_failure(E::Shape);
  const double span = value->is_double()  ? value->as_double()
                      : value->is_uint() ? static_cast<double>(value->as_uint())
                                         : static_cast<double>(value->as_neg_int());
  if (!std::isfinite(span) || span <= 0 || span > limit) return contract_failure(E::Shape);
  return {};
}

ReadStatus check_any_string_member(const JsonValue& object, std::string_view name) {
  const JsonValue* value = member(object, name);
  if (value == nullptr || !value->is_string()) return contract_failure(E::Shape);
  return {};
}

// Every bbox member is validated whatever the reference system. supported becomes true only for
// CRS84 together with inclusive_2d_non_crossing; any other pair leaves a valid but unsupported
// declaration.
ReadStatus parse_spatial_queries(const JsonValue& value, bool& supported) {
  if (!value.is_object()) return contract_failure(E::Shape);
  const JsonValue* bbox = member(value, "bbox");
  if (bbox == nullptr || !bbox->is_object()) return contract_failure(E::Shape);
  TABULON_TRY(check_text_member(*bbox, "geometryProperty", is_api_name));
  TABULON_TRY(check_span(*bbox, "maximumLongitudeSpanDegrees", 360));
  TABULON_TRY(check_span(*bbox, "maximumLatitudeSpanDegrees", 180));
  TABULON_TRY(check_any_string_member(*bbox, "coordinateReferenceSystem"));
  TABULON_TRY(check_any_string_member(*bbox, "semantics"));
  supported = member(*bbox, "coordinateReferenceSystem")->as_string() == "CRS84" &&
              member(*bbox, "semantics")->as_string() == "inclusive_2d_non_crossing";
  return {};
}

// ---- the typed reader: JSON types and presence only

ReadStatus read_string_list(JsonValue& value, std::vector<std::string>& out) {
  // Every element is type-checked before any is moved, so a failing list adds nothing to out.
  if (!value.is_array()) return contract_failure(E::Shape);
  for (const JsonValue& element : value.as_array())
    if (!element.is_string()) return contract_failure(E::Shape);
  for (JsonValue& element : value.as_array()) out.push_back(std::move(element.as_string()));
  return {};
}

// Accepts only an unsigned integer; the positive and safe bounds were already checked by
// parse_query_descriptor.
ReadStatus read_unsigned(JsonValue& value, std::uint64_t& out) {
  if (!value.is_uint()) return contract_failure(E::Shape);
  out = value.as_uint();
  return {};
}

// Keeps the number as written by moving the JSON node itself; the first pass has already checked
// its range.
ReadStatus read_number(JsonValue& value, JsonValue& out) {
  if (!value.is_number()) return contract_failure(E::Shape);
  out = std::move(value);
  return {};
}

// Only JSON types are checked here; the grammar of ids and api names was enforced by
// check_query_field_list in the first pass.
ReadStatus read_query_field(JsonValue& value, VornQueryField& out) {
  static constexpr auto kMembers = member_table<VornQueryField>(
      required<&VornQueryField::id, Taken<read_any_string>>("id"),
      required<&VornQueryField::api_name, Taken<read_any_string>>("apiName"),
      optional_not_null<&VornQueryField::operators, Taken<read_string_list>>("operators"),
      optional_not_null<&VornQueryField::directions, Taken<read_string_list>>("directions"));
  TABULON_TRY(require_object(value));
  return read_members(value, out, kMembers);
}

ReadStatus read_query_fields(JsonValue& value, std::vector<VornQueryField>& out) {
  return read_each(value, read_query_field, out);
}

ReadStatus read_pagination(JsonValue& value, VornQueryPagination& out) {
  static constexpr auto kMembers = member_table<VornQueryPagination>(
      required<&VornQueryPagination::parameter, Taken<read_any_string>>("parameter"),
      required<&VornQueryPagination::response_path, Taken<read_any_string>>("responsePath"),
      required<&VornQueryPagination::exclusive, Taken<read_boolean>>("exclusive"));
  TABULON_TRY(require_object(value));
  return read_members(value, out, kMembers);
}

ReadStatus read_bbox(JsonValue& value, VornBboxQueryDescriptor& out) {
  using B = VornBboxQueryDescriptor;
  static constexpr auto kMembers = member_table<B>(
      required<&B::geometry_property, Taken<read_any_string>>("geometryProperty"),
      required<&B::maximum_longitude_span_degrees, Taken<read_number>>(
          "maximumLongitudeSpanDegrees"),
      required<&B::maximum_latitude_span_degrees, Taken<read_number>>(
          "maximumLatitudeSpanDegrees"),
      required<&B::coordinate_reference_system, Taken<read_any_string>>(
          "coordinateReferenceSystem"),
      required<&B::semantics, Taken<read_any_string>>("semantics"));
  TABULON_TRY(require_object(value));
  return read_members(value, out, kMembers);
}

ReadStatus read_spatial(JsonValue& value, VornSpatialQueryDescriptor& out) {
  TABULON_TRY(require_object(value));
  return take_optional(value, "bbox", read_bbox, out.bbox);
}

ReadStatus read_temporal(JsonValue& value, std::optional<JsonValue>& out) {
  // A null temporal leaves out empty; any other value is moved in raw.
  if (!value.is_null()) out = std::move(value);
  return {};
}

using Q = VornQueryDescriptor;
// The typed pass checks member names and JSON types only, and it runs after parse_query_descriptor
// has checked the contract rules.
constexpr auto kQueryDescriptor = member_table<Q>(
    required<&Q::kind, Taken<read_any_string>>("kind"),
    required<&Q::selectable_fields, Taken<read_query_fields>>("selectableFields"),
    required<&Q::filterable_fields, Taken<read_query_fields>>("filterableFields"),
    required<&Q::sortable_fields, Taken<read_query_fields>>("sortableFields"),
    required<&Q::allow_count, Taken<read_boolean>>("allowCount"),
    required<&Q::default_page_size, Taken<read_unsigned>>("defaultPageSize"),
    required<&Q::maximum_page_size, Taken<read_unsigned>>("maximumPageSize"),
    required<&Q::maximum_filter_clauses, Taken<read_unsigned>>("maximumFilterClauses"),
    required<&Q::maximum_in_values, Taken<read_unsigned>>("maximumInValues"),
    required<&Q::pagination, Taken<read_pagination>>("pagination"),
    optional_not_null<&Q::temporal, Taken<read_temporal>>("temporal"),
    optional_not_null<&Q::spatial_queries, Taken<read_spatial>>("spatialQueries"));

// The four counts that the first pass requires to be positive safe integers; the typed pass reads
// them with read_unsigned.
constexpr std::string_view kQueryCounts[] = {"defaultPageSize", "maximumPageSize",
                                             "maximumFilterClauses", "maximumInValues"};

}  // namespace

// Validates without changing the tree, and attachment_field_ids must be sorted. A null query
// passes with supported set to true.
ReadStatus parse_query_descriptor(const JsonValue& value,
                                  std::span<const std::string> attachment_field_ids,
                                  bool& supported) {
  // Set first, so that a null query, or one without spatialQueries, reports supported.
  supported = true;
  if (value.is_null()) return {};
  if (!value.is_object()) return contract_failure(E::Shape);
  TABULON_TRY(check_text_member(value, "kind", is_contract_identifier));
  TABULON_TRY(
      check_query_field_list(member(value, "selectableFields"), {}, attachment_field_ids));
  TABULON_TRY(check_query_field_list(member(value, "filterableFields"), "operators",
                                              attachment_field_ids));
  TABULON_TRY(check_query_field_list(member(value, "sortableFields"), "directions",
                                              attachment_field_ids));
  TABULON_TRY(check_boolean_member(value, "allowCount"));
  for (const auto name : kQueryCounts)
    TABULON_TRY(check_positive_safe_integer_member(value, name));
  TABULON_TRY(check_pagination(member(value, "pagination")));
  TABULON_TRY(check_temporal_declaration(member(value, "temporal")));
  // spatialQueries is optional; when it is present, it is fully validated and may clear supported.
  if (const JsonValue* spatial = member(value, "spatialQueries"))
    TABULON_TRY(parse_spatial_queries(*spatial, supported));
  return {};
}

// A null query leaves out empty. Otherwise out is emplaced and filled from the tree, whose values
// are moved out.
ReadStatus deserialize_query_descriptor(JsonValue& value,
                                        std::optional<VornQueryDescriptor>& out) {
  if (value.is_null()) return {};
  TABULON_TRY(require_object(value));
  return read_members(value, out.emplace(), kQueryDescriptor);
}

}  // namespace tabulon::vorn
