/*
 * Maps a failed engine attempt and the status of the attempt's answer to an outcome, so a retry
 * loop knows whether to resend or stop.
 */
#include "vorn/internal/attempt.h"

namespace tabulon::vorn {

AttemptOutcome classify_engine_failure(const EngineClientError& failure,
                                       std::uint16_t status) noexcept {
  if (!outcome_unknown(failure)) return AttemptOutcome::CompleteKnown;
  // The answer's status outranks the failure's kind. For example, a transport timeout answered
  // with 404 is not resent. Statuses outside 4xx and 5xx fall through to the failure itself.
  if (status >= 400 && status <= 499) return AttemptOutcome::CompleteUnknown;
  if (status >= 500 && status <= 599) return AttemptOutcome::Retry;
  if (const auto* t = failure.as_transport()) {
    return t->kind == http::TransportFailureKind::ResponseTooLarge ? AttemptOutcome::CompleteUnknown
                                                                   : AttemptOutcome::Retry;
  }
  // Problem, unrecognised problem or protocol failure: decided by the status it records.
  const auto recorded = failure.status();
  return recorded && *recorded >= 500 ? AttemptOutcome::Retry : AttemptOutcome::CompleteUnknown;
}

}  // namespace tabulon::vorn
