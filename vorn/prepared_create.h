// Prepared and recovered creates: a create written into a document the caller keeps, read back
// from the caller's bytes, and recovered against the client and the binding selected now, so
// that it is sent again with the identical body under its first key and format. Pure: no I/O.
#pragma once

#include <expected>
#include <string_view>

#include "platform/secret.h"
#include "vorn/bindings.h"
#include "vorn/config.h"
#include "vorn/error.h"
#include "vorn/mutation_values.h"
#include "vorn/prepared_documents.h"
#include "vorn/record_format.h"

namespace tabulon::vorn {

// The document of a checked create: the binding check first (its refusal unchanged), then an
// earlier recovery the request carries must name this binding, key and format; the written
// document is read back with prepared_create_from_bytes and the working buffer wiped.
std::expected<SecretBytes, EngineClientError> prepare_create_document(
    const EngineClient& client, const VornCreateBinding& binding,
    const RecordCreateRequest& request, const IdempotencyKey& key, RecordFormat format);

// A copy of the bytes when they read as a create document (version, source, binding and key
// are judged only at recovery).
std::expected<SecretBytes, EngineClientError> prepared_create_from_bytes(std::string_view bytes);

// The create a document holds, when it is version 1, comes from this client's source, names
// the binding selected now, holds exactly the body the create builder writes for its data, and
// a key by the key rule; then the binding check (its refusal unchanged). The request carries
// its recovery.
std::expected<RecordCreateRequest, EngineClientError> recover_create_document(
    const EngineClient& client, const VornCreateBinding& binding, std::string_view document);

// Fills the request's recovery; an earlier one is released with its key wiped.
void build_recovered_create(RecordCreateRequest& request, const VornCreateBinding& binding,
                            IdempotencyKey key, RecordFormat format);

}  // namespace tabulon::vorn
