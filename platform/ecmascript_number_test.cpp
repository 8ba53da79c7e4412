// The ECMAScript number layout of the canonical writer: fixed cases, and a differential run
// against Node.js's own Number::toString over random and boundary doubles.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/canonical_json.h"

namespace tabulon {
namespace {

// Appends to an empty string, so the result holds only the writer's text for d.
std::string layout(double d) {
  std::string out;
  append_ecmascript_number(d, out);
  return out;
}

// Reads decimal text into a double; the error result is ignored, and d stays 0 when from_chars
// parses nothing.
double parse(const std::string& text) {
  double d = 0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  return d;
}

// Fixed cases across the layout branches: negative zero writes "0", 0.000001 stays plain while
// 1e-7 takes exponent form, and 1e20 stays plain digits while 1e21 writes "1e+21".
TEST(EcmaScriptNumber, Layout) {
  struct Case {
    double value;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {0.0, "0"},
      {-0.0, "0"},
      {1.0, "1"},
      {-1.0, "-1"},
      {100.0, "100"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3.0, "0.3333333333333333"},
      {4.35, "4.35"},
      {0.000001, "0.000001"},
      {0.0000012345, "0.0000012345"},
      {1e-7, "1e-7"},
      {-1e-7, "-1e-7"},
      {1.23e-7, "1.23e-7"},
      {1e20, "100000000000000000000"},
      {123456789012345680000.0, "123456789012345680000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {1.23e22, "1.23e+22"},
      {1e23, "1e+23"},
      {9223372036854775808.0, "9223372036854776000"},
      {5e-324, "5e-324"},
      {-5e-324, "-5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
      {333333333.33333329, "333333333.3333333"},
      {1e30, "1e+30"},
      {0.002, "0.002"},
      {1e-27, "1e-27"},
  };
  for (const Case& c : cases) EXPECT_EQ(layout(c.value), c.expected) << c.expected;
}

// Random bit patterns (mostly far outside the fixed range), decimal-looking values within and
// around it, and the boundaries of every layout branch.
std::vector<double> sample_doubles() {
  std::vector<double> values;
  values.reserve(1'600'000);
  // A fixed seed gives the same samples on every run, so a mismatch can be reproduced.
  std::mt19937_64 rng(0x7ab0104u);
  while (values.size() < 1'000'000) {
    // Any 64-bit pattern is a double; NaN and infinities are dropped, so the loop runs until a
    // million finite values are kept.
    const double d = std::bit_cast<double>(rng());
    if (std::isfinite(d)) values.push_back(d);
  }
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::uniform_int_distribution<int> length(1, 17);
  for (int i = 0; i < 300'000; ++i) {
    // Decimal-looking values: a random number below 10^17, cut to 1 to 17 leading digits, with an
    // exponent from -30 to 30; for example "12345" cut to 3 digits with exponent -4 gives
    // "123e-4".
    std::string text = std::to_string(rng() % 100'000'000'000'000'000ULL);
    text.resize(static_cast<std::size_t>(std::min<int>(length(rng), static_cast<int>(text.size()))));
    text += "e" + std::to_string(exponent(rng));
    values.push_back(parse(text));
  }
  // Random 64-bit integers converted to double, most of which must round.
  for (int i = 0; i < 100'000; ++i) values.push_back(static_cast<double>(rng()));
  // 53 random bits scaled by 2^-53 give a double in [0, 1).
  for (int i = 0; i < 100'000; ++i) values.push_back(static_cast<double>(rng() >> 11) * 0x1p-53);
  // Powers of ten from 1e-330, which underflows to zero, to 1e310, which overflows and is dropped
  // by the isfinite check; each comes with its two neighbours and the 1.5 and 9.99999 mantissas of
  // the same exponent.
  for (int k = -330; k <= 310; ++k) {
    const double p = parse("1e" + std::to_string(k));
    const std::string e = std::to_string(k);
    for (const double d : {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL),
                           parse("1.5e" + e), parse("9.99999e" + e)}) {
      if (std::isfinite(d)) values.push_back(d);
    }
  }
  // Every power of two from the smallest subnormal, 2^-1074, to 2^1023, and the next double above
  // each.
  for (int k = -1074; k <= 1023; ++k) {
    const double p = std::ldexp(1.0, k);
    values.push_back(p);
    values.push_back(std::nextafter(p, HUGE_VAL));
  }
  values.push_back(std::numeric_limits<double>::max());
  values.push_back(std::numeric_limits<double>::denorm_min());
  // The bound is fixed before the loop so the negated values appended are not visited again; every
  // third collected value gets a negated copy.
  const std::size_t positive = values.size();
  for (std::size_t i = 0; i < positive; i += 3) values.push_back(-values[i]);
  return values;
}

constexpr const char* kNode = "/usr/bin/node";

TEST(EcmaScriptNumber, AgreesWithNodeOnRandomAndBoundaryDoubles) {
  if (::access(kNode, X_OK) != 0)
    GTEST_SKIP() << "Node.js is not installed at " << kNode
                 << "; the differential test of the number layout needs it";
  const std::vector<double> values = sample_doubles();
  // The process id keeps runs that share a temporary directory apart.
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    ("ecmascript_numbers_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto in = dir / "doubles.bin";
  const auto out = dir / "strings.txt";
  const auto script = dir / "to_string.js";
  {
    // Raw doubles in the machine's byte order, which Node's Float64Array also uses.
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(double)));
    std::ofstream s(script);
    // The slice copies the bytes into a fresh buffer whose start suits Float64Array; String(x) is
    // ECMAScript's Number-to-string, one result per line.
    s << "const fs = require('fs');\n"
         "const b = fs.readFileSync(process.argv[2]);\n"
         "const f = new Float64Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.length));\n"
         "const out = new Array(f.length);\n"
         "for (let i = 0; i < f.length; i++) out[i] = String(f[i]);\n"
         "fs.writeFileSync(process.argv[3], out.join('\\n') + '\\n');\n";
  }
  const std::string command = std::string(kNode) + " '" + script.string() + "' '" + in.string() +
                              "' '" + out.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::ifstream results(out);
  std::string expected;
  std::size_t index = 0;
  std::size_t mismatches = 0;
  // Line i holds Node's text for values[i].
  while (std::getline(results, expected)) {
    ASSERT_LT(index, values.size());
    const std::string ours = layout(values[index]);
    // Every mismatch is counted, but only the first ten are reported.
    if (ours != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "bits " << std::hex << std::bit_cast<std::uint64_t>(values[index]) << std::dec
                    << ": ours " << ours << ", ECMAScript " << expected;
    }
    ++index;
  }
  // Every value must have produced exactly one line.
  EXPECT_EQ(index, values.size());
  EXPECT_EQ(mismatches, 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tabulon
