// Prepared operation documents: the bytes a caller keeps so that a create (and later an action
// or a lifecycle action) can be sent again with the identical body under its first idempotency
// key. The writer and the member readers shared by every prepared document, and the create
// document's own form. The documents carry the key in clear: every tree read from them is
// wiped when released, and so is every buffer written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json_value.h"
#include "platform/json_wipe.h"
#include "platform/secret.h"
#include "vorn/bindings.h"
#include "vorn/mutation_values.h"
#include "vorn/record_format.h"

namespace tabulon::vorn {

// The one message of every refused prepared document (no part of the document is echoed).
inline constexpr std::string_view kPreparedOperationInvalid =
    "the Base Tabulon Engine prepared operation is invalid or does not match current authority";
inline constexpr std::size_t kMaxPreparedDocumentBytes = 16'777'216;

// ---- shared by the prepared documents

// One document read by the engine's strict rules (no member twice, numbers that read back
// exactly, at most 127 open containers, only whitespace after the value) into a tree whose
// strings are wiped when released. Nothing for more than 16,777,216 bytes (before parsing) or
// any refusal.
std::optional<SecretJsonValue> read_prepared_document(std::string_view bytes);

// `"version":<digit>`, preceded by "," unless it is the object's first member.
void write_prepared_version_field(SecretBytes& out, std::uint8_t version, bool first);
// An integer from 0 to 255; a negative, larger or fractional number or another type: nothing.
std::optional<std::uint8_t> read_prepared_version_member(const JsonValue& value);
// Exactly "json" or "json-ld".
std::optional<RecordFormat> read_prepared_format(const JsonValue& value);

// ---- the prepared create document

// Its six members, in the order the writer writes them and the array form holds them.
enum class EvidenceField : std::uint8_t { Version, Source, Binding, Body, IdempotencyKey, Format };
inline constexpr std::size_t kEvidenceFieldCount = 6;

// The member a name stands for; any other name: nothing.
std::optional<EvidenceField> visit_evidence_field(std::string_view name) noexcept;

// The members of a read create document, pointing into its tree.
struct CreateEvidenceMembers {
  std::uint8_t version = 0;
  const std::string* source = nullptr;
  const JsonValue* binding = nullptr;
  const std::string* body = nullptr;
  const std::string* idempotency_key = nullptr;
  RecordFormat format = RecordFormat::Json;
};

// The form of a create document: an object with exactly the six members (any order) or an
// array of the six values in member order; "version" an integer 0..255, "source", "body" and
// "idempotency_key" strings, "binding" any value, "format" "json" or "json-ld".
std::optional<CreateEvidenceMembers> read_create_evidence(const JsonValue& document);

// The binding's record as a document keeps it: "tabulon", "dataset", "revision", "operation",
// "profile", "entity", "path", "schema" (null when the binding has none), "writable" and
// "required" (ascending byte order). The source is not part of it.
JsonValue build_create_binding_record(const VornCreateBinding& binding);

// Appends the compact document: version 1, then source, binding record, body text, key and
// format, in that order. False when the binding record cannot be written (a non-finite number
// in its schema).
bool write_create_evidence(SecretBytes& out, std::string_view source,
                           const VornCreateBinding& binding, std::string_view body,
                           const IdempotencyKey& key, RecordFormat format);

}  // namespace tabulon::vorn
