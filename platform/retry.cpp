/*
 * Reads the server's retry-after hint from one answer's headers, and turns a resend count plus
 * that hint into the wait before the next resend, or into no resend at all.
 */
#include "platform/retry.h"

namespace tabulon {

RetryAfterHint parse_retry_after(std::span<const http::Header> headers) noexcept {
  const http::HeaderValues found = http::find_header(headers, "retry-after");
  if (found.count == 0) return RetryAfterHint::none();
  // Several values are treated as OtherForm, which forbids resending.
  if (found.count > 1) return RetryAfterHint::other();
  const std::string_view value = *found.first;
  if (value.empty()) return RetryAfterHint::other();
  std::uint64_t seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return RetryAfterHint::other();
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects a digit that would push seconds * 10 + digit past UINT64_MAX. For example,
    // "18446744073709551616" fails on its last digit.
    if (seconds > (UINT64_MAX - digit) / 10) return RetryAfterHint::other();
    seconds = seconds * 10 + digit;
  }
  return RetryAfterHint::delta(seconds);
}

std::optional<std::chrono::milliseconds> retry_delay(std::uint32_t resends_made,
                                                     RetryAfterHint hint) noexcept {
  // The exponent cap keeps the shift far inside 64 bits: 250 ms << 16 is the largest backoff.
  const std::uint32_t exponent = std::min(resends_made, kRetryBackoffExponentCap);
  const std::chrono::milliseconds backoff = kRetryBackoffBase * (std::int64_t{1} << exponent);
  switch (hint.kind) {
    case RetryAfterHint::Kind::NoHint:
      return backoff;
    case RetryAfterHint::Kind::OtherForm:
      return std::nullopt;
    case RetryAfterHint::Kind::DeltaSeconds:
      if (hint.seconds > kMaxHonouredRetryAfterSeconds) return std::nullopt;
      // The hint never shortens the backoff: delta 3 gives 3000 ms, delta 0 gives 250 ms.
      return std::max(backoff, std::chrono::milliseconds(
                                   std::chrono::seconds(static_cast<std::int64_t>(hint.seconds))));
  }
  return std::nullopt;
}

}  // namespace tabulon
