#include "platform/json_text.h"

#include <array>
#include <charconv>
#include <cmath>

#include "platform/canonical_json.h"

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
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      out.append("null");
      return {};
    case JsonValue::Kind::Bool:
      out.append(value.as_bool() ? "true" : "false");
      return {};
    case JsonValue::Kind::UInt: {
      char buf[24];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, value.as_uint()).ptr);
      return {};
    }
    case JsonValue::Kind::NegInt: {
      char buf[24];
      out.append(buf, std::to_chars(buf, buf + sizeof buf, value.as_neg_int()).ptr);
      return {};
    }
    case JsonValue::Kind::Double: {
      const double d = value.as_double();
      if (!std::isfinite(d)) return std::unexpected(JsonTextError::NonFiniteNumber);
      std::array<char, 40> buf;
      out.append(keep_fraction_double_text(d, buf));
      return {};
    }
    case JsonValue::Kind::String:
      append_json_string(value.as_string(), out);
      return {};
    case JsonValue::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& element : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        if (auto r = append_compact_json(element, out); !r) return r;
      }
      out.push_back(']');
      return {};
    }
    case JsonValue::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const JsonMember& member : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(member.name, out);
        out.push_back(':');
        if (auto r = append_compact_json(member.value, out); !r) return r;
      }
      out.push_back('}');
      return {};
    }
  }
  return {};
}

}  // namespace tabulon
