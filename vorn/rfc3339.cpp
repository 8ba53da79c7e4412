/*
 * Parses an RFC 3339 date-time and writes one back in a canonical UTC form. parse_rfc3339 moves
 * one cursor through the text with read_digits and expect. It checks the calendar ranges, reads an
 * optional fraction of at most nine digits scaled to nanoseconds, and requires an offset ("Z", "z"
 * or a signed hh:mm) to end the text; the offset is kept in minutes. write_canonical_utc writes
 * the stored fields zero-padded with "T" and "Z" and trims trailing zeros from the fraction; it
 * does not apply the stored offset.
 */
#include "vorn/internal/rfc3339.h"

namespace tabulon::vorn {
namespace {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads `count` digits at `pos`, advancing it.
bool read_digits(std::string_view text, std::size_t& pos, std::size_t count,
                 std::uint32_t& out) noexcept {
  // Comparing against the remaining length avoids overflow in pos + count; pos never passes the
  // size because every advance is bounds-checked first.
  if (text.size() - pos < count) return false;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    // On failure neither pos nor out changes, so the caller never sees a partial value.
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  pos += count;
  out = value;
  return true;
}

bool expect(std::string_view text, std::size_t& pos, char c) noexcept {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

constexpr bool is_leap_year(std::uint32_t year) {
  // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

constexpr std::uint32_t days_in_month(std::uint32_t year, std::uint32_t month) {
  constexpr std::uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Indexes kDays by month - 1, so month must be 1 to 12; the caller's range test checks the month
  // before calling this in the same short-circuit condition.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

void append_padded(std::string& out, std::uint32_t value, std::size_t width) {
  char digits[10];
  // Writes exactly `width` digits, lowest last, so 7 at width 2 gives "07"; higher digits beyond
  // the width are dropped, and `width` may be at most 10.
  for (std::size_t i = width; i-- > 0;) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, width);
}

}  // namespace

std::optional<Rfc3339DateTime> parse_rfc3339(std::string_view text) noexcept {
  std::size_t pos = 0;
  std::uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!read_digits(text, pos, 4, year) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, month) || !expect(text, pos, '-') ||
      !read_digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return std::nullopt;
  ++pos;
  if (!read_digits(text, pos, 2, hour) || !expect(text, pos, ':') ||
      !read_digits(text, pos, 2, minute) || !expect(text, pos, ':') ||
      !read_digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  // A leap second (60) is refused, and February 29 passes only in leap years.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::uint32_t nanosecond = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t digits = 0;
    while (pos < text.size() && is_digit(text[pos])) {
      // A fraction longer than nine digits is refused rather than truncated.
      if (++digits > 9) return std::nullopt;
      nanosecond = nanosecond * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (digits == 0) return std::nullopt;
    // Scales to nanoseconds: ".5" reads 5 and is multiplied by 10 eight times to give 500000000.
    for (std::size_t i = digits; i < 9; ++i) nanosecond *= 10;
  }
  // An offset is mandatory; a time that ends after the seconds or the fraction is refused.
  if (pos >= text.size()) return std::nullopt;
  int offset = 0;
  const char sign = text[pos++];
  if (sign == '+' || sign == '-') {
    std::uint32_t offset_hour = 0, offset_minute = 0;
    if (!read_digits(text, pos, 2, offset_hour) || !expect(text, pos, ':') ||
        !read_digits(text, pos, 2, offset_minute) || offset_hour > 23 || offset_minute > 59) {
      return std::nullopt;
    }
    // Minutes east of UTC: "-05:30" gives -(5 * 60 + 30) = -330, and the largest, 23:59, gives
    // 1439, which fits the int16 field.
    offset = static_cast<int>(offset_hour * 60 + offset_minute) * (sign == '-' ? -1 : 1);
  } else if (sign != 'Z' && sign != 'z') {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  return Rfc3339DateTime{static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month),
                         static_cast<std::uint8_t>(day),  static_cast<std::uint8_t>(hour),
                         static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(second),
                         nanosecond, static_cast<std::int16_t>(offset)};
}

std::string write_canonical_utc(const Rfc3339DateTime& time) {
  std::string out;
  out.reserve(30);
  append_padded(out, time.year, 4);
  out.push_back('-');
  append_padded(out, time.month, 2);
  out.push_back('-');
  append_padded(out, time.day, 2);
  out.push_back('T');
  append_padded(out, time.hour, 2);
  out.push_back(':');
  append_padded(out, time.minute, 2);
  out.push_back(':');
  append_padded(out, time.second, 2);
  // A zero fraction is omitted altogether. Otherwise 120000000 pads to "120000000" and trims to
  // ".12"; find_last_not_of cannot fail here because the value is nonzero.
  if (time.nanosecond != 0) {
    out.push_back('.');
    std::string fraction;
    append_padded(fraction, time.nanosecond, 9);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out.append(fraction);
  }
  out.push_back('Z');
  return out;
}

}  // namespace tabulon::vorn
