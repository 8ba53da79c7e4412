// Absences of staff, part of the staff directory: the paged listing (GET
// /v1/directory/absences), and the create (POST, answered 201), replace (PUT .../{absenceId},
// 200) and delete (DELETE .../{absenceId}, 204) of one absence. The changes name the directory
// revision the caller loaded (If-Match), carry the caller's idempotency key and run under the
// retry loop. The source profile is optional on all four.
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
#include "casework/work_items.h"
#include "platform/document_rules.h"
#include "platform/json_value.h"
#include "platform/uuid.h"

namespace tabulon::casework {

// One absence as the service holds it; the client puts no rule of its own on the values.
struct AbsenceRecord {
  Uuid absence_id{};
  IssuerPrincipal person;
  Instant from;
  Instant until;
  IssuerPrincipal cover;
  std::int64_t revision = 0;
};
inline constexpr auto kAbsenceRecord =
    document_rules<AbsenceRecord>(
        "struct AbsenceRecord", required<&AbsenceRecord::absence_id, UuidText>("absenceId"),
        required<&AbsenceRecord::person, Nested<kIssuerPrincipal>>("person"),
        required<&AbsenceRecord::from, DateTime>("from"),
        required<&AbsenceRecord::until, DateTime>("until"),
        required<&AbsenceRecord::cover, Nested<kIssuerPrincipal>>("cover"),
        required<&AbsenceRecord::revision, Revision>("revision"))
        .without_positional();

// The body of a create and a replace: `person`, `from`, `until`, `cover`, always all four, the
// date-times written in UTC with "Z". A caller gives it as an object of these members or as an
// array of the four values in that order.
struct AbsenceInput {
  IssuerPrincipal person;
  Instant from;
  Instant until;
  IssuerPrincipal cover;
};
inline constexpr auto kAbsenceInput = document_rules<AbsenceInput>(
    "struct AbsenceInput", required<&AbsenceInput::person, Nested<kIssuerPrincipal>>("person"),
    required<&AbsenceInput::from, DateTime>("from"),
    required<&AbsenceInput::until, DateTime>("until"),
    required<&AbsenceInput::cover, Nested<kIssuerPrincipal>>("cover"));

// One page of absences; `nextCursor` absent or null on the last page.
struct AbsenceList {
  std::vector<AbsenceRecord> items;
  std::int64_t directory_revision = 0;
  std::optional<std::string> next_cursor;
};
inline constexpr auto kAbsenceList =
    document_rules<AbsenceList>(
        "struct AbsenceList", required<&AbsenceList::items, List<Nested<kAbsenceRecord>>>("items"),
        required<&AbsenceList::directory_revision, Revision>("directoryRevision"),
        optional<&AbsenceList::next_cursor, Text>("nextCursor"))
        .without_positional();

// The selection of a listing: an object with "cursor" and "limit", each optional (null is not
// given).
using AbsencesQuery = PageQuery;
inline constexpr auto kAbsencesQuery =
    document_rules<AbsencesQuery>("struct AbsencesQuery",
                                  optional<&AbsencesQuery::cursor, Text>("cursor"),
                                  optional<&AbsencesQuery::limit, Count>("limit"))
        .without_positional();

std::expected<AbsenceInput, DocumentReadError> read_absence_input(const JsonValue& value);
std::expected<AbsencesQuery, DocumentReadError> read_absences_query(const JsonValue& value);

inline constexpr std::uint64_t kMaxAbsencesPageSize = 1000;

// GET /v1/directory/absences?cursor=..&limit=.. (the pairs given), sent once; 200 with one
// AbsenceList. First a given cursor outside 1 to 4096 bytes (kCursorInvalid), then a given
// limit outside 1 to 1000 (kPageSizeInvalid).
std::expected<Decoded<AbsenceList>, CaseworkError> absences(const CaseworkClient& client,
                                                            const CaseworkCallContext& context,
                                                            const AbsencesQuery& query);
// The same read with its answer left unread (UnreadAnswer).
std::expected<UnreadAnswer<AbsenceList>, CaseworkError> absences_unread(
    const CaseworkClient& client, const CaseworkCallContext& context, const AbsencesQuery& query);

// Each change checks, before anything is built: the expected directory revision is 0 or more
// (kRevisionInvalid), the key 1 to 128 bytes of 0x21 to 0x7E (kIdempotencyKeyInvalid); then the
// caller headers, If-Match and idempotency-key. The identifier travels lowercase hyphenated.
std::expected<Decoded<AbsenceRecord>, CaseworkError> create_absence(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::int64_t expected_directory_revision, std::string_view idempotency_key,
    const AbsenceInput& absence, const Sleeper& sleep = thread_sleeper());
std::expected<Decoded<AbsenceRecord>, CaseworkError> update_absence(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& absence_id,
    std::int64_t expected_directory_revision, std::string_view idempotency_key,
    const AbsenceInput& absence, const Sleeper& sleep = thread_sleeper());
// Yields the trace id of the 204 answer.
std::expected<std::string, CaseworkError> delete_absence(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& absence_id,
    std::int64_t expected_directory_revision, std::string_view idempotency_key,
    const Sleeper& sleep = thread_sleeper());

}  // namespace tabulon::casework
