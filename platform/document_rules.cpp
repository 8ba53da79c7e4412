/*
 * Three helpers share json_internal's number and name rules. TextSource reads JSON text through a
 * strict scanner and builds JsonValues with sorted, de-duplicated objects. TextSink turns a stream
 * of value, key, begin and end calls into compact JSON text, tracking commas with a stack.
 * ValueSink takes the same kind of calls and builds a JsonValue tree. Both sinks need balanced
 * calls, with each begin followed by its end and each value in an object preceded by key.
 */
#include "platform/document_rules.h"

#include <charconv>

#include "platform/canonical_json.h"
#include "platform/json_text.h"

namespace tabulon {

namespace {

// Default-constructed BuildRules serve as the strict rules for both the scanner and the reference
// builder.
const json_internal::BuildRules kStrictRules{};

// Objects of at most this many members are sorted by insertion.
constexpr std::size_t kInsertionSort = 16;

JsonValue number_value(const json_internal::Number& n) {
  switch (n.kind) {
    case JsonValue::Kind::UInt: return JsonValue::uint(n.unsigned_value);
    case JsonValue::Kind::NegInt: return JsonValue::integer(n.negative_value);
    default: return JsonValue::number(n.double_value);
  }
}

bool is_number_byte(char c) noexcept {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

}  // namespace

TextSource::TextSource(std::string_view text) noexcept
    : in_(text.data() != nullptr ? text : std::string_view(""), kStrictRules) {
  in_.skip_whitespace();
}

bool TextSource::take_number(json_internal::Number& out) {
  if (in_.number(out)) return true;
  // The scanner reads exponents of up to nine digits; a longer one is read by the reference
  // builder, as the strict reader reads it.
  const std::string_view rest = in_.rest();
  std::size_t length = 0;
  while (length < rest.size() && is_number_byte(rest[length])) ++length;
  const std::string_view token = rest.substr(0, length);
  if (!json_internal::has_long_exponent(token)) return false;
  auto built = json_internal::build_json_value_reference(token, kStrictRules);
  // The reference builder must consume the whole token; a partial read is refused.
  if (!built || built->end != token.size()) return false;
  const JsonValue& value = built->value;
  out.kind = value.kind();
  if (value.is_uint()) {
    out.unsigned_value = value.as_uint();
  } else if (value.is_neg_int()) {
    out.negative_value = value.as_neg_int();
  } else if (value.is_double()) {
    out.double_value = value.as_double();
  } else {
    return false;
  }
  // Advance past the token and then past white space, as the scanner does after a number.
  in_.skip(length);
  in_.skip_whitespace();
  return true;
}

bool TextSource::take_value(JsonValue& out) {
  switch (type()) {
    case SourceType::Null:
      out = JsonValue();
      return take_null();
    case SourceType::Bool: {
      bool value = false;
      if (!take_bool(value)) return false;
      out = JsonValue::boolean(value);
      return true;
    }
    case SourceType::String: {
      std::string_view text;
      if (!take_string(text)) return false;
      out = JsonValue::string(std::string(text));
      return true;
    }
    case SourceType::Number: {
      json_internal::Number n;
      if (!take_number(n)) return false;
      out = number_value(n);
      return true;
    }
    case SourceType::Array: {
      JsonArray elements;
      const bool read = take_array(
          [&elements](TextSource& in) { return in.take_value(elements.emplace_back()); });
      if (!read) return false;
      out = JsonValue::array(std::move(elements));
      return true;
    }
    case SourceType::Object: {
      JsonObject members;
      const bool read = take_object([&members](std::string_view name, TextSource& in) {
        // The member is pushed before its value is read, so the name is kept and the value is
        // written into place.
        members.push_back(JsonMember{std::string(name), JsonValue()});
        return in.take_value(members.back().value);
      });
      if (!read) return false;
      // Byte order of the names, stable so that of a name given more than once the later value
      // stays; objects are mostly small and in order already, where insertion is quickest.
      const auto before = [](const JsonMember& a, const JsonMember& b) {
        return json_internal::name_before(a.name, b.name);
      };
      if (members.size() <= kInsertionSort) {
        for (std::size_t i = 1; i < members.size(); ++i) {
          std::size_t j = i;
          // A member not before its predecessor is already in place; otherwise it is held and
          // larger members shift right. For names b, a: a is held, b moves to slot 1, and a goes
          // to slot 0.
          if (!before(members[i], members[j - 1])) continue;
          JsonMember held = std::move(members[i]);
          for (; j > 0 && before(held, members[j - 1]); --j) members[j] = std::move(members[j - 1]);
          members[j] = std::move(held);
        }
      } else {
        std::stable_sort(members.begin(), members.end(), before);
      }
      JsonObject kept;
      kept.reserve(members.size());
      for (std::size_t i = 0; i < members.size(); ++i) {
        // After the stable sort, equal names are adjacent in input order, so skipping every member
        // whose successor has the same name keeps the last one: a(1), a(2), b keeps a(2) and b.
        if (i + 1 < members.size() && members[i + 1].name == members[i].name) continue;
        kept.push_back(std::move(members[i]));
      }
      // kept is sorted with no repeated names, as object_from_sorted expects.
      out = JsonValue::object_from_sorted(std::move(kept));
      return true;
    }
    case SourceType::None:
      break;
  }
  return false;
}

// ---- TextSink

void TextSink::separate() {
  // A value right after a key takes no comma. In an open container every item but the first is
  // preceded by a comma; at top level (empty stack) nothing is written. For {"a":1,"b":2}, "a"
  // finds first still true and clears it, 1 follows the key, and "b" then writes the comma.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

bool TextSink::null() {
  separate();
  out_.append("null");
  return true;
}
bool TextSink::boolean(bool value) {
  separate();
  out_.append(value ? "true" : "false");
  return true;
}
bool TextSink::integer(std::int64_t value) {
  separate();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
  return true;
}
bool TextSink::unsigned_integer(std::uint64_t value) {
  separate();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
  return true;
}
bool TextSink::string(std::string_view text) {
  separate();
  append_json_string(text, out_);
  return true;
}
bool TextSink::json(const JsonValue& value) {
  separate();
  return append_compact_json(value, out_).has_value();
}
bool TextSink::begin_object(std::size_t) {
  separate();
  out_.push_back('{');
  first_.push_back(true);
  return true;
}
bool TextSink::key(std::string_view name) {
  separate();
  append_json_string(name, out_);
  out_.push_back(':');
  after_key_ = true;
  return true;
}
bool TextSink::end_object() {
  // The end calls skip separate, so no comma goes before "}" or "]", and popping the flag returns
  // to the enclosing container.
  out_.push_back('}');
  first_.pop_back();
  return true;
}
bool TextSink::begin_array(std::size_t) {
  separate();
  out_.push_back('[');
  first_.push_back(true);
  return true;
}
bool TextSink::end_array() {
  out_.push_back(']');
  first_.pop_back();
  return true;
}

// ---- ValueSink

bool ValueSink::put(JsonValue value) {
  // With nothing open the value becomes the root; in an object it fills the member that key() just
  // added; in an array it is appended.
  if (open_.empty()) {
    root_ = std::move(value);
  } else if (open_.back().object) {
    open_.back().members.back().value = std::move(value);
  } else {
    open_.back().elements.push_back(std::move(value));
  }
  return true;
}
bool ValueSink::begin_object(std::size_t count) {
  open_.push_back(Open{true, {}, {}});
  // The count given to begin_object is used only to reserve room.
  open_.back().members.reserve(count);
  return true;
}
bool ValueSink::key(std::string_view name) {
  open_.back().members.push_back(JsonMember{std::string(name), JsonValue()});
  return true;
}
bool ValueSink::end_object() {
  JsonObject members = std::move(open_.back().members);
  open_.pop_back();
  JsonValue object;
  // The open entry is already popped, so a failure here leaves the sink without that object and
  // returns false.
  if (!JsonValue::object_from_unsorted(std::move(members), object)) return false;
  return put(std::move(object));
}
bool ValueSink::begin_array(std::size_t count) {
  open_.push_back(Open{false, {}, {}});
  open_.back().elements.reserve(count);
  return true;
}
bool ValueSink::end_array() {
  JsonArray elements = std::move(open_.back().elements);
  open_.pop_back();
  return put(JsonValue::array(std::move(elements)));
}

}  // namespace tabulon
