/*
 * Serves reading and creating holiday-set revisions by building route segments and handing them to
 * the shared send helpers. Both operations first check the context against
 * SourceProfileRule::NotTaken. The read builds a six-segment path with the revision in decimal,
 * then either leaves the answer unread or reads it as a nested HolidaySetDocument. The create
 * posts the input under the caller's idempotency key, expects 201, and reads the answer with the
 * file-local reader.
 */
#include "casework/holiday_sets.h"

#include <array>
#include <charconv>

#include "casework/internal/keyed_posts.h"
#include "platform/try.h"

namespace tabulon::casework {
namespace {

// The reader send_keyed_json applies to the 201 answer's body text.
std::expected<HolidaySetDocument, DocumentReadError> read_holiday_set_document(
    std::string_view text) {
  return read_document_text(text, kHolidaySetDocument);
}

}  // namespace

std::expected<HolidaySetRevisionInput, DocumentReadError> read_holiday_set_revision_input(
    const JsonValue& value) {
  return read_document(value, kHolidaySetRevisionInput);
}

std::expected<UnreadAnswer<HolidaySetDocument>, CaseworkError> holiday_revision_unread(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::string_view holiday_set, std::uint64_t revision) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::NotTaken, context));
  // Twenty-four chars hold any 64-bit decimal, which is at most 20 digits, so to_chars cannot run
  // out of room. The buffer backs the last segment, so it must live until the route call returns.
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), revision).ptr;
  // For example, set "de" and revision 42 join into v1/directory/holidays/de/revisions/42.
  const std::array<std::string_view, 6> segments{
      "v1", "directory", "holidays", holiday_set, "revisions",
      std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data()))};
  return get_route_unread<HolidaySetDocument>(client, context, segments);
}

std::expected<Decoded<HolidaySetDocument>, CaseworkError> holiday_revision(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::string_view holiday_set, std::uint64_t revision) {
  // The typed read goes through the unread variant, so both share one check and one route build.
  return read_answer<Nested<kHolidaySetDocument>>(
      holiday_revision_unread(client, context, holiday_set, revision));
}

std::expected<Decoded<HolidaySetDocument>, CaseworkError> create_holiday_revision(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::string_view idempotency_key, const HolidaySetRevisionInput& input,
    const Sleeper& sleep) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::NotTaken, context));
  // The holiday set is not a path segment here; it travels inside the posted document.
  const std::array<std::string_view, 3> segments{"v1", "directory", "holidays"};
  return send_keyed_json(client, context, segments, idempotency_key, input,
                         kHolidaySetRevisionInput, 201, read_holiday_set_document, sleep);
}

}  // namespace tabulon::casework
