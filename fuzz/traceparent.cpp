// W3C trace context: the `traceparent` reader over header lines ("name:value", one a line), and
// the same identifier rule for a problem document's `traceId` member, given the whole input.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "platform/http_client.h"
#include "platform/trace_context.h"

using namespace tabulon;

namespace {

// Empty text counts as lower hex, since nothing in it falls outside the set; any uppercase digit
// fails.
bool lower_hex(std::string_view text) noexcept {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The identifier rule: exactly 32 lowercase hex digits, not all zero. For example, 32 zeros fail
// on the last test, and 31 digits fail on the size.
bool valid_trace_id(std::string_view text) noexcept {
  return text.size() == 32 && lower_hex(text) &&
         text.find_first_not_of('0') != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  http::HeaderList headers;
  for (auto& line : fuzz::header_lines(text)) {
    headers.push_back({std::move(line.name), std::move(line.value)});
  }

  // count tells how many headers are named traceparent, and first points at the first one's value.
  const auto found = http::find_header(headers, "traceparent");
  const auto trace = find_traceparent_header(headers);
  if (trace) {
    fuzz::check(found.count == 1, "a trace identifier read from no single traceparent");
    const std::string_view value = *found.first;
    // The canonical layout has 55 characters in all: "00-", the trace id at 3 to 34, '-' at 35, a
    // 16-digit parent id at 36 to 51 that is not all zero, '-' at 52, and two flag digits at 53
    // and 54.
    fuzz::check(value.size() == 55 && value.substr(0, 3) == "00-" && value[35] == '-' &&
                    value[52] == '-' && value.substr(3, 32) == trace->text() &&
                    valid_trace_id(trace->text()) && lower_hex(value.substr(36, 16)) &&
                    value.substr(36, 16) != "0000000000000000" && lower_hex(value.substr(53)),
                "a trace identifier read from a traceparent not in canonical form");
  } else {
    // No header gives Absent, two or more give Repeated, and a single refused header gives
    // Malformed.
    const TraceparentError expected = found.count == 0   ? TraceparentError::Absent
                                      : found.count > 1  ? TraceparentError::Repeated
                                                         : TraceparentError::Malformed;
    fuzz::check(trace.error() == expected, "a traceparent refused for the wrong reason");
    (void)traceparent_error_text(trace.error());
  }

  // The whole input, not one header value, is checked against the identifier rule.
  const auto id = TraceId::parse(text);
  fuzz::check(id.has_value() == valid_trace_id(text) && (!id || id->text() == text),
              "a trace identifier rule that disagrees with its definition");
  const auto member = parse_trace_id(JsonValue::string(std::string(text)));
  fuzz::check(member.has_value() == id.has_value(),
              "the traceId member and header rules disagree");
  // A number is never a trace identifier, whatever its value.
  fuzz::check(!parse_trace_id(JsonValue::uint(size)).has_value(),
              "a trace identifier read from a number");
  return 0;
}
