// JsonValue: the parsed JSON tree that every reader yields and every writer takes.
//
// Numbers keep the distinction the wire needs: an unsigned 64-bit integer, a negative signed
// 64-bit integer (never zero or positive), or a finite-or-not IEEE-754 double (readers refuse
// non-finite values; the writers report them). Objects hold each member name once, ordered by
// the bytes of the names, so lookups are binary searches and equal objects compare equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tabulon {

namespace json_internal {
class BuildAccess;
}  // namespace json_internal

class JsonValue;
struct JsonMember;
using JsonArray = std::vector<JsonValue>;
// Members sorted by byte order of `name`, no name twice. Build through JsonObjectBuilder or
// JsonValue::object_from_sorted when the order is already known.
using JsonObject = std::vector<JsonMember>;

class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Bool, UInt, NegInt, Double, String, Array, Object };

  JsonValue() noexcept = default;  // null
  // (Defined below JsonMember: clang instantiates the variant where these are defined.)
  static JsonValue null() noexcept;
  static JsonValue boolean(bool b);
  static JsonValue uint(std::uint64_t u);
  // Any signed integer: non-negative values are stored as unsigned.
  static JsonValue integer(std::int64_t i);
  static JsonValue number(double d);
  static JsonValue string(std::string s);
  static JsonValue array();  // empty
  static JsonValue array(JsonArray a);
  // `members` must already be sorted by name bytes with no name twice (checked in debug builds).
  static JsonValue object_from_sorted(JsonObject members);
  // Sorts `members`; returns false (and leaves `out` untouched) when a name occurs twice.
  static bool object_from_unsorted(JsonObject members, JsonValue& out);

  // In-place construction of an alternative (index as in Kind) for the JSON readers' value
  // builder, which alone can make the key and keeps the invariants above itself.
  class BuildKey {
    friend class json_internal::BuildAccess;
    BuildKey() = default;
  };
  template <std::size_t I, class... Args>
  JsonValue(BuildKey, std::in_place_index_t<I> index, Args&&... args)
      : v_(index, std::forward<Args>(args)...) {}

  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  bool is_null() const noexcept { return kind() == Kind::Null; }
  bool is_bool() const noexcept { return kind() == Kind::Bool; }
  bool is_uint() const noexcept { return kind() == Kind::UInt; }
  bool is_neg_int() const noexcept { return kind() == Kind::NegInt; }
  bool is_integer() const noexcept { return is_uint() || is_neg_int(); }
  bool is_double() const noexcept { return kind() == Kind::Double; }
  bool is_number() const noexcept { return is_integer() || is_double(); }
  bool is_string() const noexcept { return kind() == Kind::String; }
  bool is_array() const noexcept { return kind() == Kind::Array; }
  bool is_object() const noexcept { return kind() == Kind::Object; }

  // Accessors; the kind must match.
  bool as_bool() const { return std::get<1>(v_); }
  std::uint64_t as_uint() const { return std::get<2>(v_); }
  std::int64_t as_neg_int() const { return std::get<3>(v_); }
  double as_double() const { return std::get<4>(v_); }
  const std::string& as_string() const { return std::get<5>(v_); }
  std::string& as_string() { return std::get<5>(v_); }
  const JsonArray& as_array() const { return std::get<6>(v_); }
  JsonArray& as_array() { return std::get<6>(v_); }
  const JsonObject& as_object() const { return std::get<7>(v_); }
  JsonObject& as_object() { return std::get<7>(v_); }

  // Member lookup on an object (binary search); nullptr when absent or not an object.
  const JsonValue* find(std::string_view name) const noexcept;

  friend bool operator==(const JsonValue& a, const JsonValue& b) noexcept;

 private:
  using Repr = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double,
                            std::string, JsonArray, JsonObject>;
  explicit JsonValue(Repr v) noexcept;
  Repr v_;
};

struct JsonMember {
  std::string name;
  JsonValue value;
  friend bool operator==(const JsonMember& a, const JsonMember& b) noexcept {
    return a.name == b.name && a.value == b.value;
  }
};

inline JsonValue::JsonValue(Repr v) noexcept : v_(std::move(v)) {}
inline JsonValue JsonValue::null() noexcept { return {}; }
inline JsonValue JsonValue::boolean(bool b) { return JsonValue(Repr(std::in_place_index<1>, b)); }
inline JsonValue JsonValue::uint(std::uint64_t u) {
  return JsonValue(Repr(std::in_place_index<2>, u));
}
inline JsonValue JsonValue::integer(std::int64_t i) {
  return i < 0 ? JsonValue(Repr(std::in_place_index<3>, i)) : uint(static_cast<std::uint64_t>(i));
}
inline JsonValue JsonValue::number(double d) { return JsonValue(Repr(std::in_place_index<4>, d)); }
inline JsonValue JsonValue::string(std::string s) {
  return JsonValue(Repr(std::in_place_index<5>, std::move(s)));
}
inline JsonValue JsonValue::array() { return array(JsonArray()); }
inline JsonValue JsonValue::array(JsonArray a) {
  return JsonValue(Repr(std::in_place_index<6>, std::move(a)));
}

}  // namespace tabulon
