/*
 * Parses JSON-style number text into an exact sign, digit string and decimal scale, formats it
 * back in one canonical form, and orders two such values by comparing digit strings, with no
 * floating point. parse_bbox_corners chains these: it parses, checks the range against bounds
 * given as text, then formats and checks the length. check_bbox_argument runs that for west,
 * south, east and north in turn and stops at the first refusal. It then bounds the joined
 * canonical length and requires west ≤ east and south ≤ north.
 */
#include "platform/try.h"
#include "vorn/bbox.h"

namespace tabulon::vorn {
namespace {

constexpr std::uint32_t kMaxScale = 1000;
constexpr std::size_t kMaxCoordinateBytes = 256;
constexpr std::size_t kMaxBoxBytes = 253;

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digits padded with zeros to `scale` and stripped of leading zeros.
std::string rescale_coordinate_digits(const CoordinateDecimal& value, std::uint32_t scale) {
  std::string digits = value.digits;
  digits.append(scale - value.scale, '0');
  // Only a zero value can gain leading zeros here ("0" padded to "00"); folding it back to "0"
  // keeps the length-first comparison correct.
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : digits.substr(first);
}

}  // namespace

// Example: "1.50e1" gives digits "150" at scale 2 - 1 = 1, then the trailing fraction zero is
// dropped, leaving digits "15" at scale 0.
std::optional<CoordinateDecimal> parse_coordinate_decimal(std::string_view text) {
  std::size_t i = 0;
  CoordinateDecimal value;
  if (i < text.size() && text[i] == '-') {
    value.negative = true;
    ++i;
  }
  const std::size_t int_start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  const std::string_view integer = text.substr(int_start, i - int_start);
  // Refuses an empty integer part (so "-", "+1" and ".5" fail) and leading zeros such as "01",
  // while "0" and "0.5" pass.
  if (integer.empty() || (integer.size() > 1 && integer[0] == '0')) return std::nullopt;
  std::string_view fraction;
  if (i < text.size() && text[i] == '.') {
    const std::size_t start = ++i;
    while (i < text.size() && is_digit(text[i])) ++i;
    fraction = text.substr(start, i - start);
    if (fraction.empty()) return std::nullopt;
  }
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) {
      exponent = exponent * 10 + (text[i] - '0');
      // Checked after each digit, so a long exponent is refused before it can overflow; leading
      // zeros such as "1e0005" still read as 5.
      if (exponent > kMaxScale) return std::nullopt;
      ++i;
    }
    if (i == start) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != text.size()) return std::nullopt;

  value.digits = std::string(integer) + std::string(fraction);
  // A positive exponent lowers the scale: "12e2" gives 0 - 2 = -2, so two zeros are appended and
  // digits become "1200" at scale 0.
  std::int64_t scale = static_cast<std::int64_t>(fraction.size()) - exponent;
  if (scale < 0) {
    value.digits.append(static_cast<std::size_t>(-scale), '0');
    scale = 0;
  }
  if (scale > kMaxScale) return std::nullopt;
  const std::size_t first = value.digits.find_first_not_of('0');
  value.digits = first == std::string::npos ? std::string("0") : value.digits.substr(first);
  while (scale > 0 && value.digits.size() > 1 && value.digits.back() == '0') {
    value.digits.pop_back();
    --scale;
  }
  // Every spelling of zero ("-0", "0.000", "0e5") ends as digits "0", scale 0, not negative, which
  // the sign test in compare relies on.
  if (value.digits == "0") {
    scale = 0;
    value.negative = false;
  }
  value.scale = static_cast<std::uint32_t>(scale);
  return value;
}

// Digits "5" at scale 3 take the last branch: "0.", then two zeros, then "5", giving "0.005".
std::string format_coordinate_decimal(const CoordinateDecimal& value) {
  std::string text = value.negative ? "-" : "";
  const std::size_t scale = value.scale;
  if (scale == 0) {
    text += value.digits;
  } else if (scale < value.digits.size()) {
    text += value.digits.substr(0, value.digits.size() - scale);
    text += '.';
    text += value.digits.substr(value.digits.size() - scale);
  } else {
    text += "0.";
    text.append(scale - value.digits.size(), '0');
    text += value.digits;
  }
  return text;
}

std::strong_ordering compare_coordinate_decimals(const CoordinateDecimal& a,
                                                 const CoordinateDecimal& b) {
  // The sign decides first; zero is never marked negative, so -0 cannot sort below 0.
  if (a.negative != b.negative) {
    return a.negative ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  const std::uint32_t scale = std::max(a.scale, b.scale);
  const std::string x = rescale_coordinate_digits(a, scale);
  const std::string y = rescale_coordinate_digits(b, scale);
  // Both strings now share one scale and have no leading zeros, so the longer is larger and equal
  // lengths compare by bytes: 1.5 and 1.25 become "150" and "125", giving greater.
  std::strong_ordering order = x.size() != y.size() ? x.size() <=> y.size() : x.compare(y) <=> 0;
  if (a.negative) order = 0 <=> order;
  return order;
}

std::expected<std::string, std::string_view> parse_bbox_corners(std::string_view text,
                                                                std::string_view minimum,
                                                                std::string_view maximum) {
  const auto refused = std::unexpected(kBoundingBoxInvalid);
  if (text.empty() || text.size() > kMaxCoordinateBytes) return refused;
  const auto value = parse_coordinate_decimal(text);
  const auto low = parse_coordinate_decimal(minimum);
  const auto high = parse_coordinate_decimal(maximum);
  if (!value || !low || !high) return refused;
  if (compare_coordinate_decimals(*value, *low) < 0 ||
      compare_coordinate_decimals(*value, *high) > 0) {
    return refused;
  }
  std::string canonical = format_coordinate_decimal(*value);
  // The canonical form can be longer than the input: "1e-300" is 6 bytes but formats as "0." plus
  // 299 zeros and "1", 302 bytes, and is refused.
  if (canonical.size() > kMaxCoordinateBytes) return refused;
  return canonical;
}

std::expected<std::strong_ordering, std::string_view> parse_bbox(std::string_view a,
                                                                 std::string_view b) {
  const auto x = parse_coordinate_decimal(a);
  const auto y = parse_coordinate_decimal(b);
  if (!x || !y) return std::unexpected(kBoundingBoxInvalid);
  return compare_coordinate_decimals(*x, *y);
}

std::expected<BoundingBox, std::string_view> check_bbox_argument(std::string_view west,
                                                                 std::string_view south,
                                                                 std::string_view east,
                                                                 std::string_view north) {
  TABULON_TRY_ASSIGN(auto w, parse_bbox_corners(west, "-180", "180"));
  TABULON_TRY_ASSIGN(auto s, parse_bbox_corners(south, "-90", "90"));
  TABULON_TRY_ASSIGN(auto e, parse_bbox_corners(east, "-180", "180"));
  TABULON_TRY_ASSIGN(auto n, parse_bbox_corners(north, "-90", "90"));
  if (w.size() + s.size() + e.size() + n.size() > kMaxBoxBytes) {
    return std::unexpected(kBoundingBoxInvalid);
  }
  // The orders are taken from the canonical texts, which parse back to the same values; equal
  // corners pass, so a box may have zero width or height.
  const auto we = parse_bbox(w, e);
  const auto sn = parse_bbox(s, n);
  if (!we || !sn || *we > 0 || *sn > 0) return std::unexpected(kBoundingBoxInvalid);
  return BoundingBox{std::move(w), std::move(s), std::move(e), std::move(n)};
}

}  // namespace tabulon::vorn
