#include "platform/http_transfer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

namespace tabulon::http::detail {
namespace {

// Room for the header lines of a usual answer, taken once per transfer.
constexpr std::size_t kUsualResponseHeaders = 12;

// The bytes of an HTTP token (letters, digits and !#$%&'*+-.^_`|~), each mapped to itself
// lowercased; every other byte to 0.
constexpr std::array<char, 256> kLowerTokenChars = [] {
  std::array<char, 256> map{};
  for (char c = '0'; c <= '9'; ++c) map[static_cast<unsigned char>(c)] = c;
  for (char c = 'a'; c <= 'z'; ++c) {
    map[static_cast<unsigned char>(c)] = map[static_cast<unsigned char>(c - 32)] = c;
  }
  for (const char c : std::string_view("!#$%&'*+-.^_`|~")) map[static_cast<unsigned char>(c)] = c;
  return map;
}();

// `name` lowercased into `out`; false, with `out` unspecified, when it is not a token.
bool assign_lower_header_name(std::string& out, std::string_view name) {
  out.resize(name.size());
  char lowered_or_zero = name.empty() ? '\0' : 'a';
  for (std::size_t i = 0; i < name.size(); ++i) {
    out[i] = kLowerTokenChars[static_cast<unsigned char>(name[i])];
    lowered_or_zero = std::min(lowered_or_zero, out[i]);
  }
  return lowered_or_zero != '\0';
}

// A Content-Length of digits too large for libcurl's 64-bit signed length. Such an answer
// declares more than any bound, but libcurl reports no length for it at all.
bool declares_unreadable_length(std::span<const Header> headers) {
  constexpr auto kMaxLength = static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max());
  for (const Header& header : headers) {
    if (header.name != "content-length" || header.value.empty()) continue;
    std::uint64_t value = 0;
    for (char c : header.value) {
      if (c < '0' || c > '9') {
        value = 0;
        break;
      }
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (value > (kMaxLength - digit) / 10) return true;
      value = value * 10 + digit;
    }
  }
  return false;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_header_name(std::string_view name) noexcept {
  bool token = !name.empty();
  for (const char c : name) token &= kLowerTokenChars[static_cast<unsigned char>(c)] != '\0';
  return token;
}

std::size_t Transfer::on_header_line(std::string_view raw) {
  const std::size_t consumed = raw.size();
  std::string_view line = raw;
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (head_complete) return on_trailer_line(line, consumed);
  if (line.starts_with("HTTP/")) {
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return fail_head();
    unsigned status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
      if (line[i] < '0' || line[i] > '9') return fail_head();
      status = status * 10 + static_cast<unsigned>(line[i] - '0');
    }
    response.status = static_cast<std::uint16_t>(status);
    response.headers.clear();
    response.headers.reserve(kUsualResponseHeaders);
    header_bytes = 0;
    interim = status >= 100 && status <= 199;
    return consumed;
  }
  if (line.empty()) {
    if (response.status == 0) return fail_head();
    if (interim) {
      interim = false;
      return consumed;
    }
    head_complete = true;
    const bool success = response.status >= 200 && response.status <= 299;
    if (const std::uint64_t bound = response_body_bound(*request, response.status);
        bound != body.bound()) {
      body = BoundedBody(bound);
    }
    const bool bodiless = response.status == 204 || response.status == 304;
    if (bodiless) return consumed;
    curl_off_t declared = -1;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
        declared >= 0) {
      body_error = body.declare_length(static_cast<std::uint64_t>(declared));
      if (!body_error && success && reserve_declared_up_to &&
          static_cast<std::uint64_t>(declared) <= *reserve_declared_up_to)
        body.reserve_declared_length(body_sink);
    } else if (declares_unreadable_length(response.headers)) {
      // libcurl drops a length it cannot hold and would read to the end of the stream.
      body_error = BodyReadError::DeclaredTooLarge;
    }
    return body_error ? 0 : consumed;
  }
  if (interim) return consumed;
  if (response.status == 0 || line.front() == ' ' || line.front() == '\t') return fail_head();
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return fail_head();
  // The name is checked as it is copied; a header refused for its name or for the bounds is
  // taken back.
  Header& header = response.headers.emplace_back();
  if (!assign_lower_header_name(header.name, line.substr(0, colon))) {
    response.headers.pop_back();
    return fail_head();
  }
  if (response.headers.size() > kMaxResponseHeaderValues) {
    response.headers.pop_back();
    return break_bounds(HeaderBoundsCheck::TooManyValues);
  }
  const std::string_view value = trim_ows(line.substr(colon + 1));
  const std::size_t size = colon + value.size();
  if (size > kMaxResponseHeaderBytes - header_bytes) {
    response.headers.pop_back();
    return break_bounds(HeaderBoundsCheck::TooLarge);
  }
  header_bytes += size;
  header.value.assign(value);
  return consumed;
}

// A trailer line after a chunked body. Trailers are not part of the answer handed back, but
// libcurl keeps a copy of each line until the handle's next transfer, so they count against
// the head's bounds (the head's values and bytes plus theirs). Past them the transfer stops
// and the body is refused as too large; the handle goes with libcurl's copies.
std::size_t Transfer::on_trailer_line(std::string_view line, std::size_t consumed) {
  if (line.empty()) return consumed;  // the blank line that ends them
  if (response.headers.size() + trailer_values >= kMaxResponseHeaderValues ||
      line.size() > kMaxResponseHeaderBytes - header_bytes) {
    trailers_broken = true;
    body_error = BodyReadError::ReadTooLarge;
    return 0;
  }
  ++trailer_values;
  header_bytes += line.size();
  return consumed;
}

std::size_t Transfer::on_body(std::span<const char> frame) {
  if (!head_complete) return 0;
  body_error = body.append(frame);
  return body_error ? 0 : frame.size();
}

std::size_t Transfer::fail_head() {
  malformed_head = true;
  return 0;
}

std::size_t Transfer::break_bounds(HeaderBoundsCheck check) {
  header_bounds_broken = true;
  response.header_bounds = check;
  return 0;
}

}  // namespace tabulon::http::detail
