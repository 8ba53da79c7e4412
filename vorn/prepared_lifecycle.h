// Prepared and recovered lifecycle actions: an action a record offers written into a document
// the caller keeps, read back from the caller's bytes, and recovered against the client and the
// lifecycle authority selected now, so that it is posted again with the identical decision body
// under its first key. Pure: no I/O. The document holds the key in clear; every buffer it is
// written into and every tree it is read into is wiped when released.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json_value.h"
#include "platform/secret.h"
#include "vorn/bindings.h"
#include "vorn/error.h"
#include "vorn/lifecycle.h"
#include "vorn/mutation_values.h"
#include "vorn/record_envelope.h"

namespace tabulon::vorn {

inline constexpr std::uint8_t kLifecycleEvidenceVersion = 2;

// The members of a read lifecycle document, pointing into its tree.
struct LifecycleEvidenceMembers {
  const std::string* source = nullptr;
  const JsonValue* authority = nullptr;
  const JsonValue* action = nullptr;
  const std::string* body = nullptr;
  const std::string* idempotency_key = nullptr;
};

// The form of a lifecycle document: an object with exactly "version" (the integer 2),
// "source", "authority", "action", "body" and "idempotency_key" in any order; "source", "body"
// and the key strings; "authority" and "action" any value (judged at recovery).
std::optional<LifecycleEvidenceMembers> parse_lifecycle_evidence(const JsonValue& document);

// {"dataset", "entity", "profile", "revision", "tabulon"} of the authority; its source and
// routes are not part of it.
JsonValue lifecycle_authority_document(const VornLifecycleAuthority& authority);

// The action as a document keeps it: "effectDigest" (when it has one), "href", "ifMatch",
// "operation", "proposalVersion", "rebase" (revise only), "recordIdentifier" and
// "recordRevision" (the revision it was offered on). The reason travels only in the body.
JsonValue lifecycle_action_document(const VornLifecycleAction& action);

// Appends the compact document: version 2, then source, authority, action, the action's
// decision body text and the key, in that order. False when the action carries no decision
// body.
bool write_lifecycle_evidence(SecretBytes& out, std::string_view source,
                              const VornLifecycleAuthority& authority,
                              const VornLifecycleAction& action, const IdempotencyKey& key);

// The document of an action the record offers now under the authority: derived afresh (the
// given action's reason carried over to every apply action), the first equal one is written
// and read back with prepared_lifecycle_from_bytes; the working buffer is wiped.
std::expected<SecretBytes, EngineClientError> prepare_lifecycle_document(
    std::string_view client_source, const VornLifecycleAuthority& authority,
    const RecordEnvelope& record, const VornLifecycleAction& action, const IdempotencyKey& key);

// A copy of the bytes when they read as a lifecycle document.
std::expected<SecretBytes, EngineClientError> prepared_lifecycle_from_bytes(
    std::string_view bytes);

// The action a document's "action" and "body" stand for under the authority: the route for
// its operation expanded for its record must be its href, and the decision rebuilt from it
// must write exactly its body.
std::optional<VornLifecycleAction> parse_lifecycle_action_evidence(
    const VornLifecycleAuthority& authority, const JsonValue& action, std::string_view body);

// What a recovered lifecycle action holds: the action and the key it was prepared under.
struct RecoveredLifecycle {
  VornLifecycleAction action;
  IdempotencyKey key;
};

// The action a document holds, when its source is the client's and the authority's, its
// authority member is the authority selected now, its action is bound to that authority with
// exactly its body, and its key follows the key rule.
std::expected<RecoveredLifecycle, EngineClientError> recover_lifecycle_document(
    std::string_view client_source, const VornLifecycleAuthority& authority,
    std::string_view document);

}  // namespace tabulon::vorn
