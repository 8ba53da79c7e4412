// Bounding-box coordinates checked exactly on decimal digits (never through floating point)
// and sent in one canonical decimal form.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vorn/read_query.h"

namespace tabulon::vorn {

inline constexpr std::string_view kBoundingBoxInvalid =
    "the Base Tabulon Engine bounding box is invalid";

// An exact decimal: digits without leading zeros ("0" for zero), scale 0 to 1000 without
// trailing fraction zeros; zero is never negative.
struct CoordinateDecimal {
  bool negative = false;
  std::string digits;
  std::uint32_t scale = 0;
  friend bool operator==(const CoordinateDecimal&, const CoordinateDecimal&) = default;
};

// A JSON number text ("-"? int frac? exp?) with an exponent magnitude of at most 1000.
std::optional<CoordinateDecimal> parse_coordinate_decimal(std::string_view text);
// "1.5", "0", "180", "0.005", "-12.25".
std::string format_coordinate_decimal(const CoordinateDecimal& value);
std::strong_ordering compare_coordinate_decimals(const CoordinateDecimal& a,
                                                 const CoordinateDecimal& b);

// The canonical text of a coordinate of 1 to 256 bytes within [minimum, maximum].
std::expected<std::string, std::string_view> parse_bbox_corners(std::string_view text,
                                                                std::string_view minimum,
                                                                std::string_view maximum);
// The order of two coordinate texts.
std::expected<std::strong_ordering, std::string_view> parse_bbox(std::string_view a,
                                                                 std::string_view b);

// West and east within -180..180, south and north within -90..90 (in that order), at most 253
// canonical bytes together, west not greater than east, south not greater than north.
std::expected<BoundingBox, std::string_view> check_bbox_argument(std::string_view west,
                                                                 std::string_view south,
                                                                 std::string_view east,
                                                                 std::string_view north);

}  // namespace tabulon::vorn
