// The staff directory: its teams with their members, supervisors and served queues under one
// directory revision (GET /v1/directory), and the paged listing of the people that may be
// chosen for an assignment, as an absent person or as an absence's cover
// (GET /v1/directory/targets).
#pragma once

#include <array>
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

namespace tabulon::casework {

struct DirectoryMember {
  std::string issuer;
  std::string subject;
  std::optional<std::string> display_name;  // absent and null alike
  friend bool operator==(const DirectoryMember&, const DirectoryMember&) = default;
};
inline constexpr auto kDirectoryMember =
    document_rules<DirectoryMember>(
        "struct DirectoryMember", required<&DirectoryMember::issuer, Text>("issuer"),
        required<&DirectoryMember::subject, Text>("subject"),
        optional<&DirectoryMember::display_name, Text>("displayName"))
        .without_positional();
// A list of members, written as an array of objects with "issuer", "subject" and
// "displayName" only when there is one (the directory's and its changes' one writer of them).
using DirectoryMembers = List<Nested<kDirectoryMember>>;

struct TeamRecord {
  std::string id;
  std::vector<DirectoryMember> members;
  std::vector<DirectoryMember> supervisors;
  std::vector<std::string> served_queues;
  std::int64_t revision = 0;
};
inline constexpr auto kTeamRecord =
    document_rules<TeamRecord>(
        "struct TeamRecord", required<&TeamRecord::id, Text>("id"),
        required<&TeamRecord::members, DirectoryMembers>("members"),
        required<&TeamRecord::supervisors, DirectoryMembers>("supervisors"),
        required<&TeamRecord::served_queues, List<Text>>("servedQueues"),
        required<&TeamRecord::revision, Revision>("revision"))
        .without_positional();

struct DirectoryResponse {
  std::int64_t revision = 0;  // a negative one is read as it is
  std::vector<TeamRecord> teams;
};
inline constexpr auto kDirectoryResponse =
    document_rules<DirectoryResponse>(
        "struct DirectoryResponse", required<&DirectoryResponse::revision, Revision>("revision"),
        required<&DirectoryResponse::teams, List<Nested<kTeamRecord>>>("teams"))
        .without_positional();

// A targets answer: a page of members (its `items`, `nextCursor` and `status`).
inline constexpr auto kDirectoryTargetsPage = kPage<DirectoryMember, kDirectoryMember>;

enum class DirectoryTargetPurpose : std::uint8_t { Assignment, AbsencePerson, AbsenceCover };
inline constexpr std::array<std::string_view, 3> kDirectoryTargetPurposeNames{
    "assignment", "absence-person", "absence-cover"};

struct DirectoryTargetsQuery {
  DirectoryTargetPurpose purpose = DirectoryTargetPurpose::Assignment;
  std::optional<std::string> queue;
  std::optional<std::string> person_issuer;
  std::optional<std::string> person_subject;
  std::optional<std::string> cursor;
  std::optional<std::uint64_t> limit;
};
// A caller's query: an object of these members, null being absent; "purpose" required.
inline constexpr auto kDirectoryTargetsQuery =
    document_rules<DirectoryTargetsQuery>(
        "struct DirectoryTargetsQuery",
        required<&DirectoryTargetsQuery::purpose,
                 Name<DirectoryTargetPurpose, kDirectoryTargetPurposeNames>>("purpose"),
        optional<&DirectoryTargetsQuery::queue, Text>("queue"),
        optional<&DirectoryTargetsQuery::person_issuer, Text>("personIssuer"),
        optional<&DirectoryTargetsQuery::person_subject, Text>("personSubject"),
        optional<&DirectoryTargetsQuery::cursor, Text>("cursor"),
        optional<&DirectoryTargetsQuery::limit, Count>("limit"))
        .without_positional();

std::expected<DirectoryTargetsQuery, DocumentReadError> read_directory_targets_query(
    const JsonValue& value);

// The selectors a purpose takes (an empty text counts as given): "assignment" a queue of at
// least one byte and no person; "absence-person" none of the three; "absence-cover" no queue
// and both person texts, each 1 to 2048 bytes without a control character (U+0000 to U+001F,
// U+007F to U+009F), the issuer judged first. True when the query's selectors are accepted.
bool check_target_selector(const DirectoryTargetsQuery& query) noexcept;

inline constexpr std::string_view kTargetQueryInvalid = "the directory target query is invalid";

// GET /v1/directory with the caller headers (no source profile: kSourceProfileRefused), sent
// once; 200 with one DirectoryResponse.
std::expected<Decoded<DirectoryResponse>, CaseworkError> directory(
    const CaseworkClient& client, const CaseworkCallContext& context);
// The same read with its answer left unread (UnreadAnswer).
std::expected<UnreadAnswer<DirectoryResponse>, CaseworkError> directory_unread(
    const CaseworkClient& client, const CaseworkCallContext& context);

// GET /v1/directory/targets?purpose=..&queue=..&personIssuer=..&personSubject=..&cursor=..&limit=..
// (the pairs given, in that order), sent once; 200 with a page of members. Before anything is
// built, in this order: a source profile (kSourceProfileRefused), the selectors
// (kTargetQueryInvalid), a cursor outside 1 to 4096 bytes (kCursorInvalid), a limit outside 1
// to 100 (kPageSizeInvalid).
std::expected<Decoded<Page<DirectoryMember>>, CaseworkError> directory_targets(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const DirectoryTargetsQuery& query);
// The same read with its answer left unread (UnreadAnswer).
std::expected<UnreadAnswer<Page<DirectoryMember>>, CaseworkError> directory_targets_unread(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const DirectoryTargetsQuery& query);

}  // namespace tabulon::casework
