// W3C trace context: the trace identifier of an answer, read strictly from its `traceparent`
// header, and the same rule for the `traceId` member of problem documents.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/http_client.h"
#include "platform/json_value.h"

namespace tabulon {

// Exactly 32 lowercase hexadecimal digits, not all "0". Only valid identifiers exist.
class TraceId {
 public:
  // The identifier spelled by `text`, or nothing when `text` is not one (never repaired).
  static std::optional<TraceId> parse(std::string_view text) noexcept;

  std::string_view text() const noexcept { return {text_.data(), text_.size()}; }
  std::string to_string() const { return std::string(text()); }

  friend bool operator==(const TraceId&, const TraceId&) = default;

 private:
  TraceId() = default;
  std::array<char, 32> text_{};
};

// Why no trace identifier was read from an answer's headers.
enum class TraceparentError : std::uint8_t {
  Absent,     // no `traceparent` header
  Repeated,   // more than one `traceparent` header
  Malformed,  // not the canonical form 00-<32 hex>-<16 hex>-<2 hex>
};

std::string_view traceparent_error_text(TraceparentError error) noexcept;

// Finds the single `traceparent` header (names compared case-insensitively) and reads its
// value in the canonical lowercase form: version "00", a trace identifier of 32 lowercase hex
// digits not all "0", a parent identifier of 16 lowercase hex digits not all "0", two
// lowercase hex digits of flags, joined by "-".
std::expected<TraceId, TraceparentError> find_traceparent_header(
    std::span<const http::Header> headers) noexcept;

inline constexpr std::string_view kTraceIdInvalid = "trace identifier is invalid";
inline constexpr std::string_view kTraceIdNotString = "invalid type: expected a string";

// Reads the value of a `traceId` member: kTraceIdNotString when it is not a JSON string,
// kTraceIdInvalid when the text is not a trace identifier.
std::expected<TraceId, std::string_view> parse_trace_id(const JsonValue& member);

}  // namespace tabulon
