// The Python half of the document engine (platform/document_rules.h): a sink that builds the
// Python objects of a typed document directly, as the JSON value writer would write it and
// json_to_python would convert it, without the JSON value in between. Objects become dicts
// with their keys in byte order, arrays lists, texts str, integers int; a whole JSON value is
// converted by json_to_python. The interpreter lock must be held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/document_rules.h"
#include "platform/json_value.h"
#include "python/common/outcome.h"
#include "python/common/ref.h"

namespace tabulon::py {

class PythonSink {
 public:
  static constexpr bool kSorted = true;

  PythonSink() {
    open_.reserve(16);
    pending_.reserve(64);
  }
  PythonSink(const PythonSink&) = delete;
  PythonSink& operator=(const PythonSink&) = delete;
  ~PythonSink();

  bool null();
  bool boolean(bool value);
  bool integer(std::int64_t value);
  bool unsigned_integer(std::uint64_t value);
  bool string(std::string_view text);
  bool json(const JsonValue& value);
  bool begin_object(std::size_t count);
  // Each distinct short name is made into a str once per sink.
  bool key(std::string_view name);
  bool end_object();
  bool begin_array(std::size_t count);
  bool end_array();

  // The calls of a text read straight into the sink (transcode_text): an object whose members
  // arrive in any order, each into the slot of its place, and a list of unknown length.
  bool begin_slots(std::size_t count);
  bool slot(std::size_t rank) noexcept {
    open_.back().filled = static_cast<Py_ssize_t>(rank);
    return true;
  }
  // The names are a table's constant names (their strs are kept for the process).
  template <std::size_t N>
  bool end_slots(const std::array<std::string_view, N>& names) {
    return end_slots(names.data(), N, table_keys(names.data(), N));
  }
  // The same for the names of rules of static storage, whose strs are made once.
  template <const auto& Rules>
  bool end_slots_of() {
    constexpr const auto& names = Rules.sorted_names;
    return end_slots(names.data(), names.size(), static_names_of<names>());
  }
  // Entry `index` of a table of constant texts of static storage (an enumeration's names),
  // as the one str made for it.
  template <const auto& Names>
  bool constant(std::size_t index) {
    return constant(static_names_of<Names>(), Names[index], index);
  }
  bool begin_list();
  bool end_list();

  // The object written; null with the interpreter's error when writing failed.
  Ref take() { return Ref::steal(std::exchange(root_, nullptr)); }

 private:
  // An open dict or list; or, with no container, slots or a list of unknown length, whose
  // values wait in pending_ from `base`.
  struct Open {
    PyObject* container;  // strong
    PyObject* key;        // strong: the key waiting for its value (objects)
    Py_ssize_t filled;    // entries set so far (lists), the slot of the next value (slots)
    std::size_t base = 0;
    bool slots = false;
  };
  // `keys` are the strs of the names, or null to make each one here.
  bool end_slots(const std::string_view* names, std::size_t count, PyObject* const* keys);
  // The strs of a table's names, kept for the process; null when they cannot be made.
  static PyObject* const* table_keys(const std::string_view* names, std::size_t count);
  // The same for a table of static storage, made on its first use; null (no error) when they
  // cannot be made yet.
  static PyObject* const* static_names(const std::string_view* names, std::size_t count);
  template <const auto& Names>
  static PyObject* const* static_names_of() {
    static PyObject* const* strs = nullptr;  // guarded by the interpreter lock
    if (strs == nullptr) strs = static_names(Names.data(), Names.size());
    return strs;
  }
  bool constant(PyObject* const* strs, std::string_view text, std::size_t index);
  // Takes `value` (a new reference, or null for a failure) into the open container.
  bool put(PyObject* value);
  PyObject* name(std::string_view text);

  // A name made into a str, with its own copy of the bytes (the keys of maps and whole values
  // may be gone before the sink is). A slot holds one when its bit in names_used_ is set; the
  // others are left unwritten, so that a sink costs nothing for the names it never makes.
  static constexpr std::size_t kNameBytes = 30;
  struct Name {
    std::array<char, kNameBytes> bytes;
    std::uint8_t size;
    PyObject* object;  // strong
  };
  static constexpr std::size_t kNames = 128;
  bool name_used(std::size_t slot) const noexcept {
    return (names_used_[slot / 64] >> (slot % 64)) & 1U;
  }
  std::array<Name, kNames> names_;
  std::array<std::uint64_t, kNames / 64> names_used_{};
  // The stacks of a usual document live in the sink; a larger one grows onto the heap.
  std::array<std::byte, 2048> arena_;
  std::pmr::monotonic_buffer_resource memory_{arena_.data(), arena_.size()};
  std::pmr::vector<Open> open_{&memory_};
  std::pmr::vector<PyObject*> pending_{&memory_};  // strong, or null for an empty slot
  PyObject* root_ = nullptr;
};

// A typed document as Python objects, written by its rules.
template <class Rules>
Outcome document_to_python(const typename Rules::Doc& doc, const Rules& rules) {
  PythonSink sink;
  if (!write_document_to(sink, doc, rules)) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "the document cannot be written");
    return raised();
  }
  return sink.take();
}

// A value of kind `K` read from the whole of a strict JSON text straight into Python objects,
// as value_to_python would build them from the value read: nothing (with the interpreter's error
// cleared) where this one pass does not take the text, and the caller reads it the plain way.
template <class K>
std::optional<Ref> text_to_python(std::string_view text) {
  PythonSink sink;
  if (transcode_text<K>(text, sink)) {
    if (Ref value = sink.take()) return value;
  }
  PyErr_Clear();
  return std::nullopt;
}

// A value of kind `K` as Python objects.
template <class K>
Outcome value_to_python(const typename K::Value& value) {
  PythonSink sink;
  if (!K::write(sink, value)) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "the value cannot be written");
    return raised();
  }
  return sink.take();
}

}  // namespace tabulon::py
