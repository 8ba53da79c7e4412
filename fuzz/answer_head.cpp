// The head of an answer as the HTTP client reads it while libcurl hands over its lines: the
// status lines, the header lines and their bounds, and how the body is framed.
//
// Input: the head's lines, one a line ("\n" ends a line; a "\r" before it is the line's own).
//
// Property: the reader comes to what a plain reading of the same lines comes to, line by line:
// the same refusal (a line that is no status line, header line or folding of one; the bounds
// of 64 values and 65,536 bytes; a framing that leaves the body's end in doubt or a declared
// length beyond 64 bits, but for a 204 or 304, which ends at its head whatever its fields say),
// or the same kept head (final status, names in lower case, values trimmed), or no end yet.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "platform/http_client.h"
#include "platform/http_transfer.h"

using namespace tabulon;

namespace {

enum class Outcome : std::uint8_t { Kept, Malformed, TooManyValues, TooLarge, DeclaredTooLarge,
                                    Unfinished };

struct Reading {
  Outcome outcome = Outcome::Unfinished;
  std::uint16_t status = 0;
  http::HeaderList headers;
};

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      if (at < text.size()) lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

bool is_token_byte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

// The elements of the comma-separated values of every field `name`, trimmed.
std::vector<std::string> elements(const http::HeaderList& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& header : headers) {
    if (header.name != name) continue;
    std::string_view rest = header.value;
    for (;;) {
      const std::size_t comma = rest.find(',');
      out.emplace_back(trimmed(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

bool has_field(const http::HeaderList& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (header.name == name) return true;
  }
  return false;
}

// Where the body ends, read plainly: every length the same string of digits, or codings whose
// non-empty elements end with the only "chunked", never both.
bool plainly_framed(const http::HeaderList& headers) {
  const auto lengths = elements(headers, "content-length");
  for (const auto& length : lengths) {
    if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos ||
        length != lengths.front()) {
      return false;
    }
  }
  if (!has_field(headers, "transfer-encoding")) return true;
  std::vector<std::string> codings;
  for (const auto& coding : elements(headers, "transfer-encoding")) {
    if (!coding.empty()) codings.push_back(lowered(coding));
  }
  std::size_t chunked = 0;
  for (const auto& coding : codings) chunked += coding == "chunked";
  return lengths.empty() && chunked == 1 && codings.back() == "chunked";
}

bool bodiless(std::uint16_t status) { return status == 204 || status == 304; }

bool beyond_64_bits(std::string_view digits) {
  const std::string_view significant = digits.substr(std::min(digits.find_first_not_of('0'),
                                                              digits.size()));
  const std::string max = std::to_string(std::numeric_limits<std::int64_t>::max());
  return significant.size() > max.size() ||
         (significant.size() == max.size() && significant > std::string_view(max));
}

Reading read_plainly(const std::vector<std::string_view>& lines) {
  Reading r;
  bool awaiting_status = true;
  bool interim = false;
  std::size_t bytes = 0;
  for (std::string_view line : lines) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (awaiting_status) {
      const bool version = line.starts_with("HTTP/1.1 ") || line.starts_with("HTTP/1.0 ");
      const std::string_view code = line.substr(std::min<std::size_t>(9, line.size()), 3);
      if (!version || code.size() != 3 ||
          code.find_first_not_of("0123456789") != std::string_view::npos ||
          (line.size() > 12 && line[12] != ' ')) {
        r.outcome = Outcome::Malformed;
        return r;
      }
      r.status = static_cast<std::uint16_t>(std::stoi(std::string(code)));
      interim = r.status >= 100 && r.status <= 199;
      r.headers.clear();
      bytes = 0;
      awaiting_status = false;
      continue;
    }
    if (line.empty()) {
      if (interim) {
        awaiting_status = true;
        continue;
      }
      if (!bodiless(r.status)) {
        if (!plainly_framed(r.headers)) {
          r.outcome = Outcome::Malformed;
          return r;
        }
        for (const auto& length : elements(r.headers, "content-length")) {
          if (beyond_64_bits(length)) {
            r.outcome = Outcome::DeclaredTooLarge;
            return r;
          }
        }
      }
      r.outcome = Outcome::Kept;
      return r;
    }
    if (interim) continue;
    const std::size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    if (line.front() == ' ' || line.front() == '\t' || colon == std::string_view::npos ||
        name.empty() || !std::all_of(name.begin(), name.end(), is_token_byte)) {
      r.outcome = Outcome::Malformed;
      return r;
    }
    if (r.headers.size() == http::kMaxResponseHeaderValues) {
      r.outcome = Outcome::TooManyValues;
      return r;
    }
    const std::string_view value = trimmed(line.substr(colon + 1));
    bytes += name.size() + value.size();
    if (bytes > http::kMaxResponseHeaderBytes) {
      r.outcome = Outcome::TooLarge;
      return r;
    }
    r.headers.push_back({lowered(name), std::string(value)});
  }
  return r;
}

Reading read_as_the_client_does(const std::vector<std::string_view>& lines) {
  // A handle that never carried a transfer: it knows no declared length, as libcurl does not
  // for a length beyond its 64-bit range.
  static CURL* const easy = curl_easy_init();
  static const http::HttpRequest request = [] {
    http::HttpRequest r;
    r.max_body_bytes = std::numeric_limits<std::uint64_t>::max();
    return r;
  }();
  http::detail::Transfer transfer;
  transfer.easy = easy;
  transfer.request = &request;
  transfer.body = http::BoundedBody(request.max_body_bytes);
  for (const std::string_view line : lines) {
    const std::string raw = std::string(line) + "\n";
    if (transfer.on_header_line(raw) == 0 || transfer.head_complete) break;
  }
  Reading r;
  r.status = transfer.response.status;
  if (transfer.header_bounds_broken) {
    r.outcome = transfer.response.header_bounds == http::HeaderBoundsCheck::TooManyValues
                    ? Outcome::TooManyValues
                    : Outcome::TooLarge;
  } else if (transfer.malformed_head) {
    r.outcome = Outcome::Malformed;
  } else if (transfer.head_complete) {
    r.outcome = transfer.body_error == http::BodyReadError::DeclaredTooLarge
                    ? Outcome::DeclaredTooLarge
                    : Outcome::Kept;
    r.headers = transfer.response.headers;
  }
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto lines = lines_of(fuzz::as_text(data, size));
  const Reading plain = read_plainly(lines);
  const Reading client = read_as_the_client_does(lines);
  fuzz::check(client.outcome == plain.outcome, "the head is judged apart from a plain reading");
  if (plain.outcome != Outcome::Kept) return 0;
  fuzz::check(client.status == plain.status, "the kept status differs from a plain reading");
  fuzz::check(client.headers.size() == plain.headers.size(),
              "the kept headers differ in number from a plain reading");
  for (std::size_t i = 0; i < plain.headers.size(); ++i) {
    fuzz::check(client.headers[i].name == plain.headers[i].name &&
                    client.headers[i].value == plain.headers[i].value,
                "a kept header differs from a plain reading");
  }
  fuzz::check(bodiless(client.status) || http::detail::frames_body_unambiguously(client.headers),
              "a head kept with a body end in doubt");
  return 0;
}
