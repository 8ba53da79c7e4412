/*
 * Reads the caller's recompute documents and sends the two recompute calls. Preview posts the
 * request once and then decodes the answer with the nested preview rules. Apply sends the request
 * under the caller's idempotency key through send_keyed_json with the given sleeper, and decodes a
 * 200 body as the result. Both calls check the source profile rule before building any route.
 */
#include "casework/clock_recompute.h"

#include <array>

#include "casework/internal/keyed_posts.h"
#include "platform/try.h"

namespace tabulon::casework {

std::expected<ClockRecomputeRequest, DocumentReadError> read_clock_recompute_request(
    const JsonValue& value) {
  return read_document(value, kClockRecomputeRequest);
}

std::expected<ClockRecomputeApplyRequest, DocumentReadError> read_clock_recompute_apply_request(
    const JsonValue& value) {
  return read_document(value, kClockRecomputeApplyRequest);
}

std::expected<UnreadAnswer<ClockRecomputePreview>, CaseworkError> preview_clock_recompute_unread(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ClockRecomputeRequest& request) {
  // On refusal TABULON_TRY returns the error, so nothing is sent.
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::NotTaken, context));
  const std::array<std::string_view, 5> segments{"v1", "directory", "clocks", "recompute",
                                                 "preview"};
  return post_route_unread<ClockRecomputePreview>(client, context, segments, {}, request,
                                                  kClockRecomputeRequest);
}

std::expected<Decoded<ClockRecomputePreview>, CaseworkError> preview_clock_recompute(
    const CaseworkClient& client, const CaseworkCallContext& context,
    const ClockRecomputeRequest& request) {
  // The unread call does the sending; this step only decodes the answer it returns.
  return read_answer<Nested<kClockRecomputePreview>>(
      preview_clock_recompute_unread(client, context, request));
}

std::expected<Decoded<ClockRecomputeResult>, CaseworkError> apply_clock_recompute(
    const CaseworkClient& client, const CaseworkCallContext& context,
    std::string_view idempotency_key, const ClockRecomputeApplyRequest& request,
    const Sleeper& sleep) {
  TABULON_TRY(check_source_profile_rule(SourceProfileRule::NotTaken, context));
  const std::array<std::string_view, 5> segments{"v1", "directory", "clocks", "recompute",
                                                 "apply"};
  // 200 is the accepted status; the lambda reads the body text with the result rules.
  return send_keyed_json(client, context, segments, idempotency_key, request,
                         kClockRecomputeApplyRequest, 200,
                         [](std::string_view text) {
                           return read_document_text(text, kClockRecomputeResult);
                         },
                         sleep);
}

}  // namespace tabulon::casework
