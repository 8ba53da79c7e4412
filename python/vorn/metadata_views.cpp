/*
 * Builds the JSON views that VornMetadata hands to Python. Each view function maps one
 * contract-model struct to a JsonValue object whose member names are written here, and nests
 * smaller views for fields, selectors, requests, queries, planners and effects. Most views emit
 * every key, using null for absent optional members. query_view, query_field_view, review_view and
 * source_members instead leave keys out when they have nothing to carry. Every object goes through
 * the object helper, which orders its members, and the list entry points keep contract order.
 */
#include "python/vorn/metadata_views.h"

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tabulon::vorn_py {

namespace {

using namespace tabulon::vorn;

// A view object from its members (names distinct; the order is made here).
JsonValue object(std::vector<JsonMember> members) {
  // The member names come from literals in this file, never from contract data, so a failed build
  // can only come from these call sites. Aborting stops the process instead of returning a partial
  // view.
  JsonValue out;
  if (!JsonValue::object_from_unsorted(std::move(members), out)) std::abort();
  return out;
}

JsonValue text(const std::string& s) { return JsonValue::string(s); }

// An absent string becomes JSON null, so the key is still present in the view. The boolean and
// integer helpers below follow the same rule.
JsonValue text_or_none(const std::optional<std::string>& s) {
  return s ? JsonValue::string(*s) : JsonValue::null();
}

JsonValue texts(const std::vector<std::string>& list) {
  JsonArray out;
  out.reserve(list.size());
  for (const auto& s : list) out.push_back(JsonValue::string(s));
  return JsonValue::array(std::move(out));
}

JsonValue boolean_or_none(const std::optional<bool>& b) {
  return b ? JsonValue::boolean(*b) : JsonValue::null();
}

JsonValue integer_or_none(const std::optional<std::uint64_t>& n) {
  return n ? JsonValue::uint(*n) : JsonValue::null();
}

// A present value is copied as stored, with no change to its shape.
JsonValue value_or_none(const std::optional<JsonValue>& v) { return v ? *v : JsonValue::null(); }

// Represents an operation kind by its name string, not by a number.
JsonValue kind_name(const ContractOperationKind& kind) {
  return JsonValue::string(std::string(kind.name()));
}

// Produces one view per item in input order. Empty input gives an empty array, never null.
template <class T, class View>
JsonValue list_of(const std::vector<T>& items, View&& view) {
  JsonArray out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(view(item));
  return JsonValue::array(std::move(out));
}

JsonValue reference_view(const FieldReference& reference) {
  return object({
      {"manual_entry", JsonValue::boolean(reference.manual_entry)},
      {"operations", list_of(reference.operations,
                             [](const ReferenceOperation& op) {
                               return object({{"access_profile", text(op.access_profile)},
                                              {"label_fields", texts(op.label_fields)},
                                              {"operation_id", text(op.operation_id)}});
                             })},
      {"target_entity", text_or_none(reference.target_entity)},
  });
}

// The code labels go to object_from_sorted in code_labels' own iteration order, so that order must
// already be the sorted one the call expects.
JsonValue field_view(const ContractField& field) {
  JsonObject labels;
  for (const auto& [code, label] : field.code_labels) labels.push_back({code, text(label)});
  // The reference target is repeated at the top level as reference_target_entity. It is null both
  // when the field has no reference and when the reference has no target.
  const std::optional<std::string> target =
      field.reference ? field.reference->target_entity : std::nullopt;
  return object({
      {"api_name", text(field.api_name)},
      {"code_labels", JsonValue::object_from_sorted(std::move(labels))},
      {"id", text(field.id)},
      {"label", text(field.label)},
      {"nullable", JsonValue::boolean(field.nullable)},
      {"read_only", JsonValue::boolean(field.read_only)},
      {"reference", field.reference ? reference_view(*field.reference) : JsonValue::null()},
      {"reference_target_entity", text_or_none(target)},
      {"removable", JsonValue::boolean(field.removable)},
      {"required", JsonValue::boolean(field.required)},
      {"schema", field.schema},
      {"storage_validation", field.storage_validation
                                 ? object({{"kind", text(field.storage_validation->kind)},
                                           {"pattern", text(field.storage_validation->pattern)}})
                                 : JsonValue::null()},
  });
}

JsonValue selector_view(const LookupSelector& selector) {
  return object({
      {"fields", list_of(selector.fields,
                         [](const SelectorField& f) {
                           return object({{"api_name", text(f.api_name)},
                                          {"id", text(f.id)},
                                          {"label", text(f.label)},
                                          {"required", JsonValue::boolean(f.required)},
                                          {"schema", f.schema}});
                         })},
      {"id", text(selector.id)},
      {"label", text(selector.label)},
      {"request_fields", texts(selector.request_fields)},
      {"value_origin", text(selector.value_origin)},
  });
}

// Every optional member maps to null except patch_operations, which becomes an empty list when
// absent, so Python sees [] both when the member is missing and when it is empty.
JsonValue request_view(const RequestDescriptor& request) {
  return object({
      {"allow_create", boolean_or_none(request.allow_create)},
      {"allow_patch", boolean_or_none(request.allow_patch)},
      {"body", text_or_none(request.body)},
      {"content_type", text_or_none(request.content_type)},
      {"field_names", text_or_none(request.field_names)},
      {"idempotency_key_required", boolean_or_none(request.idempotency_key_required)},
      {"if_match_required", boolean_or_none(request.if_match_required)},
      {"maximum_body_bytes", integer_or_none(request.maximum_body_bytes)},
      {"maximum_items", integer_or_none(request.maximum_items)},
      {"mutation_semantics", text_or_none(request.mutation_semantics)},
      {"patch_operations", texts(request.patch_operations.value_or(std::vector<std::string>{}))},
      {"patch_path_prefix", text_or_none(request.patch_path_prefix)},
      {"query_parameters", texts(request.query_parameters)},
      {"remove_semantics", text_or_none(request.remove_semantics)},
      {"schema", value_or_none(request.schema)},
  });
}

// Unlike the other views, keys here are camelCase. directions and operators appear only with at
// least one entry, so a selectable field may carry just apiName and id.
JsonValue query_field_view(const VornQueryField& field) {
  std::vector<JsonMember> members{{"apiName", text(field.api_name)}, {"id", text(field.id)}};
  if (field.directions && !field.directions->empty())
    members.push_back({"directions", texts(*field.directions)});
  if (field.operators && !field.operators->empty())
    members.push_back({"operators", texts(*field.operators)});
  return object(std::move(members));
}

// Pagination is always present, but spatialQueries is added only when the query declares spatial
// queries.
JsonValue query_view(const VornQueryDescriptor& query) {
  std::vector<JsonMember> members{
      {"allowCount", JsonValue::boolean(query.allow_count)},
      {"defaultPageSize", JsonValue::uint(query.default_page_size)},
      {"filterableFields", list_of(query.filterable_fields, query_field_view)},
      {"kind", text(query.kind)},
      {"maximumFilterClauses", JsonValue::uint(query.maximum_filter_clauses)},
      {"maximumInValues", JsonValue::uint(query.maximum_in_values)},
      {"maximumPageSize", JsonValue::uint(query.maximum_page_size)},
      {"pagination", object({{"exclusive", JsonValue::boolean(query.pagination.exclusive)},
                             {"parameter", text(query.pagination.parameter)},
                             {"responsePath", text(query.pagination.response_path)}})},
      {"selectableFields", list_of(query.selectable_fields, query_field_view)},
      {"sortableFields", list_of(query.sortable_fields, query_field_view)},
      {"temporal", value_or_none(query.temporal)},
  };
  // Inside spatialQueries, bbox is null when absent. The two span limits are copied as the
  // JsonValues stored in the model.
  if (query.spatial_queries) {
    const auto& bbox = query.spatial_queries->bbox;
    members.push_back(
        {"spatialQueries",
         object({{"bbox", bbox ? object({{"coordinateReferenceSystem",
                                          text(bbox->coordinate_reference_system)},
                                         {"geometryProperty", text(bbox->geometry_property)},
                                         {"maximumLatitudeSpanDegrees",
                                          bbox->maximum_latitude_span_degrees},
                                         {"maximumLongitudeSpanDegrees",
                                          bbox->maximum_longitude_span_degrees},
                                         {"semantics", text(bbox->semantics)}})
                               : JsonValue::null()}})});
  }
  return object(std::move(members));
}

// Adds from_field or from_effect according to the source kind. Any other kind adds nothing, so a
// target without a named source carries only its entity key. members is taken by value so callers
// can pass their leading member inline.
JsonValue source_members(const WriteSource& source, std::vector<JsonMember> members) {
  if (source.kind == WriteSource::Kind::FromField)
    members.push_back({"from_field", text(source.name)});
  if (source.kind == WriteSource::Kind::FromEffect)
    members.push_back({"from_effect", text(source.name)});
  return object(std::move(members));
}

JsonValue target_view(const WriteTargetRef& target) {
  return source_members(target.source, {{"entity", text(target.entity)}});
}

// Any planner alternative other than RhaiPlanner is shown as declarative. It gets null abi, limits
// and count and empty lists, so both kinds expose the same six keys.
JsonValue planner_view(const ChangePlanner& planner) {
  const auto* rhai = std::get_if<RhaiPlanner>(&planner);
  if (rhai == nullptr) {
    return object({{"abi", JsonValue::null()},
                   {"kind", JsonValue::string("declarative")},
                   {"limits", JsonValue::null()},
                   {"possible_write_count", JsonValue::null()},
                   {"possible_write_operations", JsonValue::array()},
                   {"writes", JsonValue::array()}});
  }
  // Each planner limit is exported unchanged as an unsigned integer under the same name.
  const PlannerLimits& l = rhai->limits;
  return object({
      {"abi", text(rhai->abi)},
      {"kind", JsonValue::string("rhai")},
      {"limits", object({{"maximum_array_items", JsonValue::uint(l.maximum_array_items)},
                         {"maximum_call_depth", JsonValue::uint(l.maximum_call_depth)},
                         {"maximum_expression_depth", JsonValue::uint(l.maximum_expression_depth)},
                         {"maximum_field_mutations", JsonValue::uint(l.maximum_field_mutations)},
                         {"maximum_map_entries", JsonValue::uint(l.maximum_map_entries)},
                         {"maximum_modules", JsonValue::uint(l.maximum_modules)},
                         {"maximum_operations", JsonValue::uint(l.maximum_operations)},
                         {"maximum_snapshot_bytes", JsonValue::uint(l.maximum_snapshot_bytes)},
                         {"maximum_source_bytes", JsonValue::uint(l.maximum_source_bytes)},
                         {"maximum_string_bytes", JsonValue::uint(l.maximum_string_bytes)},
                         {"maximum_targets", JsonValue::uint(l.maximum_targets)}})},
      {"possible_write_count", JsonValue::uint(rhai->possible_write_count)},
      {"possible_write_operations", list_of(rhai->possible_write_operations, kind_name)},
      {"writes", list_of(rhai->writes,
                         [](const PlannerWrite& w) {
                           return object({{"fields", texts(w.fields)},
                                          {"operation", kind_name(w.operation)},
                                          {"target", target_view(w.target)}});
                         })},
  });
}

// Each entry of set is its field name plus the optional source key from source_members. clear is a
// plain list of names.
JsonValue effect_view(const ControlledWrite& effect) {
  return object({
      {"clear", texts(effect.clear)},
      {"id", text(effect.id)},
      {"operation", kind_name(effect.operation)},
      {"set", list_of(effect.set,
                      [](const FieldAssignment& a) {
                        return source_members(a.source, {{"field", text(a.field)}});
                      })},
      {"target", target_view(effect.target)},
  });
}

}  // namespace

// All nineteen keys are always present. query and read_path are null when the operation has none,
// and request is always an object.
JsonValue operation_view(const ContractOperation& operation) {
  return object({
      {"access_profile", text(operation.access_profile)},
      {"create_writable_fields", texts(operation.create_writable_fields)},
      {"entity_label", text(operation.entity_label)},
      {"fields", list_of(operation.fields, field_view)},
      {"id", text(operation.id)},
      {"kind", kind_name(operation.kind)},
      {"method", text(operation.method)},
      {"patch_writable_fields", texts(operation.patch_writable_fields)},
      {"path", text(operation.path)},
      {"query", operation.query ? query_view(*operation.query) : JsonValue::null()},
      {"read_path", operation.read_path ? object({{"id", text(operation.read_path->id)},
                                                  {"label", text(operation.read_path->label)}})
                                        : JsonValue::null()},
      {"readable_fields", texts(operation.readable_fields)},
      {"readable_request_fields", texts(operation.readable_request_fields)},
      {"request", request_view(operation.request)},
      {"required_capabilities", texts(operation.required_capabilities)},
      {"response_entity", text(operation.response_entity)},
      {"selectors", list_of(operation.selectors, selector_view)},
      {"source_entity", text(operation.source_entity)},
      {"title_fields", texts(operation.title_fields)},
  });
}

// The three bound limits are grouped under bounds. In inputs, nullable may be null while required
// is always a boolean.
JsonValue immediate_action_view(const ContractAction& action) {
  return object({
      {"access_profile", text(action.access_profile)},
      {"bounds", object({{"maximum_field_mutations", JsonValue::uint(action.maximum_field_mutations)},
                         {"maximum_snapshot_bytes", JsonValue::uint(action.maximum_snapshot_bytes)},
                         {"maximum_targets", JsonValue::uint(action.maximum_targets)}})},
      {"contract_fingerprint", text(action.contract_fingerprint)},
      {"id", text(action.id)},
      {"input_mode", text_or_none(action.input_mode)},
      {"inputs", list_of(action.inputs,
                         [](const ContractActionInput& input) {
                           return object({{"api_name", text(input.api_name)},
                                          {"classification", text(input.classification)},
                                          {"field_type", input.field_type},
                                          {"id", text(input.id)},
                                          {"nullable", boolean_or_none(input.nullable)},
                                          {"required", JsonValue::boolean(input.required)}});
                         })},
      {"invoke_path", text(action.invoke_path)},
      {"maximum_input_string_bytes", integer_or_none(action.maximum_input_string_bytes)},
      {"reference_inputs", list_of(action.reference_inputs,
                                   [](const ContractReferenceInput& r) {
                                     return object({{"api_name", text(r.api_name)},
                                                    {"input", text(r.input)},
                                                    {"target_entity", text(r.target_entity)}});
                                   })},
      {"required_condition_keys", texts(action.required_condition_keys)},
      {"result_effects", list_of(action.result_effects,
                                 [](const ContractResultEffect& e) {
                                   return object({{"effect", text(e.effect)},
                                                  {"entity", text(e.entity)},
                                                  {"operation", kind_name(e.operation)}});
                                 })},
      {"target_conditions_path", text_or_none(action.target_conditions_path)},
  });
}

namespace {

// An unrequired review yields only type "none". A required one adds authority and policy_id.
JsonValue review_view(const ReviewRequirement& review) {
  std::vector<JsonMember> members{{"type", JsonValue::string(review.required ? "required" : "none")}};
  if (review.required) {
    members.push_back({"authority", text(review.authority)});
    members.push_back({"policy_id", text(review.policy_id)});
  }
  return object(std::move(members));
}

}  // namespace

// mode is "automatic" or "manual" from one flag, while executor is null whenever it is absent,
// whatever the mode. The preconditions sit nested under application.
JsonValue change_request_view(const ChangeRequestCapability& capability) {
  JsonValue mode = JsonValue::string(capability.on_approved.automatic ? "automatic" : "manual");
  return object({
      {"application", object({{"preconditions", value_or_none(capability.preconditions)}})},
      {"effects", list_of(capability.effects, effect_view)},
      {"on_approved", object({{"executor", text_or_none(capability.on_approved.executor)},
                              {"mode", std::move(mode)}})},
      {"planner", planner_view(capability.planner)},
      {"review", review_view(capability.review)},
  });
}

// The list of operation views, in contract order.
JsonValue operations_view(const ContractDocument& contract) {
  return list_of(contract.operations, operation_view);
}

JsonValue immediate_actions_view(const ContractDocument& contract) {
  return list_of(contract.immediate_actions, immediate_action_view);
}

}  // namespace tabulon::vorn_py
