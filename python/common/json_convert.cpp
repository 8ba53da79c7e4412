#include "python/common/json_convert.h"

#include <algorithm>
#include <cmath>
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

Outcome to_python(const JsonValue& value);

Outcome array_to_python(const JsonArray& array) {
  std::vector<Ref> items;
  items.reserve(array.size());
  for (const JsonValue& item : array) {
    auto converted = to_python(item);
    if (!converted) return converted;
    items.push_back(std::move(*converted));
  }
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return raised();
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), items[i].release());
  }
  return list;
}

Outcome object_to_python(const JsonObject& members) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return raised();
  for (const JsonMember& member : members) {
    auto converted = to_python(member.value);
    if (!converted) return converted;
    Ref key = Ref::steal(PyUnicode_FromStringAndSize(member.name.data(),
                                                     static_cast<Py_ssize_t>(member.name.size())));
    if (!key) return raised();
    if (PyDict_SetItem(dict.get(), key.get(), converted->get()) < 0) return raised();
  }
  return dict;
}

Outcome to_python(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      return Ref::borrow(Py_None);
    case JsonValue::Kind::Bool:
      return Ref::borrow(value.as_bool() ? Py_True : Py_False);
    case JsonValue::Kind::UInt: {
      const std::uint64_t u = value.as_uint();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<long long>::max())) {
        return checked(PyLong_FromLongLong(static_cast<long long>(u)));
      }
      return checked(PyLong_FromUnsignedLongLong(u));
    }
    case JsonValue::Kind::NegInt:
      return checked(PyLong_FromLongLong(value.as_neg_int()));
    case JsonValue::Kind::Double:
      return checked(PyFloat_FromDouble(value.as_double()));
    case JsonValue::Kind::String: {
      const std::string& text = value.as_string();
      return checked(
          PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
    }
    case JsonValue::Kind::Array:
    case JsonValue::Kind::Object: {
      if (Py_EnterRecursiveCall(" while converting a JSON value") != 0) return raised();
      Outcome result = value.is_array() ? array_to_python(value.as_array())
                                        : object_to_python(value.as_object());
      Py_LeaveRecursiveCall();
      return result;
    }
  }
  return internal_failure("a JSON value has an unknown kind");
}

}  // namespace

std::expected<JsonValue, ConversionFailure> python_to_json(PyObject* object,
                                                           const ConversionLimits& limits) {
  Converter converter(limits);
  return converter.convert(object, 1);
}

Outcome json_to_python(const JsonValue& value) { return to_python(value); }

}  // namespace tabulon::py
