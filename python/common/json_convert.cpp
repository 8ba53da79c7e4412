#include "python/common/json_convert.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/json_scan.h"
#include "python/common/entry.h"
#include "python/common/json_wipe.h"

namespace tabulon::py {

namespace {

using Failed = std::unexpected<ConversionFailure>;

// Past the library's inline buffer for short strings: a string with at least this capacity
// keeps its text in a heap block of its own.
constexpr std::size_t kOwnedTextCapacity = 16;

// Converted arguments may carry secrets (a static bearer credential is often a few bytes). A
// short std::string keeps its text inline, and moving it copies the bytes into every object it
// passes through (temporaries, parameters, results on the stack), where no wipe reaches them.
// Every converted text therefore owns a heap block, so that moves hand over the pointer and
// the text lives in one place only: the tree that the wipe walks.
std::string owned_text(std::string_view text) {
  std::string owned;
  owned.reserve(std::max(text.size(), kOwnedTextCapacity));
  owned.assign(text);
  return owned;
}

// Whatever a container walk leaves behind (the partial result of a refused conversion, or a
// member replaced by a later one of the same name) is overwritten before it is freed.
template <class Container>
struct WipeOnExit {
  Container& container;
  ~WipeOnExit() { wipe_json_strings(container); }
};

class Converter {
 public:
  explicit Converter(const ConversionLimits& limits) : limits_(limits) {}

  std::expected<JsonValue, ConversionFailure> convert(PyObject* object, std::size_t depth) {
    if (depth > limits_.max_depth) return Failed(ConversionFailure::too_deep);
    if (++values_ > limits_.max_values) return Failed(ConversionFailure::too_many_values);
    if (object == Py_None) return JsonValue::null();
    if (Py_IS_TYPE(object, &PyBool_Type)) return JsonValue::boolean(object == Py_True);
    if (PyLong_Check(object)) return integer(object);
    if (PyFloat_Check(object)) return floating(object);
    if (PyUnicode_Check(object)) {
      auto text = utf8(object, ConversionFailure::string_not_unicode);
      if (!text) return Failed(text.error());
      return JsonValue::string(owned_text(*text));
    }
    if (PyList_Check(object)) return container(object, depth, &Converter::list);
    if (PyTuple_Check(object)) return container(object, depth, &Converter::tuple);
    if (PyDict_Check(object)) return container(object, depth, &Converter::dict);
    return Failed(ConversionFailure::unsupported_type);
  }

 private:
  using Walk = std::expected<JsonValue, ConversionFailure> (Converter::*)(PyObject*,
                                                                          std::size_t);

  static std::expected<JsonValue, ConversionFailure> integer(PyObject* object) {
    int overflow = 0;
    const long long signed_value = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (overflow == 0) {
      if (signed_value == -1 && PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        return Failed(ConversionFailure::integer_out_of_range);
      }
      return JsonValue::integer(signed_value);
    }
    if (overflow > 0) {
      const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(object);
      if (unsigned_value != static_cast<unsigned long long>(-1) || PyErr_Occurred() == nullptr) {
        return JsonValue::uint(unsigned_value);
      }
      PyErr_Clear();
    }
    return Failed(ConversionFailure::integer_out_of_range);
  }

  static std::expected<JsonValue, ConversionFailure> floating(PyObject* object) {
    const double value = PyFloat_AsDouble(object);
    if (value == -1.0 && PyErr_Occurred() != nullptr) {
      PyErr_Clear();
      return Failed(ConversionFailure::float_unreadable);
    }
    if (!std::isfinite(value)) return Failed(ConversionFailure::float_not_finite);
    return JsonValue::number(value);
  }

  // The UTF-8 text of a str, charged against the text budget before anything is copied.
  std::expected<std::string_view, ConversionFailure> utf8(PyObject* text,
                                                          ConversionFailure invalid) {
    Py_ssize_t length = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(text, &length);
    if (bytes == nullptr) {
      PyErr_Clear();
      return Failed(invalid);
    }
    const auto size = static_cast<std::size_t>(length);
    text_bytes_ = size > std::numeric_limits<std::size_t>::max() - text_bytes_
                      ? std::numeric_limits<std::size_t>::max()
                      : text_bytes_ + size;
    if (text_bytes_ > limits_.max_text_bytes) return Failed(ConversionFailure::text_bound);
    return std::string_view(bytes, size);
  }

  // How many items a container of `size` can hold before the value bound ends the walk:
  // the reservation follows the remaining budget, never the caller's container size alone.
  std::size_t reservation(Py_ssize_t size) const noexcept {
    const std::size_t remaining = limits_.max_values - std::min(values_, limits_.max_values);
    return std::min(static_cast<std::size_t>(size), remaining + 1);
  }

  std::expected<JsonValue, ConversionFailure> container(PyObject* object, std::size_t depth,
                                                        Walk walk) {
    if (!open_.insert(object).second) return Failed(ConversionFailure::cycle);
    auto result = (this->*walk)(object, depth);
    open_.erase(object);
    return result;
  }

  std::expected<JsonValue, ConversionFailure> list(PyObject* object, std::size_t depth) {
    const Py_ssize_t initial = PyList_GET_SIZE(object);
    JsonArray items;
    WipeOnExit<JsonArray> wipe_leftovers{items};
    items.reserve(reservation(initial));
    for (Py_ssize_t i = 0; i < std::min(initial, PyList_GET_SIZE(object)); ++i) {
      auto item = convert(PyList_GET_ITEM(object, i), depth + 1);
      if (!item) return Failed(item.error());
      items.push_back(std::move(*item));
    }
    return JsonValue::array(std::move(items));
  }

  std::expected<JsonValue, ConversionFailure> tuple(PyObject* object, std::size_t depth) {
    const Py_ssize_t size = PyTuple_GET_SIZE(object);
    JsonArray items;
    WipeOnExit<JsonArray> wipe_leftovers{items};
    items.reserve(reservation(size));
    for (Py_ssize_t i = 0; i < size; ++i) {
      auto item = convert(PyTuple_GET_ITEM(object, i), depth + 1);
      if (!item) return Failed(item.error());
      items.push_back(std::move(*item));
    }
    return JsonValue::array(std::move(items));
  }

  std::expected<JsonValue, ConversionFailure> dict(PyObject* object, std::size_t depth) {
    JsonObject members;
    WipeOnExit<JsonObject> wipe_leftovers{members};
    members.reserve(reservation(PyDict_GET_SIZE(object)));
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(object, &position, &key, &value)) {
      if (!PyUnicode_Check(key)) return Failed(ConversionFailure::key_not_string);
      auto name = utf8(key, ConversionFailure::key_not_unicode);
      if (!name) return Failed(name.error());
      auto member = convert(value, depth + 1);
      if (!member) return Failed(member.error());
      members.push_back(JsonMember{owned_text(*name), std::move(*member)});
    }
    // Members in byte order of their names, sorted through indices. Of two keys with the same
    // text (str subclasses redefining equality), the one met later in iteration order wins.
    std::vector<std::size_t> order(members.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return members[a].name < members[b].name;
    });
    JsonObject sorted;
    WipeOnExit<JsonObject> wipe_unfinished{sorted};
    sorted.reserve(members.size());
    for (std::size_t index : order) {
      JsonMember& member = members[index];
      if (!sorted.empty() && sorted.back().name == member.name) {
        wipe_json_strings(sorted.back().value);
        sorted.back().value = std::move(member.value);
      } else {
        sorted.push_back(std::move(member));
      }
    }
    return JsonValue::object_from_sorted(std::move(sorted));
  }

  const ConversionLimits& limits_;
  std::size_t values_ = 0;
  std::size_t text_bytes_ = 0;
  std::unordered_set<PyObject*> open_;
};

// ---- JSON to Python -----------------------------------------------------------------------
//
// Both ways into Python objects (from a JsonValue, and straight from a text) build each object
// in its place: lists created at their final size, dicts presized, strings of ASCII bytes
// copied into a fresh str without decoding, and member names made once per conversion: a page
// of records repeats the same few names, so each later use of a name takes the str made first
// (whose hash is then already computed) instead of decoding and hashing it again.

bool is_ascii(std::string_view s) noexcept {
  const char* p = s.data();
  std::size_t n = s.size();
  std::uint64_t high = 0;
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t x = 0;
    std::memcpy(&x, p, 8);
    high |= x;
  }
  for (; n > 0; --n, ++p) high |= static_cast<unsigned char>(*p);
  return (high & 0x8080808080808080ULL) == 0;
}

// A new str from well-formed UTF-8, told whether it is all ASCII, or nullptr with the
// interpreter's error set.
PyObject* new_text(std::string_view s, bool ascii) {
  const auto size = static_cast<Py_ssize_t>(s.size());
  if (!ascii) return PyUnicode_DecodeUTF8(s.data(), size, "strict");
  PyObject* str = PyUnicode_New(size, 127);
  if (str != nullptr) std::memcpy(PyUnicode_DATA(str), s.data(), s.size());
  return str;
}

PyObject* new_text(std::string_view s) { return new_text(s, is_ascii(s)); }

PyObject* new_integer(std::uint64_t u) {
  if (u <= static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
    return PyLong_FromLongLong(static_cast<long long>(u));
  return PyLong_FromUnsignedLongLong(u);
}

// The strs of the member names of one conversion. The bytes of each name must outlive it.
class NameCache {
 public:
  NameCache() = default;
  // Names read from `text`: eight bytes may be loaded at once wherever they lie inside it.
  explicit NameCache(std::string_view text) : text_(text) {}
  NameCache(const NameCache&) = delete;
  NameCache& operator=(const NameCache&) = delete;
  ~NameCache() {
    for (const Slot& slot : slots_) drop_reference(slot.name);
  }

  // A new reference to the str of `bytes`, or nullptr with the interpreter's error set;
  // `marked` gets whether the name is one the cache's mark picks out.
  [[gnu::always_inline]] PyObject* name(std::string_view bytes, bool& marked) {
    if (bytes.size() <= kMaxSharedName && !slots_.empty()) {
      // Most names are met before, in the first slot they hash to.
      const Key key = key_of(bytes);
      const std::size_t h = hash(key) & (kSlots - 1);
      const Slot& slot = slots_[h];
      if (slot.name != nullptr && same(slot, key, bytes)) {
        marked = slot.marked;
        return Py_NewRef(slot.name);
      }
      return probe(bytes, key, h, marked);
    }
    return first_sight(bytes, marked);
  }

  PyObject* name(std::string_view bytes) {
    bool marked = false;
    return name(bytes, marked);
  }

  // Names for which `marked` holds are reported as such (decided once per shared name).
  void mark(bool (*marked)(std::string_view) noexcept) noexcept { mark_ = marked; }

 private:
  // Names up to this long are shared, in a table of this many slots, looked up this far.
  static constexpr std::size_t kMaxSharedName = 64;
  static constexpr std::size_t kSlots = 256;
  static constexpr std::size_t kProbes = 8;

  // The length and the first and last eight bytes of a name (zeros past a short name's end).
  struct Key {
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::size_t size = 0;
    friend bool operator==(const Key&, const Key&) = default;
  };

  struct Slot {
    std::string_view bytes;
    Key key;
    PyObject* name = nullptr;  // strong reference
    bool marked = false;
  };

  // The key holds the first and last eight bytes: equal keys of names up to 16 bytes long are
  // equal names.
  static bool same(const Slot& slot, const Key& key, std::string_view bytes) noexcept {
    return slot.key == key &&
           (bytes.size() <= 16 ||
            std::memcmp(slot.bytes.data() + 8, bytes.data() + 8, bytes.size() - 16) == 0);
  }

  // A name not shared (too long, or its neighbourhood of the table full) or not met before.
  [[gnu::noinline]] PyObject* first_sight(std::string_view bytes, bool& marked) {
    if (bytes.size() <= kMaxSharedName && slots_.empty()) {
      slots_.resize(kSlots);
      const Key key = key_of(bytes);
      return probe(bytes, key, hash(key) & (kSlots - 1), marked);
    }
    marked = mark_ != nullptr && mark_(bytes);
    return new_text(bytes);
  }

  // The slots from `h` on: the name's own, or the first free one, which takes it.
  [[gnu::noinline]] PyObject* probe(std::string_view bytes, const Key& key, std::size_t h,
                                    bool& marked) {
    for (std::size_t probe = 0; probe < kProbes; ++probe, h = (h + 1) & (kSlots - 1)) {
      Slot& slot = slots_[h];
      if (slot.name == nullptr) {
        PyObject* made = new_text(bytes);
        if (made == nullptr) return nullptr;
        marked = mark_ != nullptr && mark_(bytes);
        slot = {bytes, key, Py_NewRef(made), marked};
        return made;
      }
      if (same(slot, key, bytes)) {
        marked = slot.marked;
        return Py_NewRef(slot.name);
      }
    }
    marked = mark_ != nullptr && mark_(bytes);
    return new_text(bytes);  // a crowded neighbourhood: no sharing
  }

  // Loads of a fixed eight bytes where the text allows them (a copy of a variable length is a
  // library call per name).
  Key key_of(std::string_view s) const noexcept {
    Key key;
    key.size = s.size();
    if (s.size() >= 8) {
      std::memcpy(&key.head, s.data(), 8);
      std::memcpy(&key.tail, s.data() + s.size() - 8, 8);
    } else if (eight_readable(s.data())) {
      std::memcpy(&key.head, s.data(), 8);
      key.head = little_endian(key.head) & ((std::uint64_t{1} << (8 * s.size())) - 1);
      key.head = little_endian(key.head);
    } else {
      std::memcpy(&key.head, s.data(), s.size());
    }
    return key;
  }

  bool eight_readable(const char* p) const noexcept {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto begin = reinterpret_cast<std::uintptr_t>(text_.data());
    return at >= begin && at - begin < text_.size() && text_.size() - (at - begin) >= 8;
  }

  // The bytes of a loaded word in memory order from the lowest bits up.
  static std::uint64_t little_endian(std::uint64_t word) noexcept {
    if constexpr (std::endian::native == std::endian::big) return std::byteswap(word);
    return word;
  }

  // A quick mix of the key: collisions only cost a probe, and a full hash of every name would
  // cost more than it saves.
  static std::size_t hash(const Key& key) noexcept {
    const std::uint64_t h =
        (key.head ^ (key.tail * 0x9E3779B97F4A7C15ULL) ^ key.size) * 0xFF51AFD7ED558CCDULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }

  std::string_view text_;
  std::vector<Slot> slots_;
  bool (*mark_)(std::string_view) noexcept = nullptr;
};

// From a JsonValue.
class PythonBuilder {
 public:
  // A new reference, or nullptr with the interpreter's error set.
  PyObject* build(const JsonValue& value) {
    switch (value.kind()) {
      case JsonValue::Kind::Null:
        return Py_NewRef(Py_None);
      case JsonValue::Kind::Bool:
        return Py_NewRef(value.as_bool() ? Py_True : Py_False);
      case JsonValue::Kind::UInt:
        return new_integer(value.as_uint());
      case JsonValue::Kind::NegInt:
        return PyLong_FromLongLong(value.as_neg_int());
      case JsonValue::Kind::Double:
        return PyFloat_FromDouble(value.as_double());
      case JsonValue::Kind::String:
        return new_text(value.as_string());
      case JsonValue::Kind::Array:
      case JsonValue::Kind::Object: {
        if (Py_EnterRecursiveCall(" while converting a JSON value") != 0) return nullptr;
        PyObject* result =
            value.is_array() ? array(value.as_array()) : object(value.as_object());
        Py_LeaveRecursiveCall();
        return result;
      }
    }
    PyErr_SetString(PyExc_SystemError, "a JSON value has an unknown kind");
    return nullptr;
  }

 private:
  PyObject* array(const JsonArray& items) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
    if (list == nullptr) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
      PyObject* item = build(items[i]);
      if (item == nullptr) {
        Py_DECREF(list);  // unfilled slots are null, which the list's release skips
        return nullptr;
      }
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    return list;
  }

  PyObject* object(const JsonObject& members) {
    PyObject* dict = _PyDict_NewPresized(static_cast<Py_ssize_t>(members.size()));
    if (dict == nullptr) return nullptr;
    for (const JsonMember& member : members) {
      PyObject* value = build(member.value);
      if (value == nullptr) {
        Py_DECREF(dict);
        return nullptr;
      }
      PyObject* key = names_.name(member.name);
      const int stored = key == nullptr ? -1 : PyDict_SetItem(dict, key, value);
      Py_XDECREF(key);
      Py_DECREF(value);
      if (stored < 0) {
        Py_DECREF(dict);
        return nullptr;
      }
    }
    return dict;
  }

  NameCache names_;
};

// Straight from a text, on the byte-level reading of the strict readers' direct builder, so
// that it accepts what that builder accepts and nothing else; members are put in byte order
// of their names as JsonValue keeps them. Any refusal or failure gives nullptr and leaves the
// result to the JsonValue path (an error raised here is cleared), which then refuses, raises
// or builds exactly as it would have on its own.
class PythonReader {
 public:
  PythonReader(std::string_view text, const json_internal::BuildRules& rules,
               std::string_view refused_nested_name, MarkedObjects* marks)
      : text_(text),
        in_(text, rules),
        refused_nested_name_(refused_nested_name),
        marks_(marks),
        names_(text) {
    if (marks_ != nullptr) names_.mark(marks_->marked);
  }
  PythonReader(const PythonReader&) = delete;
  PythonReader& operator=(const PythonReader&) = delete;
  // What is left of a read that did not finish. A thread that the interpreter ended inside the
  // read leaves it (python/common/thread_end.h).
  ~PythonReader() {
    for (PyObject* value : values_) drop_reference(value);
    for (const PendingMember& member : members_) {
      drop_reference(member.key);
      drop_reference(member.value);
    }
  }

  PyObject* document() {
    in_.skip_whitespace();
    PyObject* root = value();
    if (root == nullptr) return nullptr;
    in_.skip_whitespace();
    if (!in_.at_end()) {
      Py_DECREF(root);
      return nullptr;
    }
    return root;
  }

 private:
  struct PendingMember {
    std::string_view name;  // bytes of the input, or of the key's own UTF-8
    PyObject* key;
    PyObject* value;
  };

  bool in_text(std::string_view s) const noexcept {
    return s.data() >= text_.data() && s.data() + s.size() <= text_.data() + text_.size();
  }

  // One value, which begins at the reading position (the scanner's steps leave it past
  // whitespace).
  PyObject* value() {
    if (++values_read_ % kValuesPerTurn == 0) let_other_threads_run();
    if (in_.at_end()) return nullptr;
    switch (in_.peek()) {
      case '{':
      case '[': {
        if (Py_EnterRecursiveCall(" while converting a JSON value") != 0) return nullptr;
        PyObject* result = in_.peek() == '[' ? array() : object();
        Py_LeaveRecursiveCall();
        return result;
      }
      case '"': {
        std::string_view text;
        if (!in_.string(text)) return nullptr;
        return new_text(text, in_.last_string_ascii());
      }
      case 't':
        return in_.literal("true") ? Py_NewRef(Py_True) : nullptr;
      case 'f':
        return in_.literal("false") ? Py_NewRef(Py_False) : nullptr;
      case 'n':
        return in_.literal("null") ? Py_NewRef(Py_None) : nullptr;
      default: {
        json_internal::Number n;
        if (!in_.number(n)) return nullptr;
        switch (n.kind) {
          case JsonValue::Kind::UInt:
            return new_integer(n.unsigned_value);
          case JsonValue::Kind::NegInt:
            return PyLong_FromLongLong(n.negative_value);
          default:
            return PyFloat_FromDouble(n.double_value);
        }
      }
    }
  }

  PyObject* array() {
    if (!in_.open()) return nullptr;
    const std::size_t base = values_.size();
    if (!in_.close_empty(']')) {
      for (bool more = true; more;) {
        if (in_.entries_bound_reached(values_.size() - base)) return nullptr;
        PyObject* element = value();
        if (element == nullptr) return nullptr;
        values_.push_back(element);
        if (!in_.next(']', more)) return nullptr;
      }
    }
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(values_.size() - base));
    if (list == nullptr) return nullptr;
    for (std::size_t i = base; i < values_.size(); ++i)
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i - base), values_[i]);
    values_.resize(base);
    return list;
  }

  PyObject* object() {
    if (!in_.open()) return nullptr;
    const std::size_t base = members_.size();
    bool holds_marked = false;
    if (!in_.close_empty('}')) {
      for (bool more = true; more;) {
        if (in_.at_end() || in_.peek() != '"' ||
            in_.entries_bound_reached(members_.size() - base))
          return nullptr;
        std::string_view name;
        if (!in_.string(name)) return nullptr;
        if (!refused_nested_name_.empty() && name == refused_nested_name_ && in_.depth() > 1)
          return nullptr;
        PendingMember& member = members_.emplace_back(PendingMember{name, nullptr, nullptr});
        bool marked = false;
        if (in_text(name)) {
          member.key = names_.name(name, marked);  // the cache keeps views of the input
          if (member.key == nullptr) return nullptr;
        } else {
          marked = marks_ != nullptr && marks_->marked(name);
          // Unescaped into the scanner's scratch, which the next string overwrites: a str of
          // its own, whose UTF-8 stands for the name from here on.
          member.key = new_text(name);
          if (member.key == nullptr) return nullptr;
          Py_ssize_t size = 0;
          const char* bytes = PyUnicode_AsUTF8AndSize(member.key, &size);
          if (bytes == nullptr) return nullptr;
          member.name = std::string_view(bytes, static_cast<std::size_t>(size));
        }
        holds_marked = holds_marked || marked;
        if (!in_.colon()) return nullptr;
        PyObject* member_value = value();
        if (member_value == nullptr) return nullptr;
        members_.back().value = member_value;
        if (!in_.next('}', more)) return nullptr;
      }
    }
    const std::size_t count = members_.size() - base;
    const PendingMember* first = members_.data() + base;
    const std::vector<std::uint32_t>* order = order_of_same_keys(first, count);
    if (order == nullptr)
      order = order_.sort(count, [first](std::uint32_t i) { return first[i].name; });
    if (order == nullptr) return nullptr;
    PyObject* dict = _PyDict_NewPresized(static_cast<Py_ssize_t>(count));
    if (dict == nullptr) return nullptr;
    for (const std::uint32_t i : *order) {
      if (PyDict_SetItem(dict, first[i].key, first[i].value) < 0) {
        Py_DECREF(dict);
        return nullptr;
      }
    }
    if (holds_marked) marks_->objects.push_back(dict);
    for (std::size_t i = base; i < members_.size(); ++i) {
      Py_DECREF(members_[i].key);
      Py_DECREF(members_[i].value);
    }
    members_.resize(base);
    return dict;
  }

  // The member order of an object whose keys are the very strs of the last object of as many
  // members, in the same positions; nothing otherwise (and these keys are remembered for the
  // next object of this size, whose order the caller then finds). Every key of a read stays
  // alive until the read ends (in its dict, or held here), so the same str is the same name:
  // the object has that object's member order and, like it, no name twice. Records of one
  // shape share their key strs, so most objects of a page are ordered without comparing names.
  const std::vector<std::uint32_t>* order_of_same_keys(const PendingMember* first,
                                                       std::size_t count) {
    if (count >= json_internal::MemberOrder::kRemembered) return nullptr;
    PyObject** const keys = last_keys_.data() + count * (count - 1) / 2;
    const std::vector<std::uint32_t>* order = order_.last(count);
    bool same = order != nullptr;
    for (std::size_t i = 0; i < count; ++i) {
      same = same && keys[i] == first[i].key;
      keys[i] = first[i].key;
    }
    return same ? order : nullptr;
  }

  // A long text is read in turns: every this many values the interpreter lock is let go and
  // taken again, so that a thread waiting for it runs (the interpreter hands it over when a
  // thread has waited a switch interval), as it would between bytecodes of Python code. About
  // 70 KB of a record page; letting go costs little when nobody waits. What is built so far is
  // held by this reader alone.
  static constexpr std::size_t kValuesPerTurn = 4096;

  static void let_other_threads_run() { ReleasedInterpreterLock released; }

  std::string_view text_;
  json_internal::JsonScanner in_;
  std::size_t values_read_ = 0;
  std::string_view refused_nested_name_;  // none when empty
  MarkedObjects* marks_;                  // none when null
  std::vector<PyObject*> values_;        // elements of the open arrays, innermost last
  std::vector<PendingMember> members_;   // members of the open objects, innermost last
  json_internal::MemberOrder order_;
  // The keys of the last object of each size below MemberOrder::kRemembered, one after another
  // (size n at n(n-1)/2).
  std::array<PyObject*, json_internal::MemberOrder::kRemembered*(
                            json_internal::MemberOrder::kRemembered - 1) / 2>
      last_keys_{};
  NameCache names_;
};

}  // namespace

std::expected<JsonValue, ConversionFailure> python_to_json(PyObject* object,
                                                           const ConversionLimits& limits) {
  Converter converter(limits);
  return converter.convert(object, 1);
}

Outcome json_to_python(const JsonValue& value) {
  PythonBuilder builder;
  return checked(builder.build(value));
}

Ref json_text_to_python(std::string_view text, const json_internal::BuildRules& rules,
                        std::string_view refused_nested_name, MarkedObjects* marks) {
  PyObject* value = nullptr;
  if (marks != nullptr) marks->objects.clear();
  {
    PythonReader reader(text.data() != nullptr ? text : std::string_view(""), rules,
                        refused_nested_name, marks);
    value = reader.document();
  }
  if (value == nullptr) PyErr_Clear();
  return Ref::steal(value);
}

}  // namespace tabulon::py
