// The value forms of casework documents: UUIDs, RFC 3339 date-times held as UTC instants,
// revisions and bounded integers, digests and local identifiers, each with its member reader
// for the document tables and its written form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "casework/document.h"
#include "platform/json_value.h"
#include "platform/uuid.h"

namespace tabulon::casework {

// An instant in UTC: seconds since 1970-01-01T00:00:00Z and the nanoseconds within the second.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 to 999,999,999
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// An RFC 3339 date-time with an offset: "YYYY-MM-DD", "T", "t" or a space, "hh:mm:ss", an
// optional fraction of one or more digits (digits past the ninth must be zeros, since an instant
// holds nanoseconds), then "Z", "z", "UTC" in any case, or "+hh:mm" / "-hh:mm". Fields have
// their fixed widths and ranges (days checked against the month and leap years); a leap second
// (60) is refused, since an instant in UTC has no room for it. The offset is applied.
std::optional<Instant> parse_date_time(std::string_view text) noexcept;

// "YYYY-MM-DDThh:mm:ss", a fraction of 3, 6 or 9 digits only when the nanoseconds are not zero
// (the fewest that hold them), then "Z". Nothing when the instant falls outside the years 0001
// to 9999 (an offset can move a read value there), so no malformed text is ever written.
std::optional<std::string> format_date_time(const Instant& instant);

// A JSON integer in the signed 64-bit range (a fraction or exponent, even 1.0, is refused).
std::optional<std::int64_t> read_revision(const JsonValue& value) noexcept;

// "sha256:" followed by 64 lowercase hexadecimal digits (71 bytes), kept as received.
inline constexpr std::string_view kDigestRefused = "digest must be a lowercase sha256 digest";
bool is_sha256_digest(std::string_view text) noexcept;

// 1 to 64 bytes: a lowercase letter, then lowercase letters, digits, "_" or "-".
inline constexpr std::string_view kLocalIdentifierExpected =
    "a local identifier matching `^[a-z][a-z0-9_-]{0,63}$`";
bool is_local_identifier(std::string_view text) noexcept;

// ---- member readers and writers for the document tables -----------------------------------

// A UUID in any accepted textual form; written lowercase hyphenated.
template <auto Field>
bool read_uuid(const JsonValue& value, auto& doc, DocumentReadError::Kind& kind) {
  if (!value.is_string()) {
    kind = DocumentReadError::Kind::WrongType;
    return false;
  }
  auto uuid = parse_uuid(value.as_string());
  if (!uuid) return false;
  doc.*Field = *uuid;
  return true;
}
template <auto Field>
bool write_uuid(const auto& doc, std::optional<WrittenValue>& out) {
  const auto& field = doc.*Field;
  if constexpr (requires { field.has_value(); }) {
    if (field) out = WrittenValue{JsonValue::string(format_uuid(*field))};
  } else {
    out = WrittenValue{JsonValue::string(format_uuid(field))};
  }
  return true;
}

template <auto Field>
bool read_date_time(const JsonValue& value, auto& doc, DocumentReadError::Kind& kind) {
  if (!value.is_string()) {
    kind = DocumentReadError::Kind::WrongType;
    return false;
  }
  auto instant = parse_date_time(value.as_string());
  if (!instant) return false;
  doc.*Field = *instant;
  return true;
}
template <auto Field>
bool write_date_time(const auto& doc, std::optional<WrittenValue>& out) {
  const auto& field = doc.*Field;
  const Instant* instant = nullptr;
  if constexpr (requires { field.has_value(); }) {
    if (!field) return true;
    instant = &*field;
  } else {
    instant = &field;
  }
  auto text = format_date_time(*instant);
  if (!text) return false;
  out = WrittenValue{JsonValue::string(std::move(*text))};
  return true;
}

template <auto Field>
bool read_revision_member(const JsonValue& value, auto& doc, DocumentReadError::Kind& kind) {
  if (!value.is_number()) kind = DocumentReadError::Kind::WrongType;
  auto revision = read_revision(value);
  if (!revision) return false;
  doc.*Field = *revision;
  return true;
}
template <auto Field>
bool write_integer(const auto& doc, std::optional<WrittenValue>& out) {
  const auto& field = doc.*Field;
  if constexpr (requires { field.has_value(); }) {
    if (field) out = WrittenValue{JsonValue::integer(static_cast<std::int64_t>(*field))};
  } else {
    out = WrittenValue{JsonValue::integer(static_cast<std::int64_t>(field))};
  }
  return true;
}

// A JSON integer from `Low` to `High`; anything else is out of range (a non-integer is of the
// wrong type).
template <auto Field, std::int64_t Low, std::int64_t High>
bool read_bounded_integer(const JsonValue& value, auto& doc, DocumentReadError::Kind& kind) {
  if (!value.is_integer()) {
    kind = DocumentReadError::Kind::WrongType;
    return false;
  }
  kind = DocumentReadError::Kind::OutOfRange;
  std::int64_t v = 0;
  if (value.is_uint()) {
    if (value.as_uint() > static_cast<std::uint64_t>(High) || High < 0) return false;
    v = static_cast<std::int64_t>(value.as_uint());
  } else {
    v = value.as_neg_int();
  }
  if (v < Low || v > High) return false;
  doc.*Field = static_cast<std::remove_cvref_t<decltype(*&(doc.*Field))>>(v);
  return true;
}

template <auto Field>
bool read_digest(const JsonValue& value, auto& doc, DocumentReadError::Kind& kind) {
  if (!value.is_string()) {
    kind = DocumentReadError::Kind::WrongType;
    return false;
  }
  if (!is_sha256_digest(value.as_string())) return false;
  doc.*Field = value.as_string();
  return true;
}

template <auto Field>
bool read_local_identifier(const JsonValue& value, auto& doc, DocumentReadError::Kind& kind) {
  if (!value.is_string()) {
    kind = DocumentReadError::Kind::WrongType;
    return false;
  }
  if (!is_local_identifier(value.as_string())) return false;
  doc.*Field = value.as_string();
  return true;
}

}  // namespace tabulon::casework
