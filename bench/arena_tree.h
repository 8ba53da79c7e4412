// A measuring stick, not a product type: the strict readers' own scanner (the same bytes read,
// the same rules, number checks, member order and duplicate refusal) building a compact tree
// in one arena per document instead of JsonValue. Values are 16 bytes, members 32 (the name a
// view into the arena), strings and containers copied once into the arena at their exact size.
// The benchmark sets it beside the readers to show what the tree type costs them, in time and
// in heap bytes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/json_build.h"
#include "platform/json_scan.h"

namespace tabulon::bench {

struct ArenaMember;

struct ArenaValue {
  JsonValue::Kind kind = JsonValue::Kind::Null;
  std::uint32_t size = 0;  // string bytes or container entries
  union {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double d;
    const char* s;
    const ArenaValue* elements;
    const ArenaMember* members;
  };
  ArenaValue() : u(0) {}
};

struct ArenaMember {
  const char* name;
  std::uint32_t name_size;
  ArenaValue value;
};

static_assert(sizeof(ArenaValue) == 16);
static_assert(sizeof(ArenaMember) == 32);

// Bump allocation in blocks; everything is released with the arena.
class Arena {
 public:
  explicit Arena(std::size_t first_block) : next_block_(std::max<std::size_t>(first_block, 4096)) {}

  void* allocate(std::size_t bytes) {
    bytes = (bytes + 7) & ~std::size_t{7};
    if (static_cast<std::size_t>(end_ - top_) < bytes) grow(bytes);
    void* p = top_;
    top_ += bytes;
    used_ += bytes;
    return p;
  }

  // Bytes handed out (the tree itself, without the unused tails of blocks).
  std::size_t used() const noexcept { return used_; }

 private:
  void grow(std::size_t bytes) {
    const std::size_t size = std::max(bytes, next_block_);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    top_ = blocks_.back().get();
    end_ = top_ + size;
    next_block_ = size / 2 + 4096;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* top_ = nullptr;
  char* end_ = nullptr;
  std::size_t next_block_;
  std::size_t used_ = 0;
};

struct ArenaDocument {
  explicit ArenaDocument(std::size_t text_size) : arena(text_size) {}
  Arena arena;
  ArenaValue root;
};

class ArenaBuilder {
 public:
  // With `intern_names`, a member name met before in the document is stored once.
  ArenaBuilder(std::string_view text, const json_internal::BuildRules& rules, Arena& arena,
               bool intern_names = false)
      : in_(text, rules), arena_(arena), intern_(intern_names) {
    if (intern_) names_.resize(kNameSlots);
  }

  bool document(ArenaValue& root) {
    if (!value(root)) return false;
    in_.skip_whitespace();
    return in_.at_end();
  }

 private:
  const char* copy(std::string_view s) {
    auto* p = static_cast<char*>(arena_.allocate(s.size()));
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    return p;
  }

  // The stored copy of a member name: the earlier copy of the same bytes when interning.
  const char* name_copy(std::string_view name) {
    if (!intern_ || name.size() > 32) return copy(name);
    std::size_t h = 1469598103934665603ULL;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    for (std::size_t i = 0; i < 8; ++i) {
      std::string_view& slot = names_[(h + i) % kNameSlots];
      if (slot.data() == nullptr) {
        slot = std::string_view(copy(name), name.size());
        return slot.data();
      }
      if (slot == name) return slot.data();
    }
    return copy(name);
  }

  bool value(ArenaValue& out) {
    using K = JsonValue::Kind;
    in_.skip_whitespace();
    if (in_.at_end()) return false;
    switch (in_.peek()) {
      case '{':
        return object(out);
      case '[':
        return array(out);
      case '"': {
        std::string_view text;
        if (!in_.string(text)) return false;
        out.kind = K::String;
        out.size = static_cast<std::uint32_t>(text.size());
        out.s = copy(text);
        return true;
      }
      case 't':
        out.kind = K::Bool;
        out.b = true;
        return in_.literal("true");
      case 'f':
        out.kind = K::Bool;
        out.b = false;
        return in_.literal("false");
      case 'n':
        return in_.literal("null");
      default: {
        json_internal::Number n;
        if (!in_.number(n)) return false;
        out.kind = n.kind;
        if (n.kind == K::UInt) {
          out.u = n.unsigned_value;
        } else if (n.kind == K::NegInt) {
          out.i = n.negative_value;
        } else {
          out.d = n.double_value;
        }
        return true;
      }
    }
  }

  bool array(ArenaValue& out) {
    if (!in_.open()) return false;
    const std::size_t base = values_.size();
    if (!in_.close_empty(']')) {
      for (bool more = true; more;) {
        const std::size_t slot = values_.size();
        if (in_.entries_bound_reached(slot - base)) return false;
        values_.emplace_back();
        ArenaValue v;
        if (!value(v)) return false;
        values_[slot] = v;
        if (!in_.next(']', more)) return false;
      }
    }
    const std::size_t n = values_.size() - base;
    auto* elements = static_cast<ArenaValue*>(arena_.allocate(n * sizeof(ArenaValue)));
    if (n != 0) std::memcpy(elements, values_.data() + base, n * sizeof(ArenaValue));
    values_.resize(base);
    out.kind = JsonValue::Kind::Array;
    out.size = static_cast<std::uint32_t>(n);
    out.elements = elements;
    return true;
  }

  bool object(ArenaValue& out) {
    if (!in_.open()) return false;
    const std::size_t base = members_.size();
    if (!in_.close_empty('}')) {
      for (bool more = true; more;) {
        const std::size_t slot = members_.size();
        if (in_.at_end() || in_.peek() != '"' || in_.entries_bound_reached(slot - base))
          return false;
        std::string_view name;
        if (!in_.string(name)) return false;
        members_.push_back(ArenaMember{name_copy(name), static_cast<std::uint32_t>(name.size()), {}});
        if (!in_.colon()) return false;
        ArenaValue v;
        if (!value(v)) return false;
        members_[slot].value = v;
        if (!in_.next('}', more)) return false;
      }
    }
    const std::size_t n = members_.size() - base;
    const ArenaMember* first = members_.data() + base;
    const std::vector<std::uint32_t>* order =
        order_.sort(n, [first](std::uint32_t i) -> std::string_view {
          return {first[i].name, first[i].name_size};
        });
    if (order == nullptr) return false;
    auto* members = static_cast<ArenaMember*>(arena_.allocate(n * sizeof(ArenaMember)));
    for (std::size_t i = 0; i < n; ++i) members[i] = first[(*order)[i]];
    members_.resize(base);
    out.kind = JsonValue::Kind::Object;
    out.size = static_cast<std::uint32_t>(n);
    out.members = members;
    return true;
  }

  json_internal::JsonScanner in_;
  Arena& arena_;
  std::vector<ArenaValue> values_;
  std::vector<ArenaMember> members_;
  json_internal::MemberOrder order_;
  static constexpr std::size_t kNameSlots = 1024;
  bool intern_;
  std::vector<std::string_view> names_;
};

// The text read into an arena tree under `rules`; nothing when the direct builder would refuse
// it.
inline std::unique_ptr<ArenaDocument> read_arena_tree(std::string_view text,
                                                      const json_internal::BuildRules& rules,
                                                      bool intern_names = false) {
  auto doc = std::make_unique<ArenaDocument>(text.size());
  ArenaBuilder builder(text, rules, doc->arena, intern_names);
  if (!builder.document(doc->root)) return nullptr;
  return doc;
}

// Equality of an arena tree and a JsonValue (the benchmark checks the stick reads the same).
inline bool same_tree(const ArenaValue& a, const JsonValue& v) {
  using K = JsonValue::Kind;
  if (a.kind != v.kind()) return false;
  switch (a.kind) {
    case K::Null: return true;
    case K::Bool: return a.b == v.as_bool();
    case K::UInt: return a.u == v.as_uint();
    case K::NegInt: return a.i == v.as_neg_int();
    case K::Double:
      return a.d == v.as_double() && std::signbit(a.d) == std::signbit(v.as_double());
    case K::String: return std::string_view(a.s, a.size) == v.as_string();
    case K::Array: {
      const JsonArray& e = v.as_array();
      if (e.size() != a.size) return false;
      for (std::size_t i = 0; i < e.size(); ++i)
        if (!same_tree(a.elements[i], e[i])) return false;
      return true;
    }
    case K::Object: {
      const JsonObject& m = v.as_object();
      if (m.size() != a.size) return false;
      for (std::size_t i = 0; i < m.size(); ++i) {
        if (std::string_view(a.members[i].name, a.members[i].name_size) != m[i].name ||
            !same_tree(a.members[i].value, m[i].value))
          return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace tabulon::bench
