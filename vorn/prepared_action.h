// Prepared and recovered actions: an action request written into a document the caller keeps,
// read back from the caller's bytes, and recovered against the action selected now, the
// caller's inputs and the caller's key, so that it is sent again with the identical body under
// its first key. Pure: no I/O.
//
// The document holds the key in clear and carries no MAC. Recovery therefore trusts nothing in
// it: the identity must be the selected action's, the key the caller's, and the body exactly
// what the action builder writes today for the caller's inputs and the kept preconditions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json_value.h"
#include "platform/secret.h"
#include "vorn/actions.h"
#include "vorn/bindings.h"
#include "vorn/config.h"
#include "vorn/error.h"
#include "vorn/mutation_values.h"

namespace tabulon::vorn {

// The one message of every refused action document, key or input (nothing is echoed); a
// binding of another engine or action keeps kActionRequestForeign.
inline constexpr std::string_view kPreparedActionMismatch =
    "the prepared action does not match the original input, key, or current authority";

// The document's four members, in the order the writer writes them.
enum class ActionRecoveryField : std::uint8_t { Version, Binding, Body, IdempotencyKey };
inline constexpr std::size_t kActionRecoveryFieldCount = 4;
std::optional<ActionRecoveryField> visit_action_recovery_field(std::string_view name) noexcept;

// The identity's five members, in the order the writer writes them.
enum class ActionRequestBindingField : std::uint8_t {
  SourceBinding,
  TabulonRevision,
  ActionIdentifier,
  AccessProfile,
  ContractFingerprint,
};
inline constexpr std::size_t kActionRequestBindingFieldCount = 5;
std::optional<ActionRequestBindingField> visit_action_request_binding_field(
    std::string_view name) noexcept;

// An object with exactly the five identity members (any order), each a string.
std::optional<ActionRequestBinding> deserialize_action_request_binding(const JsonValue& value);

// The members of a read action document; body and key point into its tree.
struct ActionRecoveryMembers {
  ActionRequestBinding binding;
  const std::string* body = nullptr;
  const std::string* idempotency_key = nullptr;
};

// The form of an action document: an object with exactly the four members (any order),
// "version" the integer 1 (1.0 is not), "binding" the identity object, "body" and
// "idempotency_key" strings whose content is judged only at recovery.
std::optional<ActionRecoveryMembers> read_action_recovery_evidence(const JsonValue& document);

// Appends the compact document: version 1, the request's identity, its body text and the key.
void write_action_recovery_evidence(SecretBytes& out, const ActionRequest& request,
                                    const IdempotencyKey& key);

// True when `body` (an object) has a member other than "input" and "preconditions".
bool has_member_other_than_input_and_preconditions(const JsonValue& body) noexcept;

// The document of a built request: the identity check first (its refusal unchanged), then the
// written document is read back with prepared_action_from_bytes (which also refuses a body
// that is not UTF-8 and a document over the bound) and the working buffer wiped.
std::expected<SecretBytes, EngineClientError> prepare_action_document(
    const EngineClient& client, const VornImmediateActionBinding& binding,
    const ActionRequest& request, const IdempotencyKey& key);

// A copy of the bytes when they read as an action document.
std::expected<SecretBytes, EngineClientError> prepared_action_from_bytes(std::string_view bytes);

// The request a document holds, when its identity is the selected action's on this client
// (else kActionRequestForeign), its key the caller's, its body an object of "input" (equal to
// the caller's inputs as JSON values) and "preconditions" at most, and the action builder,
// run again on the caller's inputs with the conditions rebuilt from the kept preconditions,
// writes exactly its body.
std::expected<ActionRequest, EngineClientError> recover_action_document(
    const EngineClient& client, const VornImmediateActionBinding& binding,
    std::string_view document, const JsonValue& inputs, const IdempotencyKey& key);

}  // namespace tabulon::vorn
