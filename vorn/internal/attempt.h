// The engine's classification of one mutation attempt, handed to the retry loop.
#pragma once

#include <cstdint>
#include <expected>

#include "platform/retry.h"
#include "vorn/error.h"

namespace tabulon::vorn {

// Classifies a failed attempt from the failure and the HTTP status of the attempt's answer
// (0 when no answer arrived):
//  - configuration, invalid-request and token failures, a refused connection, problems the
//    engine answered below 500 (or with action.handler_failed or
//    statistical_dataset.domain_violation), unrecognised problems below 500: CompleteKnown;
//  - any other failure may have taken effect: an answer of 400 to 499 makes it
//    CompleteUnknown and one of 500 to 599 Retry; without such a status a transport timeout
//    or exchange failure is retried, an oversized body is CompleteUnknown, and a problem,
//    unrecognised problem or protocol failure is retried when the status it records is 500
//    or more and CompleteUnknown otherwise.
// The retry loop carries the answer's retry-after hint itself. Never fails.
AttemptOutcome classify_engine_failure(const EngineClientError& failure,
                                       std::uint16_t status) noexcept;

// The classifier in the form the retry loop calls it; a success is CompleteKnown.
template <class T>
AttemptOutcome classify_attempt_failure(const std::expected<T, EngineClientError>& result,
                                        std::uint16_t status, RetryAfterHint /*hint*/) noexcept {
  if (result.has_value()) return AttemptOutcome::CompleteKnown;
  return classify_engine_failure(result.error(), status);
}

}  // namespace tabulon::vorn
