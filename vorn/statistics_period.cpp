/*
 * Works out which of four period shapes a code has: a year `YYYY`, a quarter `YYYY-Qn`, a month
 * `YYYY-MM` or a day `YYYY-MM-DD`. The length picks the shape, and the separators, digits and
 * ranges are then checked, with day counts following Gregorian leap years. Year 0000 is refused,
 * and so is any period whose last day would be 9999-12-31: the year 9999, its fourth quarter, its
 * December and that day itself. The second function maps a granularity word to the same shapes.
 */
#include "vorn/internal/statistics_period.h"

namespace tabulon::vorn {
namespace {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The value of two or four decimal digits; -1 when a byte is not a digit.
constexpr int decimal(std::string_view digits) noexcept {
  int value = 0;
  for (const char c : digits) {
    if (!is_digit(c)) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

constexpr bool is_leap_year(int year) noexcept {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, which the caller checks before indexing `kDays`.
constexpr int days_in_month(int year, int month) noexcept {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

constexpr int kLastYear = 9999;

}  // namespace

std::optional<PeriodForm> statistics_period_form(std::string_view code) noexcept {
  if (code.size() < 4 || code.size() > 10) return std::nullopt;
  const int year = decimal(code.substr(0, 4));
  // This catches both a non-digit in the year, where `decimal` gives -1, and the year 0000.
  if (year < 1) return std::nullopt;
  const bool last_year = year == kLastYear;
  switch (code.size()) {
    case 4:
      if (last_year) return std::nullopt;
      return PeriodForm::Year;
    case 7: {
      if (code[4] != '-') return std::nullopt;
      // A lowercase `q` falls through to the month branch, where `decimal("q1")` gives -1 and the
      // code is refused.
      if (code[5] == 'Q') {
        const char quarter = code[6];
        if (quarter < '1' || quarter > (last_year ? '3' : '4')) return std::nullopt;
        return PeriodForm::Quarter;
      }
      const int month = decimal(code.substr(5, 2));
      if (month < 1 || month > (last_year ? 11 : 12)) return std::nullopt;
      return PeriodForm::Month;
    }
    case 10: {
      if (code[4] != '-' || code[7] != '-') return std::nullopt;
      const int month = decimal(code.substr(5, 2));
      if (month < 1 || month > 12) return std::nullopt;
      const int day = decimal(code.substr(8, 2));
      if (day < 1 || day > days_in_month(year, month)) return std::nullopt;
      // Other 9999 days pass, so 9999-12-30 is the latest accepted day.
      if (last_year && month == 12 && day == 31) return std::nullopt;
      return PeriodForm::Day;
    }
    default:
      return std::nullopt;
  }
}

// Only the four exact lowercase words match; anything else, including the empty string, gives
// nullopt.
std::optional<PeriodForm> period_form_of_granularity(std::string_view granularity) noexcept {
  if (granularity == "year") return PeriodForm::Year;
  if (granularity == "quarter") return PeriodForm::Quarter;
  if (granularity == "month") return PeriodForm::Month;
  if (granularity == "day") return PeriodForm::Day;
  return std::nullopt;
}

}  // namespace tabulon::vorn
