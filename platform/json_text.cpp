#include "platform/json_text.h"

#include <charconv>
#include <cmath>

#include "platform/compact_json.h"
#include "platform/secret.h"

namespace tabulon {

std::string_view keep_fraction_double_text(double value, std::span<char, 40> buf) noexcept {
  char* const begin = buf.data();
  char* end = begin + buf.size() - 2;  // room for ".0"
  end = std::fabs(value) >= 0x1p53
            ? std::to_chars(begin, end, value, std::chars_format::scientific).ptr
            : std::to_chars(begin, end, value).ptr;
  if (std::string_view(begin, static_cast<std::size_t>(end - begin)).find_first_of(".e") ==
      std::string_view::npos) {
    *end++ = '.';
    *end++ = '0';
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

std::expected<void, JsonTextError> append_compact_json(const JsonValue& value,
                                                       std::string& out) {
  // The one compact writer, into scratch storage; request bodies are no secret, but the
  // writer's storage type is the wiped one.
  SecretBytes text;
  if (!append_compact_json(value, text, CompactDoubleForm::KeepFraction))
    return std::unexpected(JsonTextError::NonFiniteNumber);
  out.append(text.view());
  return {};
}

}  // namespace tabulon
