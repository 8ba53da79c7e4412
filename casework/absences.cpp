/*
 * Implements the absence calls on top of the shared casework route helpers. The listing checks its
 * cursor and limit, turns them into query pairs and reads through get_route_unread; absences then
 * decodes that unread answer with kAbsenceList. Create and replace both go through
 * send_absence_mutation, which hands send_versioned_json the AbsenceInput body rules and a reader
 * that decodes the answer text as an AbsenceRecord. Delete sends no body and goes through
 * send_versioned_delete. The per-absence route holds views into the formatted identifier, so that
 * text must outlive the call that uses the route.
 */
#include "casework/absences.h"

#include <array>
#include <utility>

#include "casework/internal/route_reads.h"
#include "platform/try.h"

namespace tabulon::casework {
namespace {

// The collection route, shared by the listing (GET) and the create (POST).
constexpr std::array<std::string_view, 3> kAbsencesRoute{"v1", "directory", "absences"};

// v1/directory/absences/{absenceId}; `id` holds the identifier's text.
std::array<std::string_view, 4> absence_route(const std::string& id) {
  // The returned array holds a view of `id`, so the caller must keep `id` alive for as long as the
  // route is used; a temporary would leave the last segment dangling.
  return {"v1", "directory", "absences", id};
}

// A create (201) or a replace (200), answered with the absence as it now stands.
std::expected<Decoded<AbsenceRecord>, CaseworkError> send_absence_mutation(
    const CaseworkClient& client, const CaseworkCallContext& context, std::string_view method,
    std::span<const std::string_view> segments, std::int64_t expected_directory_revision,
    std::string_view idempotency_key, const AbsenceInput& absence, std::uint16_t expected,
    const Sleeper& sleep) {
  // The same helper serves both changes; only the method, the route and the expected status
  // differ, for example POST with 201 for a create and PUT with 200 for a replace.
  return send_versioned_json(client, context, method, segments, expected_directory_revision,
                             idempotency_key, absence, kAbsenceInput, expected,
                             [](std::string_view text) {
                               // The answer body is decoded with the record rules, so the caller
                               // receives the absence as the service now holds it, including its
                               // new revision.
                               return read_document_text(text, kAbsenceRecord);
                             },
                             sleep);
}

}  // namespace

std::expected<AbsenceInput, DocumentReadError> read_absence_input(const JsonValue& value) {
  return read_document(value, kAbsenceInput);
}

std::expected<AbsencesQuery, DocumentReadError> read_absences_query(const JsonValue& value) {
  return read_document(value, kAbsencesQuery);
}

std::expected<UnreadAnswer<AbsenceList>, CaseworkError> absences_unread(
    const CaseworkClient& client, const CaseworkCallContext& context, const AbsencesQuery& query) {
  // On a bad cursor or limit this returns the error at once, before any query pair or request is
  // built.
  TABULON_TRY(check_cursor_and_limit(query.cursor, query.limit, kMaxAbsencesPageSize));
  // This buffer receives the limit written as decimal text; 24 characters is more than the 20
  // digits of the largest 64-bit value. It is declared in this frame so that it lives until the
  // request below has been sent.
  std::array<char, 24> limit_text{};
  QueryPairs pairs;
  add_page_pairs(pairs, query.cursor, query.limit, limit_text);
  return get_route_unread<AbsenceList>(client, context, kAbsencesRoute, pairs);
}

std::expected<Decoded<AbsenceList>, CaseworkError> absences(const CaseworkClient& client,
                                                            const CaseworkCallContext& context,
                                                            const AbsencesQuery& query) {
  // The read is split into two steps: the unread answer is fetched first, then decoded with the
  // list rules. An error from either step comes back as the CaseworkError.
  return read_answer<Nested<kAbsenceList>>(absences_unread(client, context, query));
}

std::expected<Decoded<AbsenceRecord>, CaseworkError> create_absence(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::int64_t expected_directory_revision, std::string_view idempotency_key,
    const AbsenceInput& absence, const Sleeper& sleep) {
  return send_absence_mutation(client, context, "POST", kAbsencesRoute,
                               expected_directory_revision, idempotency_key, absence, 201, sleep);
}

std::expected<Decoded<AbsenceRecord>, CaseworkError> update_absence(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& absence_id,
    std::int64_t expected_directory_revision, std::string_view idempotency_key,
    const AbsenceInput& absence, const Sleeper& sleep) {
  // The identifier is formatted into a named local because absence_route keeps only a view of it.
  const std::string id = format_uuid(absence_id);
  return send_absence_mutation(client, context, "PUT", absence_route(id),
                               expected_directory_revision, idempotency_key, absence, 200, sleep);
}

std::expected<std::string, CaseworkError> delete_absence(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& absence_id,
    std::int64_t expected_directory_revision, std::string_view idempotency_key,
    const Sleeper& sleep) {
  const std::string id = format_uuid(absence_id);
  // A delete carries no body and expects no record back, so it skips the JSON helper and yields
  // only what send_versioned_delete returns.
  return send_versioned_delete(client, context, absence_route(id), expected_directory_revision,
                               idempotency_key, sleep);
}

}  // namespace tabulon::casework
