#include "vorn/shortest_decimal.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace tabulon::vorn {

namespace {

__extension__ using u128 = unsigned __int128;

constexpr int kMaxPowerOfTen = 38;  // 10^38 < 2^128

constexpr std::array<u128, kMaxPowerOfTen + 1> kPowersOfTen = [] {
  std::array<u128, kMaxPowerOfTen + 1> p{};
  p[0] = 1;
  for (int i = 1; i <= kMaxPowerOfTen; ++i) p[i] = p[i - 1] * 10;
  return p;
}();

int bit_length(u128 x) noexcept {
  const auto high = static_cast<std::uint64_t>(x >> 64);
  return high != 0 ? 128 - std::countl_zero(high)
                   : 64 - std::countl_zero(static_cast<std::uint64_t>(x));
}

// x * 10^p10 * 2^p2 (both exponents at least zero); false when it might not fit 128 bits.
bool scaled(std::uint64_t x, long long p10, long long p2, u128& out) noexcept {
  if (p10 > kMaxPowerOfTen || p2 > 127) return false;
  const u128 power = kPowersOfTen[static_cast<std::size_t>(p10)];
  // Bit lengths decide (conservatively) that the product and the shift fit.
  if (bit_length(x) + bit_length(power) + p2 > 128) return false;
  out = (u128{x} * power) << p2;
  return true;
}

// a * b for a product known to fit when the bit lengths say so; false otherwise.
bool product(u128 a, u128 b, u128& out) noexcept {
  if (bit_length(a) + bit_length(b) > 128) return false;
  out = a * b;
  return true;
}

}  // namespace

ShortestDecimal shortest_decimal(std::uint64_t digits, int count, long long scale,
                                 double d) noexcept {
  // Every double has a rendering of at most 17 significant digits that reads back as it.
  if (count > 17) return ShortestDecimal::No;
  d = std::fabs(d);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &d, sizeof bits);
  const auto biased = static_cast<int>(bits >> 52);
  // Zero, the subnormals and the smallest normal binade (whose lower neighbour is subnormal),
  // and the non-finite values are left to the full rendering.
  if (biased <= 1 || biased >= 0x7FF) return ShortestDecimal::Unknown;
  constexpr std::uint64_t kHidden = std::uint64_t{1} << 52;
  const std::uint64_t m = (bits & (kHidden - 1)) | kHidden;
  const long long e = biased - 1075;  // d = m x 2^e

  // Every quantity below is an integer multiple of 10^min(scale, 0) x 2^min(e - 2, 0); they
  // are held as that multiple. In units of 2^(e - 2): d is 4m, the midpoint to the next
  // double 2 above it, the midpoint to the previous one 2 below it, or 1 when d is a power of
  // two (the binade below is twice as fine).
  const long long p10_low = std::min(scale, 0LL);
  const long long p2_low = std::min(e - 2, 0LL);
  u128 step = 0;  // the spacing of decimals of `count` digits at this scale: 10^scale
  u128 unit = 0;  // 2^(e - 2)
  u128 center = 0;
  if (!scaled(1, scale - p10_low, -p2_low, step) ||
      !scaled(1, -p10_low, e - 2 - p2_low, unit) || !product(unit, u128{m} * 4, center))
    return ShortestDecimal::Unknown;
  // Both below 4m units, so neither overflows nor passes zero.
  const u128 high = center + 2 * unit;
  const u128 low = center - (m == kHidden ? unit : 2 * unit);
  // A decimal reads as d when it lies between the midpoints, or on one of them when d's
  // significand is even (ties go to even).
  const bool even = (m & 1) == 0;
  const auto reads_as_d = [low, high, even](u128 w) {
    return (low < w && w < high) || (even && (w == low || w == high));
  };

  u128 value = 0;
  if (!product(step, digits, value) || !reads_as_d(value)) return ShortestDecimal::Unknown;

  // A decimal of fewer digits that reads as d: the interval of d holds one if and only if it
  // holds one of the two decimals of one digit fewer around this one (the interval is
  // convex, and a power of ten it holds lies on that coarser grid too). The one below is at
  // most this decimal, so only the one above can pass 2^128.
  u128 coarse = 0;
  if (!product(step, 10, coarse)) return ShortestDecimal::Unknown;
  const u128 floor_value = coarse * (digits / 10);
  const u128 ceil_value = floor_value + coarse;
  if (ceil_value < floor_value) return ShortestDecimal::Unknown;
  if (reads_as_d(floor_value) || reads_as_d(ceil_value)) return ShortestDecimal::No;

  // No shorter decimal reads as d, so the rendering has `count` digits: the one nearest to d.
  // This decimal is it when it lies less than half a step from d.
  const u128 distance = value > center ? value - center : center - value;
  u128 twice = 0;
  if (!__builtin_add_overflow(distance, distance, &twice) && twice < step)
    return ShortestDecimal::Yes;
  return ShortestDecimal::Unknown;
}

}  // namespace tabulon::vorn
