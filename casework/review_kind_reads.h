// The review-kind reads: every review kind the service publishes, or one by its identifier.
// No snapshot reaches the caller before verify_review_kind_snapshot accepts it, and an answer
// holding one snapshot that fails is refused whole. Plain reads: sent once, nothing kept.
#pragma once

#include <expected>
#include <string_view>
#include <vector>

#include "casework/config.h"
#include "casework/error.h"
#include "casework/request.h"
#include "casework/review_kind_policy.h"
#include "casework/send.h"

namespace tabulon::casework {

inline constexpr std::string_view kReviewKindIdInvalid = "the review kind identifier is invalid";

// GET /v1/review-kinds. In this order: a source profile is refused (kSourceProfileRefused),
// the caller headers, one exchange, 200 with a JSON array of snapshots (possibly empty); then
// each snapshot is verified in the answer's order, the first that is not valid failing the whole
// answer as Protocol(200, body, trace id).
std::expected<Decoded<std::vector<ReviewKindPolicySnapshot>>, CaseworkError> review_kinds(
    const CaseworkClient& client, const CaseworkCallContext& context);

// GET /v1/review-kinds/{kind_id}. In this order: a source profile is refused
// (kSourceProfileRefused); the identifier is 1 to 128 bytes of A-Z, a-z, 0-9, ".", "_", ":" or
// "-" (kReviewKindIdInvalid); "." and ".." are refused as route identifiers
// (kRouteIdentifierInvalid); the caller headers, one exchange, 200 with one snapshot; its
// identity's `id` must equal `kind_id` byte for byte and the snapshot must verify, else
// Protocol(200, body, trace id).
std::expected<Decoded<ReviewKindPolicySnapshot>, CaseworkError> review_kind(
    const CaseworkClient& client, const CaseworkCallContext& context, std::string_view kind_id);

}  // namespace tabulon::casework
