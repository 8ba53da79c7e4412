/*
 * Turns Python argument objects into typed native values; every failure leaves a Python error, and
 * the public extractors tag it through with_argument_note with the parameter's name. Text is read
 * from a str's UTF-8 form. Sequence arguments refuse a str, must pass the sequence check, and are
 * walked item by item by walk_sequence after a capped reservation. The byte extractors share
 * read_bytes, which copies bytes and bytearray whole and otherwise collects ints from 0 to 255
 * into any sink offering append, reserve and push_back. Integer extractors go through __index__
 * before the interpreter's range-checked conversions.
 */
#include "platform/try.h"
#include "python/common/extract.h"

#include <algorithm>
#include <string_view>

namespace tabulon::py {

namespace {

constexpr const char* kTextForSequence = "a str is not accepted where a sequence is expected";
constexpr const char* kByteOutOfRange = "an integer value is out of range for a byte";
// A sequence's reported length only sizes the result; a hostile length must not allocate.
constexpr Py_ssize_t kMaxReserve = 4096;

Failure noted(const char* parameter) { return with_argument_note(parameter); }

// UTF-8 text of a str, or null with the encoder's error set.
const char* utf8_of(PyObject* text, Py_ssize_t& length) {
  return PyUnicode_AsUTF8AndSize(text, &length);
}

// The integer an object gives through __index__ (an exact int, which no code of the caller's
// holds), or null with its error set.
Ref index_of(PyObject* object) { return Ref::steal(PyNumber_Index(object)); }

// The reported length, capped. An object that cannot report one reserves nothing; an error
// other than TypeError from __len__ or __length_hint__ stays set and gives -1.
Py_ssize_t reserve_hint(PyObject* object) {
  // With a default of 0, an object reporting no length gives 0, and a negative result means
  // __len__ or __length_hint__ raised. For example, a list of 10000 items reserves 4096, and a
  // generator reserves nothing.
  Py_ssize_t hint = PyObject_LengthHint(object, 0);
  if (hint < 0) {
    // A TypeError from the length query is dropped so that iteration alone decides; any other
    // error is passed on.
    if (PyErr_Occurred() != nullptr && !PyErr_ExceptionMatches(PyExc_TypeError)) return -1;
    PyErr_Clear();
    return 0;
  }
  return std::min(hint, kMaxReserve);
}

// An iterator over a sequence argument that is not a str; null with the error set (no note).
Ref iterate_sequence(PyObject* object) {
  // Checked first because a str also passes the sequence check and would otherwise be walked
  // character by character.
  if (PyUnicode_Check(object)) {
    raise_text_for_sequence();
    return Ref();
  }
  if (!PySequence_Check(object)) {
    raise_type_mismatch(object, "Sequence");
    return Ref();
  }
  return Ref::steal(PyObject_GetIter(object));
}

// Walks a sequence argument that is not a str: `reserve` gets the bounded length hint, then
// `take` each item, returning false with the error set to stop. Failures carry the note.
template <class Reserve, class Take>
Expected<void> walk_sequence(PyObject* object, const char* parameter, Reserve&& reserve,
                             Take&& take) {
  // The iterator is made before the length is asked for, so a str or a non-sequence is refused
  // before any __len__ runs.
  const Ref iterator = iterate_sequence(object);
  if (!iterator) return std::unexpected(noted(parameter));
  const Py_ssize_t hint = reserve_hint(object);
  if (hint < 0) return std::unexpected(noted(parameter));
  reserve(static_cast<std::size_t>(hint));
  // PyIter_Next gives null both at the end and on an error; the check after the loop tells them
  // apart.
  while (const Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
    if (!take(item.get())) return std::unexpected(noted(parameter));
  }
  if (PyErr_Occurred() != nullptr) return std::unexpected(noted(parameter));
  return {};
}

template <class Sink>
Expected<void> read_bytes(PyObject* object, const char* parameter, Sink& sink) {
  // A slot that was not given is read as None, which the sequence check refuses as "'None' is not
  // an instance of 'Sequence'".
  if (object == nullptr) object = Py_None;
  // bytes and bytearray need no check per item, since every byte is already in range.
  if (PyBytes_Check(object)) {
    sink.append(std::string_view(PyBytes_AS_STRING(object),
                                 static_cast<std::size_t>(PyBytes_GET_SIZE(object))));
    return {};
  }
  if (PyByteArray_Check(object)) {
    sink.append(std::string_view(PyByteArray_AS_STRING(object),
                                 static_cast<std::size_t>(PyByteArray_GET_SIZE(object))));
    return {};
  }
  return walk_sequence(
      object, parameter, [&](std::size_t n) { sink.reserve(n); },
      [&](PyObject* item) {
        // A bool passes this check as an int, so True is read as the byte 1.
        if (!PyLong_Check(item)) {
          raise_type_mismatch(item, "int");
          return false;
        }
        int overflow = 0;
        // Values outside a long set the overflow flag instead of raising, so one fixed message
        // covers every case: 256 fails as greater than 255, -1 as negative, and 2**70 through the
        // flag.
        const long value = PyLong_AsLongAndOverflow(item, &overflow);
        if (overflow != 0 || value < 0 || value > 255) {
          PyErr_SetString(PyExc_OverflowError, kByteOutOfRange);
          return false;
        }
        // For example, 200 goes through unsigned char to a char; the sinks turn it back into an
        // unsigned byte.
        sink.push_back(static_cast<char>(static_cast<unsigned char>(value)));
        return true;
      });
}

// Adapts a byte vector to the sink interface of SecretBytes.
struct VectorSink {
  // The vector is borrowed, so the sink must not outlive it.
  std::vector<unsigned char>& bytes;
  void append(std::string_view text) { bytes.insert(bytes.end(), text.begin(), text.end()); }
  void reserve(std::size_t n) { bytes.reserve(n); }
  void push_back(char c) { bytes.push_back(static_cast<unsigned char>(c)); }
};

}  // namespace

Failure with_argument_note(const char* parameter) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // With no pending error there is nothing to annotate, and the Failure is returned as it is.
  if (type == nullptr) return Failure::raised();
  // Normalizing turns the pending error into an exception instance, which is the object add_note
  // is called on.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  if (value != nullptr) {
    const Ref note = Ref::steal(PyUnicode_FromFormat("while processing '%s'", parameter));
    const Ref added =
        Ref::steal(note ? PyObject_CallMethod(value, "add_note", "O", note.get()) : nullptr);
    // Any failure to build or add the note is cleared, so the error that was pending stays the one
    // raised.
    if (!added) PyErr_Clear();
  }
  PyErr_Restore(type, value, traceback);
  return Failure::raised();
}

Failure raise_type_mismatch(PyObject* object, const char* expected) {
  if (object == nullptr || object == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
    return Failure::raised();
  }
  // PyType_GetName gives a new reference; if it fails, its own error is the one left set.
  Ref name = Ref::steal(PyType_GetName(Py_TYPE(object)));
  if (!name) return Failure::raised();
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name.get(), expected);
  return Failure::raised();
}

Failure raise_text_for_sequence() {
  PyErr_SetString(PyExc_TypeError, kTextForSequence);
  return Failure::raised();
}

Expected<std::string_view> extract_text_view(PyObject* object, const char* parameter) {
  // The null check comes first, because a slot that was not given is a null pointer.
  if (object == nullptr || !PyUnicode_Check(object)) {
    raise_type_mismatch(object, "str");
    return std::unexpected(noted(parameter));
  }
  Py_ssize_t length = 0;
  const char* text = utf8_of(object, length);
  // A str that cannot be encoded, such as one holding a lone surrogate, keeps the encoder's error
  // and gets the note.
  if (text == nullptr) return std::unexpected(noted(parameter));
  return std::string_view(text, static_cast<std::size_t>(length));
}

Expected<std::string> extract_text(PyObject* object, const char* parameter) {
  TABULON_TRY_ASSIGN(const std::string_view text, extract_text_view(object, parameter));
  return std::string(text);
}

Expected<std::optional<std::string>> extract_optional_text(PyObject* object,
                                                           const char* parameter) {
  // Only a missing slot or None gives nothing; any other non-str still fails inside extract_text.
  if (object == nullptr || object == Py_None) return std::optional<std::string>();
  TABULON_TRY_ASSIGN(auto text, extract_text(object, parameter));
  return std::optional<std::string>(std::move(text));
}

Expected<SecretBytes> extract_secret_text(PyObject* object, const char* parameter) {
  if (object == nullptr || !PyUnicode_Check(object)) {
    raise_type_mismatch(object, "str");
    return std::unexpected(noted(parameter));
  }
  // A str without a UTF-8 form reads as the empty text, which the secret's own check refuses:
  // the encoder's error would carry the whole text (in its args, its object and its pickle).
  const std::optional<std::string_view> text = str_utf8(object);
  if (!text) return SecretBytes();
  return SecretBytes(*text);
}

Expected<std::optional<std::vector<std::string>>> extract_text_sequence(PyObject* object,
                                                                        const char* parameter) {
  using Result = std::optional<std::vector<std::string>>;
  if (object == nullptr || object == Py_None) return Result();
  std::vector<std::string> texts;
  TABULON_TRY(walk_sequence(
    object, parameter, [&](std::size_t n) { texts.reserve(n); },
    [&](PyObject* item) {
      if (!PyUnicode_Check(item)) {
        raise_type_mismatch(item, "str");
        return false;
      }
      Py_ssize_t length = 0;
      const char* text = utf8_of(item, length);
      // The encoder's error stays set, and walk_sequence adds the note to it.
      if (text == nullptr) return false;
      texts.emplace_back(text, static_cast<std::size_t>(length));
      return true;
    }));
  return Result(std::move(texts));
}

Expected<std::vector<unsigned char>> extract_byte_sequence(PyObject* object,
                                                           const char* parameter) {
  std::vector<unsigned char> bytes;
  VectorSink sink{bytes};
  TABULON_TRY(read_bytes(object, parameter, sink));
  return bytes;
}

Expected<SecretBytes> extract_secret_byte_sequence(PyObject* object, const char* parameter) {
  SecretBytes bytes;
  // SecretBytes serves as the sink itself, so it has to provide append, reserve and push_back.
  TABULON_TRY(read_bytes(object, parameter, bytes));
  return bytes;
}

Expected<std::optional<SecretBytes>> extract_bounded_secret_byte_sequence(PyObject* object,
                                                                          const char* parameter,
                                                                          std::size_t max_bytes) {
  using Result = std::optional<SecretBytes>;
  // For bytes and bytearray, Py_SIZE is the byte count. For example, with max_bytes 16, a bytes of
  // 20 gives nothing, with no error and no copy.
  if (object != nullptr && (PyBytes_Check(object) || PyByteArray_Check(object)) &&
      static_cast<std::size_t>(Py_SIZE(object)) > max_bytes)
    return Result();
  if (object != nullptr && !PyUnicode_Check(object) && PySequence_Check(object)) {
    const Py_ssize_t length = PySequence_Size(object);
    if (length < 0) {
      // An object without a length goes on to be iterated, where BoundedSink enforces the bound;
      // other errors from the length query fail with the note.
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) return std::unexpected(noted(parameter));
      PyErr_Clear();
    } else if (static_cast<std::size_t>(length) > max_bytes) {
      return Result();
    }
  }
  // A sequence that yields more than it reported: the copy stops growing at the bound.
  struct BoundedSink {
    SecretBytes& bytes;
    std::size_t max;
    bool over = false;
    void append(std::string_view text) {
      // Written as a subtraction so that the sum of the two sizes cannot overflow; bytes.size()
      // never exceeds max, because only fitting text is appended. For example, with max 3 and 2
      // bytes held, one byte fits and a second sets over.
      if (text.size() > max - bytes.size()) {
        // Later items are still checked by read_bytes, so a bad item after the bound still raises
        // its error.
        over = true;
        return;
      }
      bytes.append(text);
    }
    void reserve(std::size_t n) { bytes.reserve(std::min(n, max)); }
    void push_back(char c) { append(std::string_view(&c, 1)); }
  };
  SecretBytes bytes;
  BoundedSink sink{bytes, max_bytes};
  TABULON_TRY(read_bytes(object, parameter, sink));
  // The bytes collected before the bound was reached are dropped along with the local SecretBytes.
  if (sink.over) return Result();
  return Result(std::move(bytes));
}

Expected<Ref> extract_instance(PyObject* object, PyTypeObject* type, const char* parameter) {
  if (object != nullptr && PyObject_TypeCheck(object, type)) return Ref::borrow(object);
  // The name of the expected type is read as UTF-8 for the mismatch message; if that read fails,
  // the error is returned without the note.
  Ref name = Ref::steal(PyType_GetName(type));
  if (!name) return raised();
  Py_ssize_t length = 0;
  const char* expected = PyUnicode_AsUTF8AndSize(name.get(), &length);
  if (expected == nullptr) return raised();
  raise_type_mismatch(object, expected);
  return std::unexpected(noted(parameter));
}

Expected<std::optional<double>> extract_optional_float(PyObject* object, const char* parameter) {
  if (object == nullptr || object == Py_None) return std::optional<double>();
  // PyFloat_AsDouble returns -1.0 as its error signal, so an error is only assumed when one is
  // also pending; a real -1.0 argument is accepted.
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred() != nullptr) {
    return std::unexpected(with_argument_note(parameter));
  }
  return std::optional<double>(value);
}

Expected<std::optional<std::uint64_t>> extract_optional_unsigned(PyObject* object,
                                                                 const char* parameter) {
  if (object == nullptr || object == Py_None) return std::optional<std::uint64_t>();
  // Going through __index__ first means a float is refused with TypeError rather than being
  // truncated.
  const Ref integer = index_of(object);
  if (!integer) return std::unexpected(with_argument_note(parameter));
  const unsigned long long value = PyLong_AsUnsignedLongLong(integer.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    return std::unexpected(with_argument_note(parameter));
  }
  return std::optional<std::uint64_t>(value);
}

Expected<std::int64_t> extract_signed(PyObject* object, const char* parameter) {
  const Ref integer = index_of(object);
  if (!integer) return std::unexpected(with_argument_note(parameter));
  const long long value = PyLong_AsLongLong(integer.get());
  if (value == -1 && PyErr_Occurred() != nullptr) {
    return std::unexpected(with_argument_note(parameter));
  }
  return static_cast<std::int64_t>(value);
}

Expected<std::uint64_t> extract_unsigned(PyObject* object, const char* parameter,
                                         std::uint64_t maximum) {
  static constexpr const char* kOutOfRange = "out of range integral type conversion attempted";
  // None is refused here with the module's own mismatch message, before __index__ would raise its
  // own error.
  if (object == nullptr || object == Py_None) {
    raise_type_mismatch(object, "int");
    return std::unexpected(with_argument_note(parameter));
  }
  const Ref integer = index_of(object);
  if (!integer) return std::unexpected(with_argument_note(parameter));
  const unsigned long long value = PyLong_AsUnsignedLongLong(integer.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    // Only the interpreter's overflow message is replaced, so a negative value and an oversized
    // one report the same text, while other errors keep theirs.
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      PyErr_SetString(PyExc_OverflowError, kOutOfRange);
    }
    return std::unexpected(with_argument_note(parameter));
  }
  // For example, with maximum 255, the value 300 passes the conversion but fails here.
  if (value > maximum) {
    PyErr_SetString(PyExc_OverflowError, kOutOfRange);
    return std::unexpected(with_argument_note(parameter));
  }
  return static_cast<std::uint64_t>(value);
}

std::optional<std::uint8_t> read_optional_small_unsigned(PyObject* object,
                                                         std::uint8_t fallback) {
  if (object == nullptr || object == Py_None) return fallback;
  // A bool is refused even though __index__ would give 0 or 1.
  if (PyBool_Check(object)) return std::nullopt;
  const Ref integer = index_of(object);
  if (!integer) {
    // Every failed reading gives nothing and leaves no Python error. For example, 7 gives 7, while
    // 256, -1 and "x" give nothing.
    PyErr_Clear();
    return std::nullopt;
  }
  int overflow = 0;
  const long value = PyLong_AsLongAndOverflow(integer.get(), &overflow);
  if (value == -1 && PyErr_Occurred() != nullptr) PyErr_Clear();
  if (overflow != 0 || value < 0 || value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

}  // namespace tabulon::py
