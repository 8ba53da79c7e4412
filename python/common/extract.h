// Argument extraction shared by the method bodies: typed values out of bound argument slots,
// with value-free messages and the note naming the parameter.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/secret.h"
#include "python/common/outcome.h"

namespace tabulon::py {

// The UTF-8 of a str (a subclass too), or nothing when it cannot be encoded; no Python error
// is left either way.
inline std::optional<std::string_view> str_utf8(PyObject* text) {
  Py_ssize_t length = 0;
  const char* bytes = PyUnicode_AsUTF8AndSize(text, &length);
  if (bytes == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string_view(bytes, static_cast<std::size_t>(length));
}

// Adds the note "while processing '<parameter>'" to the pending Python error, keeping its
// type and message. Gives Failure::raised() for returning.
Failure with_argument_note(const char* parameter);

// Sets TypeError "'<type>' object is not an instance of '<expected>'" ("'None' is not an
// instance of '<expected>'" for None). No note.
Failure raise_type_mismatch(PyObject* object, const char* expected);

// Sets TypeError for a str given where a sequence of items is expected. No note.
Failure raise_text_for_sequence();

// Every extractor below takes a bound slot (null when not given); failures carry the note.

// Not given or None: nothing. Otherwise whatever the interpreter converts to a float.
Expected<std::optional<double>> extract_optional_float(PyObject* object, const char* parameter);
// Not given or None: nothing. Otherwise an integer (through __index__) from 0 to 2^64-1; a
// negative or larger one is the interpreter's OverflowError.
Expected<std::optional<std::uint64_t>> extract_optional_unsigned(PyObject* object,
                                                                 const char* parameter);
// An integer (through __index__, so a bool is 0 or 1) from -2^63 to 2^63-1; one outside that
// range is the interpreter's OverflowError, anything else its TypeError.
Expected<std::int64_t> extract_signed(PyObject* object, const char* parameter);
// An integer (through __index__, so a bool is 0 or 1) from 0 to `maximum`; a negative or larger
// one is OverflowError (never masked into range), None and anything else TypeError.
Expected<std::uint64_t> extract_unsigned(PyObject* object, const char* parameter,
                                         std::uint64_t maximum);
// Not given or None: `fallback`. A bool, anything that is not an integer through __index__ and
// an integer outside 0..255 give nothing; the reading's own Python error is dropped.
std::optional<std::uint8_t> read_optional_small_unsigned(PyObject* object,
                                                         std::uint8_t fallback);

// A str (or subclass) as UTF-8 text.
Expected<std::string> extract_text(PyObject* object, const char* parameter);
// The same text as a view of the str's own UTF-8 form, valid while the str lives.
Expected<std::string_view> extract_text_view(PyObject* object, const char* parameter);
// Not given or None: nothing; else as extract_text.
Expected<std::optional<std::string>> extract_optional_text(PyObject* object,
                                                           const char* parameter);
// A str as UTF-8 text held in zeroising storage (keys, tokens). A str without a UTF-8 form (a
// lone surrogate) gives the empty text, with no Python error left, for the secret's own check
// to refuse: every secret taken this way must be refused when empty.
Expected<SecretBytes> extract_secret_text(PyObject* object, const char* parameter);

// Not given or None: nothing. A str is refused; any other object must pass the sequence check
// (else a mismatch with "Sequence") and yield only str items (else a mismatch with "str").
// Gives the UTF-8 texts in iteration order.
Expected<std::optional<std::vector<std::string>>> extract_text_sequence(PyObject* object,
                                                                        const char* parameter);

// bytes or bytearray (or subclasses) as their bytes; a str is refused; any other object must
// pass the sequence check and yield ints from 0 to 255 (OverflowError outside that range).
Expected<std::vector<unsigned char>> extract_byte_sequence(PyObject* object,
                                                           const char* parameter);
// The same, into zeroising storage (prepared documents).
Expected<SecretBytes> extract_secret_byte_sequence(PyObject* object, const char* parameter);
// The same with a bound: nothing (no byte copied) when bytes or bytearray hold, or a sequence
// reports or yields, more than `max_bytes`.
Expected<std::optional<SecretBytes>> extract_bounded_secret_byte_sequence(PyObject* object,
                                                                          const char* parameter,
                                                                          std::size_t max_bytes);

// An instance of `type` or of a subtype, as a new reference; else a mismatch naming the type.
Expected<Ref> extract_instance(PyObject* object, PyTypeObject* type, const char* parameter);

}  // namespace tabulon::py
