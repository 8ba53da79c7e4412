// Record lifecycle authorities and attachment slots selected from the contract.
#include <algorithm>
#include <array>

#include "vorn/internal/contract_values.h"
#include "vorn/internal/lifecycle_values.h"
#include "vorn/selection.h"

namespace tabulon::vorn {

namespace {

using S = SelectionError;
using Known = ContractOperationKind::Known;

// Wraps a selection error so each refusal below returns in one expression.
std::unexpected<SelectionError> refuse(SelectionError e) { return std::unexpected(e); }

// One row per step: its operation kind and its name in identifiers and paths.
struct Step {
  LifecycleOperation operation;
  Known kind;
  std::string_view name;
};
// Rows follow the enum's declaration order, because step_of indexes this array by the enum's
// numeric value. Reordering either one would pair operations with the wrong kind and name.
constexpr std::array<Step, 4> kSteps{{
    {LifecycleOperation::SubmitRequest, Known::SubmitRequest, "submit"},
    {LifecycleOperation::ReviseRequest, Known::ReviseRequest, "revise"},
    {LifecycleOperation::CancelRequest, Known::CancelRequest, "cancel"},
    {LifecycleOperation::ApplyRequest, Known::ApplyRequest, "apply"},
}};

// Maps an operation to its row by position, in constant time.
const Step& step_of(LifecycleOperation operation) {
  return kSteps[static_cast<std::size_t>(operation)];
}

// Accepts only an absolute path of 1 to 2048 bytes that does not begin with "//". It must contain
// no query, fragment, control byte, DEL or "..", hold exactly one "{record_id}", and end in
// "/actions/" plus this operation's name. Example: "/v1/records/case/{record_id}/actions/submit"
// passes for SubmitRequest and fails for ReviseRequest.
bool is_route(std::string_view route, LifecycleOperation operation) {
  if (route.empty() || route.size() > 2048 || !route.starts_with('/') || route.starts_with("//"))
    return false;
  if (route.find_first_of("?#") != std::string_view::npos) return false;
  if (std::any_of(route.begin(), route.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
    return false;
  const std::size_t first = route.find("{record_id}");
  // The second search starts after the first match, so a repeated placeholder is caught.
  if (first == std::string_view::npos || route.find("{record_id}", first + 1) != std::string_view::npos)
    return false;
  if (route.find("..") != std::string_view::npos) return false;
  return route.ends_with("/actions/" + std::string(step_of(operation).name));
}

}  // namespace

ContractOperationKind::Known lifecycle_operation_kind(LifecycleOperation operation) noexcept {
  return step_of(operation).kind;
}

std::string_view lifecycle_operation_name(LifecycleOperation operation) noexcept {
  return step_of(operation).name;
}

// A linear scan of the four rows; any other contract kind gives none.
std::optional<LifecycleOperation> lifecycle_operation_of(const ContractOperationKind& kind) noexcept {
  for (const Step& step : kSteps)
    if (step.kind == kind.known()) return step.operation;
  return std::nullopt;
}

// Builds an authority only when every part checks out and gives none on the first failure, leaving
// the caller to choose the error.
std::optional<VornLifecycleAuthority> resolve_lifecycle_route(
    std::string tabulon_identifier, std::string dataset_identifier, std::string revision,
    std::string entity_identifier, std::string access_profile, std::string source,
    std::vector<LifecycleRoute> routes) {
  // Every identifier and the access profile must be opaque references; the revision and source get
  // length checks only.
  for (const std::string* text :
       {&tabulon_identifier, &dataset_identifier, &entity_identifier, &access_profile})
    if (!lifecycle_kinds::is_opaque_reference(*text)) return std::nullopt;
  // At most four routes, one per step, and at least one.
  if (routes.empty() || routes.size() > 4) return std::nullopt;
  std::array<bool, 4> seen{};
  for (const auto& route : routes) {
    if (!is_route(route.path, route.operation)) return std::nullopt;
    // std::exchange returns the previous flag. Example: for submit, revise, submit, the third
    // route finds true and the authority is refused as a duplicate step.
    if (std::exchange(seen[static_cast<std::size_t>(route.operation)], true)) return std::nullopt;
  }
  // The revision must be 1 to 512 bytes and the source 1 to 2048.
  if (revision.empty() || revision.size() > 512) return std::nullopt;
  if (source.empty() || source.size() > 2048) return std::nullopt;
  return VornLifecycleAuthority{std::move(tabulon_identifier), std::move(dataset_identifier),
                                std::move(revision),           std::move(entity_identifier),
                                std::move(access_profile),     std::move(source),
                                std::move(routes)};
}

// Builds the minimum decision schema a contract operation must include. Submit and cancel get a
// closed object with no properties. Revise requires a boolean "rebase". Apply requires
// proposalVersion and effectDigest and allows an optional reason.
JsonValue decision_input_schema(LifecycleOperation operation) {
  const auto text = [](const char* s) { return JsonValue::string(s); };
  const auto object = [](JsonObject members) {
    JsonValue out;
    // The member lists here are fixed, so a failure to build an object aborts rather than
    // returning.
    if (!JsonValue::object_from_unsorted(std::move(members), out)) std::abort();
    return out;
  };
  JsonObject members{{"$schema", text("https://json-schema.org/draft/2020-12/schema")},
                     {"type", text("object")},
                     {"additionalProperties", JsonValue::boolean(false)},
                     {"properties", object({})}};
  if (operation == LifecycleOperation::ReviseRequest) {
    // back() is "properties", because it was the last member of the initializer list.
    members.back().value = object({{"rebase", object({{"type", text("boolean")}})}});
    members.push_back({"required", JsonValue::array({text("rebase")})});
  } else if (operation == LifecycleOperation::ApplyRequest) {
    members.back().value = object({
        {"proposalVersion", object({{"type", text("integer")},
                                    {"format", text("int64")},
                                    {"minimum", JsonValue::uint(1)},
                                    {"maximum", JsonValue::uint(4294967295u)}})},
        {"effectDigest",
         object({{"type", text("string")},
                 {"pattern", text("^sha256:[0-9a-f]{64}$")},
                 {"description", text("Digest of the immutable proposal effects displayed to the actor.")}})},
        {"reason", object({{"type", text("string")},
                           {"maxLength", JsonValue::uint(4096)},
                           {"pattern", text("^[^\\u0000]*$")},
                           {"description",
                            text("Optional application explanation, preserved unchanged. At most "
                                 "4096 Unicode characters; NUL is refused.")}})},
    });
    // "reason" is left out of required, so an apply without a reason still fits.
    members.push_back(
        {"required", JsonValue::array({text("proposalVersion"), text("effectDigest")})});
  }
  return object(std::move(members));
}

// A subset test. Every member of an expected object must be present in the schema and included
// recursively, while extra members in the schema are allowed. Non-objects, arrays included, must
// be equal. Example: a contract schema with an added "title" passes, while one whose apply
// properties lack "reason" fails.
bool schema_includes(const JsonValue& schema, const JsonValue& expected) {
  if (!expected.is_object()) return schema == expected;
  if (!schema.is_object()) return false;
  for (const JsonMember& member : expected.as_object()) {
    const JsonValue* present = schema.find(member.name);
    if (present == nullptr || !schema_includes(*present, member.value)) return false;
  }
  return true;
}

// Refusals come in a fixed order: no source; no entity, or no lifecycle operation on it; none
// under the profile; none passing the capability rule; then any shape mismatch. The error
// therefore names the first filter that emptied the list.
std::expected<VornLifecycleAuthority, SelectionError> select_lifecycle_authority(
    const VornMetadata& metadata, std::string_view entity_identifier,
    std::string_view expected_profile) {
  if (metadata.source.empty()) return refuse(S::UnboundSource);
  const ContractEntity* entity = find_entity(metadata.contract, entity_identifier);
  if (entity == nullptr) return refuse(S::NotFound);
  std::vector<const ContractOperation*> steps;
  for (const auto& op : metadata.contract.operations)
    if (op.source_entity == entity->id && lifecycle_operation_of(op.kind)) steps.push_back(&op);
  if (steps.empty()) return refuse(S::NotFound);
  std::erase_if(steps, [&](const ContractOperation* op) { return op->access_profile != expected_profile; });
  if (steps.empty()) return refuse(S::ProfileMismatch);
  std::erase_if(steps, [](const ContractOperation* op) { return !passes_capability_rule(*op); });
  if (steps.empty()) return refuse(S::RequiredCapability);

  // Every step's path must be this prefix followed by "/" and the step's name.
  const std::string actions_path = "/v1/records/" + entity->route + "/{record_id}/actions";
  std::vector<LifecycleRoute> routes;
  for (const ContractOperation* op : steps) {
    const LifecycleOperation step = *lifecycle_operation_of(op->kind);
    const std::string name(lifecycle_operation_name(step));
    const RequestDescriptor& r = op->request;
    // The operation must match the lifecycle shape exactly: a POST returning the same entity, a
    // JSON body with If-Match and an idempotency key required, no patch or create features, and a
    // schema that includes this step's decision schema.
    const bool shaped =
        op->response_entity == entity->id && op->method == "POST" &&
        op->create_writable_fields.empty() && op->patch_writable_fields.empty() &&
        r.field_names == "api" && r.query_parameters.empty() && r.body == "change_request_action" &&
        r.content_type == "application/json" && r.idempotency_key_required == true &&
        r.if_match_required == true && r.mutation_semantics == "change_request_lifecycle" &&
        !r.patch_path_prefix && !r.remove_semantics && !r.maximum_items && !r.maximum_body_bytes &&
        !r.allow_create && !r.allow_patch && (!r.patch_operations || r.patch_operations->empty()) &&
        r.schema && schema_includes(*r.schema, decision_input_schema(step)) &&
        op->id == "records." + entity->id + ".request." + name &&
        op->path == actions_path + "/" + name;
    // A single misshaped step refuses the whole authority; it is not dropped.
    if (!shaped) return refuse(S::ContractMismatch);
    routes.push_back({op->path, step});
  }
  // Two contract operations for the same step pass the shape check but are refused here as
  // duplicates, which becomes ContractMismatch.
  auto authority = resolve_lifecycle_route(metadata.contract.id, entity->dataset_identifier,
                                           metadata.contract.revision, entity->id,
                                           std::string(expected_profile), metadata.source,
                                           std::move(routes));
  if (!authority) return refuse(S::ContractMismatch);
  return std::move(*authority);
}

// ---- attachment slots

namespace {

// Returns null for a field that is not an attachment. Otherwise it returns the lookup of the
// "x-tabulon-attachment" member.
const JsonValue* attachment_policy(const ContractField& field) {
  return is_attachment_field(field.schema) ? field.schema.find("x-tabulon-attachment") : nullptr;
}

std::optional<AttachmentClassification> parse_attachment_classification(std::string_view text) {
  if (text == "public") return AttachmentClassification::Public;
  if (text == "internal") return AttachmentClassification::Internal;
  if (text == "restricted") return AttachmentClassification::Restricted;
  return std::nullopt;
}

JsonValue texts(std::initializer_list<const char*> list) {
  JsonArray out;
  for (const char* s : list) out.push_back(JsonValue::string(s));
  return JsonValue::array(std::move(out));
}

// Verification must be an object whose three members equal these exact values, with arrays
// compared in order.
bool check_attachment_verification(const JsonValue* value) {
  if (value == nullptr || !value->is_object()) return false;
  const JsonValue* status = value->find("statusField");
  const JsonValue* allowed = value->find("allowedStatuses");
  const JsonValue* blocks = value->find("pendingOrRejectedBlocks");
  return status != nullptr && *status == JsonValue::string("verificationStatus") &&
         allowed != nullptr && *allowed == texts({"notRequired", "approved"}) &&
         blocks != nullptr && *blocks == texts({"download", "submit"});
}

enum class RouteCheck : std::uint8_t { Absent, Present, Mismatch };

// Absent when the policy lacks the member. Otherwise the route must be an object holding every
// expected member with an equal value; extra members are ignored. Download is a GET that takes a
// proposalVersion query and needs no If-Match or key. Upload (PATCH, binary) and remove (DELETE)
// need both and require the record to be in draft.
RouteCheck check_attachment_route(const JsonValue& policy, std::string_view member,
                                  std::string_view slot_path, std::string_view profile) {
  const JsonValue* route = policy.find(member);
  if (route == nullptr) return RouteCheck::Absent;
  const bool download = member == "download";
  // Any member other than download or upload maps to DELETE; the only caller passes download,
  // upload and remove.
  const char* method = download ? "GET" : member == "upload" ? "PATCH" : "DELETE";
  JsonObject expected{
      {"method", JsonValue::string(method)},
      {"path", JsonValue::string(std::string(slot_path))},
      {"accessProfile", JsonValue::string(std::string(profile))},
      {"authorizationOperation", JsonValue::string(download ? "get" : "patch")},
      {"queryParameters", download ? texts({"proposalVersion"}) : JsonValue::array()},
      {"body", JsonValue::string(member == "upload" ? "binary" : "none")},
      {"ifMatchRequired", JsonValue::boolean(!download)},
      {"idempotencyKeyRequired", JsonValue::boolean(!download)},
  };
  if (download) {
    expected.push_back({"proposalVersionRequired", JsonValue::boolean(true)});
  } else {
    expected.push_back({"requiredState", JsonValue::string("draft")});
  }
  if (!route->is_object()) return RouteCheck::Mismatch;
  for (const JsonMember& m : expected) {
    const JsonValue* present = route->find(m.name);
    if (present == nullptr || !(*present == m.value)) return RouteCheck::Mismatch;
  }
  return RouteCheck::Present;
}

std::expected<VornAttachmentSlot, SelectionError> read_slot(const VornMetadata& metadata,
                                                            const ContractEntity& entity,
                                                            const ContractField& field,
                                                            std::string_view profile) {
  // Callers reach this only after attachment_policy returned non-null for the field.
  const JsonValue& policy = *attachment_policy(field);
  if (!policy.is_object()) return refuse(S::ContractMismatch);
  VornAttachmentSlot slot;
  const JsonValue* required = policy.find("requiredForSubmit");
  const JsonValue* bytes = policy.find("maximumBytes");
  const JsonValue* types = policy.find("contentTypes");
  const JsonValue* classification = policy.find("classification");
  // maximumBytes must lie from 1 to 16777216, and contentTypes must hold 1 to 16 entries.
  if (required == nullptr || !required->is_bool() || bytes == nullptr || !bytes->is_uint() ||
      bytes->as_uint() < 1 || bytes->as_uint() > 16777216 || types == nullptr ||
      !types->is_array() || types->as_array().empty() || types->as_array().size() > 16)
    return refuse(S::ContractMismatch);
  auto content_types = parse_media_type_list(types->as_array());
  // The media types must parse, and no two may be the same.
  if (!content_types || !check_unique_texts(*content_types)) return refuse(S::ContractMismatch);
  if (classification == nullptr || !classification->is_string()) return refuse(S::ContractMismatch);
  const auto known = parse_attachment_classification(classification->as_string());
  if (!known || !check_attachment_verification(policy.find("verification")))
    return refuse(S::ContractMismatch);

  const std::string record_path = "/v1/records/" + entity.route;
  const std::string slot_path = record_path + "/{record_id}/attachments/" + field.id;
  RouteCheck routes[3];
  const char* kMembers[] = {"download", "upload", "remove"};
  for (int i = 0; i < 3; ++i) {
    routes[i] = check_attachment_route(policy, kMembers[i], slot_path, profile);
    if (routes[i] == RouteCheck::Mismatch) return refuse(S::ContractMismatch);
  }
  // Upload and remove must both be present or both absent; download is independent of them.
  if ((routes[1] == RouteCheck::Present) != (routes[2] == RouteCheck::Present))
    return refuse(S::ContractMismatch);

  slot.slot_identifier = field.id;
  slot.entity_identifier = entity.id;
  slot.access_profile = std::string(profile);
  slot.required_for_submit = required->as_bool();
  slot.maximum_bytes = bytes->as_uint();
  slot.content_types = std::move(*content_types);
  slot.classification = *known;
  slot.can_download = routes[0] == RouteCheck::Present;
  slot.can_upload = routes[1] == RouteCheck::Present;
  slot.can_remove = routes[2] == RouteCheck::Present;
  slot.tabulon_identifier = metadata.contract.id;
  slot.dataset_identifier = entity.dataset_identifier;
  slot.revision = metadata.contract.revision;
  slot.record_path = record_path;
  slot.source = metadata.source;
  return slot;
}

}  // namespace

// The inverse of parse_attachment_classification for the three known values.
std::string_view attachment_classification_name(AttachmentClassification c) noexcept {
  switch (c) {
    case AttachmentClassification::Public:
      return "public";
    case AttachmentClassification::Internal:
      return "internal";
    case AttachmentClassification::Restricted:
      return "restricted";
  }
  std::unreachable();
}

// Uses the same filter order as lifecycle selection. It keeps operations that read and return this
// entity and carry at least one attachment field, then takes each slot from the fields the
// operation lists as readable.
std::expected<std::vector<VornAttachmentSlot>, SelectionError> select_attachment_slots(
    const VornMetadata& metadata, std::string_view entity_identifier,
    std::string_view expected_profile) {
  if (metadata.source.empty()) return refuse(S::UnboundSource);
  const ContractEntity* entity = find_entity(metadata.contract, entity_identifier);
  if (entity == nullptr) return refuse(S::NotFound);
  std::vector<const ContractOperation*> offering;
  for (const auto& op : metadata.contract.operations) {
    if (op.source_entity != entity->id || op.response_entity != entity->id) continue;
    if (std::any_of(op.fields.begin(), op.fields.end(),
                    [](const ContractField& f) { return attachment_policy(f) != nullptr; }))
      offering.push_back(&op);
  }
  if (offering.empty()) return refuse(S::NotFound);
  std::erase_if(offering, [&](const ContractOperation* op) { return op->access_profile != expected_profile; });
  if (offering.empty()) return refuse(S::ProfileMismatch);
  std::erase_if(offering, [](const ContractOperation* op) { return !passes_capability_rule(*op); });
  if (offering.empty()) return refuse(S::RequiredCapability);

  std::vector<VornAttachmentSlot> slots;
  for (const ContractOperation* op : offering) {
    for (const auto& field : op->fields) {
      if (attachment_policy(field) == nullptr ||
          std::find(op->readable_fields.begin(), op->readable_fields.end(), field.id) ==
              op->readable_fields.end())
        continue;
      auto slot = read_slot(metadata, *entity, field, expected_profile);
      if (!slot) return refuse(slot.error());
      // A slot offered by several operations must be identical each time; any difference refuses
      // the whole selection.
      const auto same = std::find_if(slots.begin(), slots.end(), [&](const VornAttachmentSlot& s) {
        return s.slot_identifier == slot->slot_identifier;
      });
      if (same == slots.end()) {
        slots.push_back(std::move(*slot));
      } else if (!(*same == *slot)) {
        return refuse(S::ContractMismatch);
      }
    }
  }
  // Empty when no attachment field is readable in any kept operation.
  if (slots.empty()) return refuse(S::NotFound);
  // Sorting by slot identifier makes the result independent of the contract's operation order.
  std::sort(slots.begin(), slots.end(), [](const auto& a, const auto& b) {
    return a.slot_identifier < b.slot_identifier;
  });
  return slots;
}

}  // namespace tabulon::vorn
