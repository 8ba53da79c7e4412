// The direct builder of JsonValue: one pass over the bytes, straight into the tree, deciding
// acceptance only. Anything it does not accept goes to the reference builder, which gives the
// result.
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/json_build.h"
#include "platform/json_scan.h"

namespace tabulon::json_internal {

namespace {

class DirectBuilder {
 public:
  DirectBuilder(std::string_view text, const BuildRules& rules) : in_(text, rules) {}

  bool document(JsonValue& root) {
    in_.skip_whitespace();
    if (!value([&root]() -> JsonValue& { return root; })) return false;
    in_.skip_whitespace();
    return in_.at_end();  // trailing text is the reference builder's to report
  }

 private:
  // Constructs the value of a slot, which is a fresh null (needing no destruction).
  template <std::size_t I, class At, class... Args>
  static void set(At& at, Args&&... args) {
    std::construct_at(&at(), BuildAccess::key(), std::in_place_index<I>,
                      std::forward<Args>(args)...);
  }

  // Reads one value, which begins at the reading position (the scanner's steps leave it past
  // whitespace), into the slot that `at()` names. The slot is looked up again after reading a
  // container, whose entries may have moved the stacks that hold slots.
  template <class At>
  bool value(At at) {
    if (in_.at_end()) return false;
    switch (in_.peek()) {
      case '{': {
        JsonObject members;
        if (!object(members)) return false;
        set<kObject>(at, std::move(members));
        return true;
      }
      case '[': {
        JsonArray elements;
        if (!array(elements)) return false;
        set<kArray>(at, std::move(elements));
        return true;
      }
      case '"': {
        std::string_view text;
        if (!in_.string(text)) return false;
        set<kString>(at, text.data(), text.size());
        return true;
      }
      case 't':
        if (!in_.literal("true")) return false;
        set<kBool>(at, true);
        return true;
      case 'f':
        if (!in_.literal("false")) return false;
        set<kBool>(at, false);
        return true;
      case 'n':
        return in_.literal("null");  // the slot is already null
      default: {
        Number n;
        if (!in_.number(n)) return false;
        switch (n.kind) {
          case JsonValue::Kind::UInt:
            set<kUInt>(at, n.unsigned_value);
            break;
          case JsonValue::Kind::NegInt:
            set<kNegInt>(at, n.negative_value);
            break;
          default:
            set<kDouble>(at, n.double_value);
            break;
        }
        return true;
      }
    }
  }

  bool array(JsonArray& elements) {
    if (!in_.open()) return false;
    const std::size_t base = values_.size();
    if (!in_.close_empty(']')) {
      for (bool more = true; more;) {
        const std::size_t slot = values_.size();
        if (in_.entries_bound_reached(slot - base)) return false;
        values_.emplace_back();
        if (!value([this, slot]() -> JsonValue& { return values_[slot]; })) return false;
        if (!in_.next(']', more)) return false;
      }
    }
    const auto first = values_.begin() + static_cast<std::ptrdiff_t>(base);
    elements.assign(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
    values_.erase(first, values_.end());
    return true;
  }

  bool object(JsonObject& sorted) {
    if (!in_.open()) return false;
    const std::size_t base = members_.size();
    if (!in_.close_empty('}')) {
      for (bool more = true; more;) {
        const std::size_t slot = members_.size();
        if (in_.at_end() || in_.peek() != '"' || in_.entries_bound_reached(slot - base))
          return false;
        std::string_view name;
        if (!in_.string(name)) return false;
        members_.emplace_back(std::string(name));
        if (!in_.colon()) return false;
        if (!value([this, slot]() -> JsonValue& { return members_[slot].value; })) return false;
        if (!in_.next('}', more)) return false;
      }
    }
    // The members in byte order of their names, none named twice.
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(base);
    const std::vector<std::uint32_t>* order =
        order_.sort(members_.size() - base, [&first](std::uint32_t i) -> std::string_view {
          return first[i].name;
        });
    if (order == nullptr) return false;
    sorted.reserve(order->size());
    for (const std::uint32_t i : *order) sorted.push_back(std::move(first[i]));
    members_.erase(first, members_.end());
    return true;
  }

  JsonScanner in_;
  std::vector<JsonValue> values_;    // elements of the open arrays, innermost last
  std::vector<JsonMember> members_;  // members of the open objects, innermost last
  MemberOrder order_;
};

}  // namespace

std::optional<BuiltValue> build_json_value_direct(std::string_view text, const BuildRules& rules) {
  DirectBuilder builder(text.data() != nullptr ? text : std::string_view(""), rules);
  std::optional<BuiltValue> built(std::in_place, JsonValue(), text.size());
  if (!builder.document(built->value)) return std::nullopt;
  return built;
}

bool has_long_exponent(std::string_view text) noexcept {
  std::size_t run = 0;  // exponent digits so far
  bool in_exponent = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if ((c == 'e' || c == 'E') && i > 0 && is_digit(text[i - 1])) {
      in_exponent = true;
      run = 0;
    } else if (in_exponent && is_digit(c)) {
      if (++run > static_cast<std::size_t>(kMaxExponentDigits)) return true;
    } else if (!(in_exponent && (c == '+' || c == '-') && run == 0)) {
      in_exponent = false;
    }
  }
  return false;
}

std::expected<BuiltValue, BuildFailure> build_json_value(std::string_view text,
                                                         const BuildRules& rules) {
  // Secret documents and last-member-wins readers keep to the reference builder, which alone
  // wipes what it leaves behind and replaces repeated members.
  if (!rules.secret && !rules.last_duplicate_wins) {
    if (auto built = build_json_value_direct(text, rules)) return std::move(*built);
  }
  return build_json_value_reference(text, rules);
}

}  // namespace tabulon::json_internal
