// The "format" assertions this validator knows.
#pragma once

#include <cstdint>
#include <string_view>

namespace tabulon::jsonschema {

enum class Format : std::uint8_t {
  Unknown,  // not asserted
  DateTime,
  Date,
  Time,
  Uuid,
  Email,
  Uri,
  Ipv4,
  Ipv6,
  Hostname,
  Regex,
};

Format format_by_name(std::string_view name) noexcept;

// True when `text` has the format (RFC 3339 date-time, full-date and full-time; RFC 4122 UUID
// text in either case; RFC 5321 mailbox; RFC 3986 URI; dotted-quad IPv4 and RFC 4291 IPv6
// text; RFC 1123 host name whose A-labels decode to valid IDNA2008 labels; ECMAScript regular
// expression). Unknown formats always pass.
bool check_format(Format format, std::string_view text);

}  // namespace tabulon::jsonschema
