// URLs as the clients send them, and the helpers every client applies to its endpoints.
//
// parse_url reads an absolute URL (RFC 3986 syntax) and serialises it the way browsers do for
// http and https: scheme and host in lower case, internationalised host names converted to
// ASCII (IDNA), IPv4 hosts in their dotted form whatever number form was written, the default
// port dropped, dot segments removed and an empty path written "/". Other schemes keep their
// text apart from the lower-cased scheme.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tabulon {

enum class UrlParseError : std::uint8_t { Malformed, InvalidHost, InvalidPort };

class Url {
 public:
  enum class HostKind : std::uint8_t { None, Domain, Ipv4, Ipv6, Opaque };

  // The serialisation.
  const std::string& str() const& noexcept { return text_; }
  // The serialisation of a URL not used again, without a copy.
  std::string str() && noexcept { return std::move(text_); }
  const std::string& scheme() const noexcept { return scheme_; }
  // Percent-encoded as written; empty when absent.
  const std::string& username() const noexcept { return username_; }
  const std::string& password() const noexcept { return password_; }
  bool has_credentials() const noexcept { return !username_.empty() || !password_.empty(); }
  HostKind host_kind() const noexcept { return host_kind_; }
  // Serialised host: a lower-case ASCII domain, dotted IPv4, or "[...]" IPv6.
  const std::string& host() const noexcept { return host_; }
  // The address as a number (first octet in the high byte) or as bytes; meaningful for the
  // matching host kind only.
  std::uint32_t ipv4() const noexcept { return ipv4_; }
  const std::array<std::uint8_t, 16>& ipv6() const noexcept { return ipv6_; }
  // The port as written, unless it is the scheme's default.
  std::optional<std::uint16_t> port() const noexcept { return port_; }
  // Percent-encoded path.
  const std::string& path() const noexcept { return path_; }
  // Percent-encoded query and fragment, without "?" and "#"; present even when empty.
  const std::optional<std::string>& query() const noexcept { return query_; }
  const std::optional<std::string>& fragment() const noexcept { return fragment_; }
  // True for URLs with no hierarchical path (such as "mailto:a@b").
  bool cannot_be_a_base() const noexcept { return opaque_path_; }

  friend bool operator==(const Url& a, const Url& b) noexcept { return a.text_ == b.text_; }

 private:
  friend std::expected<Url, UrlParseError> parse_url(std::string_view);
  friend struct UrlAccess;
  void reserialise();

  std::string text_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  HostKind host_kind_ = HostKind::None;
  std::string host_;
  std::uint32_t ipv4_ = 0;
  std::array<std::uint8_t, 16> ipv6_{};
  std::optional<std::uint16_t> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
  bool has_authority_ = false;
  bool opaque_path_ = false;
};

std::expected<Url, UrlParseError> parse_url(std::string_view text);

enum class JoinError : std::uint8_t { CannotBeABase, EmptySegment, DotSegment };

// Tab, line feed and carriage return: the bytes a joined path segment drops.
inline bool is_dropped_from_url_segment(char c) noexcept {
  return c == '\t' || c == '\n' || c == '\r';
}

// Appends each segment to the base URL's path as one percent-encoded path segment ("/" and
// "%" inside a segment are encoded, so a segment never splits or escapes). A trailing slash of
// the base path is dropped first, so "/api/" and "/api" join alike; query and fragment stay.
// Segments are checked before anything is built: empty, "." and ".." are refused, judged on
// the text as it would be written (tab, line feed and carriage return are dropped from it).
std::expected<Url, JoinError> join_url_path_segments(const Url& base,
                                                     std::span<const std::string_view> segments);
// The same join, as the serialisation alone: what a request sends, built without a Url.
std::expected<std::string, JoinError> join_url_path_segments_text(
    const Url& base, std::span<const std::string_view> segments);

enum class BaseUrlError : std::uint8_t { CredentialsQueryOrFragment, SchemeNotAllowed,
                                         EmptyPathSegment };

// A service base URL: no user name, password, query or fragment; https, or http to a loopback
// host; no empty path segment except a trailing slash.
std::expected<Url, BaseUrlError> validate_base_url(Url url);

// https; or http whose host is exactly "localhost", an IPv4 address 127.x.x.x, or ::1.
bool is_https_or_loopback_http(const Url& url) noexcept;

// The application/x-www-form-urlencoded serialisation of name/value pairs, in order: each byte
// other than ASCII letters, digits, "*", "-", "." and "_" is written as "%" and two upper-case
// hex digits, except the space, which becomes "+"; pairs are joined with "&". No pairs give
// the empty text.
std::string form_urlencode(std::span<const std::pair<std::string_view, std::string_view>> pairs);

}  // namespace tabulon
