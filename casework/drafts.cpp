/*
 * Reads, saves and deletes a caller's draft of one work item at v1/work-items/{id}/draft. Each
 * operation first requires a source profile in the call context, which is checked before anything
 * else and ends the call with its error when refused. It then formats the item's id into the route
 * and hands off to the shared senders: a plain route read for the GET, and the versioned senders
 * (If-Match revision, idempotency key, retry sleeper) for the PUT and the DELETE. The two readers
 * decode a draft answer from text and a save request from JSON by the header's document rules.
 */
#include "casework/drafts.h"

#include <array>
#include <utility>

#include "platform/try.h"

namespace tabulon::casework {
namespace {

// v1/work-items/{itemId}/draft; `id` holds the identifier's text.
std::array<std::string_view, 4> draft_route(const std::string& id) {
  // The array holds views into `id`, so the string passed in must outlive every use of the route;
  // a temporary would leave the views dangling.
  return {"v1", "work-items", id, "draft"};
}

}  // namespace

std::expected<DraftResponse, DocumentReadError> read_draft_response(std::string_view text) {
  return read_document_text(text, kDraftResponse);
}

std::expected<SaveDraftRequest, DocumentReadError> read_save_draft_request(const JsonValue& value) {
  return read_document(value, kSaveDraftRequest);
}

std::expected<Decoded<DraftResponse>, CaseworkError> get_draft(const CaseworkClient& client,
                                                               const CaseworkCallContext& context,
                                                               const Uuid& item_id) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  // Kept as a named local so that the route's views stay valid for the whole call below.
  const std::string id = format_uuid(item_id);
  // The read goes out once; the tests show it is not resent, even on a 503.
  return get_route_document(client, context, draft_route(id), {}, read_draft_response);
}

std::expected<Decoded<DraftResponse>, CaseworkError> save_draft(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id,
    std::int64_t expected_revision, std::string_view idempotency_key,
    const SaveDraftRequest& request, const Sleeper& sleep) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  const std::string id = format_uuid(item_id);
  // The body is written by kSaveDraftRequest's rules, and only a 200 answer is decoded as a
  // DraftResponse.
  return send_versioned_json(client, context, "PUT", draft_route(id), expected_revision,
                             idempotency_key, request, kSaveDraftRequest, 200,
                             read_draft_response, sleep);
}

std::expected<std::string, CaseworkError> delete_draft(const CaseworkClient& client,
                                                       const CaseworkCallContext& context,
                                                       const Uuid& item_id,
                                                       std::int64_t expected_revision,
                                                       std::string_view idempotency_key,
                                                       const Sleeper& sleep) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  const std::string id = format_uuid(item_id);
  // A deletion sends no body and yields only the trace id; a 200 answer is a status failure, not a
  // success.
  return send_versioned_delete(client, context, draft_route(id), expected_revision,
                               idempotency_key, sleep);
}

}  // namespace tabulon::casework
