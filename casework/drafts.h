// A caller's private draft of a work item's decision: the source binding it looked at, its
// reason and the fields it flagged, kept by the service at v1/work-items/{itemId}/draft. The
// documents, and the operations that read (once), save (PUT) and delete (DELETE, answered 204)
// it; saves and deletions carry If-Match and an idempotency key and run under the retry loop.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "casework/config.h"
#include "casework/documents.h"
#include "casework/error.h"
#include "casework/request.h"
#include "casework/send.h"
#include "casework/value_forms.h"
#include "platform/document_rules.h"
#include "platform/json_value.h"
#include "platform/uuid.h"

namespace tabulon::casework {

struct Draft {
  Uuid item_id{};
  IssuerPrincipal author;
  SourceBinding binding;
  std::string reason;
  std::vector<std::string> flagged_fields;
  std::int64_t revision = 0;
  Instant updated_at;
};
inline constexpr auto kDraft = document_rules<Draft>(
    "struct Draft", required<&Draft::item_id, UuidText>("itemId"),
    required<&Draft::author, Nested<kIssuerPrincipal>>("author"),
    required<&Draft::binding, Nested<kSourceBinding>>("binding"),
    required<&Draft::reason, Text>("reason"),
    optional_not_null<&Draft::flagged_fields, List<Text>>("flaggedFields"),
    required<&Draft::revision, Revision>("revision"),
    required<&Draft::updated_at, DateTime>("updatedAt"));

// The answer of reading and of saving a draft.
struct DraftResponse {
  Draft draft;
};
inline constexpr auto kDraftResponse = document_rules<DraftResponse>(
    "struct DraftResponse", required<&DraftResponse::draft, Nested<kDraft>>("draft"));

// The body of a save: `binding`, `reason`, `flaggedFields` (also when empty), in this order.
struct SaveDraftRequest {
  SourceBinding binding;
  std::string reason;
  std::vector<std::string> flagged_fields;
};
inline constexpr auto kSaveDraftRequest =
    document_rules<SaveDraftRequest>(
        "struct SaveDraftRequest",
        required<&SaveDraftRequest::binding, Nested<kSourceBinding>>("binding"),
        required<&SaveDraftRequest::reason, Text>("reason"),
        optional_not_null<&SaveDraftRequest::flagged_fields, List<Text>>("flaggedFields"))
        .with_min_positional(2);  // the flagged fields may be left off the end

// The answer's text read as a DraftResponse.
std::expected<DraftResponse, DocumentReadError> read_draft_response(std::string_view text);
// A caller's draft: an object with `binding` and `reason` and an optional `flaggedFields`, or an
// array of two or three values in that order.
std::expected<SaveDraftRequest, DocumentReadError> read_save_draft_request(const JsonValue& value);

std::expected<Decoded<DraftResponse>, CaseworkError> get_draft(const CaseworkClient& client,
                                                               const CaseworkCallContext& context,
                                                               const Uuid& item_id);
std::expected<Decoded<DraftResponse>, CaseworkError> save_draft(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id,
    std::int64_t expected_revision, std::string_view idempotency_key,
    const SaveDraftRequest& request, const Sleeper& sleep = thread_sleeper());
// Yields the trace id of the 204 answer.
std::expected<std::string, CaseworkError> delete_draft(const CaseworkClient& client,
                                                       const CaseworkCallContext& context,
                                                       const Uuid& item_id,
                                                       std::int64_t expected_revision,
                                                       std::string_view idempotency_key,
                                                       const Sleeper& sleep = thread_sleeper());

}  // namespace tabulon::casework
