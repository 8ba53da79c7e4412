// Reading UTF-8 one code point at a time, for the rules that judge a text by its characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tabulon {

// The code point of the UTF-8 sequence at `text[at]` (advancing `at` past it), or nothing for a
// malformed, truncated, overlong or surrogate sequence or one past U+10FFFF. `at` must be
// inside `text`.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) noexcept;

// U+0000 to U+001F and U+007F to U+009F.
constexpr bool is_control_code_point(char32_t point) noexcept {
  return point < 0x20 || (point >= 0x7F && point <= 0x9F);
}

// The Unicode White_Space property.
constexpr bool is_white_space_code_point(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

}  // namespace tabulon
