/*
 * Reads the staff directory and pages through the people a caller may choose, over GET
 * /v1/directory and GET /v1/directory/targets. Each unread function first checks that the context
 * takes no source profile. For targets, it also validates the query's selectors, cursor and limit
 * before building the query pairs in a fixed order. Each decoded function reads the unread answer
 * with the matching response rules.
 */
#include "casework/directory.h"

#include "casework/internal/route_reads.h"
#include "platform/try.h"

namespace tabulon::casework {

namespace {

constexpr std::size_t kMaxPersonBytes = 2048;

// 1 to 2048 bytes of UTF-8 text without U+0000 to U+001F or U+007F to U+009F.
bool is_person_selector(std::string_view text) noexcept {
  if (text.empty() || text.size() > kMaxPersonBytes) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Bytes below 0x20 and 0x7F are the one-byte controls.
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F are C2 80 to C2 9F.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::expected<DirectoryTargetsQuery, DocumentReadError> read_directory_targets_query(
    const JsonValue& value) {
  return read_document(value, kDirectoryTargetsQuery);
}

bool check_target_selector(const DirectoryTargetsQuery& query) noexcept {
  // Only presence is tested, so an empty person text still counts as given.
  const bool person = query.person_issuer || query.person_subject;
  switch (query.purpose) {
    case DirectoryTargetPurpose::Assignment:
      // Assignment needs a non-empty queue, so "" is refused here.
      return query.queue && !query.queue->empty() && !person;
    case DirectoryTargetPurpose::AbsencePerson:
      return !query.queue && !person;
    case DirectoryTargetPurpose::AbsenceCover:
      // Short-circuit order judges the issuer text before the subject text.
      return !query.queue && query.person_issuer && is_person_selector(*query.person_issuer) &&
             query.person_subject && is_person_selector(*query.person_subject);
  }
  // Reached only for a purpose value outside the three enumerators.
  return false;
}

std::expected<UnreadAnswer<DirectoryResponse>, CaseworkError> directory_unread(
    const CaseworkClient& client, const CaseworkCallContext& context) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::NotTaken, context));
  const std::array<std::string_view, 2> segments{"v1", "directory"};
  return get_route_unread<DirectoryResponse>(client, context, segments);
}

std::expected<Decoded<DirectoryResponse>, CaseworkError> directory(
    const CaseworkClient& client, const CaseworkCallContext& context) {
  return read_answer<Nested<kDirectoryResponse>>(directory_unread(client, context));
}

std::expected<UnreadAnswer<Page<DirectoryMember>>, CaseworkError> directory_targets_unread(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const DirectoryTargetsQuery& query) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::NotTaken, context));
  // The selectors are checked before the cursor and limit, so a query bad in both reports
  // kTargetQueryInvalid.
  if (!check_target_selector(query)) {
    return std::unexpected(CaseworkError::invalid_request(kTargetQueryInvalid));
  }
  TABULON_TRY(check_cursor_and_limit(query.cursor, query.limit));
  // A buffer for the limit's text, handed to add_page_pairs and kept in scope until the request is
  // sent.
  std::array<char, 24> limit_text{};
  QueryPairs pairs;
  pairs.emplace_back("purpose",
                     kDirectoryTargetPurposeNames[static_cast<std::size_t>(query.purpose)]);
  add_pair(pairs, "queue", query.queue);
  add_pair(pairs, "personIssuer", query.person_issuer);
  add_pair(pairs, "personSubject", query.person_subject);
  add_page_pairs(pairs, query.cursor, query.limit, limit_text);
  const std::array<std::string_view, 3> segments{"v1", "directory", "targets"};
  return get_route_unread<Page<DirectoryMember>>(client, context, segments, pairs);
}

std::expected<Decoded<Page<DirectoryMember>>, CaseworkError> directory_targets(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const DirectoryTargetsQuery& query) {
  return read_answer<Nested<kDirectoryTargetsPage>>(
      directory_targets_unread(client, context, query));
}

}  // namespace tabulon::casework
