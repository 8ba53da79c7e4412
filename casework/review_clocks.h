// The clocks of a review request: every clock occurrence that runs for it, read in one GET of
// v1/review-requests/{requestId}/clocks (a source profile is sent when the context has one).
// An answer holding an occurrence of another request is refused whole as Protocol(200, body)
// with the answer's trace id.
#pragma once

#include <expected>
#include <span>
#include <vector>

#include "casework/clock_documents.h"
#include "casework/config.h"
#include "casework/error.h"
#include "casework/request.h"
#include "casework/send.h"
#include "platform/uuid.h"

namespace tabulon::casework {

// Every occurrence belongs to `request_id`.
bool occurrences_of_request(std::span<const ReviewClockOccurrence> occurrences,
                            const Uuid& request_id) noexcept;

std::expected<Decoded<std::vector<ReviewClockOccurrence>>, CaseworkError> review_clocks(
    const CaseworkClient& client, const CaseworkCallContext& context, const Uuid& request_id);

}  // namespace tabulon::casework
