/*
 * Reads and writes RFC 3339 date-times as UTC instants, and checks revisions, digests and local
 * identifiers. Parsing turns the civil date into a day count, adds the time of day, subtracts the
 * offset and folds second 60 onto second 59 with a billion extra nanoseconds. Writing reverses
 * this through civil_from_days and fills the fixed DateTimeText buffer. Both directions keep the
 * same leap-second rule: it must fall on the last second of a UTC day.
 */
#include "casework/value_forms.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/running_sha256.h"

namespace tabulon::casework {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// Days since 1970-01-01 of a proleptic Gregorian date (valid for every year we read).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  // January and February are counted in the previous year, so the leap day falls at the end of
  // each computed year. The era division rounds down for negative years, which keeps yoe in 0 to
  // 399.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// Reverses days_from_civil: it finds the year of era and the March-based day of year, then maps
// months back, adding one to the year for January and February. Day 0 gives 1970-01-01.
Civil civil_from_days(std::int64_t z) noexcept {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// Whole days since 1970-01-01 of a second since 1970-01-01T00:00:00Z, rounded down.
std::int64_t days_of(std::int64_t seconds) noexcept {
  // C++ division truncates toward zero, so a negative remainder takes one more day off: -1 gives
  // day -1, not 0.
  return seconds / kSecondsPerDay - (seconds % kSecondsPerDay < 0 ? 1 : 0);
}

// 23:59:59 in UTC: the second a leap second follows.
bool is_last_second_of_day(std::int64_t seconds) noexcept {
  return seconds - days_of(seconds) * kSecondsPerDay == kSecondsPerDay - 1;
}

bool is_leap(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) noexcept {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12; parse_date_time range-checks the month before this is reached, so the table
  // is never indexed out of range.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view text, std::size_t pos, std::size_t n, unsigned& out) noexcept {
  // Bounds are checked first, so callers may probe positions past the end; a sign or a space fails
  // the digit test.
  if (pos + n > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return true;
}

bool equals_ignoring_case(std::string_view a, std::string_view lower) noexcept {
  // Only `a` is folded to lower case, so `lower` must already be lowercase ASCII.
  return a.size() == lower.size() &&
         std::equal(a.begin(), a.end(), lower.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? static_cast<char>(x + 32) : x) == y;
         });
}

void append_digits(DateTimeText& out, std::uint64_t value, int width) {
  // Writes digits right to left with leading zeros; the caller keeps value below 10^width and
  // leaves room in the buffer.
  for (int i = width - 1; i >= 0; --i) {
    out.bytes[out.size + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.size += static_cast<std::size_t>(width);
}

void append_char(DateTimeText& out, char c) { out.bytes[out.size++] = c; }

// Two decimal digits of a value below 100, from one table.
constexpr std::array<char, 200> kDigitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

void append_two_digits(DateTimeText& out, unsigned value) {
  // value must be below 100. date_time_text caps years at 9999, so year / 100 stays inside the
  // table.
  std::memcpy(out.bytes.data() + out.size, kDigitPairs.data() + 2 * value, 2);
  out.size += 2;
}

}  // namespace

std::optional<Instant> parse_date_time(std::string_view text, DateTimeForm form) noexcept {
  const bool strict = form == DateTimeForm::Strict;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // digits checks its own bounds, and the size check then makes indexes up to 18 safe to read.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day)) {
    return std::nullopt;
  }
  // The lenient form also takes 't' or a space as the separator.
  if (text[10] != 'T' && (strict || (text[10] != 't' && text[10] != ' '))) return std::nullopt;
  if (!digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) ||
      text[16] != ':' || !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // Second 60 passes here and is checked against UTC below. The month is range-checked before
  // days_in_month uses it.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::uint32_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      const std::size_t index = pos - start;
      if (index < 9) {
        nanos = nanos * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      } else if (text[pos] != '0') {
        return std::nullopt;  // finer than a nanosecond
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
    // Scales a short fraction up to nanoseconds: ".5" reads 5, then eight multiplications make
    // 500,000,000.
    for (std::size_t i = std::min<std::size_t>(pos - start, 9); i < 9; ++i) nanos *= 10;
  }
  const std::string_view offset = text.substr(pos);
  std::int64_t offset_seconds = 0;
  if (offset == "Z" || (!strict && (offset == "z" || equals_ignoring_case(offset, "utc")))) {
    offset_seconds = 0;
  } else {
    unsigned oh = 0, om = 0;
    if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') ||
        !digits(offset, 1, 2, oh) || offset[3] != ':' || !digits(offset, 4, 2, om) || oh > 23 ||
        om > 59) {
      return std::nullopt;
    }
    offset_seconds = (offset[0] == '-' ? -1 : 1) * static_cast<std::int64_t>(oh * 3600 + om * 60);
  }
  // A leap second is held on second 59 of its minute (see Instant), which must be the last
  // second of a day in UTC.
  const unsigned leap = second == 60 ? 1 : 0;
  const std::int64_t local = days_from_civil(year, month, day) * kSecondsPerDay +
                             static_cast<std::int64_t>(hour * 3600 + minute * 60 + second - leap);
  // E.g. "2026-01-02T00:00:00.5+02:00" gives local midnight with offset 7200, so utc lands at
  // 22:00 on January 1.
  const std::int64_t utc = local - offset_seconds;
  // "2017-01-01T00:59:60+01:00" folds to local 00:59:59; minus 3600 that is 23:59:59 UTC on
  // December 31, so it is kept.
  if (leap != 0 && !is_last_second_of_day(utc)) return std::nullopt;
  return Instant{utc, nanos + leap * 1'000'000'000u};
}

std::optional<DateTimeText> date_time_text(const Instant& instant) noexcept {
  // The extra billion of a leap second is removed. Nanos still above 999,999,999 match no parsed
  // instant and are refused.
  const bool leap = instant.nanos > 999'999'999;
  const std::uint32_t nanos = leap ? instant.nanos - 1'000'000'000 : instant.nanos;
  if (nanos > 999'999'999) return std::nullopt;
  const std::int64_t days = days_of(instant.seconds);
  const std::int64_t in_day = instant.seconds - days * kSecondsPerDay;
  const Civil date = civil_from_days(days);
  // A year outside 1 to 9999 would not fit its two digit pairs. A leap second is written only
  // after 23:59:59.
  if (date.year < 1 || date.year > 9999 || (leap && in_day != kSecondsPerDay - 1)) {
    return std::nullopt;
  }
  const auto year = static_cast<unsigned>(date.year);
  const auto seconds = static_cast<unsigned>(in_day);
  DateTimeText out;
  append_two_digits(out, year / 100);
  append_two_digits(out, year % 100);
  append_char(out, '-');
  append_two_digits(out, date.month);
  append_char(out, '-');
  append_two_digits(out, date.day);
  append_char(out, 'T');
  append_two_digits(out, seconds / 3600);
  append_char(out, ':');
  append_two_digits(out, seconds / 60 % 60);
  append_char(out, ':');
  // Second 59 plus one writes the leap second as 60.
  append_two_digits(out, seconds % 60 + (leap ? 1 : 0));
  if (nanos != 0) {
    append_char(out, '.');
    // Picks the fewest of 3, 6 or 9 digits that hold nanos exactly: 500,000,000 is written ".500".
    if (nanos % 1'000'000 == 0) {
      append_digits(out, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      append_digits(out, nanos / 1'000, 6);
    } else {
      append_digits(out, nanos, 9);
    }
  }
  append_char(out, 'Z');
  return out;
}

std::optional<std::string> format_date_time(const Instant& instant) {
  const auto text = date_time_text(instant);
  if (!text) return std::nullopt;
  return std::string(text->view());
}

std::optional<std::int64_t> read_revision(const JsonValue& value) noexcept {
  // An unsigned value above INT64_MAX is refused rather than wrapped. Negatives have their own
  // kind, and any other kind (fraction, string) gives nothing.
  if (value.is_uint()) {
    if (value.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value.as_uint());
  }
  if (value.is_neg_int()) return value.as_neg_int();
  return std::nullopt;
}

bool is_sha256_digest(std::string_view text) noexcept {
  // 71 bytes is "sha256:" (7) plus 64 hex digits; upper-case hex is refused.
  return text.size() == 71 && text.starts_with("sha256:") &&
         std::all_of(text.begin() + 7, text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string sha256_digest_text(std::string_view bytes) {
  std::string text = "sha256:";
  text += sha256_hex(bytes);
  return text;
}

bool is_local_identifier(std::string_view text) noexcept {
  // The emptiness test comes before front(), so empty text is refused without being read.
  return !text.empty() && text.size() <= 64 && text.front() >= 'a' && text.front() <= 'z' &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
         });
}

}  // namespace tabulon::casework
