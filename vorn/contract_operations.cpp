// Operations and their parts: fields, request descriptors, lookup selectors and read paths.
#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "vorn/internal/contract_readers.h"

namespace tabulon::vorn {

namespace {

using E = ContractReadError;

// ---- fields

ReadStatus read_storage_validation(JsonValue& value, StorageValidation& out) {
  // Each entry binds a member to its reader and its document name; both members are required, with
  // kind read by the identifier grammar and pattern by the bounded-text one.
  static constexpr auto kMembers = member_table<StorageValidation>(
      required<&StorageValidation::kind, Taken<read_identifier>>("kind"),
      required<&StorageValidation::pattern, Taken<read_bounded_text>>("pattern"));
  // A non-object is refused here, before any member is looked at.
  TABULON_TRY(require_object(value));
  return read_members(value, out, kMembers);
}

// The whole list goes through read_identifier_list before repeats are looked for, so a list with
// both a malformed entry and a repeat reports the grammar failure. Both labelFields and
// requiredCapabilities are read this way.
ReadStatus read_distinct_identifiers(JsonValue& value, std::vector<std::string>& out) {
  TABULON_TRY(read_identifier_list(value, out));
  return check_unique_texts(out);
}

ReadStatus read_reference_operation(JsonValue& value, ReferenceOperation& out) {
  static constexpr auto kMembers = member_table<ReferenceOperation>(
      required<&ReferenceOperation::operation_id, Taken<read_identifier>>("operationId"),
      required<&ReferenceOperation::access_profile, Taken<read_identifier>>("accessProfile"),
      required<&ReferenceOperation::label_fields, Taken<read_distinct_identifiers>>(
          "labelFields"));
  TABULON_TRY(require_object(value));
  return read_members(value, out, kMembers);
}

// Reads manualEntry, the optional targetEntity and then every reference operation. Operation ids
// must be distinct, so two entries with the same operationId under different access profiles are
// still refused.
ReadStatus read_field_reference(JsonValue& value, FieldReference& out) {
  TABULON_TRY(require_object(value));
  TABULON_TRY(take(value, "manualEntry", read_boolean, out.manual_entry));
  TABULON_TRY(take_optional(value, "targetEntity", read_identifier, out.target_entity));
  JsonValue* operations = find_member(value, "operations");
  // An absent operations member is refused with Shape here, rather than through take.
  if (operations == nullptr) return contract_failure(E::Shape);
  TABULON_TRY(read_each(*operations, read_reference_operation, out.operations));
  // Uniqueness is keyed on operation_id alone; accessProfile and labelFields play no part in it.
  return check_unique_entries(std::span<const ReferenceOperation>(out.operations),
                              [](const ReferenceOperation& op) {
                                return std::string_view(op.operation_id);
                              });
}

// Adapts the value-returning parse_code_labels to the out-parameter form that the member tables
// call.
ReadStatus read_code_labels(JsonValue& value, std::vector<std::pair<std::string, std::string>>& out) {
  TABULON_TRY_ASSIGN(out, parse_code_labels(value));
  return {};
}

// The four flags have their own table so that read_contract_field can check an attachment field's
// flags before the description members are read.
constexpr auto kFieldFlags = member_table<ContractField>(
    required<&ContractField::required, Taken<read_boolean>>("required"),
    required<&ContractField::nullable, Taken<read_boolean>>("nullable"),
    required<&ContractField::read_only, Taken<read_boolean>>("readOnly"),
    required<&ContractField::removable, Taken<read_boolean>>("removable"));

// label is required; storageValidation, reference and codeLabels are optional and stay empty when
// absent.
constexpr auto kFieldDescription = member_table<ContractField>(
    required<&ContractField::label, Taken<read_bounded_text>>("label"),
    optional_not_null<&ContractField::storage_validation, Taken<read_storage_validation>>(
        "storageValidation"),
    optional_not_null<&ContractField::reference, Taken<read_field_reference>>("reference"),
    optional_not_null<&ContractField::code_labels, Taken<read_code_labels>>("codeLabels"));

// ---- request descriptors

ReadStatus read_schema_value(JsonValue& value, JsonValue& out) { return read_any_value(value, out); }

// Every request member is optional. The two limits must be positive safe integers, while the free
// texts go through read_any_string, so only their JSON type is checked.
constexpr auto kRequestDescriptor = member_table<RequestDescriptor>(
    optional_not_null<&RequestDescriptor::field_names, Taken<read_any_string>>("fieldNames"),
    optional_not_null<&RequestDescriptor::query_parameters, Taken<read_bounded_text_list>>(
        "queryParameters"),
    optional_not_null<&RequestDescriptor::body, Taken<read_any_string>>("body"),
    optional_not_null<&RequestDescriptor::content_type, Taken<read_any_string>>("contentType"),
    optional_not_null<&RequestDescriptor::schema, Taken<read_schema_value>>("schema"),
    optional_not_null<&RequestDescriptor::idempotency_key_required, Taken<read_boolean>>(
        "idempotencyKeyRequired"),
    optional_not_null<&RequestDescriptor::if_match_required, Taken<read_boolean>>("ifMatchRequired"),
    optional_not_null<&RequestDescriptor::mutation_semantics, Taken<read_any_string>>(
        "mutationSemantics"),
    optional_not_null<&RequestDescriptor::patch_path_prefix, Taken<read_any_string>>("patchPathPrefix"),
    optional_not_null<&RequestDescriptor::patch_operations, Taken<read_identifier_list>>(
        "patchOperations"),
    optional_not_null<&RequestDescriptor::remove_semantics, Taken<read_any_string>>("removeSemantics"),
    optional_not_null<&RequestDescriptor::maximum_items, Taken<read_positive_safe_integer>>(
        "maximumItems"),
    optional_not_null<&RequestDescriptor::maximum_body_bytes, Taken<read_positive_safe_integer>>(
        "maximumBodyBytes"),
    optional_not_null<&RequestDescriptor::allow_create, Taken<read_boolean>>("allowCreate"),
    optional_not_null<&RequestDescriptor::allow_patch, Taken<read_boolean>>("allowPatch"));

// ---- selectors

ReadStatus read_selector_field(JsonValue& value, SelectorField& out,
                               std::set<std::string_view>& ids,
                               std::set<std::string_view>& api_names) {
  // All fields of one selector share the id and apiName sets, which hold views into the fields'
  // own strings. Those strings stay in place because the caller sizes out.fields once, before any
  // field is read.
  TABULON_TRY(require_object(value));
  TABULON_TRY(take(value, "id", read_identifier, out.id));
  TABULON_TRY(take(value, "apiName", read_api_name, out.api_name));
  // Repeats are checked right after id and apiName are read, so a repeated id is reported as
  // Duplicate even when this entry's label or schema is also broken.
  if (!ids.insert(out.id).second) return contract_failure(E::Duplicate);
  if (!api_names.insert(out.api_name).second) return contract_failure(E::Duplicate);
  TABULON_TRY(take(value, "label", read_bounded_text, out.label));
  TABULON_TRY(take(value, "schema", read_any_value, out.schema));
  return take(value, "required", read_boolean, out.required);
}

// Reads one selector; `kept` tells whether its value origin is one the client knows.
ReadStatus read_selector(JsonValue& value, LookupSelector& out, bool& kept,
                         std::set<std::string>& selector_ids) {
  // selector_ids covers every selector of the operation, including ones later dropped for an
  // unknown origin, so a dropped selector still reserves its id.
  TABULON_TRY(require_object(value));
  TABULON_TRY(take(value, "id", read_identifier, out.id));
  if (!selector_ids.insert(out.id).second) return contract_failure(E::Duplicate);
  TABULON_TRY(take(value, "label", read_bounded_text, out.label));
  // Any identifier is accepted as the origin here; the two origins the client knows are tested at
  // the end.
  TABULON_TRY(take(value, "valueOrigin", read_identifier, out.value_origin));
  JsonValue* fields = find_member(value, "fields");
  if (fields == nullptr) return contract_failure(E::Shape);
  TABULON_TRY(require_array(*fields));
  // Sized once, up front, so the elements never move while ids and api_names hold views into them.
  out.fields.resize(fields->as_array().size());
  std::set<std::string_view> ids;
  std::set<std::string_view> api_names;
  for (std::size_t i = 0; i < out.fields.size(); ++i)
    TABULON_TRY(read_selector_field(fields->as_array()[i], out.fields[i], ids, api_names));
  // Each request field must be distinct and must name the apiName of one of this selector's
  // fields, otherwise the result is Inconsistent.
  TABULON_TRY(take(value, "requestFields", read_api_name_list, out.request_fields));
  TABULON_TRY(check_unique_texts(out.request_fields));
  for (const auto& name : out.request_fields)
    if (!api_names.contains(name)) return contract_failure(E::Inconsistent);
  const bool by_request = out.value_origin == "request";
  const bool by_claim = out.value_origin == "verified-claim";
  // The entries are distinct and all drawn from the api names, so equal counts mean every field is
  // listed. With fields a and b, requestFields [a] is refused with Shape and [a, b] passes.
  if (by_request && out.request_fields.size() != out.fields.size())
    return contract_failure(E::Shape);
  // A verified-claim selector must list no request fields at all.
  if (by_claim && !out.request_fields.empty()) return contract_failure(E::Shape);
  // Any other origin passes every check above but is reported as not kept, and the caller drops
  // it.
  kept = by_request || by_claim;
  return {};
}

// ---- the operation

ReadStatus read_method(JsonValue& value, std::string& out) {
  // A method is 1 to 16 upper-case ASCII letters. "GET" and "PATCH" pass, while "get", "" or a
  // 17-letter word are refused, all with Shape rather than InvalidValue.
  if (!value.is_string()) return contract_failure(E::Shape);
  const std::string& text = value.as_string();
  if (text.empty() || text.size() > 16 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
    return contract_failure(E::Shape);
  // The text is moved out of the tree, which leaves the JSON node's string moved-from.
  out = std::move(value.as_string());
  return {};
}

// The identity members; requiredCapabilities must be distinct identifiers.
constexpr auto kOperationIdentity = member_table<ContractOperation>(
    required<&ContractOperation::id, Taken<read_identifier>>("id"),
    required<&ContractOperation::method, Taken<read_method>>("method"),
    required<&ContractOperation::path, Taken<read_contract_path>>("path"),
    required<&ContractOperation::kind, Taken<read_operation_kind>>("operation"),
    required<&ContractOperation::source_entity, Taken<read_identifier>>("sourceEntity"),
    required<&ContractOperation::response_entity, Taken<read_identifier>>("responseEntity"),
    required<&ContractOperation::access_profile, Taken<read_identifier>>("accessProfile"),
    required<&ContractOperation::required_capabilities, Taken<read_distinct_identifiers>>(
        "requiredCapabilities"));

// The three lists of field ids, read together and then checked in the same order.
constexpr auto kOperationFieldLists = member_table<ContractOperation>(
    required<&ContractOperation::readable_fields, Taken<read_identifier_list>>("readableFields"),
    required<&ContractOperation::create_writable_fields, Taken<read_identifier_list>>(
        "createWritableFields"),
    required<&ContractOperation::patch_writable_fields, Taken<read_identifier_list>>(
        "patchWritableFields"));
// Member pointers in the same order as kOperationFieldLists, so the checks in
// read_contract_operation run on readable, then create-writable, then patch-writable fields.
constexpr std::vector<std::string> ContractOperation::*kFieldListMembers[] = {
    &ContractOperation::readable_fields,
    &ContractOperation::create_writable_fields,
    &ContractOperation::patch_writable_fields,
};

// Read only after the field lists and their attachment checks have passed.
constexpr auto kOperationDescription = member_table<ContractOperation>(
    required<&ContractOperation::request, Taken<read_request_descriptor>>("request"),
    required<&ContractOperation::entity_label, Taken<read_bounded_text>>("entityLabel"));

// No repeat (Duplicate), then every entry the id of a field of the operation (Inconsistent).
ReadStatus check_field_id_list(const std::vector<std::string>& list,
                               const std::set<std::string_view>& field_ids) {
  // Repeats are checked before membership, so a list that both repeats an entry and names an
  // unknown field reports Duplicate.
  TABULON_TRY(check_unique_texts(list));
  for (const auto& id : list)
    if (!field_ids.contains(id)) return contract_failure(E::Inconsistent);
  return {};
}

// Ids are checked for repeats before api names, so a field list with both faults reports the id
// repeat.
ReadStatus read_fields(JsonValue& value, std::vector<ContractField>& out) {
  TABULON_TRY(read_each(value, read_contract_field, out));
  const std::span<const ContractField> fields(out);
  TABULON_TRY(check_unique_entries(
      fields, [](const ContractField& f) { return std::string_view(f.id); }));
  return check_unique_entries(fields,
                              [](const ContractField& f) { return std::string_view(f.api_name); });
}

// Two passes over one tree. parse_query_descriptor validates against the attachment ids of the
// fields already read, then deserialize_query_descriptor moves the values into the typed record;
// any failure of that second pass is reported as Shape.
ReadStatus read_query(JsonValue& value, ContractOperation& operation) {
  // Must come after operation.fields is read, because an attachment's apiName follows a different
  // grammar in the query field lists.
  const std::vector<std::string> attachments = attachment_field_ids(operation.fields);
  bool supported = true;
  TABULON_TRY(parse_query_descriptor(value, attachments, supported));
  // A bbox with another reference system or semantics is valid but unsupported. Its member is
  // erased so that the typed record keeps no spatialQueries.
  if (!supported) {
    auto& members = value.as_object();
    std::erase_if(members, [](const JsonMember& m) { return m.name == "spatialQueries"; });
  }
  if (!deserialize_query_descriptor(value, operation.query)) return contract_failure(E::Shape);
  return {};
}

// Distinct identifiers, each one of reason, review-state and actor-reference; any other name is
// refused with Shape.
ReadStatus read_readable_request_fields(JsonValue& value, std::vector<std::string>& out) {
  TABULON_TRY(read_distinct_identifiers(value, out));
  for (const auto& name : out) {
    if (name != "reason" && name != "review-state" && name != "actor-reference")
      return contract_failure(E::Shape);
  }
  return {};
}

}  // namespace

// Sorted and deduplicated because check_query_field_list looks ids up with binary_search.
std::vector<std::string> attachment_field_ids(std::span<const ContractField> fields) {
  std::vector<std::string> ids;
  for (const auto& field : fields)
    if (is_attachment_field(field.schema)) ids.push_back(field.id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The schema is read before apiName because it decides the apiName grammar: an attachment field
// uses the identifier grammar, and any other field uses the api-name grammar.
ReadStatus read_contract_field(JsonValue& value, ContractField& out) {
  TABULON_TRY(require_object(value));
  TABULON_TRY(take(value, "id", read_identifier, out.id));
  JsonValue* api_name = find_member(value, "apiName");
  if (api_name == nullptr) return contract_failure(E::Shape);
  TABULON_TRY(take(value, "schema", read_any_value, out.schema));
  const bool attachment = is_attachment_field(out.schema);
  TABULON_TRY(attachment ? read_identifier(*api_name, out.api_name)
                                  : read_api_name(*api_name, out.api_name));
  TABULON_TRY(read_members(value, out, kFieldFlags));
  // An attachment field must have an apiName equal to its id and be optional, nullable, read-only
  // and not removable; any deviation is refused with Shape.
  if (attachment && (out.api_name != out.id || out.required || !out.nullable || !out.read_only ||
                     out.removable))
    return contract_failure(E::Shape);
  return read_members(value, out, kFieldDescription);
}

ReadStatus read_request_descriptor(JsonValue& value, RequestDescriptor& out) {
  TABULON_TRY(require_object(value));
  return read_members(value, out, kRequestDescriptor);
}

// Checked but not stored. The identifier descriptor must be an object whose apiName is "id" and
// whose location is "envelope"; its other members are not examined.
ReadStatus check_identifier_descriptor(const JsonValue& value) {
  if (!value.is_object()) return contract_failure(E::Shape);
  const JsonValue* api_name = value.find("apiName");
  if (api_name == nullptr || !api_name->is_string() || api_name->as_string() != "id")
    return contract_failure(E::Shape);
  const JsonValue* location = value.find("location");
  if (location == nullptr || !location->is_string() || location->as_string() != "envelope")
    return contract_failure(E::Shape);
  return {};
}

// Selectors are read in order. Those with an unknown value origin are validated and then dropped,
// so out may hold fewer entries than the array.
ReadStatus read_lookup_selectors(JsonValue& value, std::vector<LookupSelector>& out) {
  TABULON_TRY(require_array(value));
  std::set<std::string> selector_ids;
  for (JsonValue& element : value.as_array()) {
    LookupSelector selector;
    bool kept = false;
    TABULON_TRY(read_selector(element, selector, kept, selector_ids));
    if (kept) out.push_back(std::move(selector));
  }
  return {};
}

ReadStatus read_read_path(JsonValue& value, ReadPath& out) {
  static constexpr auto kMembers = member_table<ReadPath>(
      required<&ReadPath::id, Taken<read_identifier>>("id"),
      required<&ReadPath::label, Taken<read_bounded_text>>("label"));
  TABULON_TRY(require_object(value));
  return read_members(value, out, kMembers);
}

// Order matters. Fields come before the field lists and titleFields, whose ids must name them, and
// before the query, whose attachment rules depend on them.
ReadStatus read_contract_operation(JsonValue& value, ContractOperation& out) {
  TABULON_TRY(require_object(value));
  TABULON_TRY(read_members(value, out, kOperationIdentity));
  TABULON_TRY(take(value, "fields", read_fields, out.fields));

  TABULON_TRY(read_members(value, out, kOperationFieldLists));
  // Views into the ids of out.fields. out.fields is not changed after this point, so the views
  // stay valid.
  std::set<std::string_view> field_ids;
  for (const auto& field : out.fields) field_ids.insert(field.id);
  for (const auto list : kFieldListMembers)
    TABULON_TRY(check_field_id_list(out.*list, field_ids));
  // An attachment field may be readable but never create-writable or patch-writable; listing it in
  // either is refused with Shape.
  for (const auto& field : out.fields) {
    if (!is_attachment_field(field.schema)) continue;
    const auto listed = [&](const std::vector<std::string>& list) {
      return std::find(list.begin(), list.end(), field.id) != list.end();
    };
    if (listed(out.create_writable_fields) || listed(out.patch_writable_fields))
      return contract_failure(E::Shape);
  }

  TABULON_TRY(read_members(value, out, kOperationDescription));
  // identifier is required but only validated; nothing from it is kept.
  JsonValue* identifier = find_member(value, "identifier");
  if (identifier == nullptr) return contract_failure(E::Shape);
  TABULON_TRY(check_identifier_descriptor(*identifier));
  TABULON_TRY(take(value, "titleFields", read_identifier_list, out.title_fields));
  // titleFields follow the same rule as the three field lists: no repeats, and every entry a known
  // field id.
  TABULON_TRY(check_field_id_list(out.title_fields, field_ids));
  TABULON_TRY(take(value, "selectors", read_lookup_selectors, out.selectors));
  // query must be present but may be null, in which case out.query stays empty.
  JsonValue* query = find_member(value, "query");
  if (query == nullptr) return contract_failure(E::Shape);
  TABULON_TRY(read_query(*query, out));
  // readPath is optional, but readableRequestFields is required.
  TABULON_TRY(take_optional(value, "readPath", read_read_path, out.read_path));
  return take(value, "readableRequestFields", read_readable_request_fields,
              out.readable_request_fields);
}

}  // namespace tabulon::vorn
