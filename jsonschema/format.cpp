/*
 * Checks strings against the formats a schema can assert: dates and times, UUIDs, IPv4 and IPv6
 * addresses, host names, email addresses and URIs, with "regex" passed on to is_ecmascript_regex.
 * Each format has its own scanner over a string_view that returns false at the first character out
 * of place. Composite formats reuse smaller scanners: date-time splits into check_date and
 * check_time, an IPv6 address hands its dotted tail to check_ipv4, and email and URI hosts go
 * through the IP and host-name checks. format_by_name maps a keyword's text to a Format, and
 * check_format dispatches on it. No state is kept between calls.
 */
#include "jsonschema/format.h"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <string>

#include "jsonschema/regex.h"

namespace tabulon::jsonschema {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// `n` ASCII digits at `at` as a number, or -1.
int digits(std::string_view s, std::size_t at, std::size_t n) {
  // The bounds check comes first, so a short string yields -1 instead of a read past its end.
  // Callers ask for at most four digits, so v stays far below int overflow.
  if (at + n > s.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!is_digit(s[i])) return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Gregorian rule: 1900 is not a leap year, 2000 is.
bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool check_date(std::string_view s) {
  // Only the exact YYYY-MM-DD shape passes. A non-digit field comes back as -1 and is caught by
  // the range tests below.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  const int y = digits(s, 0, 4), m = digits(s, 5, 2), d = digits(s, 8, 2);
  // Only -1 is refused for the year, so year 0000 passes.
  if (y < 0 || m < 1 || m > 12 || d < 1) return false;
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Example: 2024-02-29 is leap, so last is 29 and it passes. 2023-02-29 gets kDays[1] = 28 and
  // fails.
  const int last = m == 2 && is_leap(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
  return d <= last;
}

// full-time: HH:MM:SS[.frac](Z|+HH:MM|-HH:MM); a leap second only at 23:59:60 UTC.
bool check_time(std::string_view s) {
  // Nine characters is the shortest full-time: HH:MM:SS plus a one-character "Z" offset.
  if (s.size() < 9 || s[2] != ':' || s[5] != ':') return false;
  const int h = digits(s, 0, 2), m = digits(s, 3, 2), sec = digits(s, 6, 2);
  // Second 60 is let through here. Whether it is a real leap second can only be judged at the end,
  // once the offset is known.
  if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec > 60) return false;
  std::size_t i = 8;
  // A fraction needs at least one digit but may have any number of them.
  if (i < s.size() && s[i] == '.') {
    const std::size_t start = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == start) return false;
  }
  // An offset is mandatory, so "12:00:00" alone fails.
  if (i >= s.size()) return false;
  int offset_minutes = 0;
  if (s[i] == 'Z' || s[i] == 'z') {
    if (i + 1 != s.size()) return false;
  } else if (s[i] == '+' || s[i] == '-') {
    // A numeric offset is exactly six characters, ±HH:MM, and must end the string.
    if (s.size() != i + 6 || s[i + 3] != ':') return false;
    const int oh = digits(s, i + 1, 2), om = digits(s, i + 4, 2);
    if (oh < 0 || oh > 23 || om < 0 || om > 59) return false;
    offset_minutes = (s[i] == '+' ? 1 : -1) * (oh * 60 + om);
  } else {
    return false;
  }
  if (sec == 60) {
    // Converts the local minute of the day to UTC and wraps it into 0..1439. The second % is
    // needed because C++ % keeps a negative sign. Example: 00:59:60+01:00 gives 59 - 60 = -1, and
    // (-1 % 1440 + 1440) % 1440 = 1439, which is 23:59, so it is accepted. 15:59:60-08:00 gives
    // 959 + 480 = 1439 and is also accepted.
    const int utc = ((h * 60 + m - offset_minutes) % 1440 + 1440) % 1440;
    if (utc != 23 * 60 + 59) return false;
  }
  return true;
}

bool check_date_time(std::string_view s) {
  // Index 10 separates the date from the time and may be 'T' or 't'. Everything after it must be a
  // full-time.
  if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) return false;
  return check_date(s.substr(0, 10)) && check_time(s.substr(11));
}

bool check_uuid(std::string_view s) {
  // The 8-4-4-4-12 layout, with hyphens at 8, 13, 18 and 23. Hex digits pass in either case, and
  // no version or variant bits are checked.
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

bool check_ipv4(std::string_view s) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    const std::size_t start = i;
    int value = 0;
    while (i < s.size() && is_digit(s[i]) && i - start < 3) value = value * 10 + (s[i++] - '0');
    const std::size_t len = i - start;
    // Refuses empty parts, values above 255 and leading zeros. "0" passes, "01" fails.
    if (len == 0 || value > 255 || (len > 1 && s[start] == '0')) return false;
    ++parts;
    if (i == s.size()) break;
    // A wrong separator fails here, and so does a dot after the fourth part. A trailing dot leads
    // to an empty part, which the check above refuses.
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
  return parts == 4;
}

bool check_ipv6(std::string_view s) {
  // Groups of 1 to 4 hex digits separated by ':', at most one "::", an IPv4 tail allowed.
  int groups = 0;
  bool compressed = false;
  std::size_t i = 0;
  // A leading "::" uses up the one compression allowed. "::" alone is accepted as the unspecified
  // address.
  if (s.starts_with("::")) {
    compressed = true;
    i = 2;
    if (i == s.size()) return true;
  } else if (s.starts_with(":")) {
    return false;
  }
  while (i < s.size()) {
    std::size_t j = i;
    while (j < s.size() && is_hex(s[j]) && j - i < 5) ++j;
    // A '.' here means the current group begins an IPv4 address. It must run to the end of the
    // string and stands for two 16-bit groups.
    if (j < s.size() && s[j] == '.') {  // the IPv4 tail ends the address
      if (!check_ipv4(s.substr(i))) return false;
      groups += 2;
      break;
    }
    if (j == i || j - i > 4) return false;
    ++groups;
    if (j == s.size()) break;
    if (s[j] != ':') return false;
    // "::" in the middle of the address is allowed only once.
    if (j + 1 < s.size() && s[j + 1] == ':') {
      if (compressed) return false;
      compressed = true;
      i = j + 2;
      // A trailing "::" ends the address, as in "1:2::".
      if (i == s.size()) break;
    } else {
      i = j + 1;
      if (i == s.size()) return false;  // a trailing single ':'
    }
  }
  // With compression, "::" stands for at least one zero group, so fewer than eight explicit groups
  // are required. Without it, exactly eight are required. Example: "1::2:3:4:5:6:7:8" has eight
  // groups plus "::" and is refused.
  return compressed ? groups < 8 : groups == 8;
}

bool check_a_label(std::string_view label) {
  // The label must decode to a valid IDNA2008 U-label that encodes back to the same A-label.
  const std::string ace(label);
  uint8_t* out = nullptr;
  // Only the return code matters. Any output libidn2 allocated is freed at once, whatever rc is.
  const int rc = idn2_register_u8(nullptr, reinterpret_cast<const uint8_t*>(ace.c_str()), &out,
                                  IDN2_NFC_INPUT);
  if (out != nullptr) idn2_free(out);
  return rc == IDN2_OK;
}

bool check_hostname(std::string_view s) {
  // 253 bytes is the overall limit for a host name.
  if (s.empty() || s.size() > 253) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    // When there is no further dot, npos as the count takes the rest of the string as the last
    // label.
    const std::string_view label = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // An empty label refuses a leading dot, a trailing dot and "..". So "example.com." fails, as
    // does a label that is over 63 bytes or starts or ends with '-'.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (const char c : label) {
      if (!is_alpha(c) && !is_digit(c) && c != '-') return false;
    }
    // Example: "xn--bcher-kva" goes to libidn2, while "ab--c" is refused outright.
    if (label.size() >= 4 && label[2] == '-' && label[3] == '-') {
      // Hyphens in the third and fourth places are reserved for A-labels ("xn--").
      if ((label[0] | 0x20) != 'x' || (label[1] | 0x20) != 'n' || !check_a_label(label)) {
        return false;
      }
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

constexpr std::string_view kAtext = "!#$%&'*+-/=?^_`{|}~";

bool check_email(std::string_view s) {
  std::size_t at;
  // Quoted local part: the scan runs to the closing quote.
  if (s.starts_with("\"")) {
    std::size_t i = 1;
    for (; i < s.size() && s[i] != '"'; ++i) {
      // A backslash escapes the next byte, which must exist and must not be a control byte or DEL.
      if (s[i] == '\\') {
        ++i;
        if (i >= s.size() || static_cast<unsigned char>(s[i]) < 0x20 || s[i] == 0x7f) return false;
        continue;
      }
      // Unescaped bytes must be printable ASCII, 0x20 through 0x7e.
      if (static_cast<unsigned char>(s[i]) < 0x20 || static_cast<unsigned char>(s[i]) >= 0x7f) {
        return false;
      }
    }
    // The closing quote must be followed directly by '@'. An unclosed quote leaves i at the end
    // and fails here.
    if (i + 1 >= s.size() || s[i + 1] != '@') return false;
    at = i + 1;
  } else {
    // The last '@' splits the address. Any earlier '@' stays in the local part and fails the
    // character check below, as in "a@b@c".
    at = s.rfind('@');
    if (at == std::string_view::npos || at == 0) return false;
    const std::string_view local = s.substr(0, at);
    // Dot-atom rules: no leading, trailing or doubled dot.
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos) {
      return false;
    }
    for (const char c : local) {
      if (!is_alpha(c) && !is_digit(c) && c != '.' && kAtext.find(c) == std::string_view::npos) {
        return false;
      }
    }
  }
  const std::string_view domain = s.substr(at + 1);
  // A bracketed domain is an address literal. The "IPv6:" tag is matched case-sensitively, and
  // without it the literal must be IPv4.
  if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
    const std::string_view literal = domain.substr(1, domain.size() - 2);
    if (literal.starts_with("IPv6:")) return check_ipv6(literal.substr(5));
    return check_ipv4(literal);
  }
  // An empty domain reaches check_hostname and fails there.
  return check_hostname(domain);
}

constexpr std::string_view kSubDelims = "!$&'()*+,;=";
// The unreserved set of RFC 3986.
bool is_unreserved(char c) {
  return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Every character is unreserved, a sub-delimiter, one of `extra` or a valid %XX escape.
bool uri_chars(std::string_view s, std::string_view extra) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // A '%' must be followed by two hex digits, which are then skipped so they are not checked
      // as plain characters.
      if (i + 2 >= s.size() || !is_hex(s[i + 1]) || !is_hex(s[i + 2])) return false;
      i += 2;
      continue;
    }
    if (!is_unreserved(c) && kSubDelims.find(c) == std::string_view::npos &&
        extra.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool check_uri(std::string_view s) {
  const std::size_t colon = s.find(':');
  // The scheme must be non-empty, start with a letter and continue with letters, digits, '+', '-'
  // or '.'.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(s[0])) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    if (!is_alpha(s[i]) && !is_digit(s[i]) && s[i] != '+' && s[i] != '-' && s[i] != '.') {
      return false;
    }
  }
  std::string_view rest = s.substr(colon + 1);
  std::string_view fragment, query;
  // The fragment is cut off at the first '#' before the query is looked for, so a '?' inside the
  // fragment stays part of the fragment.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    if (!uri_chars(fragment, ":@/?")) return false;
  }
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    if (!uri_chars(query, ":@/?")) return false;
  }
  std::string_view path = rest;
  // With "//" an authority follows, running up to the next '/'. The path then begins at that
  // slash, or is empty.
  if (rest.starts_with("//")) {
    const std::string_view after = rest.substr(2);
    const std::size_t slash = after.find('/');
    std::string_view authority = after.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view{} : after.substr(slash);
    // Userinfo before the first '@' may contain ':'. A second '@' remains in the host and fails
    // the host check.
    if (const auto at = authority.find('@'); at != std::string_view::npos) {
      if (!uri_chars(authority.substr(0, at), ":")) return false;
      authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    // A bracketed host may be followed only by an optional ':' and digits, the port, which may be
    // empty.
    if (authority.starts_with("[")) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return false;
      host = authority.substr(1, close - 1);
      const std::string_view after_host = authority.substr(close + 1);
      if (!after_host.empty() && after_host.front() != ':') return false;
      for (const char c : after_host.substr(after_host.empty() ? 0 : 1)) {
        if (!is_digit(c)) return false;
      }
      // IPvFuture needs at least one hex digit after 'v', a '.', and at least one following
      // character. Example: "[v1.x]" passes. This branch returns at once and checks the path
      // itself.
      if (host.starts_with("v") || host.starts_with("V")) {  // IPvFuture
        const auto dot = host.find('.');
        if (dot == std::string_view::npos || dot < 2 || dot + 1 == host.size()) return false;
        for (std::size_t i = 1; i < dot; ++i) {
          if (!is_hex(host[i])) return false;
        }
        return uri_chars(host.substr(dot + 1), ":") && uri_chars(path, ":@/");
      }
      // Any other bracketed host must be an IPv6 address.
      if (!check_ipv6(host)) return false;
    } else {
      // The last ':' begins the port, which must be all digits. The host before it may be empty
      // but must use only unreserved, sub-delimiter or escaped characters.
      if (const auto port = authority.rfind(':'); port != std::string_view::npos) {
        for (const char c : authority.substr(port + 1)) {
          if (!is_digit(c)) return false;
        }
        host = authority.substr(0, port);
      }
      if (!uri_chars(host, "")) return false;
    }
    if (!path.empty() && path.front() != '/') return false;
  } else if (path.starts_with("//")) {
    return false;
  }
  return uri_chars(path, ":@/");
}

}  // namespace

Format format_by_name(std::string_view name) noexcept {
  // Names are matched exactly and case-sensitively by a linear scan. Anything else maps to
  // Unknown.
  static constexpr std::pair<std::string_view, Format> kNames[] = {
      {"date-time", Format::DateTime}, {"date", Format::Date},   {"time", Format::Time},
      {"uuid", Format::Uuid},          {"email", Format::Email}, {"uri", Format::Uri},
      {"ipv4", Format::Ipv4},          {"ipv6", Format::Ipv6},   {"hostname", Format::Hostname},
      {"regex", Format::Regex},
  };
  for (const auto& [n, f] : kNames) {
    if (n == name) return f;
  }
  return Format::Unknown;
}

bool check_format(Format format, std::string_view text) {
  // Unknown passes every string, which keeps unrecognized formats as annotations.
  switch (format) {
    case Format::DateTime: return check_date_time(text);
    case Format::Date: return check_date(text);
    case Format::Time: return check_time(text);
    case Format::Uuid: return check_uuid(text);
    case Format::Email: return check_email(text);
    case Format::Uri: return check_uri(text);
    case Format::Ipv4: return check_ipv4(text);
    case Format::Ipv6: return check_ipv6(text);
    case Format::Hostname: return check_hostname(text);
    case Format::Regex: return is_ecmascript_regex(text);
    case Format::Unknown: return true;
  }
  // Reached only for a value outside the enumerators, which also passes.
  return true;
}

}  // namespace tabulon::jsonschema
