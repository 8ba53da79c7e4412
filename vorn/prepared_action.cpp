/*
 * Writes an action request into a compact JSON document, reads such a document back under a strict
 * form, and recovers the request from it. prepare_action_document checks the request's identity
 * against the selected action, writes the document, then passes the bytes through
 * prepared_action_from_bytes, so anything it hands out has already passed the reader.
 * recover_action_document reads the form, checks identity and key, rebuilds the request from the
 * caller's inputs and the kept preconditions, and accepts it only when the rebuilt body equals the
 * kept text byte for byte. The two name tables fix the enum values: a name's index in its table is
 * its field.
 */
#include "vorn/prepared_action.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/compact_json.h"
#include "platform/try.h"
#include "vorn/prepared_documents.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn {

namespace {

// In ActionRecoveryField order.
constexpr std::array<std::string_view, kActionRecoveryFieldCount> kRecoveryNames{
    "version", "binding", "body", "idempotency_key"};

// In ActionRequestBindingField order.
struct BindingMember {
  // The member's name as written in the document.
  std::string_view name;
  // Pointer to the binding's string member, used both when reading and when writing.
  std::string ActionRequestBinding::*text;
};
// Must stay in enum order: visit_action_request_binding_field turns an index into a field, and the
// writer emits members in this order.
constexpr std::array<BindingMember, kActionRequestBindingFieldCount> kBindingMembers{{
    {"source_binding", &ActionRequestBinding::source_binding},
    {"tabulon_revision", &ActionRequestBinding::tabulon_revision},
    {"action_identifier", &ActionRequestBinding::action_identifier},
    {"access_profile", &ActionRequestBinding::access_profile},
    {"contract_fingerprint", &ActionRequestBinding::contract_fingerprint},
}};

// Every refusal of form, key or body goes out with the same message, so no part of the input is
// echoed.
std::unexpected<EngineClientError> mismatch() {
  return std::unexpected(EngineClientError::invalid_request(kPreparedActionMismatch));
}

// Takes one member's value into `out`; false when its type is wrong.
bool take_recovery_member(ActionRecoveryField field, const JsonValue& value,
                          ActionRecoveryMembers& out) {
  // Each case checks the JSON type and stores what it takes. body and key are pointers into the
  // parsed tree, so they are valid only while that tree lives.
  switch (field) {
    case ActionRecoveryField::Version:
      // Only version 1 is accepted, and nothing is stored.
      return read_prepared_version_member(value) == 1;
    case ActionRecoveryField::Binding: {
      auto binding = deserialize_action_request_binding(value);
      if (!binding) return false;
      out.binding = std::move(*binding);
      return true;
    }
    case ActionRecoveryField::Body:
      // Points at the string in the tree, without copying it; a non-string leaves null and fails.
      out.body = value.is_string() ? &value.as_string() : nullptr;
      return out.body != nullptr;
    case ActionRecoveryField::IdempotencyKey:
      out.idempotency_key = value.is_string() ? &value.as_string() : nullptr;
      return out.idempotency_key != nullptr;
  }
  // Every enumerator returns above.
  std::unreachable();
}

// The conditions a kept body stands for: the caller's condition inputs written as the
// target-condition request would write them, and the kept "preconditions" (null when absent)
// read as a target-condition answer for this action.
std::optional<ActionTargetConditions> kept_conditions(const VornImmediateActionBinding& binding,
                                                      const JsonValue& inputs,
                                                      const JsonValue* preconditions) {
  // Any failure on the way yields nullopt, which the caller turns into the mismatch refusal.
  const auto targets = collect_condition_inputs(binding, inputs);
  if (!targets) return std::nullopt;
  const auto request = build_target_condition_request(binding, *targets);
  if (!request) return std::nullopt;
  // The answer object has the same shape as an engine's target-condition answer. A missing
  // "preconditions" is written as null, so it is judged rather than skipped.
  JsonObject answer;
  answer.push_back(
      JsonMember{"preconditions", preconditions != nullptr ? *preconditions : JsonValue::null()});
  // A single member is trivially sorted, so object_from_sorted applies.
  auto conditions = parse_action_preconditions(JsonValue::object_from_sorted(std::move(answer)),
                                               binding, *request);
  if (!conditions) return std::nullopt;
  return std::move(*conditions);
}

// The request the action builder writes for the caller's inputs and the preconditions the kept
// body carries, when the kept body is an object of "input" (the caller's inputs) and
// "preconditions" at most.
std::optional<ActionRequest> rebuild_action_request(const VornImmediateActionBinding& binding,
                                                    std::string_view kept_body,
                                                    const JsonValue& inputs) {
  const auto body = parse_strict_json(kept_body);
  // Anything other than an object holding only "input" and "preconditions" is refused before
  // rebuilding.
  if (!body || !body->is_object() || has_member_other_than_input_and_preconditions(*body))
    return std::nullopt;
  const JsonValue* input = body->find("input");
  // The kept input must equal the caller's inputs as JSON values; member order does not matter, as
  // the "inputs in another order" test shows.
  if (input == nullptr || !(*input == inputs)) return std::nullopt;
  const JsonValue* preconditions = body->find("preconditions");
  std::optional<ActionTargetConditions> conditions;
  // Conditions are rebuilt when the action requires condition keys or the body kept
  // "preconditions". Otherwise nullptr is passed, as for an action without keys whose body has no
  // preconditions.
  if (!binding.required_condition_keys.empty() || preconditions != nullptr) {
    conditions = kept_conditions(binding, inputs, preconditions);
    if (!conditions) return std::nullopt;
  }
  // The same builder that made the original request. The caller compares its body text with the
  // kept text.
  auto request = build_action_request(binding, inputs, conditions ? &*conditions : nullptr);
  if (!request) return std::nullopt;
  return std::move(*request);
}

}  // namespace

std::optional<ActionRecoveryField> visit_action_recovery_field(std::string_view name) noexcept {
  // A name's position is the enum value, for example "body" at index 2 gives Body.
  const auto at = std::find(kRecoveryNames.begin(), kRecoveryNames.end(), name);
  if (at == kRecoveryNames.end()) return std::nullopt;
  return static_cast<ActionRecoveryField>(at - kRecoveryNames.begin());
}

std::optional<ActionRequestBindingField> visit_action_request_binding_field(
    std::string_view name) noexcept {
  const auto at = std::find_if(kBindingMembers.begin(), kBindingMembers.end(),
                               [&](const BindingMember& member) { return member.name == name; });
  if (at == kBindingMembers.end()) return std::nullopt;
  return static_cast<ActionRequestBindingField>(at - kBindingMembers.begin());
}

std::optional<ActionRequestBinding> deserialize_action_request_binding(const JsonValue& value) {
  // The exact count, together with the reader's refusal of repeated names, means every member
  // appears once.
  if (!value.is_object() || value.as_object().size() != kActionRequestBindingFieldCount)
    return std::nullopt;
  // The reader refuses a member named twice, so five known names are the five members.
  ActionRequestBinding binding;
  for (const JsonMember& member : value.as_object()) {
    const auto field = visit_action_request_binding_field(member.name);
    if (!field || !member.value.is_string()) return std::nullopt;
    // Written through the pointer to member, so the table decides which string is filled.
    binding.*kBindingMembers[static_cast<std::size_t>(*field)].text = member.value.as_string();
  }
  return binding;
}

std::optional<ActionRecoveryMembers> read_action_recovery_evidence(const JsonValue& document) {
  // Exactly four members. An unknown name or a member of the wrong type ends the read with
  // nullopt.
  if (!document.is_object() || document.as_object().size() != kActionRecoveryFieldCount)
    return std::nullopt;
  ActionRecoveryMembers members;
  for (const JsonMember& member : document.as_object()) {
    const auto field = visit_action_recovery_field(member.name);
    if (!field || !take_recovery_member(*field, member.value, members)) return std::nullopt;
  }
  return members;
}

void write_action_recovery_evidence(SecretBytes& out, const ActionRequest& request,
                                    const IdempotencyKey& key) {
  // Members go out as version, binding, body, idempotency_key, the order of ActionRecoveryField
  // and of the reader's tables.
  out.push_back('{');
  write_prepared_version_field(out, 1, true);
  out.append(R"(,"binding":)");
  // The first pass writes '{' to open the binding object, and every later pass writes ',' between
  // members.
  char separator = '{';
  for (const BindingMember& member : kBindingMembers) {
    out.push_back(separator);
    separator = ',';
    append_compact_json_string(member.name, out);
    out.push_back(':');
    append_compact_json_string(request.binding.*member.text, out);
  }
  out.append(R"(},"body":)");
  // The body text is written as a JSON string, so it is escaped here and read back byte for byte
  // at recovery.
  append_compact_json_string(request.body, out);
  out.append(R"(,"idempotency_key":)");
  append_compact_json_string(key.view(), out);
  out.push_back('}');
}

bool has_member_other_than_input_and_preconditions(const JsonValue& body) noexcept {
  // A non-object gives false.
  return body.is_object() &&
         std::any_of(body.as_object().begin(), body.as_object().end(), [](const JsonMember& m) {
           return m.name != "input" && m.name != "preconditions";
         });
}

std::expected<SecretBytes, EngineClientError> prepare_action_document(
    const EngineClient& client, const VornImmediateActionBinding& binding,
    const ActionRequest& request, const IdempotencyKey& key) {
  // The identity is checked first, and its refusal is returned unchanged, for example
  // kActionRequestForeign.
  TABULON_TRY(check_action_request_binding(client, binding, request.binding));
  SecretBytes written;  // wiped over its whole capacity when released
  write_action_recovery_evidence(written, request, key);
  // The written bytes go back through the reader, so a document over the size bound or one the
  // reader refuses comes back as the mismatch refusal.
  return prepared_action_from_bytes(written.view());
}

std::expected<SecretBytes, EngineClientError> prepared_action_from_bytes(std::string_view bytes) {
  const auto document = read_prepared_document(bytes);
  // Both a failed read and a wrong form end in the same mismatch.
  if (!document || !read_action_recovery_evidence(document->get())) return mismatch();
  return SecretBytes(bytes);
}

std::expected<ActionRequest, EngineClientError> recover_action_document(
    const EngineClient& client, const VornImmediateActionBinding& binding,
    std::string_view document, const JsonValue& inputs, const IdempotencyKey& key) {
  // The tree stays alive to the end of the function, because the members' body and key point into
  // it.
  const auto tree = read_prepared_document(document);
  if (!tree) return mismatch();
  const auto members = read_action_recovery_evidence(tree->get());
  if (!members) return mismatch();
  // The identity check comes before key and body, so a foreign document is reported as foreign and
  // not as a mismatch.
  TABULON_TRY(check_action_request_binding(client, binding, members->binding));
  // Exact comparison of the caller's key with the kept key; an empty kept key is refused here, not
  // by the reader.
  if (key.view() != *members->idempotency_key) return mismatch();
  auto request = rebuild_action_request(binding, *members->body, inputs);
  // Equal JSON is not enough: a rebuilt body that differs from the kept text in spacing or member
  // order is refused.
  if (!request || request->body != *members->body) return mismatch();
  return std::move(*request);
}

}  // namespace tabulon::vorn
