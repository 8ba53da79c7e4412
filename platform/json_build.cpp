#include "platform/json_build.h"
#include "platform/json_scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/json/basic_parser_impl.hpp>

#include "platform/json_wipe.h"

namespace tabulon::json_internal {

namespace {

// True when the magnitude of a well-formed number text is 1 or more, which tells an overflow
// from an underflow when a conversion leaves the range of a double.
bool magnitude_at_least_one(std::string_view s) noexcept {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  long long order = 0;  // value = 0.d... x 10^order, d the first non-zero digit
  bool in_fraction = false;
  bool nonzero = false;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    const char c = s[i];
    if (c == '.') {
      in_fraction = true;
    } else if (!nonzero) {
      if (c != '0') {
        nonzero = true;
        if (!in_fraction) order = 1;
      } else if (in_fraction) {
        --order;
      }
    } else if (!in_fraction) {
      ++order;
    }
  }
  if (!nonzero) return false;
  if (i < s.size()) {
    ++i;  // exponent letter
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    long long e = 0;
    for (; i < s.size(); ++i) {
      if (e < 1'000'000'000'000LL) e = e * 10 + (s[i] - '0');
    }
    order += negative ? -e : e;
  }
  return order > 0;
}

}  // namespace

NumberRead read_number(std::string_view s, Number& out) {
  const char* const b = s.data();
  const char* const e = b + s.size();
  const bool negative = !s.empty() && *b == '-';
  if (s.find_first_of(".eE") == std::string_view::npos) {
    std::uint64_t m = 0;
    const auto r = std::from_chars(b + (negative ? 1 : 0), e, m);
    if (r.ec == std::errc{} && r.ptr == e) {
      if (!negative) {
        out.kind = JsonValue::Kind::UInt;
        out.unsigned_value = m;
        return NumberRead::Ok;
      }
      if (m != 0 && m <= (std::uint64_t{1} << 63)) {
        out.kind = JsonValue::Kind::NegInt;
        out.negative_value = static_cast<std::int64_t>(~m + 1);
        return NumberRead::Ok;
      }
    }
  }
  return read_double(s, out);
}

NumberRead read_double(std::string_view s, Number& out) {
  const char* const b = s.data();
  const char* const e = b + s.size();
  const bool negative = !s.empty() && *b == '-';
  double d = 0;
  const auto r = std::from_chars(b, e, d);
  if (r.ec == std::errc::result_out_of_range) {
    if (magnitude_at_least_one(s)) return NumberRead::OutOfRange;
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc{} || r.ptr != e) {
    return NumberRead::NonFinite;
  }
  if (!std::isfinite(d)) return NumberRead::NonFinite;
  out.kind = JsonValue::Kind::Double;
  out.double_value = d;
  return NumberRead::Ok;
}

NumberRead read_integer_literal(std::string_view s, Number& out) {
  const bool negative = !s.empty() && s.front() == '-';
  std::uint64_t m = 0;
  const char* const e = s.data() + s.size();
  const auto r = std::from_chars(s.data() + (negative ? 1 : 0), e, m);
  if (r.ec != std::errc{} || r.ptr != e) return read_number(s, out);
  if (!negative) {
    out.kind = JsonValue::Kind::UInt;
    out.unsigned_value = m;
  } else if (m == 0) {
    out.kind = JsonValue::Kind::Double;
    out.double_value = -0.0;
  } else if (m <= (std::uint64_t{1} << 63)) {
    out.kind = JsonValue::Kind::NegInt;
    out.negative_value = static_cast<std::int64_t>(~m + 1);
  } else {
    return read_number(s, out);
  }
  return NumberRead::Ok;
}

namespace {

namespace bj = boost::json;

constexpr std::string_view kDuplicateMember = "duplicate JSON object member";
constexpr std::string_view kNonFinite = "non-finite JSON number";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kResourceBound = "JSON resource bound exceeded";

// Name comparisons of the builder. Names are short, so the bytes are compared in line.
inline bool same_name(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

inline bool member_before(const JsonMember& x, const JsonMember& y) noexcept {
  return name_before(x.name, y.name);
}

// Open-addressed index of the member names of one large object, so that each name is checked
// against those before it in constant time. Slots hold member positions plus one; 0 is empty.
class NameIndex {
 public:
  // Indexes the first `count` members of `members`.
  void rebuild(const JsonObject& members, std::size_t count) {
    std::size_t size = 64;
    while (size < count * 4) size *= 2;
    slots_.assign(size, 0);
    used_ = 0;
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t j = slot_of(members[i].name);
      while (slots_[j] != 0) j = (j + 1) & (slots_.size() - 1);
      slots_[j] = static_cast<std::uint32_t>(i + 1);
      ++used_;
    }
  }
  // Adds `name` as the name of member `members.size()` (not yet stored); false when an
  // earlier member has it. Grows the table first when it is half full.
  bool insert(const JsonObject& members, std::string_view name) {
    if ((used_ + 1) * 2 > slots_.size()) rebuild(members, members.size());
    std::size_t j = slot_of(name);
    while (slots_[j] != 0) {
      if (same_name(members[slots_[j] - 1].name, name)) return false;
      j = (j + 1) & (slots_.size() - 1);
    }
    slots_[j] = static_cast<std::uint32_t>(members.size() + 1);
    ++used_;
    return true;
  }

 private:
  std::size_t slot_of(std::string_view name) const noexcept {
    return std::hash<std::string_view>{}(name) & (slots_.size() - 1);
  }

  std::vector<std::uint32_t> slots_;
  std::size_t used_ = 0;
};

// Room reserved ahead for a container is at most this many entries.
constexpr std::size_t kMaxHint = 1024;

// No member: Frame::replace_at when the pending member is new.
constexpr std::size_t kNoMember = static_cast<std::size_t>(-1);

// Objects with fewer members than this are searched linearly.
constexpr std::size_t kLinearNames = 32;

// The SAX handler. Each open container is built in place in the frame of its depth, so that
// every value is moved once, into its final place. Room is reserved for as many entries as the
// container last read at the same place held (the same member position of the enclosing
// object, or any element of the enclosing array): records in an array tend to have one shape.
class Builder {
 public:
  static constexpr std::size_t max_object_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_array_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_key_size = static_cast<std::size_t>(-1);
  static constexpr std::size_t max_string_size = static_cast<std::size_t>(-1);

  explicit Builder(const BuildRules& rules) : rules_(rules) { frames_.reserve(16); }
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;
  ~Builder() {
    if (!rules_.secret) return;
    wipe_string(part_);
    for (Frame& f : frames_) {
      wipe_json_strings(f.array);
      wipe_json_strings(f.members);
    }
    wipe_json_strings(root_);
  }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  bool on_array_begin(bj::error_code& ec) {
    if (!count_entry(ec)) return false;
    const std::size_t hint = child_hint();
    open(false).array.reserve(hint);
    return true;
  }

  bool on_array_end(std::size_t n, bj::error_code&) {
    Frame& f = frames_[depth_ - 1];
    --depth_;
    note_child_size(n);
    trim_hinted_room(f.array);
    place<kArray>(std::move(f.array));
    return true;
  }

  bool on_object_begin(bj::error_code& ec) {
    if (!count_entry(ec)) return false;
    const std::size_t hint = child_hint();
    open(true).members.reserve(hint);
    return true;
  }

  bool on_object_end(std::size_t n, bj::error_code&) {
    Frame& f = frames_[depth_ - 1];
    JsonObject& members = f.members;
    std::size_t i = 1;
    while (i < members.size() && member_before(members[i - 1], members[i])) ++i;
    --depth_;
    note_child_size(n);
    trim_hinted_room(members);
    if (i >= members.size()) {
      place<kObject>(std::move(members));
      return true;
    }
    // Out of order: sort the positions, then move the members along the cycles of that
    // permutation, each once, within the same storage.
    order_.resize(members.size());
    for (std::size_t k = 0; k < order_.size(); ++k) order_[k] = static_cast<std::uint32_t>(k);
    std::sort(order_.begin(), order_.end(), [&members](std::uint32_t a, std::uint32_t b) {
      return member_before(members[a], members[b]);
    });
    for (std::size_t start = 0; start < order_.size(); ++start) {
      if (order_[start] == start) continue;
      JsonMember held = std::move(members[start]);
      std::size_t to = start;
      for (;;) {
        const std::size_t from = order_[to];
        order_[to] = static_cast<std::uint32_t>(to);
        if (from == start) {
          members[to] = std::move(held);
          break;
        }
        members[to] = std::move(members[from]);
        to = from;
      }
    }
    place<kObject>(std::move(members));
    return true;
  }

  bool on_key_part(std::string_view s, std::size_t total, bj::error_code& ec) {
    if (total > rules_.max_string_bytes) return fail(BuildFailureKind::ResourceBound, ec);
    append_part(s);
    return true;
  }

  bool on_key(std::string_view s, std::size_t total, bj::error_code& ec) {
    Frame& f = frames_[depth_ - 1];
    JsonObject& members = f.members;
    if (total > rules_.max_string_bytes || members.size() >= rules_.max_entries)
      return fail(BuildFailureKind::ResourceBound, ec);
    std::string_view name = s;
    if (!part_.empty()) {
      append_part(s);
      name = part_;
    }
    if (rules_.last_duplicate_wins) {
      f.replace_at = kNoMember;
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (same_name(members[i].name, name)) f.replace_at = i;
      }
    } else if (members.size() < kLinearNames) {
      for (const JsonMember& m : members) {
        if (same_name(m.name, name)) return fail(BuildFailureKind::DuplicateMember, ec);
      }
    } else {
      NameIndex& index = index_for(depth_ - 1);
      if (!f.indexed) {
        index.rebuild(members, members.size());
        f.indexed = true;
      }
      if (!index.insert(members, name)) return fail(BuildFailureKind::DuplicateMember, ec);
    }
    if (part_.empty()) {
      f.pending_name.assign(s);
    } else {
      f.pending_name = std::move(part_);
      part_.clear();
    }
    return true;
  }

  bool on_string_part(std::string_view s, std::size_t total, bj::error_code& ec) {
    if (total > rules_.max_string_bytes) return fail(BuildFailureKind::ResourceBound, ec);
    append_part(s);
    return true;
  }

  bool on_string(std::string_view s, std::size_t total, bj::error_code& ec) {
    if (total > rules_.max_string_bytes) return fail(BuildFailureKind::ResourceBound, ec);
    if (!count_entry(ec)) return false;
    if (part_.empty()) {
      place<kString>(owned_text(s));
    } else {
      append_part(s);
      place<kString>(std::move(part_));
      part_.clear();
    }
    return true;
  }

  bool on_number_part(std::string_view s, bj::error_code&) {
    number_.append(s);
    return true;
  }
  bool on_int64(std::int64_t, std::string_view s, bj::error_code& ec) {
    return number(s, true, ec);
  }
  bool on_uint64(std::uint64_t, std::string_view s, bj::error_code& ec) {
    return number(s, true, ec);
  }
  bool on_double(double, std::string_view s, bj::error_code& ec) { return number(s, false, ec); }

  bool on_bool(bool b, bj::error_code& ec) {
    if (!count_entry(ec)) return false;
    place<kBool>(b);
    return true;
  }
  bool on_null(bj::error_code& ec) {
    if (!count_entry(ec)) return false;
    place<kNull>();
    return true;
  }
  // Comments are not enabled; these never run.
  bool on_comment_part(std::string_view, bj::error_code&) { return true; }
  bool on_comment(std::string_view, bj::error_code&) { return true; }

  bool failed() const noexcept { return failed_; }
  BuildFailureKind failure() const noexcept { return failure_; }
  JsonValue take_root() { return std::move(root_); }

 private:
  struct Frame {
    bool object = false;
    bool indexed = false;  // its names are in the index of its depth
    JsonArray array;       // the elements so far, when an array
    JsonObject members;    // the members so far, when an object
    std::string pending_name;  // the name whose value is being read, when an object
    // The earlier member whose value the pending one replaces (last_duplicate_wins).
    std::size_t replace_at = kNoMember;
    // Entries of the containers last read as its entries: by member position in an object,
    // one for all elements in an array. Records of one shape repeat them.
    std::vector<std::uint32_t> child_sizes;
  };

  // A string value's own copy of `s`; in secret mode always in a heap block of its own, so that
  // moving it moves a pointer and leaves no bytes behind.
  std::string owned_text(std::string_view s) const {
    std::string text;
    if (rules_.secret) text.reserve(std::max<std::size_t>(s.size(), 16));
    text.assign(s);
    return text;
  }

  // Appends a piece of a string or name to the scratch; in secret mode the scratch lives in a
  // heap block and a block it outgrows is wiped before it is released.
  void append_part(std::string_view s) {
    if (rules_.secret && (part_.capacity() < 16 || s.size() > part_.capacity() - part_.size())) {
      std::string grown;
      grown.reserve(std::max<std::size_t>(2 * (part_.size() + s.size()), 32));
      grown.append(part_);
      wipe_string(part_);
      part_.swap(grown);
    }
    part_.append(s);
  }

  // Room to reserve for a container about to open inside the innermost open one.
  std::size_t child_hint() const noexcept {
    if (depth_ == 0) return 0;
    const Frame& parent = frames_[depth_ - 1];
    const std::size_t slot = parent.object ? parent.members.size() : 0;
    return slot < parent.child_sizes.size() ? parent.child_sizes[slot] : 0;
  }

  // A hint that overshot leaves no more spare room than growth would have.
  template <class Entries>
  static void trim_hinted_room(Entries& entries) {
    if (entries.capacity() > 2 * entries.size() + 8) entries.shrink_to_fit();
  }

  // Records the entry count of a container just closed, in the frame that holds it.
  void note_child_size(std::size_t n) {
    if (depth_ == 0) return;
    Frame& parent = frames_[depth_ - 1];
    const std::size_t slot = parent.object ? parent.members.size() : 0;
    if (slot >= parent.child_sizes.size()) {
      if (slot > 64) return;  // wide objects: no hints past the first members
      parent.child_sizes.resize(slot + 1);
    }
    parent.child_sizes[slot] = static_cast<std::uint32_t>(std::min<std::size_t>(n, kMaxHint));
  }

  bool fail(BuildFailureKind kind, bj::error_code& ec) {
    failed_ = true;
    failure_ = kind;
    ec = bj::error::syntax;
    return false;
  }

  Frame& open(bool object) {
    if (frames_.size() == depth_) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    f.object = object;
    f.indexed = false;
    f.replace_at = kNoMember;
    return f;
  }

  // Counts a further element of the enclosing array against the entry bound (object members
  // are counted at their names).
  bool count_entry(bj::error_code& ec) {
    if (depth_ == 0) return true;
    const Frame& f = frames_[depth_ - 1];
    if (!f.object && f.array.size() >= rules_.max_entries)
      return fail(BuildFailureKind::ResourceBound, ec);
    return true;
  }

  // `integral`: the parser read an integer literal that fits 64 bits.
  bool number(std::string_view s, bool integral, bj::error_code& ec) {
    if (!count_entry(ec)) return false;
    if (!number_.empty()) {
      number_.append(s);
      s = number_;
    }
    Number n;
    const NumberRead r = integral ? read_integer_literal(s, n) : read_number(s, n);
    if (r == NumberRead::OutOfRange) return fail(BuildFailureKind::NumberOutOfRange, ec);
    if (r == NumberRead::NonFinite) return fail(BuildFailureKind::NonFiniteNumber, ec);
    const bool is_double = n.kind == JsonValue::Kind::Double;
    if (rules_.accept_number != nullptr &&
        !rules_.accept_number({.text = s, .is_double = is_double, .value = n.double_value,
                               .decimal = {}}))
      return fail(BuildFailureKind::NumberRefused, ec);
    number_.clear();
    switch (n.kind) {
      case JsonValue::Kind::UInt:
        place<kUInt>(n.unsigned_value);
        break;
      case JsonValue::Kind::NegInt:
        place<kNegInt>(n.negative_value);
        break;
      default:
        place<kDouble>(n.double_value);
        break;
    }
    return true;
  }

  // Constructs the next entry in its place from `args`: scalars, or a string or container
  // to move in (so that constructing cannot fail once room is made).
  template <std::size_t I, class... Args>
  void place(Args&&... args) {
    const JsonValue::BuildKey key = BuildAccess::key();
    if (depth_ == 0) {
      root_ = JsonValue(key, std::in_place_index<I>, std::forward<Args>(args)...);
      return;
    }
    Frame& f = frames_[depth_ - 1];
    if (f.object && f.replace_at != kNoMember) {
      JsonValue& old = f.members[std::exchange(f.replace_at, kNoMember)].value;
      if (rules_.secret) wipe_json_strings(old);
      old = JsonValue(key, std::in_place_index<I>, std::forward<Args>(args)...);
      f.pending_name.clear();
      return;
    }
    if (f.object) {
      JsonMember& m = f.members.emplace_back(std::move(f.pending_name));
      std::destroy_at(&m.value);  // null
      std::construct_at(&m.value, key, std::in_place_index<I>, std::forward<Args>(args)...);
    } else {
      f.array.emplace_back(key, std::in_place_index<I>, std::forward<Args>(args)...);
    }
  }

  NameIndex& index_for(std::size_t depth) {
    if (indexes_.size() <= depth) indexes_.resize(depth + 1);
    return indexes_[depth];
  }

  const BuildRules& rules_;
  std::vector<Frame> frames_;       // by depth; frames_[depth_ - 1] is the innermost open one
  std::size_t depth_ = 0;
  std::vector<NameIndex> indexes_;  // by depth; at most one object is open per depth
  std::vector<std::uint32_t> order_;  // member positions of an object being sorted
  std::string part_;                // a string or name delivered in pieces
  std::string number_;              // a number delivered in pieces
  JsonValue root_;
  bool failed_ = false;
  BuildFailureKind failure_ = BuildFailureKind::Syntax;
};

std::string_view failure_message(BuildFailureKind kind) noexcept {
  switch (kind) {
    case BuildFailureKind::DuplicateMember:
      return kDuplicateMember;
    case BuildFailureKind::NonFiniteNumber:
      return kNonFinite;
    case BuildFailureKind::NumberOutOfRange:
      return kOutOfRange;
    case BuildFailureKind::ResourceBound:
      return kResourceBound;
    case BuildFailureKind::NumberRefused:
      return "JSON number refused";
    default:
      return "JSON syntax error";
  }
}

BuildFailure parser_failure(const bj::error_code& ec, std::size_t offset) {
  if (ec == bj::error::incomplete)
    return {BuildFailureKind::EndOfInput, "EOF while parsing a value", offset};
  if (ec == bj::error::too_deep)
    return {BuildFailureKind::TooDeep, "recursion limit exceeded", offset};
  if (ec == bj::error::exponent_overflow)
    return {BuildFailureKind::NumberOutOfRange, kOutOfRange, offset};
  if (ec == bj::error::expected_hex_digit)
    return {BuildFailureKind::Syntax, "invalid escape", offset};
  if (ec == bj::error::illegal_leading_surrogate || ec == bj::error::illegal_trailing_surrogate ||
      ec == bj::error::expected_utf16_escape)
    return {BuildFailureKind::Syntax, "lone surrogate in hex escape", offset};
  return {BuildFailureKind::Syntax, "JSON syntax error", offset};
}

}  // namespace

std::expected<BuiltValue, BuildFailure> build_json_value_reference(std::string_view text,
                                                                   const BuildRules& rules) {
  bj::parse_options options;
  options.max_depth = rules.max_depth;
  bj::basic_parser<Builder> parser(options, rules);
  bj::error_code ec;
  const char* data = text.data() != nullptr ? text.data() : "";
  const std::size_t end = parser.write_some(false, data, text.size(), ec);
  if (ec) {
    if (parser.handler().failed()) {
      const BuildFailureKind kind = parser.handler().failure();
      return std::unexpected(BuildFailure{kind, failure_message(kind), end});
    }
    return std::unexpected(parser_failure(ec, end));
  }
  return BuiltValue{parser.handler().take_root(), end};
}

bool only_json_whitespace(std::string_view rest) noexcept {
  for (const char c : rest) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

}  // namespace tabulon::json_internal
