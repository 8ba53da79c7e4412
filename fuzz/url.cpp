// The URL helpers: parsing and serialising, base URL validation, and joining path segments.
//
// Input: the first line is the URL, each further line one path segment (at most 8). A
// serialisation must parse back to itself; a base URL that validates must allow plain HTTP only
// to loopback; a join must append exactly the given segments, each one path segment that
// decodes back to the segment as written (tab, line feed and carriage return dropped), and
// neither empty nor a dot segment.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "platform/url.h"

using namespace tabulon;

namespace {

constexpr std::size_t kMaxSegments = 8;

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string without_tab_or_newline(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

void check_reparses(const Url& url, std::string_view what) {
  const auto again = parse_url(url.str());
  fuzz::check(again.has_value() && again->str() == url.str(), what);
  fuzz::check(again->host() == url.host() && again->host_kind() == url.host_kind() &&
                  again->port() == url.port() && again->path() == url.path() &&
                  again->query() == url.query() && again->fragment() == url.fragment(),
              "a serialisation that parses back into other parts");
}

void check_join(const Url& base, const std::vector<std::string_view>& segments) {
  const auto joined = join_url_path_segments(base, segments);
  const auto text = join_url_path_segments_text(base, segments);
  fuzz::check(joined ? text == joined->str() : text == std::unexpected(joined.error()),
              "the joined serialisation alone differs from the joined URL's");
  if (!joined) return;
  fuzz::check(base.cannot_be_a_base() ? segments.empty() : true,
              "segments joined to a URL that cannot be a base");
  if (segments.empty()) return;
  // A joined path keeps characters that the URL standard leaves unencoded in paths ("[", "^",
  // "|"; a backslash outside http(s)) and RFC 3986 refuses, so the joined text need not parse;
  // when it does, it must parse to itself.
  if (parse_url(joined->str())) {
    check_reparses(*joined, "a joined URL whose serialisation does not parse back to itself");
  }
  fuzz::check(joined->query() == base.query() && joined->fragment() == base.fragment() &&
                  joined->host() == base.host(),
              "a join that changes more than the path");

  std::string_view prefix = base.path();
  if (!prefix.empty() && prefix.back() == '/') prefix.remove_suffix(1);
  std::string_view rest = joined->path();
  fuzz::check(rest.substr(0, prefix.size()) == prefix, "a join that changes the base path");
  rest.remove_prefix(prefix.size());
  for (std::string_view segment : segments) {
    fuzz::check(!rest.empty() && rest.front() == '/', "a joined segment without its slash");
    rest.remove_prefix(1);
    const std::string_view written = rest.substr(0, rest.find('/'));
    rest.remove_prefix(written.size());
    fuzz::check(!written.empty() && written != "." && written != ".." &&
                    percent_decoded(written) == without_tab_or_newline(segment),
                "a joined segment that does not decode to the segment given");
  }
  fuzz::check(rest.empty(), "a join that adds more than the segments given");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  const std::size_t line_end = text.find('\n');
  const std::string_view url_text = text.substr(0, line_end);
  std::vector<std::string_view> segments;
  if (line_end != std::string_view::npos) {
    text.remove_prefix(line_end + 1);
    while (segments.size() < kMaxSegments) {
      const std::size_t end = text.find('\n');
      segments.push_back(text.substr(0, end));
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }

  const auto url = parse_url(url_text);
  if (!url) return 0;
  check_reparses(*url, "a serialisation that does not parse back to itself");
  check_join(*url, segments);

  const auto base = validate_base_url(*url);
  if (base) {
    check_reparses(*base, "a base URL whose serialisation does not parse back to itself");
    fuzz::check(!base->has_credentials() && !base->query() && !base->fragment(),
                "a base URL with credentials, a query or a fragment");
    fuzz::check(is_https_or_loopback_http(*base), "a base URL that is neither https nor loopback");
    check_join(*base, segments);
  }
  return 0;
}
