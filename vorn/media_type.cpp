/*
 * Accepts a media type only when it is at most 255 bytes and splits at its first slash into a type
 * and a subtype. Each part must be 1 to 127 bytes, start with a lower-case letter or digit and
 * continue with a small set of name characters.
 */
#include "vorn/media_type.h"

namespace tabulon::vorn {
namespace {

constexpr std::size_t kMaxMediaTypeBytes = 255;
// Two parts of 127 bytes and the slash make 255, the overall limit.
constexpr std::size_t kMaxPartBytes = 127;

constexpr bool is_lower_alnum(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

constexpr bool is_restricted_name_char(char c) noexcept {
  switch (c) {
    case '!': case '#': case '$': case '&': case '+': case '-': case '.': case '^': case '_':
      return true;
    default:
      return is_lower_alnum(c);
  }
}

constexpr bool is_media_type_part(std::string_view part) noexcept {
  // A part starting with a symbol such as "+" or "-" is refused by the first-character check,
  // before any other byte is looked at.
  if (part.empty() || part.size() > kMaxPartBytes || !is_lower_alnum(part.front())) return false;
  for (char c : part.substr(1)) {
    if (!is_restricted_name_char(c)) return false;
  }
  return true;
}

}  // namespace

bool is_valid_media_type(std::string_view text) noexcept {
  if (text.size() > kMaxMediaTypeBytes) return false;
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  // The subtype grammar has no "/", so a second slash fails there.
  return is_media_type_part(text.substr(0, slash)) && is_media_type_part(text.substr(slash + 1));
}

}  // namespace tabulon::vorn
