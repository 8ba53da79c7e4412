#include "platform/json_text.h"

#include <charconv>
#include <cmath>

#include "platform/canonical_json.h"

namespace tabulon {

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
      char buf[40];
      char* end = std::to_chars(buf, buf + sizeof buf, d).ptr;
      const std::string_view text(buf, static_cast<std::size_t>(end - buf));
      out.append(text);
      if (text.find_first_of(".eEn") == std::string_view::npos) out.append(".0");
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
