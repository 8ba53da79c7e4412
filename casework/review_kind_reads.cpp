/*
 * Implements the two review-kind reads. Each refuses a source profile, fetches its route through
 * read_route, which decodes the body with the snapshot table, and then runs
 * verify_review_kind_snapshot on every decoded snapshot before handing anything back. A snapshot
 * that fails, or a single snapshot naming another kind, turns the whole 200 answer into a Body
 * protocol error carrying that answer's trace id.
 */
#include "casework/review_kind_reads.h"

#include <algorithm>
#include <array>
#include <utility>

#include "casework/internal/route_reads.h"
#include "casework/review_kind_snapshot.h"
#include "platform/try.h"

namespace tabulon::casework {
namespace {

using SnapshotKind = Nested<kReviewKindPolicySnapshot>;

bool verifies(const ReviewKindPolicySnapshot& snapshot) {
  return verify_review_kind_snapshot(snapshot) == ReviewKindCheck::Valid;
}

}  // namespace

std::expected<Decoded<std::vector<ReviewKindPolicySnapshot>>, CaseworkError> review_kinds(
    const CaseworkClient& client, const CaseworkCallContext& context) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Refused, context));
  const std::array<std::string_view, 2> segments{"v1", "review-kinds"};
  TABULON_TRY_ASSIGN(auto answer, read_route<List<SnapshotKind>>(client, context, segments, {}));
  // all_of stops at the first snapshot that fails; one failure discards the whole list.
  if (!std::ranges::all_of(answer.document, verifies)) {
    return std::unexpected(
        CaseworkError::protocol(200, CaseworkProtocolFailure::Body, std::move(answer.trace_id)));
  }
  return answer;
}

std::expected<Decoded<ReviewKindPolicySnapshot>, CaseworkError> review_kind(
    const CaseworkClient& client, const CaseworkCallContext& context, std::string_view kind_id) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::Refused, context));
  if (!is_profile_text(kind_id)) {
    return std::unexpected(CaseworkError::invalid_request(kReviewKindIdInvalid));
  }
  const std::array<std::string_view, 3> segments{"v1", "review-kinds", kind_id};
  TABULON_TRY_ASSIGN(auto answer, read_route<SnapshotKind>(client, context, segments, {}));
  // The identifier comparison is exact, so a differently cased id is refused.
  if (answer.document.identity.id != kind_id || !verifies(answer.document)) {
    return std::unexpected(
        CaseworkError::protocol(200, CaseworkProtocolFailure::Body, std::move(answer.trace_id)));
  }
  return answer;
}

}  // namespace tabulon::casework
