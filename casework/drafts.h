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
#include "casework/document.h"
#include "casework/documents.h"
#include "casework/error.h"
#include "casework/request.h"
#include "casework/send.h"
#include "casework/value_forms.h"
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

// The answer of reading and of saving a draft.
struct DraftResponse {
  Draft draft;
};

// The body of a save.
struct SaveDraftRequest {
  SourceBinding binding;
  std::string reason;
  std::vector<std::string> flagged_fields;
};

std::expected<DraftResponse, DocumentReadError> read_draft_response(const JsonValue& value);
// A caller's draft: an object with `binding` and `reason` and an optional `flaggedFields`, or an
// array of two or three values in that order.
std::expected<SaveDraftRequest, DocumentReadError> read_save_draft_request(const JsonValue& value);
// {"draft": {...}} for the Python result; nothing when `updatedAt` cannot be written.
std::optional<JsonValue> draft_response_value(const DraftResponse& response);

std::expected<Decoded<DraftResponse>, CaseworkError> get_draft(const CaseworkClient& client,
                                                               const CaseworkCallContext& context,
                                                               const Uuid& item_id);
// The PUT body is `binding`, `reason`, `flaggedFields` (also when empty), in this order.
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
