/*
 * Reads the casework service description with one GET of /v1/casework. description_unread checks
 * the context against the no-source-profile rule, then sends the request and returns the answer
 * unread. description decodes that answer with the description's rules.
 * deserialize_calendar_policy reads a bare calendar array.
 */
#include "casework/description.h"

#include "casework/internal/route_reads.h"
#include "platform/try.h"

namespace tabulon::casework {

std::expected<std::vector<CalendarPolicy>, DocumentReadError> deserialize_calendar_policy(
    std::string_view text) {
  return read_text_as<List<Nested<kCalendarPolicy>>>(text, kCalendarPolicy.name);
}

std::expected<UnreadAnswer<Description>, CaseworkError> description_unread(
    const CaseworkClient& client, const CaseworkCallContext& context) {
  // The profile check returns early, so a refused context sends no request.
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::NotTaken, context));
  const std::array<std::string_view, 2> segments{"v1", "casework"};
  return get_route_unread<Description>(client, context, segments);
}

std::expected<Decoded<Description>, CaseworkError> description(
    const CaseworkClient& client, const CaseworkCallContext& context) {
  return read_answer<Nested<kDescription>>(description_unread(client, context));
}

}  // namespace tabulon::casework
