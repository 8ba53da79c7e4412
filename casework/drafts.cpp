#include "casework/drafts.h"

#include <array>
#include <utility>

#include "platform/try.h"

namespace tabulon::casework {
namespace {

constexpr DocumentRules<Draft, 7> kDraft{
    .name = "struct Draft",
    .members = {{
        {"itemId", Presence::Required, read_uuid<&Draft::item_id>, write_uuid<&Draft::item_id>},
        {"author", Presence::Required, read_nested<&Draft::author, kIssuerPrincipal>,
         write_nested<&Draft::author, kIssuerPrincipal>},
        {"binding", Presence::Required, read_nested<&Draft::binding, kSourceBinding>,
         write_nested<&Draft::binding, kSourceBinding>},
        {"reason", Presence::Required, read_text<&Draft::reason>, write_text<&Draft::reason>},
        {"flaggedFields", Presence::OptionalNotNull, read_text_list<&Draft::flagged_fields>,
         write_text_list<&Draft::flagged_fields>},
        {"revision", Presence::Required, read_revision_member<&Draft::revision>,
         write_integer<&Draft::revision>},
        {"updatedAt", Presence::Required, read_date_time<&Draft::updated_at>,
         write_date_time<&Draft::updated_at>},
    }},
};

constexpr DocumentRules<DraftResponse, 1> kDraftResponse{
    .name = "struct DraftResponse",
    .members = {{
        {"draft", Presence::Required, read_nested<&DraftResponse::draft, kDraft>,
         write_nested<&DraftResponse::draft, kDraft>},
    }},
};

constexpr DocumentRules<SaveDraftRequest, 3> kSaveDraftRequest{
    .name = "struct SaveDraftRequest",
    .members = {{
        {"binding", Presence::Required, read_nested<&SaveDraftRequest::binding, kSourceBinding>,
         write_nested<&SaveDraftRequest::binding, kSourceBinding>},
        {"reason", Presence::Required, read_text<&SaveDraftRequest::reason>,
         write_text<&SaveDraftRequest::reason>},
        {"flaggedFields", Presence::OptionalNotNull,
         read_text_list<&SaveDraftRequest::flagged_fields>,
         write_text_list<&SaveDraftRequest::flagged_fields>},
    }},
    .min_positional = 2,  // the flagged fields may be left off the end
};

// v1/work-items/{itemId}/draft; `id` holds the identifier's text.
std::array<std::string_view, 4> draft_route(const std::string& id) {
  return {"v1", "work-items", id, "draft"};
}

}  // namespace

std::expected<DraftResponse, DocumentReadError> read_draft_response(const JsonValue& value) {
  return read_document(value, kDraftResponse);
}

std::expected<SaveDraftRequest, DocumentReadError> read_save_draft_request(const JsonValue& value) {
  return read_document(value, kSaveDraftRequest);
}

std::optional<JsonValue> draft_response_value(const DraftResponse& response) {
  auto value = document_json_value(response, kDraftResponse);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::expected<Decoded<DraftResponse>, CaseworkError> get_draft(const CaseworkClient& client,
                                                               const CaseworkCallContext& context,
                                                               const Uuid& item_id) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  const std::string id = format_uuid(item_id);
  return get_route_document(client, context, draft_route(id), {}, read_draft_response);
}

std::expected<Decoded<DraftResponse>, CaseworkError> save_draft(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& item_id,
    std::int64_t expected_revision, std::string_view idempotency_key,
    const SaveDraftRequest& request, const Sleeper& sleep) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Required, context));
  const std::string id = format_uuid(item_id);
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
  TABULON_TRY_ASSIGN(PreparedRequest request,
                     prepare_versioned_request(client, "DELETE", draft_route(id),
                                               expected_revision, idempotency_key));
  TABULON_TRY(versioned_request_headers(request, context, expected_revision, idempotency_key));
  return send_no_content_mutation(client, std::move(request), sleep);
}

}  // namespace tabulon::casework
