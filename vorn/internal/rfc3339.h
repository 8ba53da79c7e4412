// RFC 3339 date-times as the engine writes them: reading with any offset, and the canonical
// UTC text ("YYYY-MM-DDTHH:MM:SS", a fraction only when the nanoseconds are not zero, written
// without trailing zeros, then "Z").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tabulon::vorn {

// The fields of a date-time as written (not moved to UTC).
struct Rfc3339DateTime {
  std::uint16_t year = 0;  // 0000 to 9999
  std::uint8_t month = 0;
  std::uint8_t day = 0;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;  // 00 to 59: a leap second is not read
  std::uint32_t nanosecond = 0;
  std::int16_t offset_minutes = 0;  // "Z" and "+00:00" and "-00:00" are all 0
  friend bool operator==(const Rfc3339DateTime&, const Rfc3339DateTime&) = default;
};

// date-fullyear "-" month "-" mday ("T" / "t") hour ":" minute ":" second ["." 1*9DIGIT]
// ("Z" / "z" / ("+" / "-") hh ":" mm), with the calendar checked (leap years included).
// More than nine fraction digits are not read.
std::optional<Rfc3339DateTime> parse_rfc3339(std::string_view text) noexcept;

// The canonical UTC text of a date-time whose offset is zero (the caller checks the offset).
std::string write_canonical_utc(const Rfc3339DateTime& time);

}  // namespace tabulon::vorn
