// The canonical JSON strict reader: accepts a JSON text only when it can be carried through
// the canonical writer without losing anything (every integer literal exact as a double, no
// member named twice, no infinite number, only whitespace after the value).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "platform/json_value.h"

namespace tabulon {

struct CanonicalParseError {
  enum class Kind : std::uint8_t {
    Json,            // the reader's error: message, line and column
    InexactInteger,  // an integer literal not exact as a double (no message, no position)
  };
  Kind kind = Kind::Json;
  // Static text; empty for InexactInteger. Among them: "duplicate JSON object member",
  // "non-finite JSON number", "trailing characters", "recursion limit exceeded",
  // "number out of range", "EOF while parsing a value".
  std::string_view message;
  std::size_t line = 0;    // 1-based; 0 for InexactInteger
  std::size_t column = 0;  // 1-based byte column in the line; 0 for InexactInteger
};

// Reads `text` (UTF-8). Integer literals that fit become unsigned (non-negative) or signed
// (negative) 64-bit integers; -0 and every other number become doubles. At most 127 arrays
// and objects may be nested. The caller bounds the size of the text.
std::expected<JsonValue, CanonicalParseError> canonical_parse_strict(std::string_view text);

// True when every integer literal outside strings in `text` is exact as a double.
bool canonical_integer_literals_exact(std::string_view text) noexcept;

}  // namespace tabulon
