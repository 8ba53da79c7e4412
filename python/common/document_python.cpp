#include "python/common/document_python.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>


namespace tabulon::py {

namespace {

// Eight bytes at a time, then the tail.
bool is_ascii(std::string_view s) noexcept {
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    high |= word;
  }
  for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
  return (high & kHigh) == 0;
}

PyObject* new_text(std::string_view s) {
  const auto size = static_cast<Py_ssize_t>(s.size());
  if (!is_ascii(s)) return PyUnicode_DecodeUTF8(s.data(), size, "strict");
  PyObject* str = PyUnicode_New(size, 127);
  // An empty view may have no bytes at all to copy from (a null data pointer).
  if (str != nullptr && size > 0) std::memcpy(PyUnicode_DATA(str), s.data(), s.size());
  return str;
}

// The interned strs of `count` names; null with the interpreter's error when one cannot be made.
std::unique_ptr<PyObject*[]> interned_names(const std::string_view* names, std::size_t count) {
  auto strs = std::make_unique<PyObject*[]>(count);
  for (std::size_t i = 0; i < count; ++i) {
    strs[i] = new_text(names[i]);
    if (strs[i] == nullptr) {
      while (i > 0) Py_DECREF(strs[--i]);
      return nullptr;
    }
    PyUnicode_InternInPlace(&strs[i]);
  }
  return strs;
}

// The keys of the documents' tables, made once for the process and interned: the tables are
// constants whose names are literals, and their strs live as long. Found by the address of a
// table's names and checked against the views kept (a table at an address once held by another
// is not taken for it), with the interpreter lock held.
class TableKeys {
 public:
  // The strs of `count` names at `names`; null when the table is full or a str cannot be made.
  PyObject* const* find(const std::string_view* names, std::size_t count) {
    std::size_t slot = (reinterpret_cast<std::uintptr_t>(names) >> 4) & (kTables - 1);
    for (std::size_t probe = 0; probe < kTables; ++probe, slot = (slot + 1) & (kTables - 1)) {
      Table& table = tables_[slot];
      if (table.names == names) return same(table, names, count) ? table.keys.get() : nullptr;
      if (table.names == nullptr) return make(table, names, count);
    }
    return nullptr;
  }

 private:
  struct Table {
    const std::string_view* names = nullptr;
    std::vector<std::string_view> views;
    std::unique_ptr<PyObject*[]> keys;
  };
  // The same views: the same addresses and sizes.
  static bool same(const Table& table, const std::string_view* names, std::size_t count) {
    return table.views.size() == count &&
           std::memcmp(table.views.data(), names, count * sizeof(std::string_view)) == 0;
  }
  static PyObject* const* make(Table& table, const std::string_view* names, std::size_t count) {
    auto keys = interned_names(names, count);
    if (!keys) return nullptr;
    table.names = names;
    table.views.assign(names, names + count);
    table.keys = std::move(keys);
    return table.keys.get();
  }
  static constexpr std::size_t kTables = 256;
  std::array<Table, kTables> tables_{};
};

TableKeys& process_table_keys() {
  static TableKeys* const keys = new TableKeys();  // kept to the end of the process
  return *keys;
}

}  // namespace

// What is left of a document the sink did not finish. A thread that the interpreter ended while
// the sink wrote leaves it all (python/common/thread_end.h).
PythonSink::~PythonSink() {
  if (!holds_interpreter_lock()) return;
  for (Open& open : open_) {
    drop_reference(open.key);
    drop_reference(open.container);  // unfilled list slots are null, which the list's release skips
    Py_LeaveRecursiveCall();
  }
  for (PyObject* value : pending_) drop_reference(value);
  drop_reference(root_);
  for (std::size_t word = 0; word < names_used_.size(); ++word) {
    for (std::uint64_t bits = names_used_[word]; bits != 0; bits &= bits - 1) {
      drop_reference(names_[word * 64 + static_cast<std::size_t>(std::countr_zero(bits))].object);
    }
  }
}

PyObject* PythonSink::name(std::string_view text) {
  // A quick mix of the length and the first, middle and last bytes: a collision costs a probe.
  std::size_t mixed = text.size();
  if (!text.empty()) {
    mixed = mixed * 0x9E3779B1U + static_cast<unsigned char>(text.front());
    mixed = mixed * 0x9E3779B1U + static_cast<unsigned char>(text[text.size() / 2]);
    mixed = mixed * 0x9E3779B1U + static_cast<unsigned char>(text.back());
  }
  if (text.empty() || text.size() > kNameBytes) return new_text(text);  // no sharing
  std::size_t slot = (mixed ^ (mixed >> 15)) & (kNames - 1);
  for (std::size_t probe = 0; probe < 4; ++probe, slot = (slot + 1) & (kNames - 1)) {
    Name& n = names_[slot];
    if (!name_used(slot)) {
      PyObject* made = new_text(text);
      if (made == nullptr) return nullptr;
      std::memcpy(n.bytes.data(), text.data(), text.size());
      n.size = static_cast<std::uint8_t>(text.size());
      n.object = Py_NewRef(made);
      names_used_[slot / 64] |= std::uint64_t{1} << (slot % 64);
      return made;
    }
    if (n.size == text.size() && std::memcmp(n.bytes.data(), text.data(), text.size()) == 0) {
      return Py_NewRef(n.object);
    }
  }
  return new_text(text);  // a crowded neighbourhood: no sharing
}

bool PythonSink::put(PyObject* value) {
  if (value == nullptr) return false;
  if (open_.empty()) {
    Py_XDECREF(root_);
    root_ = value;
    return true;
  }
  Open& top = open_.back();
  if (top.container == nullptr) {
    if (!top.slots) {
      pending_.push_back(value);
      return true;
    }
    PyObject*& slot = pending_[top.base + static_cast<std::size_t>(top.filled)];
    Py_XDECREF(std::exchange(slot, value));
    return true;
  }
  if (top.key != nullptr) {
    PyObject* key = std::exchange(top.key, nullptr);
    const int stored = PyDict_SetItem(top.container, key, value);
    Py_DECREF(key);
    Py_DECREF(value);
    return stored == 0;
  }
  if (!PyList_CheckExact(top.container) || top.filled >= PyList_GET_SIZE(top.container)) {
    Py_DECREF(value);
    PyErr_SetString(PyExc_SystemError, "a list was written with more entries than announced");
    return false;
  }
  PyList_SET_ITEM(top.container, top.filled++, value);
  return true;
}

bool PythonSink::null() { return put(Py_NewRef(Py_None)); }
bool PythonSink::boolean(bool value) { return put(Py_NewRef(value ? Py_True : Py_False)); }
bool PythonSink::integer(std::int64_t value) { return put(PyLong_FromLongLong(value)); }
bool PythonSink::unsigned_integer(std::uint64_t value) {
  return put(PyLong_FromUnsignedLongLong(value));
}
bool PythonSink::string(std::string_view text) { return put(new_text(text)); }
bool PythonSink::json(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null: return null();
    case JsonValue::Kind::Bool: return boolean(value.as_bool());
    case JsonValue::Kind::UInt: return unsigned_integer(value.as_uint());
    case JsonValue::Kind::NegInt: return integer(value.as_neg_int());
    case JsonValue::Kind::Double: return put(PyFloat_FromDouble(value.as_double()));
    case JsonValue::Kind::String: return string(value.as_string());
    case JsonValue::Kind::Array: {
      if (!begin_array(value.as_array().size())) return false;
      for (const JsonValue& element : value.as_array()) {
        if (!json(element)) return false;
      }
      return end_array();
    }
    case JsonValue::Kind::Object: {
      if (!begin_object(value.as_object().size())) return false;
      for (const JsonMember& member : value.as_object()) {
        if (!key(member.name) || !json(member.value)) return false;
      }
      return end_object();
    }
  }
  PyErr_SetString(PyExc_SystemError, "a JSON value has an unknown kind");
  return false;
}

bool PythonSink::begin_object(std::size_t count) {
  PyObject* dict = _PyDict_NewPresized(static_cast<Py_ssize_t>(count));
  if (dict == nullptr) return false;
  if (Py_EnterRecursiveCall(" while writing a document") != 0) {
    Py_DECREF(dict);
    return false;
  }
  open_.push_back(Open{dict, nullptr, 0});
  return true;
}

bool PythonSink::key(std::string_view text) {
  PyObject* key = name(text);
  if (key == nullptr) return false;
  Py_XDECREF(std::exchange(open_.back().key, key));
  return true;
}

bool PythonSink::end_object() {
  PyObject* dict = open_.back().container;
  Py_XDECREF(open_.back().key);
  open_.pop_back();
  Py_LeaveRecursiveCall();
  return put(dict);
}

bool PythonSink::begin_array(std::size_t count) {
  if (count > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max())) {
    PyErr_NoMemory();
    return false;
  }
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
  if (list == nullptr) return false;
  if (Py_EnterRecursiveCall(" while writing a document") != 0) {
    Py_DECREF(list);
    return false;
  }
  open_.push_back(Open{list, nullptr, 0});
  return true;
}

bool PythonSink::begin_slots(std::size_t count) {
  if (Py_EnterRecursiveCall(" while writing a document") != 0) return false;
  open_.push_back(Open{nullptr, nullptr, 0, pending_.size(), true});
  pending_.resize(pending_.size() + count, nullptr);
  return true;
}

PyObject* const* PythonSink::table_keys(const std::string_view* names, std::size_t count) {
  return process_table_keys().find(names, count);
}

PyObject* const* PythonSink::static_names(const std::string_view* names, std::size_t count) {
  auto strs = interned_names(names, count);
  if (!strs) PyErr_Clear();  // made on a later call
  return strs.release();     // kept for the process, as the names they hold
}

bool PythonSink::constant(PyObject* const* strs, std::string_view text, std::size_t index) {
  return strs != nullptr ? put(Py_NewRef(strs[index])) : string(text);
}

bool PythonSink::end_slots(const std::string_view* names, std::size_t count,
                           PyObject* const* keys) {
  const std::size_t base = open_.back().base;
  open_.pop_back();
  Py_LeaveRecursiveCall();
  PyObject** values = pending_.data() + base;
  Py_ssize_t given = 0;
  for (std::size_t i = 0; i < count; ++i) given += values[i] != nullptr;
  PyObject* dict = _PyDict_NewPresized(given);
  bool stored = dict != nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* value = std::exchange(values[i], nullptr);
    if (value == nullptr) continue;
    if (stored) {
      PyObject* key = keys != nullptr ? Py_NewRef(keys[i]) : name(names[i]);
      stored = key != nullptr && PyDict_SetItem(dict, key, value) == 0;
      Py_XDECREF(key);
    }
    Py_DECREF(value);
  }
  pending_.resize(base);
  if (!stored) {
    Py_XDECREF(dict);
    return false;
  }
  return put(dict);
}

bool PythonSink::begin_list() {
  if (Py_EnterRecursiveCall(" while writing a document") != 0) return false;
  open_.push_back(Open{nullptr, nullptr, 0, pending_.size(), false});
  return true;
}

bool PythonSink::end_list() {
  const std::size_t base = open_.back().base;
  open_.pop_back();
  Py_LeaveRecursiveCall();
  const std::size_t count = pending_.size() - base;
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* value = pending_[base + i];
    if (list != nullptr) {
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), value);
    } else {
      Py_DECREF(value);
    }
  }
  pending_.resize(base);
  return put(list);
}

bool PythonSink::end_array() {
  PyObject* list = open_.back().container;
  const bool full = open_.back().filled == PyList_GET_SIZE(list);
  open_.pop_back();
  Py_LeaveRecursiveCall();
  if (!full) {
    Py_DECREF(list);
    PyErr_SetString(PyExc_SystemError, "a list was written with fewer entries than announced");
    return false;
  }
  return put(list);
}

}  // namespace tabulon::py
