// The service description: the project and policy version of the casework service, its
// queues, sources, working-day calendars and clock definitions, read with one GET of
// /v1/casework. The client interprets none of it and checks no reference between its parts.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "casework/clock_documents.h"
#include "casework/config.h"
#include "casework/error.h"
#include "casework/policy_documents.h"
#include "casework/request.h"
#include "casework/send.h"
#include "casework/value_forms.h"
#include "platform/document_rules.h"

namespace tabulon::casework {

enum class WorkingWeekday : std::uint8_t {
  Monday, Tuesday, Wednesday, Thursday, Friday, Saturday, Sunday,
};
inline constexpr std::array<std::string_view, 7> kWorkingWeekdayNames{
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};

struct CalendarPolicy {
  std::string id;  // a local identifier; not checked for uniqueness
  std::string timezone;  // not interpreted
  std::vector<WorkingWeekday> working_weekdays;  // no day twice, in the order received
  std::string holiday_set;  // not interpreted
};
inline constexpr auto kCalendarPolicy =
    document_rules<CalendarPolicy>(
        "struct CalendarPolicy", required<&CalendarPolicy::id, LocalIdentifier>("id"),
        required<&CalendarPolicy::timezone, Text>("timezone"),
        required<&CalendarPolicy::working_weekdays,
                 DistinctList<Name<WorkingWeekday, kWorkingWeekdayNames>>>("workingWeekdays"),
        required<&CalendarPolicy::holiday_set, Text>("holidaySet"))
        .without_positional();

struct Description {
  std::string project_id;
  std::string policy_version;
  std::vector<QueueRecord> queues;
  std::vector<SourcePolicy> sources;
  std::vector<CalendarPolicy> calendars;  // absent: empty
  std::vector<ClockDefinition> clocks;    // absent: empty
};
// Written with `calendars` and `clocks` always present.
inline constexpr auto kDescription =
    document_rules<Description>(
        "struct Description", required<&Description::project_id, Text>("projectId"),
        required<&Description::policy_version, Text>("policyVersion"),
        required<&Description::queues, List<Nested<kQueueRecord>>>("queues"),
        required<&Description::sources, List<Nested<kSourcePolicy>>>("sources"),
        optional_not_null<&Description::calendars, List<Nested<kCalendarPolicy>>>("calendars"),
        optional_not_null<&Description::clocks, ClockDefinitionList>("clocks"))
        .without_positional();

// A description's `calendars` from its JSON text.
std::expected<std::vector<CalendarPolicy>, DocumentReadError> deserialize_calendar_policy(
    std::string_view text);

// GET /v1/casework with the caller headers (the context holds no source profile: refused with
// kSourceProfileRefused), sent once; 200 with one Description, else the answer's failure.
std::expected<Decoded<Description>, CaseworkError> description(const CaseworkClient& client,
                                                               const CaseworkCallContext& context);
// The same read with its answer left unread (UnreadAnswer).
std::expected<UnreadAnswer<Description>, CaseworkError> description_unread(
    const CaseworkClient& client, const CaseworkCallContext& context);

}  // namespace tabulon::casework
