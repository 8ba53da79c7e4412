#include "python/common/json_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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

// JSON to Python. Builds each object straight into its place: lists are created at their
// final size and filled, dicts are presized, strings of ASCII bytes are copied into a fresh str
// without decoding, and member names are made once per conversion: a page of records repeats
// the same few names, so each later use of a name takes the str made first (whose hash is
// then already computed) instead of decoding and hashing it again.
class PythonBuilder {
 public:
  PythonBuilder() = default;
  PythonBuilder(const PythonBuilder&) = delete;
  PythonBuilder& operator=(const PythonBuilder&) = delete;
  ~PythonBuilder() {
    for (const NameSlot& slot : names_) Py_XDECREF(slot.name);
  }

  // A new reference, or nullptr with the interpreter's error set.
  PyObject* build(const JsonValue& value) {
    switch (value.kind()) {
      case JsonValue::Kind::Null:
        return Py_NewRef(Py_None);
      case JsonValue::Kind::Bool:
        return Py_NewRef(value.as_bool() ? Py_True : Py_False);
      case JsonValue::Kind::UInt: {
        const std::uint64_t u = value.as_uint();
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
          return PyLong_FromLongLong(static_cast<long long>(u));
        return PyLong_FromUnsignedLongLong(u);
      }
      case JsonValue::Kind::NegInt:
        return PyLong_FromLongLong(value.as_neg_int());
      case JsonValue::Kind::Double:
        return PyFloat_FromDouble(value.as_double());
      case JsonValue::Kind::String:
        return text(value.as_string());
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
  // Names up to this long are made once per conversion, in a table of this many slots.
  static constexpr std::size_t kMaxSharedName = 64;
  static constexpr std::size_t kNameSlots = 512;

  struct NameSlot {
    const std::string* text = nullptr;  // the tree's own name, alive for the conversion
    PyObject* name = nullptr;           // strong reference
  };

  static bool is_ascii(const std::string& s) noexcept {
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

  static PyObject* text(const std::string& s) {
    const auto size = static_cast<Py_ssize_t>(s.size());
    if (!is_ascii(s)) return PyUnicode_DecodeUTF8(s.data(), size, "strict");
    PyObject* str = PyUnicode_New(size, 127);
    if (str != nullptr) std::memcpy(PyUnicode_DATA(str), s.data(), s.size());
    return str;
  }

  // A quick mix of a short name's length and first and last eight bytes: collisions only
  // cost a probe, and a full hash of every name would cost more than it saves.
  static std::size_t name_hash(const std::string& s) noexcept {
    const std::size_t n = s.size();
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    std::memcpy(&head, s.data(), std::min<std::size_t>(n, 8));
    if (n > 8) std::memcpy(&tail, s.data() + n - 8, 8);
    const std::uint64_t h = (head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ n) * 0xFF51AFD7ED558CCDULL;
    return static_cast<std::size_t>(h ^ (h >> 29));
  }

  // A new reference to the str of a member name.
  PyObject* name(const std::string& s) {
    if (s.size() > kMaxSharedName) return text(s);
    std::size_t h = name_hash(s) & (kNameSlots - 1);
    if (names_.empty()) names_.resize(kNameSlots);
    for (std::size_t probe = 0; probe < 8; ++probe, h = (h + 1) & (kNameSlots - 1)) {
      NameSlot& slot = names_[h];
      if (slot.name == nullptr) {
        PyObject* made = text(s);
        if (made == nullptr) return nullptr;
        slot = {&s, Py_NewRef(made)};
        return made;
      }
      if (*slot.text == s) return Py_NewRef(slot.name);
    }
    return text(s);  // a crowded neighbourhood: no sharing
  }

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
      PyObject* key = name(member.name);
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

  std::vector<NameSlot> names_;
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

}  // namespace tabulon::py
