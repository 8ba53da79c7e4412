// Changes to the staff directory: the bootstrap of its first team (POST
// /v1/directory/bootstrap) and the replacement of one team's staff, supervisors and served
// queues (PUT /v1/directory/teams/{teamId}). Both name the directory revision the caller
// loaded (If-Match), carry the caller's idempotency key, run under the retry loop and are
// answered 200 with the directory as it now stands.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "casework/config.h"
#include "casework/directory.h"
#include "casework/documents.h"
#include "casework/error.h"
#include "casework/request.h"
#include "casework/send.h"
#include "platform/document_rules.h"
#include "platform/json_value.h"

namespace tabulon::casework {

// The body of a bootstrap: `teamId`, `staff`, `supervisors`, `queueId`, always all four (empty
// lists written `[]`). People are named without display names.
struct BootstrapDirectoryRequest {
  std::string team_id;
  std::vector<IssuerPrincipal> staff;
  std::vector<IssuerPrincipal> supervisors;
  std::string queue_id;
};
inline constexpr auto kBootstrapDirectoryRequest =
    document_rules<BootstrapDirectoryRequest>(
        "struct BootstrapDirectoryRequest",
        required<&BootstrapDirectoryRequest::team_id, Text>("teamId"),
        required<&BootstrapDirectoryRequest::staff, List<Nested<kIssuerPrincipal>>>("staff"),
        required<&BootstrapDirectoryRequest::supervisors, List<Nested<kIssuerPrincipal>>>(
            "supervisors"),
        required<&BootstrapDirectoryRequest::queue_id, Text>("queueId"))
        .without_positional();

// The body of a team update: `staff`, `supervisors`, `servedQueues`, always all three. The team
// travels in the path only.
struct DirectoryTeamUpdateRequest {
  std::vector<DirectoryMember> staff;
  std::vector<DirectoryMember> supervisors;
  std::vector<std::string> served_queues;
};
inline constexpr auto kDirectoryTeamUpdateRequest =
    document_rules<DirectoryTeamUpdateRequest>(
        "struct DirectoryTeamUpdateRequest",
        required<&DirectoryTeamUpdateRequest::staff, DirectoryMembers>("staff"),
        required<&DirectoryTeamUpdateRequest::supervisors, DirectoryMembers>("supervisors"),
        required<&DirectoryTeamUpdateRequest::served_queues, List<Text>>("servedQueues"))
        .without_positional();

// A caller's documents: objects of exactly these members (a person of the bootstrap may also
// be the array [issuer, subject]).
std::expected<BootstrapDirectoryRequest, DocumentReadError> read_bootstrap_directory_request(
    const JsonValue& value);
std::expected<DirectoryTeamUpdateRequest, DocumentReadError> read_directory_team_update_request(
    const JsonValue& value);

// Each checks, before anything is built: the expected revision is 0 or more (kRevisionInvalid),
// the key 1 to 128 bytes of 0x21 to 0x7E (kIdempotencyKeyInvalid), the route joins
// (kRouteIdentifierInvalid: a team identifier that is empty, "." or "..", or holds a tab, line
// feed or carriage return). No source profile is taken (kSourceProfileRefused).
std::expected<Decoded<DirectoryResponse>, CaseworkError> bootstrap_directory(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::int64_t expected_revision, std::string_view idempotency_key,
    const BootstrapDirectoryRequest& request, const Sleeper& sleep = thread_sleeper());
std::expected<Decoded<DirectoryResponse>, CaseworkError> update_directory_team(
    const CaseworkClient& client, const CaseworkCallContext& context, std::string_view team_id,
    std::int64_t expected_revision, std::string_view idempotency_key,
    const DirectoryTeamUpdateRequest& request, const Sleeper& sleep = thread_sleeper());

}  // namespace tabulon::casework
