#include "platform/trace_context.h"

#include <algorithm>
#include <cstring>

namespace tabulon {

namespace {

bool is_lower_hex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Exactly `n` lowercase hexadecimal digits, not all "0".
bool is_nonzero_lower_hex(std::string_view s, std::size_t n) noexcept {
  return s.size() == n && std::all_of(s.begin(), s.end(), is_lower_hex) &&
         s.find_first_not_of('0') != std::string_view::npos;
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<TraceId> TraceId::parse(std::string_view text) noexcept {
  if (!is_nonzero_lower_hex(text, 32)) return std::nullopt;
  TraceId id;
  std::memcpy(id.text_.data(), text.data(), id.text_.size());
  return id;
}

std::string_view traceparent_error_text(TraceparentError error) noexcept {
  switch (error) {
    case TraceparentError::Absent:
      return "the traceparent header is absent";
    case TraceparentError::Repeated:
      return "the traceparent header is repeated";
    case TraceparentError::Malformed:
      return "the traceparent header is not canonical";
  }
  return "the traceparent header is not canonical";
}

std::expected<TraceId, TraceparentError> find_traceparent_header(
    std::span<const http::Header> headers) noexcept {
  const http::Header* found = nullptr;
  for (const http::Header& h : headers) {
    if (!equals_ascii_case_insensitive(h.name, "traceparent")) continue;
    if (found != nullptr) return std::unexpected(TraceparentError::Repeated);
    found = &h;
  }
  if (found == nullptr) return std::unexpected(TraceparentError::Absent);

  const std::string_view value = found->value;
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::unexpected(TraceparentError::Malformed);
  }
  // Four parts split at every hyphen: version, trace identifier, parent identifier, flags.
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t hyphen = value.find('-', start);
    if (count == parts.size()) return std::unexpected(TraceparentError::Malformed);
    parts[count++] =
        value.substr(start, hyphen == std::string_view::npos ? hyphen : hyphen - start);
    if (hyphen == std::string_view::npos) break;
    start = hyphen + 1;
  }
  if (count != 4 || parts[0] != "00" || !is_nonzero_lower_hex(parts[2], 16) ||
      parts[3].size() != 2 || !is_lower_hex(parts[3][0]) || !is_lower_hex(parts[3][1]))
    return std::unexpected(TraceparentError::Malformed);
  auto id = TraceId::parse(parts[1]);
  if (!id) return std::unexpected(TraceparentError::Malformed);
  return *id;
}

std::expected<TraceId, std::string_view> parse_trace_id(const JsonValue& member) {
  if (!member.is_string()) return std::unexpected(kTraceIdNotString);
  auto id = TraceId::parse(member.as_string());
  if (!id) return std::unexpected(kTraceIdInvalid);
  return *id;
}

}  // namespace tabulon
