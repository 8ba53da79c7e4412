// The server's retry hint: `parse_retry_after` over header lines ("name:value", one a line),
// and the delay the retry loop derives from it.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "platform/http_client.h"
#include "platform/retry.h"

using namespace tabulon;

namespace {

// True only for a non-empty run of ASCII digits, so an empty Retry-After value can never pass as a
// delta-seconds hint.
bool only_digits(std::string_view text) noexcept {
  return !text.empty() &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  http::HeaderList headers;
  // Each parsed line becomes one header, kept in input order with duplicates, so several
  // retry-after lines reach parse_retry_after as they came.
  for (auto& line : fuzz::header_lines(fuzz::as_text(data, size))) {
    headers.push_back({std::move(line.name), std::move(line.value)});
  }
  const RetryAfterHint hint = parse_retry_after(headers);

  const auto found = http::find_header(headers, "retry-after");
  switch (hint.kind) {
    case RetryAfterHint::Kind::NoHint:
      fuzz::check(found.count == 0, "no hint read from an answer that gives one");
      break;
    case RetryAfterHint::Kind::DeltaSeconds:
      // A delay needs exactly one header spelling the number; leading zeros are stripped before
      // comparing, keeping the last digit when all are zeros: "0042" must read 42, "000" must read
      // 0.
      fuzz::check(found.count == 1 && only_digits(*found.first) &&
                      std::to_string(hint.seconds) ==
                          found.first->substr(found.first->find_first_not_of('0') ==
                                                      std::string::npos
                                                  ? found.first->size() - 1
                                                  : found.first->find_first_not_of('0')),
                  "a delay read from a value that does not spell it");
      break;
    case RetryAfterHint::Kind::OtherForm:
      fuzz::check(found.count >= 1, "a hint of another form read from no header");
      break;
  }

  // The first three resends are tried: a refused delay is allowed only for another form or a delay
  // above kMaxHonouredRetryAfterSeconds, and a granted one never falls below kRetryBackoffBase.
  for (std::uint32_t resends = 0; resends < 3; ++resends) {
    const auto delay = retry_delay(resends, hint);
    if (!delay) {
      fuzz::check(hint.kind == RetryAfterHint::Kind::OtherForm ||
                      hint.seconds > kMaxHonouredRetryAfterSeconds,
                  "a resend forbidden by a hint that allows it");
      continue;
    }
    fuzz::check(*delay >= kRetryBackoffBase, "a resend delay shorter than the backoff base");
  }
  return 0;
}
