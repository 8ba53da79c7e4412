// Whether a decimal is the shortest rendering of the double it reads as, decided with exact
// integer arithmetic where that is cheap, so that the engine's exact-number rule rarely needs
// the full rendering of the double.
#pragma once

#include <cstdint>

namespace tabulon::vorn {

enum class ShortestDecimal : std::uint8_t { Yes, No, Unknown };

// Whether `digits` x 10^`scale`, a decimal of `count` significant digits (the last of them
// not zero), is the shortest rendering of the finite double `d` that it reads as (its
// magnitude; the sign plays no part): the decimal of fewest significant digits that reads as
// `d`, and of those the nearest to `d`, as std::to_chars renders it. Unknown where the answer
// needs more than 128-bit arithmetic (scales beyond 10^+-38, the two smallest binades of
// doubles, zero) or a tie between two nearest decimals; the caller then renders `d`.
ShortestDecimal shortest_decimal(std::uint64_t digits, int count, long long scale,
                                 double d) noexcept;

}  // namespace tabulon::vorn
