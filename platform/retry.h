// The retry loop around mutating requests.
//
// The loop resends the identical request (same body bytes, same idempotency key; only the
// bearer credential is fetched anew) when the caller's classifier says the previous attempt's
// outcome is unknown and retryable. It waits 250 ms before the first resend and 500 ms before
// the second, or longer when the server asks for up to 5 seconds in `retry-after`, and makes
// at most two resends. A server asking for more than 5 seconds, or giving its hint in any
// other form, ends the loop at once.
//
// Only the loop resends: an attempt sends its request as http::Delivery::Once, so that a kept
// connection closed before the answer fails the attempt (Exchange, outcome unknown) instead of
// letting libcurl send a copy at once, uncounted and without the wait.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "platform/http_client.h"
#include "platform/library_gate.h"

namespace tabulon {

// The server's hint from one answer's `retry-after` header.
struct RetryAfterHint {
  enum class Kind : std::uint8_t { NoHint, DeltaSeconds, OtherForm };
  Kind kind = Kind::NoHint;
  std::uint64_t seconds = 0;  // DeltaSeconds only

  static constexpr RetryAfterHint none() noexcept { return {}; }
  static constexpr RetryAfterHint delta(std::uint64_t s) noexcept {
    return {Kind::DeltaSeconds, s};
  }
  static constexpr RetryAfterHint other() noexcept { return {Kind::OtherForm, 0}; }
  friend constexpr bool operator==(const RetryAfterHint&, const RetryAfterHint&) = default;
};

// No header: NoHint. Exactly one value made only of ASCII digits that fits 64 bits:
// DeltaSeconds. Anything else (several values, a date, a sign, a fraction, spaces, overflow):
// OtherForm. Header names are expected in lower case, as the HTTP client delivers them.
RetryAfterHint parse_retry_after(std::span<const http::Header> headers) noexcept;

// What a classifier makes of one attempt.
//  - CompleteKnown: final, and the attempt cannot have taken effect unless it succeeded
//    (a success, a failure raised before sending, a refusal the service answered).
//  - CompleteUnknown: final, but the attempt may have taken effect.
//  - Retry: the attempt may have taken effect and may be resent.
enum class AttemptOutcome : std::uint8_t { CompleteKnown, CompleteUnknown, Retry };

// One attempt as the loop sees it: the result, the answer's status (0 when no answer arrived)
// and the answer's headers (empty when none arrived).
template <class T, class E>
struct AttemptReport {
  std::expected<T, E> result;
  std::uint16_t status = 0;
  http::HeaderList headers;
};

inline constexpr std::uint8_t kMaxMutationResends = 2;
inline constexpr std::chrono::milliseconds kRetryBackoffBase{250};
inline constexpr std::uint32_t kRetryBackoffExponentCap = 16;
inline constexpr std::uint64_t kMaxHonouredRetryAfterSeconds = 5;

// The wait before resend number `resends_made + 1`, or nullopt when the hint forbids resending
// (OtherForm, or more than 5 seconds).
std::optional<std::chrono::milliseconds> retry_delay(std::uint32_t resends_made,
                                                     RetryAfterHint hint) noexcept;

struct ThreadSleeper {
  void operator()(std::chrono::milliseconds delay) const { std::this_thread::sleep_for(delay); }
};

// Runs `attempt` (a callable returning AttemptReport<T, E>) until the classifier (called as
// classify(const std::expected<T, E>&, std::uint16_t status, RetryAfterHint) and returning an
// AttemptOutcome) says the result is final, the resend bound min(bound, 2) is spent, or the
// server's hint forbids another try; `sleep` is called with each delay, a wait outside library
// work (platform/library_gate.h).
//
// Once a resend has been made, an earlier attempt may have taken effect. A later failure the
// classifier calls final with a known outcome (a refused connection, a 409 answer to the
// resend) says nothing about those earlier attempts, so the loop then returns the failure of
// the last attempt it retried, whose outcome is unknown, instead.
template <class Attempt, class Classifier, class Sleeper = ThreadSleeper>
auto retry_mutation(std::uint8_t bound, Attempt&& attempt, Classifier&& classify,
                    Sleeper&& sleep = Sleeper{}) -> decltype(attempt().result) {
  using Result = decltype(attempt().result);
  const std::uint32_t max_resends = std::min(bound, kMaxMutationResends);
  using Error = typename Result::error_type;
  std::optional<Error> last_retried;  // the failure of the last attempt that was resent
  for (std::uint32_t resends = 0;; ++resends) {
    auto report = attempt();
    const RetryAfterHint hint = report.status == 0 ? RetryAfterHint::none()
                                                   : parse_retry_after(report.headers);
    const AttemptOutcome outcome =
        classify(std::as_const(report.result), report.status, hint);
    if (outcome == AttemptOutcome::CompleteKnown) {
      if (!report.result.has_value() && last_retried.has_value()) {
        return Result(std::unexpect, std::move(*last_retried));
      }
      return std::move(report.result);
    }
    if (outcome == AttemptOutcome::CompleteUnknown || report.result.has_value()) {
      return std::move(report.result);
    }
    if (resends >= max_resends) return std::move(report.result);
    const auto delay = retry_delay(resends, hint);
    if (!delay) return std::move(report.result);
    last_retried.emplace(std::move(report.result).error());
    const LibraryWait waiting;
    sleep(*delay);
  }
}

}  // namespace tabulon
