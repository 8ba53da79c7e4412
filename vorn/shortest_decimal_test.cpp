#include "vorn/shortest_decimal.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <system_error>

namespace tabulon::vorn {
namespace {

// A decimal as D x 10^scale with D's last digit not zero.
struct Decimal {
  std::uint64_t digits = 0;
  int count = 0;
  long long scale = 0;
};

// The decimal that the digits and exponent of a scientific rendering spell
// ("d.ddde+x"), at most 19 digits.
Decimal decimal_of(const std::string& scientific) {
  Decimal out;
  const std::size_t e = scientific.find('e');
  long long exponent = std::stoll(scientific.substr(e + 1));
  std::string digits;
  for (std::size_t i = 0; i < e; ++i) {
    if (scientific[i] != '.') digits += scientific[i];
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  out.count = static_cast<int>(digits.size());
  out.scale = exponent - out.count + 1;
  for (const char c : digits) out.digits = out.digits * 10 + static_cast<unsigned>(c - '0');
  return out;
}

std::string scientific(double d, int precision = -1) {
  char buf[64];
  const auto r = precision < 0
                     ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific)
                     : std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific,
                                     precision);
  return std::string(buf, r.ptr);
}

// The text D x 10^scale in scientific form, and the double it reads as.
double read(const Decimal& x, std::string& text) {
  text = std::to_string(x.digits) + "e" + std::to_string(x.scale);
  double d = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
  EXPECT_EQ(r.ec, std::errc{}) << text;
  return d;
}

bool same(const Decimal& a, const Decimal& b) {
  return a.digits == b.digits && a.count == b.count && a.scale == b.scale;
}

// Checks the decision for one decimal against std::to_chars's shortest rendering of the
// double it reads as; returns the decision.
ShortestDecimal check(const Decimal& x) {
  std::string text;
  const double d = read(x, text);
  if (d == 0 || !std::isfinite(d)) return ShortestDecimal::Unknown;
  const bool shortest = same(decimal_of(scientific(d)), x);
  const ShortestDecimal decided = shortest_decimal(x.digits, x.count, x.scale, d);
  if (decided != ShortestDecimal::Unknown) {
    EXPECT_EQ(decided == ShortestDecimal::Yes, shortest)
        << text << " reads as " << scientific(d) << " (" << scientific(d, 20) << ")";
  }
  return decided;
}

// The decimals near a double that a text may spell: its shortest rendering, that rendering
// one unit up and down in its last digit, one digit longer, and its 17-digit rounding.
void check_around(double d, int& decided, int& cases) {
  const Decimal shortest = decimal_of(scientific(d));
  std::vector<Decimal> near = {shortest, decimal_of(scientific(d, 16)),
                               decimal_of(scientific(d, 15))};
  for (const int delta : {-1, 1}) {
    Decimal x = shortest;
    x.digits += static_cast<std::uint64_t>(static_cast<long long>(delta));
    if (x.digits % 10 != 0 && x.digits != 0) near.push_back(x);
  }
  for (std::uint64_t last = 1; last <= 9; last += 4) {
    if (shortest.count >= 17) break;
    near.push_back({shortest.digits * 10 + last, shortest.count + 1, shortest.scale - 1});
  }
  for (const Decimal& x : near) {
    if (x.count > 19 || x.digits % 10 == 0) continue;
    ++cases;
    if (check(x) != ShortestDecimal::Unknown) ++decided;
  }
}

TEST(ShortestDecimal, AgreesWithTheShortestRenderingAroundRandomDoubles) {
  std::mt19937_64 rng(20261213);
  int decided = 0;
  int cases = 0;
  // Uniform in [0, 1) as records carry them, then any bit pattern of a wide range of binades.
  for (int i = 0; i < 20000; ++i) {
    check_around(static_cast<double>(rng() >> 11) * 0x1p-53 + 0x1p-60, decided, cases);
  }
  for (int i = 0; i < 40000; ++i) {
    const std::uint64_t biased = 1023 - 140 + rng() % 280;
    const std::uint64_t bits = (biased << 52) | (rng() & ((std::uint64_t{1} << 52) - 1));
    check_around(std::bit_cast<double>(bits), decided, cases);
  }
  // The cheap path decides most of them (the caller renders the rest).
  EXPECT_GT(decided, cases / 2);
}

TEST(ShortestDecimal, AgreesAtPowersOfTwoAndTen) {
  int decided = 0;
  int cases = 0;
  for (int p = -120; p <= 120; ++p) {
    const double two = std::ldexp(1.0, p);
    for (const double d : {two, std::nextafter(two, 0.0), std::nextafter(two, 1e300)})
      check_around(d, decided, cases);
  }
  for (int p = -35; p <= 35; ++p) {
    const double ten = std::pow(10.0, p);
    for (const double d : {ten, std::nextafter(ten, 0.0), std::nextafter(ten, 1e300)})
      check_around(d, decided, cases);
  }
}

TEST(ShortestDecimal, Table) {
  struct Case {
    Decimal x;
    ShortestDecimal expected;
  };
  const Case cases[] = {
      // 0.1 is the shortest rendering of the double it reads as.
      {{1, 1, -1}, ShortestDecimal::Yes},
      // 0.30000000000000004 (0.1 + 0.2) is shortest; 0.30000000000000001 reads as 0.3.
      {{30000000000000004, 17, -17}, ShortestDecimal::Yes},
      {{30000000000000001, 17, -17}, ShortestDecimal::No},
      // 18 digits or more never are.
      {{123456789012345678, 18, -18}, ShortestDecimal::No},
      // 2^-1022 and below, zero: left to the full rendering.
      {{22250738585072014, 17, -324}, ShortestDecimal::Unknown},
      // Scales past 10^38 are left too.
      {{17976931348623157, 17, 292}, ShortestDecimal::Unknown},
  };
  for (const Case& c : cases) {
    std::string text;
    const double d = read(c.x, text);
    EXPECT_EQ(shortest_decimal(c.x.digits, c.x.count, c.x.scale, d), c.expected) << text;
    check(c.x);
  }
}

}  // namespace
}  // namespace tabulon::vorn
