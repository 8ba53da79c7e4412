// The engine's exact-number rule decided with integer arithmetic (shortest_decimal) against the
// rendering it replaces: for a decimal that reads as a double, Yes must mean std::to_chars
// renders exactly that decimal, No that it renders another one. The input picks either a
// decimal outright (digits and a power of ten) or a double by its bits and a decimal near it
// (its shortest rendering, one unit off in the last digit, a digit longer, a rounding to
// 15 or 16 digits), where the hard cases lie.

#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

#include "fuzz/support/fuzz_support.h"
#include "vorn/shortest_decimal.h"

using tabulon::vorn::shortest_decimal;
using tabulon::vorn::ShortestDecimal;

namespace {

struct Decimal {
  std::uint64_t digits = 0;  // last digit not zero
  int count = 0;
  long long scale = 0;
};

// Drops trailing zeros; false for zero.
bool normalise(Decimal& x) {
  if (x.digits == 0) return false;
  while (x.digits % 10 == 0) {
    x.digits /= 10;
    ++x.scale;
  }
  x.count = 0;
  for (std::uint64_t d = x.digits; d != 0; d /= 10) ++x.count;
  return true;
}

// The decimal of a scientific rendering "D[.DDD]e(+|-)X".
Decimal decimal_of(const char* begin, const char* end) {
  Decimal x;
  const char* e = begin;
  while (*e != 'e') ++e;
  int digits = 0;
  for (const char* p = begin; p < e; ++p) {
    if (*p == '.') continue;
    x.digits = x.digits * 10 + static_cast<unsigned>(*p - '0');
    ++digits;
  }
  long long exponent = 0;
  std::from_chars(e[1] == '+' ? e + 2 : e + 1, end, exponent);
  x.scale = exponent - digits + 1;
  normalise(x);
  return x;
}

Decimal rendering(double d, int precision) {
  char buf[64];
  const auto r = precision < 0
                     ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific)
                     : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific,
                                     precision);
  return decimal_of(buf, r.ptr);
}

void check_decimal(const Decimal& x) {
  if (x.count > 19) return;
  const std::string text = std::to_string(x.digits) + "e" + std::to_string(x.scale);
  double d = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  if (r.ec != std::errc{} || d == 0 || !std::isfinite(d)) return;
  const ShortestDecimal decided = shortest_decimal(x.digits, x.count, x.scale, d);
  if (decided == ShortestDecimal::Unknown) return;
  const Decimal shortest = rendering(d, -1);
  const bool same = shortest.digits == x.digits && shortest.count == x.count &&
                    shortest.scale == x.scale;
  tabulon::fuzz::check((decided == ShortestDecimal::Yes) == same,
                       "the exact-arithmetic decision differs from the shortest rendering");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint8_t mode = in.ConsumeIntegral<std::uint8_t>();
  if (mode % 2 == 0) {
    Decimal x{in.ConsumeIntegralInRange<std::uint64_t>(1, 99'999'999'999'999'999ULL), 0,
              in.ConsumeIntegralInRange<long long>(-360, 330)};
    if (normalise(x)) check_decimal(x);
    return 0;
  }
  const std::uint64_t bits = in.ConsumeIntegral<std::uint64_t>();
  double d = 0;
  std::memcpy(&d, &bits, sizeof d);
  d = std::fabs(d);
  if (d == 0 || !std::isfinite(d)) return 0;
  const Decimal shortest = rendering(d, -1);
  Decimal near[6] = {shortest, shortest, shortest, shortest, rendering(d, 15), rendering(d, 14)};
  near[1].digits += 1;
  near[2].digits -= 1;
  near[3].digits = shortest.digits * 10 + 1 + mode % 9;
  near[3].scale -= 1;
  for (Decimal& x : near) {
    if (x.digits < 100'000'000'000'000'000ULL && normalise(x)) check_decimal(x);
  }
  return 0;
}
