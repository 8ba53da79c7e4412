/*
 * Writes the engine's create body as JSON straight from Python objects, charging every value and
 * text to one budget and declining anything it does not take. write_create_body opens the body and
 * hands the data dict to data_object, which walks it through value, items, object and the scalar
 * writers, all appending to the same output. Dict members gather on the shared members_ and order_
 * vectors, innermost last, and each dict truncates them back once written. order_members sorts
 * names by their bytes, or reuses the order of a recent dict whose key objects match. A false from
 * any step ends the write.
 */
#include "python/vorn/mutation_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>

#include "platform/compact_json.h"
#include "platform/json_text.h"
#include "python/vorn/convert.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tabulon::vorn_py {

namespace {

// Whether a text holds a byte that the writer escapes: a quotation mark, a reverse solidus or
// a byte below 0x20.
bool needs_escapes(std::string_view text) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i solidus = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  // Sixteen bytes per step: a 40-byte text takes two blocks here and leaves 8 for the scalar check
  // below.
  for (; end - p >= 16; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // x <= 0x1F (unsigned) exactly when the smaller of x and 0x1F is x.
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, solidus)),
                     _mm_cmpeq_epi8(_mm_min_epu8(x, control), x));
    if (_mm_movemask_epi8(stop) != 0) return true;
  }
#endif
  // Covers the tail under 16 bytes, or the whole text without SSE2. The cast makes bytes of 0x80
  // and above compare as large, so UTF-8 continuation bytes are never taken for control bytes.
  return std::any_of(p, end, [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == '"' || c == '\\';
  });
}

}  // namespace

// Counts before comparing, so with max_values 3 the third call still passes and the fourth returns
// false; the counter keeps rising on later calls.
bool MutationTextWriter::count_value() noexcept { return ++values_ <= limits_.max_values; }

std::optional<std::string_view> MutationTextWriter::text(PyObject* object) {
  if (!PyUnicode_Check(object)) return std::nullopt;
  Py_ssize_t size = 0;
  const char* bytes = nullptr;
  if (PyUnicode_IS_COMPACT_ASCII(object)) {  // most texts: their bytes are their UTF-8
    bytes = static_cast<const char*>(PyUnicode_DATA(object));
    size = PyUnicode_GET_LENGTH(object);
  } else if (bytes = PyUnicode_AsUTF8AndSize(object, &size); bytes == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  const auto length = static_cast<std::size_t>(size);
  // The remaining budget is max minus used, with used capped at max so the subtraction cannot
  // wrap: with max 100 and 90 used, an 11-byte text is declined and a 10-byte one passes.
  if (length > limits_.max_text_bytes - std::min(text_bytes_, limits_.max_text_bytes))
    return std::nullopt;
  // Only accepted texts are charged.
  text_bytes_ += length;
  return std::string_view(bytes, length);
}

bool MutationTextWriter::data_object(PyObject* dict, std::size_t depth,
                                     std::vector<std::string_view>& fields) {
  // The domain's level bounds (a container at level 124 at most, a scalar at 125) then keep
  // every value within the converter's depth as well.
  if (depth == 0 || depth - 1 + vorn::kMaxMutationScalarLevel > limits_.max_depth) return false;
  // The data dict itself counts as one value, as each of its members will.
  if (!PyDict_Check(dict) || !count_value()) return false;
  // Level 1 with the fields list: only the top-level names are checked against the field-name rule
  // and collected.
  return object(dict, 1, &fields);
}

// The converter's checks in its order of types.
bool MutationTextWriter::value(PyObject* object, std::size_t level) {
  if (!count_value()) return false;
  if (PyList_Check(object) || PyTuple_Check(object) || PyDict_Check(object)) {
    if (level > vorn::kMaxMutationContainerLevel) return false;
    // this-> is needed because the parameter named object hides the member function.
    if (PyDict_Check(object)) return this->object(object, level, nullptr);
    // PySequence_Fast_ITEMS reads the item array of a list or tuple directly, taking no new
    // references.
    if (PyList_Check(object))
      return items(PySequence_Fast_ITEMS(object), PyList_GET_SIZE(object), level);
    return items(PySequence_Fast_ITEMS(object), PyTuple_GET_SIZE(object), level);
  }
  if (level > vorn::kMaxMutationScalarLevel) return false;
  if (object == Py_None) {
    out_.append("null");
    return true;
  }
  // Checked before PyLong_Check because bool is a subclass of int: True must come out as true, not
  // 1.
  if (Py_IS_TYPE(object, &PyBool_Type)) {
    out_.append(object == Py_True ? "true" : "false");
    return true;
  }
  if (PyLong_Check(object)) return integer(object);
  if (PyFloat_Check(object)) return floating(object);
  // Any other type reaches text, which declines everything but str.
  const auto string_text = text(object);
  if (!string_text) return false;
  string(*string_text);
  return true;
}

bool MutationTextWriter::integer(PyObject* object) {
  // 24 bytes hold any 64-bit value: at most 20 digits plus a sign.
  char digits[24];
  std::to_chars_result written{};
  int overflow = 0;
  // overflow is 1 above 2^63 - 1 and -1 below -2^63; with 0 the value is read unless an error is
  // set.
  const long long signed_value = PyLong_AsLongLongAndOverflow(object, &overflow);
  if (overflow == 0) {
    if (signed_value == -1 && PyErr_Occurred() != nullptr) {
      PyErr_Clear();
      return false;
    }
    // The magnitude of a negative value, -2^63 included, without overflow.
    const auto magnitude = signed_value < 0 ? 0 - static_cast<std::uint64_t>(signed_value)
                                            : static_cast<std::uint64_t>(signed_value);
    // Both branches pass the magnitude through vorn::integer_magnitude_is_exact and decline what
    // it rejects.
    if (!vorn::integer_magnitude_is_exact(magnitude)) return false;
    written = std::to_chars(digits, digits + sizeof digits, signed_value);
  } else {
    // Nothing below -2^63 fits, so the value is declined.
    if (overflow < 0) return false;
    // Values from 2^63 to 2^64 - 1 fit here; beyond that the call fails with the all-ones result
    // and a set error, which is cleared.
    const unsigned long long unsigned_value = PyLong_AsUnsignedLongLong(object);
    if (unsigned_value == std::numeric_limits<unsigned long long>::max() &&
        PyErr_Occurred() != nullptr) {
      PyErr_Clear();
      return false;
    }
    if (!vorn::integer_magnitude_is_exact(unsigned_value)) return false;
    written = std::to_chars(digits, digits + sizeof digits, unsigned_value);
  }
  // to_chars cannot run out of room in 24 bytes, so ptr marks the end of the digits.
  out_.append(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
  return true;
}

bool MutationTextWriter::floating(PyObject* object) {
  const double value = PyFloat_AsDouble(object);
  // -1.0 is a failure only when an error is set, since it is also a valid value.
  if (value == -1.0 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    return false;
  }
  // NaN and the infinities are declined.
  if (!std::isfinite(value)) return false;
  std::array<char, 40> buffer;
  out_.append(keep_fraction_double_text(value, buffer));
  return true;
}

bool MutationTextWriter::items(PyObject* const* items, Py_ssize_t size, std::size_t level) {
  // A decline inside returns at once, leaving a partial array in the output.
  out_.push_back('[');
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (i != 0) out_.push_back(',');
    if (!value(items[i], level + 1)) return false;
  }
  out_.push_back(']');
  return true;
}

bool MutationTextWriter::object(PyObject* dict, std::size_t level,
                                std::vector<std::string_view>* fields) {
  // This dict's members go after those of the enclosing dicts; base marks where they start.
  const std::size_t base = members_.size();
  Py_ssize_t position = 0;
  PyObject* key = nullptr;
  PyObject* member = nullptr;
  // PyDict_Next gives borrowed references, kept only as raw pointers in members_.
  while (PyDict_Next(dict, &position, &key, &member)) {
    // Of two keys of one text (str subclasses with an equality of their own) the converter
    // keeps the later: such keys are left to it.
    if (!PyUnicode_CheckExact(key)) return false;
    const auto name = text(key);
    if (!name) return false;
    members_.push_back({*name, key, member});
  }
  const std::size_t order_base = order_.size();
  // On success order_ from order_base on holds indices relative to base.
  if (!order_members(base, order_base)) return false;
  out_.push_back('{');
  const std::size_t count = members_.size() - base;
  for (std::size_t i = 0; i < count; ++i) {
    // Indices, not references: the members of nested dicts go on the same vectors.
    const Member next = members_[base + order_[order_base + i]];
    if (fields != nullptr) {
      // Only for the top-level data object, whose names must pass the field-name rule.
      if (!vorn::is_mutation_field_name(next.name)) return false;
      fields->push_back(next.name);
    }
    // A comma before every member but the first, a colon after each name.
    string(next.name, i != 0 ? ',' : '\0', ':');
    if (!value(next.value, level + 1)) return false;
  }
  out_.push_back('}');
  // Truncating to base and order_base leaves the vectors holding the enclosing dict's entries
  // again.
  members_.resize(base);
  order_.resize(order_base);
  return true;
}

bool MutationTextWriter::order_members(std::size_t base, std::size_t order_base) {
  const std::size_t count = members_.size() - base;
  const Member* first = members_.data() + base;
  // Keys stay alive for the whole write (no Python code runs), so the same strs in the same
  // positions are the same names in the same order.
  Shape* shape = count < kRemembered ? &shapes_[count] : nullptr;
  // A hit needs the very same key objects in the same iteration order; an empty dict matches the
  // empty shape at once.
  if (shape != nullptr && shape->keys.size() == count &&
      std::equal(shape->keys.begin(), shape->keys.end(), first,
                 [](PyObject* key, const Member& m) { return key == m.key; })) {
    order_.insert(order_.end(), shape->order.begin(), shape->order.end());
    return true;
  }
  order_.resize(order_base + count);
  const auto order = std::span(order_).subspan(order_base);
  for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
  // string_view compares as unsigned bytes, so names end in ascending byte order, which for UTF-8
  // is code point order: "B", "a", "é" stay in that order.
  std::sort(order.begin(), order.end(),
            [first](std::uint32_t a, std::uint32_t b) { return first[a].name < first[b].name; });
  // After sorting, equal names sit side by side: "a", "b", "a" sorts to "a", "a", "b" and is
  // declined.
  for (std::size_t i = 1; i < count; ++i)
    if (first[order[i - 1]].name == first[order[i]].name) return false;
  // Only on a miss, and only below the size limit, does this dict's shape replace the remembered
  // one.
  if (shape != nullptr) {
    shape->keys.resize(count);
    for (std::size_t i = 0; i < count; ++i) shape->keys[i] = first[i].key;
    shape->order.assign(order.begin(), order.end());
  }
  return true;
}

void MutationTextWriter::string(std::string_view text, char before, char after) {
  // Most texts are short: quoted (with the punctuation around them) in one append.
  std::array<char, 64> quoted;
  // Texts of up to 60 bytes fit: 64 minus two quotes and two punctuation marks, so a 60-byte name
  // with ',' and ':' fills the buffer exactly.
  if (text.size() + 4 <= quoted.size() && !needs_escapes(text)) {
    std::size_t at = 0;
    // NUL means no punctuation on that side.
    if (before != '\0') quoted[at++] = before;
    quoted[at++] = '"';
    std::memcpy(quoted.data() + at, text.data(), text.size());
    at += text.size();
    quoted[at++] = '"';
    if (after != '\0') quoted[at++] = after;
    out_.append(std::string_view(quoted.data(), at));
    return;
  }
  if (before != '\0') out_.push_back(before);
  // The long path takes texts over 60 bytes and those with bytes to escape, which
  // append_compact_json_string writes.
  if (needs_escapes(text)) {
    append_compact_json_string(text, out_);
  } else {
    out_.push_back('"');
    out_.append(text);
    out_.push_back('"');
  }
  if (after != '\0') out_.push_back(after);
}

std::optional<vorn::RecordCreateRequest> write_create_body(PyObject* data) {
  vorn::RecordCreateRequest request;
  // Wraps the data as the single "data" member; the closing brace follows once the data is
  // written.
  request.body.append(R"({"data":)");
  MutationTextWriter writer(request.body, kArgumentLimits);
  std::vector<std::string_view> fields;
  // Depth 1: the data argument is the argument itself.
  if (!writer.data_object(data, 1, fields)) return std::nullopt;
  request.body.push_back('}');
  // The body bound is judged on the finished text, wrapper included.
  if (request.body.size() > vorn::kMaxMutationBodyBytes) return std::nullopt;
  // Fields reach the request only once the body has passed its bound.
  request.fields.assign(fields.begin(), fields.end());
  return request;
}

}  // namespace tabulon::vorn_py
