// Holiday sets: named lists of dates kept by the service's directory, one immutable document
// per revision. Reading one revision (GET /v1/directory/holidays/{holidaySet}/revisions/{n},
// sent once) and creating one (POST /v1/directory/holidays, answered 201, under the caller's
// idempotency key and the retry loop; no If-Match: the revision travels in the document). The
// dates are opaque text: no form, order or uniqueness rule. No source profile is taken.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "casework/config.h"
#include "casework/error.h"
#include "casework/request.h"
#include "casework/send.h"
#include "platform/document_rules.h"
#include "platform/json_value.h"

namespace tabulon::casework {

struct HolidaySetDocument {
  std::string holiday_set;
  std::uint64_t revision = 0;
  std::vector<std::string> dates;
};
inline constexpr auto kHolidaySetDocument =
    document_rules<HolidaySetDocument>(
        "struct HolidaySetDocument",
        required<&HolidaySetDocument::holiday_set, Text>("holidaySet"),
        required<&HolidaySetDocument::revision, Count>("revision"),
        required<&HolidaySetDocument::dates, List<Text>>("dates"))
        .without_positional();

// The body of a create: {"document": {...}}.
struct HolidaySetRevisionInput {
  HolidaySetDocument document;
};
inline constexpr auto kHolidaySetRevisionInput =
    document_rules<HolidaySetRevisionInput>(
        "struct HolidaySetRevisionInput",
        required<&HolidaySetRevisionInput::document, Nested<kHolidaySetDocument>>("document"))
        .without_positional();

// A caller's create: an object of exactly that member, its document of exactly its three.
std::expected<HolidaySetRevisionInput, DocumentReadError> read_holiday_set_revision_input(
    const JsonValue& value);

// The holiday set is one path segment (kRouteIdentifierInvalid when empty, "." or "..", or
// holding a tab, line feed or carriage return); the revision is written in decimal.
std::expected<Decoded<HolidaySetDocument>, CaseworkError> holiday_revision(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::string_view holiday_set, std::uint64_t revision);
// The same read with its answer left unread (UnreadAnswer).
std::expected<UnreadAnswer<HolidaySetDocument>, CaseworkError> holiday_revision_unread(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::string_view holiday_set, std::uint64_t revision);
// First the key, 1 to 128 bytes of 0x21 to 0x7E (kIdempotencyKeyInvalid).
std::expected<Decoded<HolidaySetDocument>, CaseworkError> create_holiday_revision(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::string_view idempotency_key, const HolidaySetRevisionInput& input,
    const Sleeper& sleep = thread_sleeper());

}  // namespace tabulon::casework
