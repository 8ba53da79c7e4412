// The media type grammar of engine answers and attachment content types: a lower-case
// type "/" subtype with no parameters.
#pragma once

#include <string_view>

namespace tabulon::vorn {

// True when `text` is shorter than 256 bytes and, split at its first "/", has a type and a
// subtype of 1 to 127 bytes each; each part begins with a lower-case letter or a digit and
// continues with lower-case letters, digits or one of ! # $ & + - . ^ _ . A second "/",
// parameters, spaces and upper-case letters are refused.
bool is_valid_media_type(std::string_view text) noexcept;

}  // namespace tabulon::vorn
