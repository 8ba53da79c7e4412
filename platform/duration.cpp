#include "platform/duration.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace tabulon {

namespace {

__extension__ typedef unsigned __int128 Wide;

constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
constexpr auto kLongest = std::numeric_limits<std::chrono::nanoseconds::rep>::max();

}  // namespace

std::optional<std::chrono::nanoseconds> seconds_to_nanoseconds(double seconds) noexcept {
  if (std::isnan(seconds) || seconds < 0.0 || seconds >= kTwoTo64) return std::nullopt;
  if (seconds == 0.0) return std::chrono::nanoseconds::zero();
  // seconds = mantissa * 2^exponent exactly, with a 53-bit integer mantissa.
  int exponent = 0;
  const double fraction = std::frexp(seconds, &exponent);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  const Wide scaled = static_cast<Wide>(mantissa) * kNanosPerSecond;  // below 2^83
  // From 2^52 seconds on the value is integral and far beyond the longest duration.
  if (exponent >= 0) return std::chrono::nanoseconds(kLongest);
  const int shift = -exponent;
  if (shift > 100) return std::chrono::nanoseconds::zero();  // below half a nanosecond
  const Wide quotient = scaled >> shift;
  const Wide remainder = scaled & ((Wide{1} << shift) - 1);
  const Wide half = Wide{1} << (shift - 1);
  Wide nanos = quotient;
  if (remainder > half || (remainder == half && (quotient & 1) != 0)) ++nanos;
  if (nanos > static_cast<Wide>(kLongest)) return std::chrono::nanoseconds(kLongest);
  return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(nanos));
}

}  // namespace tabulon
