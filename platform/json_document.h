// Plain strict JSON documents: one RFC 8259 value, no member named twice in one object, at most
// 127 arrays and objects open at once, only space, tab, line feed and carriage return after the
// value. Integer literals that fit 64 bits stay integers; every other number becomes the
// nearest finite double (a number beyond the range of a double is refused).
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "platform/json_value.h"

namespace tabulon {

enum class JsonDocumentError : std::uint8_t { Syntax, DuplicateMember, TooDeep, Trailing };

std::expected<JsonValue, JsonDocumentError> read_json_document(std::string_view text);

}  // namespace tabulon
