// Statistics period codes: a year, a quarter, a month or a day, written as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tabulon::vorn {

enum class PeriodForm : std::uint8_t {
  Year,     // "YYYY"
  Quarter,  // "YYYY-Qn"
  Month,    // "YYYY-MM"
  Day,      // "YYYY-MM-DD"
};

// The form of a period code, or nothing when the code breaks its rules: four decimal digits of
// a year from 0001 to 9999, an upper-case "Q" and a quarter 1 to 4, a month 01 to 12, a day of
// the Gregorian calendar, nothing before, between or after the parts. A period that contains
// the day 9999-12-31 is refused in every form (the year 9999, 9999-Q4, 9999-12, 9999-12-31),
// so that the period after any accepted one can still be written.
std::optional<PeriodForm> statistics_period_form(std::string_view code) noexcept;

// The form a dataset granularity names: "year", "quarter", "month" or "day"; nothing for any
// other text.
std::optional<PeriodForm> period_form_of_granularity(std::string_view granularity) noexcept;

}  // namespace tabulon::vorn
