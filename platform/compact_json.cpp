/*
 * Writes a JsonValue as compact JSON into SecretBytes by recursing into arrays and objects,
 * writing members in the order the value stores them. Integers go through to_chars and strings
 * through append_string. Doubles use the form chosen by CompactDoubleForm, which is passed down to
 * every nested value. A non-finite double anywhere makes the whole call return false and leaves
 * partial text in `out`.
 */
#include "platform/compact_json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>

#include "platform/canonical_json.h"
#include "platform/json_text.h"

namespace tabulon {

namespace {

// Bytes that need no escape are copied in runs; only bytes below 0x20, the quote and the backslash
// are escaped, so "/" and UTF-8 bytes of 0x80 and above pass through unchanged.
void append_string(std::string_view text, SecretBytes& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(std::string_view(escaped, 6));
      }
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

}  // namespace

bool append_compact_json(const JsonValue& value, SecretBytes& out, CompactDoubleForm doubles) {
  // 24 bytes hold the longest 64-bit decimal: 20 digits, or 19 digits with a minus sign.
  char digits[24];
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      out.append("null");
      return true;
    case JsonValue::Kind::Bool:
      out.append(value.as_bool() ? "true" : "false");
      return true;
    case JsonValue::Kind::UInt: {
      const auto r = std::to_chars(digits, digits + sizeof digits, value.as_uint());
      out.append(std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
      return true;
    }
    case JsonValue::Kind::NegInt: {
      const auto r = std::to_chars(digits, digits + sizeof digits, value.as_neg_int());
      out.append(std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)));
      return true;
    }
    case JsonValue::Kind::Double: {
      const double d = value.as_double();
      if (!std::isfinite(d)) return false;
      if (doubles == CompactDoubleForm::KeepFraction) {
        std::array<char, 40> buf;
        out.append(keep_fraction_double_text(d, buf));
        return true;
      }
      std::string number;
      append_ecmascript_number(d, number);
      out.append(number);
      return true;
    }
    case JsonValue::Kind::String:
      append_string(value.as_string(), out);
      return true;
    case JsonValue::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const JsonValue& item : value.as_array()) {
        if (!first) out.push_back(',');
        first = false;
        if (!append_compact_json(item, out, doubles)) return false;
      }
      out.push_back(']');
      return true;
    }
    case JsonValue::Kind::Object: {
      out.push_back('{');
      bool first = true;
      for (const JsonMember& member : value.as_object()) {
        if (!first) out.push_back(',');
        first = false;
        append_string(member.name, out);
        out.push_back(':');
        if (!append_compact_json(member.value, out, doubles)) return false;
      }
      out.push_back('}');
      return true;
    }
  }
  // Reached only for a kind the switch does not handle.
  return false;
}

}  // namespace tabulon
