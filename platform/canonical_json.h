// Canonical JSON (RFC 8785, JSON Canonicalization Scheme): the single byte sequence of a value,
// used wherever bytes are hashed or measured. No insignificant whitespace, object members in
// UTF-16 code-unit order, numbers in the ECMAScript Number::toString form, minimal escapes.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/json_value.h"
#include "platform/secret.h"

namespace tabulon {

enum class CanonicalEncodeError : std::uint8_t {
  NonFiniteNumber,  // a double that is an infinity or NaN
  InexactInteger,   // an integer that no IEEE-754 double represents exactly
};

std::string_view canonical_encode_error_text(CanonicalEncodeError error) noexcept;

// The canonical bytes of `value`. The integer check runs over the whole value first, so an
// inexact integer is reported even where a non-finite double would be written earlier; no bytes
// are returned with any failure.
std::expected<std::string, CanonicalEncodeError> canonical_json_encode_value(
    const JsonValue& value);
// The same into wiped storage, for documents that carry secret material.
std::expected<SecretBytes, CanonicalEncodeError> canonical_json_encode_secret(
    const JsonValue& value);

// Appends the canonical text of `value` to `out` and stops at the first failure; whatever was
// appended before the failure stays in `out` and is the caller's to discard.
std::expected<void, CanonicalEncodeError> canonical_encode(const JsonValue& value,
                                                           std::string& out);
std::expected<void, CanonicalEncodeError> canonical_encode(const JsonValue& value,
                                                           SecretBytes& out);

// Depth-first walk (array elements in order, member values in member order) that reports the
// first integer whose significant bits do not fit a double's 53-bit significand. Doubles pass.
std::expected<void, CanonicalEncodeError> canonical_check_integers(const JsonValue& value);

// True when `a` sorts strictly before `b` as sequences of UTF-16 code units.
bool compare_utf16_keys(std::string_view a, std::string_view b) noexcept;

// A JSON string literal of `text` with the minimal escapes (quotation mark, reverse solidus,
// and the control bytes, as \b \t \n \f \r or \u00XX), appended to `out`. Ordinary JSON
// writers share it.
void append_json_string(std::string_view text, std::string& out);

// The ECMAScript Number::toString text of a finite double (radix 10), appended to `out`.
// Both zeros are written "0". `value` must be finite.
void append_ecmascript_number(double value, std::string& out);

}  // namespace tabulon
