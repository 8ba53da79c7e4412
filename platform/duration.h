// Seconds given as a Python float, turned into the durations the clients use.
#pragma once

#include <chrono>
#include <optional>

namespace tabulon {

// x seconds rounded to the nearest nanosecond, ties to the even count. Nothing for a negative
// value (negative infinity included), NaN, positive infinity or 2^64 seconds and more. Values
// from about 292 years up to 2^64 seconds do not fit the nanosecond count and saturate to the
// longest duration; zero and values below half a nanosecond give zero.
std::optional<std::chrono::nanoseconds> seconds_to_nanoseconds(double seconds) noexcept;

}  // namespace tabulon
