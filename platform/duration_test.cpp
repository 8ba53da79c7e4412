#include "platform/duration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tabulon {
namespace {

using std::chrono::nanoseconds;

TEST(SecondsToNanoseconds, RoundsToTheNearestNanosecondTiesToEven) {
  const auto longest = nanoseconds(std::numeric_limits<nanoseconds::rep>::max());
  const struct {
    double seconds;
    std::optional<nanoseconds> expected;
  } cases[] = {
      {0.0, nanoseconds(0)},
      {-0.0, nanoseconds(0)},
      {2.5, nanoseconds(2'500'000'000)},
      {30.0, nanoseconds(30'000'000'000)},
      {1e-9, nanoseconds(1)},
      {0.4e-9, nanoseconds(0)},
      {0.6e-9, nanoseconds(1)},
      {4.9406564584124654e-324, nanoseconds(0)},  // the smallest subnormal
      // The double nearest 1.5e-9 lies just below 1.5 ns, the one nearest 2.5e-9 just above
      // 2.5 ns: the exact value decides, not a rounded product.
      {1.5e-9, nanoseconds(1)},
      {2.5e-9, nanoseconds(3)},
      {0.9999999994, nanoseconds(999'999'999)},
      {0.99999999995, nanoseconds(1'000'000'000)},  // rounding carries into the seconds
      {9e9, nanoseconds(9'000'000'000'000'000'000)},
      {1e10, longest},  // beyond the nanosecond count: the longest duration
      {18446744073709549568.0, longest},
      {18446744073709551616.0, std::nullopt},  // 2^64
      {-1.0, std::nullopt},
      {-1e-300, std::nullopt},
      {-std::numeric_limits<double>::infinity(), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seconds_to_nanoseconds(c.seconds), c.expected) << c.seconds;
  }
}

TEST(SecondsToNanoseconds, ExactTiesGoToTheEvenCount) {
  // Exact ties come from dyadic seconds: 2^-10 s is exactly 976562.5 ns, which goes to the
  // even 976562.
  EXPECT_EQ(seconds_to_nanoseconds(std::ldexp(1.0, -10)), nanoseconds(976'562));
  // 3 * 2^-10 s = 2929687.5 ns: the tie goes to the even 2929688.
  EXPECT_EQ(seconds_to_nanoseconds(3 * std::ldexp(1.0, -10)), nanoseconds(2'929'688));
}

}  // namespace
}  // namespace tabulon
