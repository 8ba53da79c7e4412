/*
 * Sends the two directory changes, a POST bootstrap and a PUT of one team, through one shared
 * helper. The helper refuses a context carrying a source profile. It then passes the route,
 * expected revision, idempotency key, and body with its rules to send_versioned_json, which
 * expects status 200 and decodes the answer as a DirectoryResponse. The sleeper is passed through
 * for the retry loop's waits.
 */
#include "casework/directory_changes.h"

#include <array>

#include "platform/try.h"

namespace tabulon::casework {
namespace {

// Every directory change is answered 200 with the directory.
template <class Body, class Rules>
std::expected<Decoded<DirectoryResponse>, CaseworkError> send_directory_mutation(
    const CaseworkClient& client, const CaseworkCallContext& context, std::string_view method,
    std::span<const std::string_view> segments, std::int64_t expected_revision,
    std::string_view idempotency_key, const Body& body, const Rules& rules,
    const Sleeper& sleep) {
  // Checked before send_versioned_json is called, so a refused context sends nothing.
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::NotTaken, context));
  return send_versioned_json(client, context, method, segments, expected_revision,
                             idempotency_key, body, rules, 200,
                             [](std::string_view text) {
                               // The answer is read with the directory's own rules, so both
                               // changes return the same shape as GET /v1/directory.
                               return read_document_text(text, kDirectoryResponse);
                             },
                             sleep);
}

}  // namespace

std::expected<BootstrapDirectoryRequest, DocumentReadError> read_bootstrap_directory_request(
    const JsonValue& value) {
  return read_document(value, kBootstrapDirectoryRequest);
}

std::expected<DirectoryTeamUpdateRequest, DocumentReadError> read_directory_team_update_request(
    const JsonValue& value) {
  return read_document(value, kDirectoryTeamUpdateRequest);
}

std::expected<Decoded<DirectoryResponse>, CaseworkError> bootstrap_directory(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::int64_t expected_revision, std::string_view idempotency_key,
    const BootstrapDirectoryRequest& request, const Sleeper& sleep) {
  // The bootstrap's team travels in its body (teamId), so the route is fixed.
  const std::array<std::string_view, 3> segments{"v1", "directory", "bootstrap"};
  return send_directory_mutation(client, context, "POST", segments, expected_revision,
                                 idempotency_key, request, kBootstrapDirectoryRequest, sleep);
}

std::expected<Decoded<DirectoryResponse>, CaseworkError> update_directory_team(
    const CaseworkClient& client, const CaseworkCallContext& context, std::string_view team_id,
    std::int64_t expected_revision, std::string_view idempotency_key,
    const DirectoryTeamUpdateRequest& request, const Sleeper& sleep) {
  // team_id becomes a path segment as given. The route checks turn an empty, "." or ".."
  // identifier into kRouteIdentifierInvalid.
  const std::array<std::string_view, 4> segments{"v1", "directory", "teams", team_id};
  return send_directory_mutation(client, context, "PUT", segments, expected_revision,
                                 idempotency_key, request, kDirectoryTeamUpdateRequest, sleep);
}

}  // namespace tabulon::casework
