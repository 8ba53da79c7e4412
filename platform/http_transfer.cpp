#include "platform/http_transfer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

namespace tabulon::http::detail {
namespace {

// Room for the header lines of a usual answer, taken once per transfer.
constexpr std::size_t kUsualResponseHeaders = 12;
// The fields that frame a body; names compared as views, so that most names differ by size.
constexpr std::string_view kContentLength = "content-length";
constexpr std::string_view kTransferEncoding = "transfer-encoding";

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

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls `visit` with each element of a comma-separated header value (optional whitespace
// around it trimmed, empty ones included) until it returns false; false then.
template <class Visit>
bool each_list_element(std::string_view value, Visit&& visit) {
  for (;;) {
    const std::size_t comma = value.find(',');
    if (!visit(trim_ows(value.substr(0, comma)))) return false;
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_chunked(std::string_view coding) {
  constexpr std::string_view kChunked = "chunked";
  return coding.size() == kChunked.size() &&
         std::equal(coding.begin(), coding.end(), kChunked.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a + 32) : a) == b;
         });
}

// Digits too many for libcurl's 64-bit signed length: such an answer declares more than any
// bound, but libcurl reports no length for it at all.
bool beyond_curl_length(std::string_view digits) {
  constexpr auto kMaxLength = static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max());
  std::uint64_t value = 0;
  for (const char c : digits) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMaxLength - digit) / 10) return true;
    value = value * 10 + digit;
  }
  return false;
}

}  // namespace

bool is_header_name(std::string_view name) noexcept {
  bool token = !name.empty();
  for (const char c : name) token &= kLowerTokenChars[static_cast<unsigned char>(c)] != '\0';
  return token;
}

std::optional<std::uint16_t> read_status_line(std::string_view line) noexcept {
  if (!line.starts_with("HTTP/1.1 ") && !line.starts_with("HTTP/1.0 ")) return std::nullopt;
  constexpr std::size_t kStatus = 9;  // after "HTTP/1.x "
  if (line.size() < kStatus + 3 || (line.size() > kStatus + 3 && line[kStatus + 3] != ' ')) {
    return std::nullopt;
  }
  unsigned status = 0;
  for (std::size_t i = kStatus; i < kStatus + 3; ++i) {
    if (line[i] < '0' || line[i] > '9') return std::nullopt;
    status = status * 10 + static_cast<unsigned>(line[i] - '0');
  }
  return static_cast<std::uint16_t>(status);
}

std::optional<BodyFraming> read_body_framing(std::span<const Header> headers) noexcept {
  std::optional<std::string_view> length;
  bool coded = false;             // a Transfer-Encoding field is present
  bool chunked_last = false;      // its last coding so far is chunked
  bool chunked_earlier = false;   // chunked came before another coding
  for (const Header& header : headers) {
    if (std::string_view(header.name) == kContentLength) {
      const bool digits = each_list_element(header.value, [&](std::string_view value) {
        if (!is_digits(value) || (length && *length != value)) return false;
        length = value;
        return true;
      });
      if (!digits) return std::nullopt;
    } else if (std::string_view(header.name) == kTransferEncoding) {
      coded = true;
      each_list_element(header.value, [&](std::string_view coding) {
        if (coding.empty()) return true;  // an empty list element means nothing
        chunked_earlier = chunked_earlier || chunked_last;
        chunked_last = is_chunked(coding);
        return true;
      });
    }
  }
  if (coded && (length || !chunked_last || chunked_earlier)) return std::nullopt;
  return BodyFraming{length.value_or(std::string_view()), coded};
}

bool declares_body(std::span<const Header> headers) noexcept {
  const auto zero = [](std::string_view value) {
    return is_digits(value) && value.find_first_not_of('0') == std::string_view::npos;
  };
  return std::any_of(headers.begin(), headers.end(), [&](const Header& header) {
    return std::string_view(header.name) == kTransferEncoding ||
           (std::string_view(header.name) == kContentLength &&
            !each_list_element(header.value, zero));
  });
}

std::size_t Transfer::on_header_line(std::string_view raw) {
  const std::size_t consumed = raw.size();
  std::string_view line = raw;
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (head_complete) return on_trailer_line(line, consumed);
  if (awaiting_status) return on_status_line(line, consumed);
  if (line.empty()) return on_head_end(consumed);
  if (interim) return consumed;
  // A line that begins with whitespace would continue the one before (obsolete folding).
  if (line.front() == ' ' || line.front() == '\t') return fail_head();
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

std::size_t Transfer::on_status_line(std::string_view line, std::size_t consumed) {
  const std::optional<std::uint16_t> status = read_status_line(line);
  if (!status) return fail_head();
  awaiting_status = false;
  response.status = *status;
  response.headers.clear();
  response.headers.reserve(kUsualResponseHeaders);
  header_bytes = 0;
  interim = *status >= 100 && *status <= 199;
  return consumed;
}

// The blank line that ends a head. After a 1xx head another status line follows; after the
// final one, its status, or else its framing and declared length, decide whether and within
// which bound the body is read.
std::size_t Transfer::on_head_end(std::size_t consumed) {
  if (interim) {
    interim = false;
    awaiting_status = true;
    return consumed;
  }
  // A 204 and a 304 end here whatever their fields say: those fields frame nothing, so no
  // framing of theirs is in doubt. A 204 that declares a body anyway is taken, but its server
  // may still send that body, which must never be read as another request's answer. A 304's
  // fields describe its representation.
  if (response.status == 204 || response.status == 304) {
    complete_head();
    ends_connection = response.status == 204 && declares_body(response.headers);
    return consumed;
  }
  const std::optional<BodyFraming> framing = read_body_framing(response.headers);
  if (!framing) return fail_head();
  complete_head();
  delimited_by_close = framing->delimited_by_close();
  curl_off_t declared = -1;
  if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
      declared >= 0) {
    body_error = body.declare_length(static_cast<std::uint64_t>(declared));
    const bool success = response.status >= 200 && response.status <= 299;
    if (!body_error && success && reserve_declared_up_to &&
        static_cast<std::uint64_t>(declared) <= *reserve_declared_up_to)
      body.reserve_declared_length(body_sink);
  } else if (beyond_curl_length(framing->length)) {
    // libcurl drops a length it cannot hold and would read to the end of the stream.
    body_error = BodyReadError::DeclaredTooLarge;
  }
  return body_error ? 0 : consumed;
}

// A trailer line after a chunked body. Trailers are not part of the answer handed back, but
// libcurl keeps a copy of each line while the transfer lasts, so they count against the head's
// bounds (the head's values and bytes plus theirs). Past them the transfer stops and the body
// is refused as too large.
std::size_t Transfer::on_trailer_line(std::string_view line, std::size_t consumed) {
  if (line.empty()) return consumed;  // the blank line that ends them
  if (response.headers.size() + trailer_values >= kMaxResponseHeaderValues ||
      line.size() > kMaxResponseHeaderBytes - header_bytes) {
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

// The final answer's head is complete: its body is read within the bound of its status.
void Transfer::complete_head() {
  head_complete = true;
  if (const std::uint64_t bound = response_body_bound(*request, response.status);
      bound != body.bound()) {
    body = BoundedBody(bound);
  }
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
