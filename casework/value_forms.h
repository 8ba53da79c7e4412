// The value forms of casework documents: UUIDs, RFC 3339 date-times held as UTC instants,
// revisions and bounded integers, digests and local identifiers, each with its member reader
// for the document tables and its written form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/document_rules.h"
#include "platform/json_value.h"
#include "platform/uuid.h"

namespace tabulon::casework {

// An instant in UTC: seconds since 1970-01-01T00:00:00Z and the nanoseconds within the second.
// A leap second (23:59:60 in UTC) is held on the second before it with 1,000,000,000 added to
// its nanoseconds, so it orders after second 59 and before the next day, and is written back as
// second 60.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 to 999,999,999; to 1,999,999,999 in a leap second
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// Which spellings of a date-time are read: the lenient form of the casework documents, or the
// strict RFC 3339 form of the review documents, the reviewer task documents, the review history
// and the accountability records. Both read a leap second alike.
enum class DateTimeForm : std::uint8_t { Lenient, Strict };

// An RFC 3339 date-time with an offset: "YYYY-MM-DD", "T", "t" or a space, "hh:mm:ss", an
// optional fraction of one or more digits (digits past the ninth must be zeros, since an instant
// holds nanoseconds), then "Z", "z", "UTC" in any case, or "+hh:mm" / "-hh:mm". Fields have
// their fixed widths and ranges (days checked against the month and leap years); second 60 is
// a leap second, read only where the offset puts it at 23:59:60 in UTC (see Instant). The
// offset is applied.
// The strict form takes only an upper-case "T" and "Z" (or the numeric offset): no "t", no
// space, no "z", no "UTC".
std::optional<Instant> parse_date_time(std::string_view text,
                                       DateTimeForm form = DateTimeForm::Lenient) noexcept;

// "YYYY-MM-DDThh:mm:ss", a fraction of 3, 6 or 9 digits only when the nanoseconds are not zero
// (the fewest that hold them), then "Z"; a leap second as 23:59:60. Nothing when the instant
// falls outside the years 0001 to 9999 (an offset can move a read value there) or holds a leap
// second anywhere but after 23:59:59, so no malformed text is ever written.
std::optional<std::string> format_date_time(const Instant& instant);
// The same text in a fixed buffer.
struct DateTimeText {
  std::array<char, 32> bytes{};
  std::size_t size = 0;
  std::string_view view() const noexcept { return {bytes.data(), size}; }
};
std::optional<DateTimeText> date_time_text(const Instant& instant) noexcept;

// A JSON integer in the signed 64-bit range (a fraction or exponent, even 1.0, is refused).
std::optional<std::int64_t> read_revision(const JsonValue& value) noexcept;

// "sha256:" followed by 64 lowercase hexadecimal digits (71 bytes), kept as received.
inline constexpr std::string_view kDigestRefused = "digest must be a lowercase sha256 digest";
bool is_sha256_digest(std::string_view text) noexcept;

// The SHA-256 of `bytes` in that form: "sha256:" and the 32 digest bytes as lowercase hex.
std::string sha256_digest_text(std::string_view bytes);

// 1 to 64 bytes: a lowercase letter, then lowercase letters, digits, "_" or "-".
inline constexpr std::string_view kLocalIdentifierExpected =
    "a local identifier matching `^[a-z][a-z0-9_-]{0,63}$`";
bool is_local_identifier(std::string_view text) noexcept;

// ---- value kinds of the document tables ------------------------------------------------

// A UUID in any accepted textual form; written lowercase hyphenated.
struct UuidText final {
  using Value = Uuid;
  template <class In>
  static bool read(In& in, Uuid& out, ReadKind& kind) {
    std::string_view text;
    if (!in.take_string(text)) {
      kind = ReadKind::WrongType;
      return false;
    }
    auto uuid = parse_uuid(text);
    if (!uuid) return false;
    out = *uuid;
    return true;
  }
  template <class Out>
  static bool write(Out& out, const Uuid& value) {
    const auto text = uuid_text(value);
    return out.string(std::string_view(text.data(), text.size()));
  }
  // A text already in the written form is written as it came.
  template <class In, class Out>
  static bool transcode(In& in, Out& out) {
    std::string_view text;
    if (!in.take_string(text)) return false;
    if (is_written_uuid(text)) return out.string(text);
    const auto uuid = parse_uuid(text);
    return uuid && write(out, *uuid);
  }
  // 36 bytes: lowercase hexadecimal digits in groups of 8, 4, 4, 4 and 12 joined by "-".
  static bool is_written_uuid(std::string_view text) noexcept {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < 36; ++i) {
      const char c = text[i];
      const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
      if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
  }
};

// A date-time held as an instant in UTC, read in the form `Form`; written in the "Z" form
// (false outside the writable years).
template <DateTimeForm Form>
struct DateTimeOf final {
  using Value = Instant;
  template <class In>
  static bool read(In& in, Instant& out, ReadKind& kind) {
    std::string_view text;
    if (!in.take_string(text)) {
      kind = ReadKind::WrongType;
      return false;
    }
    auto instant = parse_date_time(text, Form);
    if (!instant) return false;
    out = *instant;
    return true;
  }
  template <class Out>
  static bool write(Out& out, const Instant& value) {
    const auto text = date_time_text(value);
    return text && out.string(text->view());
  }
  // A text already in the written form ("YYYY-MM-DDThh:mm:ssZ" of a year from 0001) is written
  // as it came, once it reads in the form `Form`.
  template <class In, class Out>
  static bool transcode(In& in, Out& out) {
    std::string_view text;
    if (!in.take_string(text)) return false;
    const auto instant = parse_date_time(text, Form);
    if (!instant) return false;
    if (text.size() == 20 && text[10] == 'T' && text[19] == 'Z' && !text.starts_with("0000")) {
      return out.string(text);
    }
    return write(out, *instant);
  }
};

using DateTime = DateTimeOf<DateTimeForm::Lenient>;
using StrictDateTime = DateTimeOf<DateTimeForm::Strict>;

// A JSON integer in the signed 64-bit range (a fraction or exponent, even 1.0, is refused).
struct Revision final {
  using Value = std::int64_t;
  template <class In>
  static bool read(In& in, std::int64_t& out, ReadKind& kind) {
    json_internal::Number n;
    if (in.type() != SourceType::Number || !in.take_number(n)) {
      kind = ReadKind::WrongType;
      return false;
    }
    if (n.kind == JsonValue::Kind::NegInt) {
      out = n.negative_value;
      return true;
    }
    if (n.kind != JsonValue::Kind::UInt ||
        n.unsigned_value > static_cast<std::uint64_t>(INT64_MAX)) {
      return false;
    }
    out = static_cast<std::int64_t>(n.unsigned_value);
    return true;
  }
  template <class Out>
  static bool write(Out& out, const std::int64_t& value) {
    return out.integer(value);
  }
};

// The literals true and false.
struct Boolean final {
  using Value = bool;
  template <class In>
  static bool read(In& in, bool& out, ReadKind& kind) {
    if (in.take_bool(out)) return true;
    kind = ReadKind::WrongType;
    return false;
  }
  template <class Out>
  static bool write(Out& out, const bool& value) {
    return out.boolean(value);
  }
};

using Digest = CheckedText<is_sha256_digest>;
using LocalIdentifier = CheckedText<is_local_identifier>;

}  // namespace tabulon::casework
