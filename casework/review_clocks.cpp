/*
 * Reads the clock occurrences of one review request and checks that each occurrence belongs to
 * that request. The route is v1/review-requests/{id}/clocks. The decoded list goes through agreed
 * with the result of occurrences_of_request.
 */
#include "casework/review_clocks.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "casework/internal/route_reads.h"
#include "platform/try.h"

namespace tabulon::casework {

bool occurrences_of_request(std::span<const ReviewClockOccurrence> occurrences,
                            const Uuid& request_id) noexcept {
  // all_of is true for an empty range, so an empty list agrees with any request id.
  return std::ranges::all_of(occurrences, [&](const ReviewClockOccurrence& occurrence) {
    return occurrence.request_id == request_id;
  });
}

std::expected<Decoded<std::vector<ReviewClockOccurrence>>, CaseworkError> review_clocks(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& request_id) {
  const auto id = uuid_text(request_id);
  const std::array<std::string_view, 4> segments{"v1", "review-requests",
                                                 std::string_view(id.data(), id.size()), "clocks"};
  // This operation runs no source-profile rule check before reading.
  TABULON_TRY_ASSIGN(auto clocks,
                     read_route<ReviewClockOccurrenceList>(client, context, segments, {}));
  const bool agrees = occurrences_of_request(clocks.document, request_id);
  return agreed(std::move(clocks), agrees);
}

}  // namespace tabulon::casework
