/*
 * Parses URL text into a Url. Boost.URL's generic parser splits the text, and this code applies
 * host, port and path rules by scheme, then calls Url::reserialise to build the stored text.
 * parse_url percent-encodes non-ASCII bytes and repairs one host split Boost gets wrong before
 * normalising scheme, port, host and path. The join functions splice encoded segments into a
 * base's path while keeping its prefix, query and fragment, either in a copied Url through
 * UrlAccess or directly in text. validate_base_url and is_https_or_loopback_http judge finished
 * Urls.
 */
#include "platform/url.h"

#include <idn2.h>

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <memory>
#include <vector>

namespace tabulon {
namespace {

std::string to_std(boost::core::string_view s) { return std::string(s.data(), s.size()); }

// Maps only A to Z, so bytes outside ASCII pass unchanged and no locale affects schemes or hosts.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Schemes whose URLs always have a host and a hierarchical path, with their default ports.
std::optional<std::uint16_t> special_default_port(std::string_view scheme, bool& special) {
  // Reports specialness through the out-parameter as well as returning the port;
  // append_joined_path uses only the flag. The scheme must already be lower case, since comparison
  // is exact.
  special = true;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  special = false;
  return std::nullopt;
}

bool is_forbidden_domain_byte(unsigned char c) {
  // Controls, space and DEL first, then the delimiters a domain may not hold.
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// One part of a WHATWG IPv4 host: decimal, 0x-prefixed hexadecimal or 0-prefixed octal.
// Values past 2^32 saturate (they are out of range anyway).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  // An empty part is no number, so hosts such as "1..2" fail in parse_ipv4_host.
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  // A bare "0" stays decimal because the octal test needs two bytes. "0x" alone leaves an empty
  // part and yields 0.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (radix == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Catches 8 and 9 in octal, which pass the decimal digit test above.
    if (digit >= radix) return std::nullopt;
    // Clamping at 2^33 keeps value * radix + digit within 64 bits on long inputs while staying
    // above every limit parse_ipv4_host accepts.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 33);
  }
  return value;
}

// Always yields at least one part and keeps empty pieces: "a..b" gives "a", "", "b", and "" gives
// one empty part, so back() is valid on any result.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split(host, '.');
  // A single trailing dot is ignored, so "1.2.3.4." still ends in a number. An empty host does
  // not.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // A last label of plain digits counts even when too large. parse_ipv4_host then refuses it, so
  // "foo.123" is an invalid host rather than a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(),
                                   [](char c) { return c >= '0' && c <= '9'; })) {
    return true;
  }
  // Otherwise only a label that parses as hexadecimal or octal, such as "0x1f", counts.
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4_host(std::string_view host) {
  auto parts = split(host, '.');
  // Uses the same trailing-dot rule as ends_in_a_number.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Every part but the last must fit one byte; the last fills all remaining bytes.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // With n parts the last may hold 5 - n bytes. For "0x7f.1", n is 2, the limit is 2^24 and the
  // address is 1 + (127 << 24), written 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    address += numbers[i] << (8 * (3 - i));
  }
  return static_cast<std::uint32_t>(address);
}

std::string serialise_ipv4(std::uint32_t a) {
  return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' +
         std::to_string((a >> 8) & 0xFF) + '.' + std::to_string(a & 0xFF);
}

// Lower-case hexadecimal pieces with the first longest run of two or more zero pieces
// written "::".
std::string serialise_ipv6(const std::array<std::uint8_t, 16>& bytes) {
  std::array<unsigned, 8> pieces{};
  // Builds the eight 16-bit pieces big-endian from byte pairs.
  for (std::size_t i = 0; i < 8; ++i) pieces[i] = (bytes[2 * i] << 8) | bytes[2 * i + 1];
  std::size_t best_start = 8, best_len = 0;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // Strictly greater keeps the first of equal runs. For 2001:db8:0:0:1:0:0:1 the run at piece 2
    // wins, giving [2001:db8::1:0:0:1].
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  // A lone zero piece is written "0", not compressed.
  if (best_len < 2) best_start = 8;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The previous piece has already written its ':', so one more makes "::" unless the run
      // starts the address. A run reaching the end leaves the loop right after, as in [1::].
      out += (i == 0) ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned nibble = (pieces[i] >> shift) & 0xF;
      // Leading zero nibbles are skipped, but the last nibble is always written, so a zero piece
      // prints "0".
      if (nibble != 0 || started || shift == 0) {
        out += kHex[nibble];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Host name to ASCII: IDNA (UTS #46, non-transitional) for names that are not plain ASCII or
// that carry an A-label, plain lower-casing otherwise.
std::optional<std::string> domain_to_ascii(const std::string& decoded) {
  const bool ascii = std::all_of(decoded.begin(), decoded.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // A label beginning "xn--" in any case sends even an ASCII name through IDNA, so its A-label is
  // checked rather than only lower-cased.
  bool has_a_label = false;
  for (auto label : split(decoded, '.')) {
    if (label.size() >= 4 && iequals(label.substr(0, 4), "xn--")) has_a_label = true;
  }
  std::string out;
  if (ascii && !has_a_label) {
    out.reserve(decoded.size());
    for (char c : decoded) out += ascii_lower(c);
  } else {
    // The C interface reads only up to the first NUL, so an embedded NUL would silently shorten
    // the name; such names are refused instead.
    if (decoded.find('\0') != std::string::npos) return std::nullopt;
    char* converted = nullptr;
    const int rc = idn2_to_ascii_8z(decoded.c_str(), &converted,
                                    IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    // The guard frees the library's buffer on every return, including a failure that still left a
    // pointer.
    std::unique_ptr<char, decltype(&idn2_free)> guard(converted, &idn2_free);
    if (rc != IDN2_OK || converted == nullptr) return std::nullopt;
    out = converted;
    // Lower-cased again so both branches give the same case.
    for (char& c : out) c = ascii_lower(c);
  }
  // An empty result is refused; only special schemes reach this function.
  if (out.empty()) return std::nullopt;
  for (char c : out) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
    // Also refused, although the URL standard lets them through: a host holding one of these
    // (written percent-encoded, or mapped from a full-width form) would be serialised as a URL
    // that neither this parser nor libcurl reads back.
    if (c == '"' || c == '`' || c == '{' || c == '}') return std::nullopt;
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The parser has checked the escapes already; a broken one is kept as it is.
std::string percent_decode(std::string_view s) {
  // Decoded bytes may lie outside ASCII, in which case domain_to_ascii sends the host through
  // IDNA.
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
        hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The escaped forms compare case-insensitively, so "%2E" counts as a dot too.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// Removes "." and ".." segments (also when written with %2e) from an absolute path.
std::string remove_dot_segments(std::string_view path) {
  // Expects an absolute path: the first byte is taken to be '/' and skipped unchecked. An empty
  // path means the root.
  if (path.empty()) return "/";
  auto segments = split(path.substr(1), '/');
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    // ".." at the root is dropped without error. As the last segment it leaves an empty segment so
    // the path keeps its trailing slash.
    if (is_double_dot(segments[i])) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (is_single_dot(segments[i])) {
      // Trace: "/a/b/../c/." keeps a and b, drops b, keeps c, then adds an empty segment, written
      // "/a/c/".
      if (last) out.emplace_back();
    } else {
      out.push_back(segments[i]);
    }
  }
  std::string result;
  for (auto s : out) {
    result += '/';
    result += s;
  }
  return result.empty() ? "/" : result;
}

// The bytes the serialisation holds after the path: "?" and the query, "#" and the fragment.
std::size_t url_tail_size(const Url& url) noexcept {
  // A '?' or '#' is counted only when its part is present, so a present but empty query still adds
  // one byte.
  return (url.query() ? 1 + url.query()->size() : 0) +
         (url.fragment() ? 1 + url.fragment()->size() : 0);
}

}  // namespace

// Writes Url's text_ and path_ directly for the join functions, which change only the path.
struct UrlAccess {
  // The serialisation keeps what comes before and after the path.
  static void set_path(Url& url, std::string path) {
    // Requires text_ to end in the path followed by the tail. The path's offset is found from the
    // end, so scheme and authority need not be rebuilt.
    const std::size_t tail = url_tail_size(url);
    url.text_.replace(url.text_.size() - tail - url.path_.size(), url.path_.size(), path);
    // path_ is replaced only after the text, because the old path's size locates the span to
    // replace.
    url.path_ = std::move(path);
  }
};

// Rebuilds text_ entirely from the fields. The ':' before a password is written only for a
// non-empty password, and a port only when one was kept.
void Url::reserialise() {
  text_ = scheme_;
  text_ += ':';
  if (has_authority_) {
    text_ += "//";
    if (has_credentials()) {
      text_ += username_;
      if (!password_.empty()) {
        text_ += ':';
        text_ += password_;
      }
      text_ += '@';
    }
    text_ += host_;
    if (port_) {
      text_ += ':';
      text_ += std::to_string(*port_);
    }
  }
  text_ += path_;
  if (query_) {
    text_ += '?';
    text_ += *query_;
  }
  if (fragment_) {
    text_ += '#';
    text_ += *fragment_;
  }
}

std::expected<Url, UrlParseError> parse_url(std::string_view text) {
  // Bytes outside ASCII are taken as UTF-8 and percent-encoded first, as browsers do; the
  // host is decoded again below and converted to ASCII.
  std::string input;
  // Each non-ASCII byte becomes %XX with upper-case hex; a byte 0xC3 becomes %C3.
  input.reserve(text.size());
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      input += '%';
      input += kHex[c >> 4];
      input += kHex[c & 0xF];
    } else {
      input += ch;
    }
  }
  auto parsed = boost::urls::parse_uri(boost::core::string_view(input.data(), input.size()));
  // Boost checks only the generic URI grammar; text it rejects is Malformed.
  if (!parsed) return std::unexpected(UrlParseError::Malformed);
  // u refers into input, which outlives it here. Every field read below is copied out into a
  // std::string.
  const boost::urls::url_view& u = *parsed;

  Url url;
  url.scheme_ = to_std(u.scheme());
  // Lower-cased before special_default_port, which compares exactly.
  for (char& c : url.scheme_) c = ascii_lower(c);
  bool special = false;
  const auto default_port = special_default_port(url.scheme_, special);

  url.has_authority_ = u.has_authority();
  // http, https, ws, wss and ftp require "//", so "http:x" is Malformed.
  if (special && !url.has_authority_) return std::unexpected(UrlParseError::Malformed);

  auto host_type = u.host_type();
  std::string host = to_std(u.encoded_host());
  std::optional<std::string> port_text;
  if (u.has_port()) port_text = to_std(u.port());
  std::string path = to_std(u.encoded_path());
  if (url.has_authority_ && !path.empty() && path.front() != '/') {
    // The parser ended a host that merely begins like an IP literal too early (it reads
    // "1.2.3.4.5" as the host "1.2.3.4" and the path ".5"). A path after an authority always
    // begins with "/", so the rest of the name is taken back from the path here.
    if (host_type != boost::urls::host_type::ipv4 || port_text) {
      // Only a host read as IPv4 and carrying no port can have been split this way. Any other path
      // not starting with '/' is refused.
      return std::unexpected(UrlParseError::Malformed);
    }
    // The name ends at the first ':' or '/' of the path. If neither occurs, both finds return npos
    // and substr takes the whole path.
    const std::size_t tail_end = std::min(path.find(':'), path.find('/'));
    const std::string tail = path.substr(0, tail_end);
    // Only unreserved, sub-delimiter and '%' bytes may join the name.
    for (char c : tail) {
      const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') ||
                           std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
      if (!allowed) return std::unexpected(UrlParseError::Malformed);
    }
    host += tail;
    // Treated as a name from here, so "1.2.3.4.5" goes through domain_to_ascii and
    // ends_in_a_number, then fails in parse_ipv4_host as having five parts.
    host_type = boost::urls::host_type::name;
    path.erase(0, tail.size());
    // A port after the restored name is cut out by hand, up to the next '/', because Boost took it
    // as part of the path.
    if (path.starts_with(':')) {
      const std::size_t slash = path.find('/');
      port_text = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
      path.erase(0, slash == std::string::npos ? path.size() : slash);
    }
  }

  if (url.has_authority_) {
    url.username_ = to_std(u.encoded_user());
    url.password_ = to_std(u.encoded_password());
    if (port_text && !port_text->empty()) {
      std::uint32_t port = 0;
      for (char c : *port_text) {
        if (c < '0' || c > '9') return std::unexpected(UrlParseError::InvalidPort);
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit so the 32-bit sum never overflows; "65536" fails at its last
        // digit.
        if (port > 65535) return std::unexpected(UrlParseError::InvalidPort);
      }
      if (!default_port || port != *default_port) url.port_ = static_cast<std::uint16_t>(port);
    }
    switch (host_type) {
      case boost::urls::host_type::ipv6:
        url.host_kind_ = Url::HostKind::Ipv6;
        url.ipv6_ = u.host_ipv6_address().to_bytes();
        // Written in its shortest form from the address bytes, not copied from the input.
        url.host_ = serialise_ipv6(url.ipv6_);
        break;
      case boost::urls::host_type::ipvfuture:
        if (special) return std::unexpected(UrlParseError::InvalidHost);
        url.host_kind_ = Url::HostKind::Opaque;
        url.host_ = host;
        break;
      case boost::urls::host_type::none:
      case boost::urls::host_type::ipv4:
      case boost::urls::host_type::name:
        // Other schemes keep the host as written, still percent-encoded; an empty one becomes
        // HostKind::None.
        if (!special) {
          url.host_ = host;
          url.host_kind_ = url.host_.empty() ? Url::HostKind::None : Url::HostKind::Opaque;
          break;
        }
        {
          // Special hosts are percent-decoded first, so "%41" and "A" both yield the host "a".
          auto ascii = domain_to_ascii(percent_decode(host));
          if (!ascii) return std::unexpected(UrlParseError::InvalidHost);
          // A name whose last label is numeric must be a valid IPv4 address, or the URL is
          // refused.
          if (ends_in_a_number(*ascii)) {
            auto address = parse_ipv4_host(*ascii);
            if (!address) return std::unexpected(UrlParseError::InvalidHost);
            url.host_kind_ = Url::HostKind::Ipv4;
            url.ipv4_ = *address;
            // Stored in dotted decimal, so "0x7f.1" becomes 127.0.0.1.
            url.host_ = serialise_ipv4(*address);
          } else {
            url.host_kind_ = Url::HostKind::Domain;
            url.host_ = std::move(*ascii);
          }
        }
        break;
    }
  }

  if (special) {
    url.path_ = remove_dot_segments(path);
  } else {
    url.path_ = std::move(path);
    // With no authority, a path not starting with '/', as in "mailto:x", is marked opaque.
    url.opaque_path_ = !url.has_authority_ && !url.path_.starts_with('/');
  }
  // Query and fragment stay encoded as Boost read them. The optionals tell an empty part from an
  // absent one.
  if (u.has_query()) url.query_ = to_std(u.encoded_query());
  if (u.has_fragment()) url.fragment_ = to_std(u.encoded_fragment());
  // Must come last, since text_ is built from every field set above.
  url.reserialise();
  return url;
}

namespace {

// The refusal of a segment, judged on the text as it would be written.
std::optional<JoinError> segment_refusal(std::string_view segment) noexcept {
  // Only the first two kept bytes matter: once a third is kept the segment cannot be "." or "..",
  // so the loop returns early. Bytes that is_dropped_from_url_segment matches are not counted.
  std::array<char, 2> first{};
  std::size_t kept = 0;
  for (const char c : segment) {
    if (is_dropped_from_url_segment(c)) continue;
    if (kept < first.size()) first[kept] = c;
    if (++kept > first.size()) return std::nullopt;
  }
  if (kept == 0) return JoinError::EmptySegment;
  // A segment that would be written as "." or ".." is refused, since parse_url would remove it or
  // climb a level when reading the joined URL back.
  if (first[0] == '.' && (kept == 1 || first[1] == '.')) return JoinError::DotSegment;
  return std::nullopt;
}

// The bytes a path segment writes percent-encoded: controls, space, bytes past ASCII and the
// delimiters; the backslash too where the scheme reads it as a slash.
using SegmentEncodeSet = std::array<bool, 256>;
constexpr SegmentEncodeSet segment_encode_set(bool backslash) {
  SegmentEncodeSet set{};
  // Everything at or below space, and everything from DEL up.
  for (std::size_t c = 0; c < set.size(); ++c) set[c] = c <= 0x20 || c >= 0x7F;
  for (const char c : std::string_view("\"#%/<>?`{}")) set[static_cast<unsigned char>(c)] = true;
  // Special schemes read '\' as '/', so it must be escaped there.
  set['\\'] = backslash;
  return set;
}
constexpr SegmentEncodeSet kSpecialSegmentEncodeSet = segment_encode_set(true);
constexpr SegmentEncodeSet kOtherSegmentEncodeSet = segment_encode_set(false);

// Appends `segment` to `path` percent-encoded, each run of bytes written as they are in one copy.
void append_encoded_segment(std::string& path, std::string_view segment,
                            const SegmentEncodeSet& encoded) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // run marks the start of the bytes not yet copied.
  std::size_t run = 0;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    const auto c = static_cast<unsigned char>(segment[i]);
    if (!encoded[c]) continue;
    // Copies the pending run before an encoded byte. That byte is then skipped if dropped and
    // escaped otherwise, so "a b" writes "a", "%20", then "b".
    path.append(segment.substr(run, i - run));
    run = i + 1;
    if (is_dropped_from_url_segment(segment[i])) continue;
    const char escape[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    path.append(escape, sizeof escape);
  }
  path.append(segment.substr(run));
}

// `before`, then the path of `base` joined with `segments`, appended to `out` with room for
// the base's query and fragment; or why they cannot be joined, with nothing appended.
std::optional<JoinError> append_joined_path(std::string& out, std::string_view before,
                                            const Url& base,
                                            std::span<const std::string_view> segments) {
  // most bounds the added length: each segment adds a '/' and at most three bytes per input byte.
  std::size_t most = base.path().size();
  for (const std::string_view segment : segments) {
    // Segments are checked before cannot_be_a_base, so a segment's refusal wins. All checks finish
    // before out is touched, leaving it unchanged on refusal.
    if (const auto refusal = segment_refusal(segment)) return refusal;
    most += 1 + 3 * segment.size();
  }
  if (base.cannot_be_a_base()) return JoinError::CannotBeABase;

  bool special = false;
  (void)special_default_port(base.scheme(), special);
  const SegmentEncodeSet& encoded = special ? kSpecialSegmentEncodeSet : kOtherSegmentEncodeSet;
  std::string_view kept = base.path();
  // A root path contributes nothing and one trailing slash is dropped. Thus "/" with "v1" gives
  // "/v1", and "/api/" with "v1" gives "/api/v1".
  if (kept == "/") {
    kept = {};
  } else if (kept.size() > 1 && kept.back() == '/') {
    kept.remove_suffix(1);
  }
  // One reservation covers the prefix, the path and the tail that the text variant appends
  // afterwards.
  out.reserve(out.size() + before.size() + most + url_tail_size(base));
  out.append(before);
  out.append(kept);
  for (const std::string_view segment : segments) {
    out += '/';
    append_encoded_segment(out, segment, encoded);
  }
  return std::nullopt;
}

}  // namespace

std::expected<Url, JoinError> join_url_path_segments(const Url& base,
                                                     std::span<const std::string_view> segments) {
  // No segments returns base as it is, trailing slash included.
  if (segments.empty()) return base;
  std::string path;
  if (const auto refusal = append_joined_path(path, {}, base, segments)) {
    return std::unexpected(*refusal);
  }
  Url joined = base;
  // Only the path changes, so the scheme, authority, query and fragment of base carry over.
  UrlAccess::set_path(joined, std::move(path));
  return joined;
}

std::expected<std::string, JoinError> join_url_path_segments_text(
    const Url& base, std::span<const std::string_view> segments) {
  if (segments.empty()) return base.str();
  const std::string_view text = base.str();
  const std::size_t tail = url_tail_size(base);
  std::string joined;
  // before is everything ahead of the path in the serialisation: scheme and authority.
  const std::string_view before = text.substr(0, text.size() - tail - base.path().size());
  if (const auto refusal = append_joined_path(joined, before, base, segments)) {
    return std::unexpected(*refusal);
  }
  // The base's query and fragment are appended back unchanged.
  joined.append(text.substr(text.size() - tail));
  return joined;
}

std::expected<Url, BaseUrlError> validate_base_url(Url url) {
  if (url.has_credentials() || url.query() || url.fragment()) {
    return std::unexpected(BaseUrlError::CredentialsQueryOrFragment);
  }
  if (!is_https_or_loopback_http(url)) return std::unexpected(BaseUrlError::SchemeNotAllowed);
  const std::string_view path = url.path();
  // Only inner empty segments are refused: "/a//b" fails, while "/a/" passes since its empty last
  // part is skipped.
  if (path.starts_with('/')) {
    const auto parts = split(path.substr(1), '/');
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      if (parts[i].empty()) return std::unexpected(BaseUrlError::EmptyPathSegment);
    }
  }
  return url;
}

bool is_https_or_loopback_http(const Url& url) noexcept {
  if (url.scheme() == "https") return true;
  if (url.scheme() != "http") return false;
  switch (url.host_kind()) {
    case Url::HostKind::Domain:
      // Domains are stored lower-cased, so any spelling of localhost matches after parsing.
      return url.host() == "localhost";
    case Url::HostKind::Ipv4:
      return (url.ipv4() >> 24) == 127;
    case Url::HostKind::Ipv6: {
      static constexpr std::array<std::uint8_t, 16> kLoopback = {0, 0, 0, 0, 0, 0, 0, 0,
                                                                 0, 0, 0, 0, 0, 0, 0, 1};
      // Only ::1 counts.
      return url.ipv6() == kLoopback;
    }
    default:
      return false;
  }
}

std::string form_urlencode(
    std::span<const std::pair<std::string_view, std::string_view>> pairs) {
  // Writes pairs as name=value joined by '&'. Letters, digits and *-._ stay as they are, space
  // becomes '+', and any other byte becomes upper-case %XX, so {"q", "a b&c"} gives "q=a+b%26c".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  const auto append = [&](std::string_view text) {
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '*' || c == '-' || c == '.' || c == '_') {
        out.push_back(ch);
      } else if (c == ' ') {
        out.push_back('+');
      } else {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
      }
    }
  };
  for (const auto& [name, value] : pairs) {
    // Every pair writes at least '=', so after the first pair out is never empty and each later
    // pair gets its '&'.
    if (!out.empty()) out.push_back('&');
    append(name);
    out.push_back('=');
    append(value);
  }
  return out;
}

}  // namespace tabulon
