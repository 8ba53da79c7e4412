#include "platform/canonical_json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "platform/json_build.h"

namespace tabulon {

namespace {

constexpr std::uint64_t kTwoPow53 = std::uint64_t{1} << 53;

// An integer magnitude is exact as a double when it is below 2^53 or its significant bits
// (from the highest set bit down to the lowest) number at most 53.
bool magnitude_is_exact(std::uint64_t m) noexcept {
  if (m < kTwoPow53) return true;
  const int length = 64 - std::countl_zero(m);
  const int trailing = std::countr_zero(m);
  return length - trailing <= 53;
}

std::uint64_t neg_magnitude(std::int64_t i) noexcept {
  return ~static_cast<std::uint64_t>(i) + 1;
}

// Output adaptors: the writer hands over runs of bytes.
inline void put(std::string& out, const char* p, std::size_t n) { out.append(p, n); }
inline void put(SecretBytes& out, const char* p, std::size_t n) { out.append({p, n}); }

// Stages the output in a fixed block and hands it to the caller's buffer a block at a time.
// Whatever was written reaches the buffer when the writer goes out of scope, failures
// included; the block is wiped afterwards when the output is secret.
template <class Out>
class Writer {
 public:
  explicit Writer(Out& out) : out_(out) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() {
    flush();
    if constexpr (std::is_same_v<Out, SecretBytes>) secure_wipe(block_, sizeof block_);
  }

  void byte(char c) {
    if (used_ == sizeof block_) flush();
    block_[used_++] = c;
  }
  void bytes(const char* p, std::size_t n) {
    if (n > sizeof block_ - used_) {
      flush();
      if (n > sizeof block_ / 2) {
        put(out_, p, n);
        return;
      }
    }
    std::memcpy(block_ + used_, p, n);
    used_ += n;
  }
  // Room for at most `n` bytes (n <= 64), to be ended with commit().
  char* room(std::size_t n) {
    if (n > sizeof block_ - used_) flush();
    return block_ + used_;
  }
  void commit(const char* end) { used_ = static_cast<std::size_t>(end - block_); }

 private:
  void flush() {
    if (used_ != 0) put(out_, block_, used_);
    used_ = 0;
  }

  Out& out_;
  std::size_t used_ = 0;
  char block_[8192];
};

// Writes the ECMAScript Number::toString text of a finite, non-zero double; returns its length.
// `buf` holds at least 32 bytes.
std::size_t format_double(double value, char* buf) {
  char sci[32];
  // Scientific form with the shortest round-trip digits: [-]d[.ddd]e(+|-)dd[d].
  const auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  const char* p = sci;
  const char* end = res.ptr;
  char* o = buf;
  if (*p == '-') {
    *o++ = '-';
    ++p;
  }
  char digits[20];
  int k = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[k++] = *p;
  }
  ++p;  // 'e'
  const bool exp_negative = *p == '-';
  ++p;
  int e = 0;
  for (; p < end; ++p) e = e * 10 + (*p - '0');
  if (exp_negative) e = -e;
  while (k > 1 && digits[k - 1] == '0') --k;  // the shortest digits carry no trailing zero
  const int n = e + 1;  // value = 0.digits x 10^n

  if (k <= n && n <= 21) {
    std::memcpy(o, digits, static_cast<std::size_t>(k));
    o += k;
    std::memset(o, '0', static_cast<std::size_t>(n - k));
    o += n - k;
  } else if (0 < n && n <= 21) {
    std::memcpy(o, digits, static_cast<std::size_t>(n));
    o += n;
    *o++ = '.';
    std::memcpy(o, digits + n, static_cast<std::size_t>(k - n));
    o += k - n;
  } else if (-6 < n && n <= 0) {
    *o++ = '0';
    *o++ = '.';
    std::memset(o, '0', static_cast<std::size_t>(-n));
    o += -n;
    std::memcpy(o, digits, static_cast<std::size_t>(k));
    o += k;
  } else {
    *o++ = digits[0];
    if (k > 1) {
      *o++ = '.';
      std::memcpy(o, digits + 1, static_cast<std::size_t>(k - 1));
      o += k - 1;
    }
    *o++ = 'e';
    int x = n - 1;
    *o++ = x < 0 ? '-' : '+';
    if (x < 0) x = -x;
    o = std::to_chars(o, o + 4, x).ptr;
  }
  return static_cast<std::size_t>(o - buf);
}

// Escape table: 0 copies the byte; otherwise the character written after the reverse solidus
// ('u' for the \u00XX form).
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

// The first byte at or after `p` that must be escaped (below 0x20, '"' or '\\'), or `end`.
const char* find_escape(const char* p, const char* end) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      const std::uint64_t hit = json_internal::special_byte_flags<true>(p);
      if (hit != 0) return p + std::countr_zero(hit) / 8;
      p += 8;
    }
  }
  while (p < end && kEscape[static_cast<unsigned char>(*p)] == 0) ++p;
  return p;
}

template <class Out>
void write_string(std::string_view s, Writer<Out>& w) {
  static constexpr char kHex[] = "0123456789abcdef";
  w.byte('"');
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    const char* run = p;
    p = find_escape(p, end);
    if (p != run) w.bytes(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    const char e = kEscape[c];
    if (e == 'u') {
      const char seq[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      w.bytes(seq, 6);
    } else {
      const char seq[2] = {'\\', e};
      w.bytes(seq, 2);
    }
  }
  w.byte('"');
}

template <class Out>
std::expected<void, CanonicalEncodeError> write_magnitude(bool negative, std::uint64_t m,
                                                          Writer<Out>& w) {
  if (!magnitude_is_exact(m)) return std::unexpected(CanonicalEncodeError::InexactInteger);
  char* const start = w.room(32);
  char* o = start;
  if (m < kTwoPow53) {
    // Below 2^53 the shortest digits of the double are the integer's own digits.
    if (negative) *o++ = '-';
    w.commit(std::to_chars(o, start + 32, m).ptr);
    return {};
  }
  double d = static_cast<double>(m);  // exact by the check above
  if (negative) d = -d;
  w.commit(start + format_double(d, start));
  return {};
}

// Member order within one object. The stored order is by UTF-8 bytes, which equals UTF-16
// code-unit order unless the object holds both a name with a character from U+E000 to U+FFFF
// and a name with a character above U+FFFF; only then is a sorted list of references needed.
bool needs_utf16_sort(const JsonObject& members) noexcept {
  bool bmp_high = false;
  bool astral = false;
  for (const JsonMember& m : members) {
    for (const char ch : m.name) {
      const auto b = static_cast<unsigned char>(ch);
      if (b >= 0xEE) {
        if (b <= 0xEF) {
          bmp_high = true;
        } else {
          astral = true;
        }
      }
    }
    if (bmp_high && astral) return true;
  }
  return false;
}

template <class Out>
std::expected<void, CanonicalEncodeError> write_value(const JsonValue& v, Writer<Out>& w);

template <class Out>
std::expected<void, CanonicalEncodeError> write_member(const JsonMember& m, Writer<Out>& w) {
  write_string(m.name, w);
  w.byte(':');
  return write_value(m.value, w);
}

template <class Out>
std::expected<void, CanonicalEncodeError> write_value(const JsonValue& v, Writer<Out>& w) {
  switch (v.kind()) {
    case JsonValue::Kind::Null:
      w.bytes("null", 4);
      return {};
    case JsonValue::Kind::Bool:
      if (v.as_bool()) {
        w.bytes("true", 4);
      } else {
        w.bytes("false", 5);
      }
      return {};
    case JsonValue::Kind::UInt:
      return write_magnitude(false, v.as_uint(), w);
    case JsonValue::Kind::NegInt:
      return write_magnitude(true, neg_magnitude(v.as_neg_int()), w);
    case JsonValue::Kind::Double: {
      const double d = v.as_double();
      if (!std::isfinite(d)) return std::unexpected(CanonicalEncodeError::NonFiniteNumber);
      if (d == 0) {
        w.byte('0');
        return {};
      }
      char* const start = w.room(32);
      w.commit(start + format_double(d, start));
      return {};
    }
    case JsonValue::Kind::String:
      write_string(v.as_string(), w);
      return {};
    case JsonValue::Kind::Array: {
      w.byte('[');
      bool first = true;
      for (const JsonValue& e : v.as_array()) {
        if (!first) w.byte(',');
        first = false;
        if (auto r = write_value(e, w); !r) return r;
      }
      w.byte(']');
      return {};
    }
    case JsonValue::Kind::Object: {
      const JsonObject& members = v.as_object();
      w.byte('{');
      if (!needs_utf16_sort(members)) {
        bool first = true;
        for (const JsonMember& m : members) {
          if (!first) w.byte(',');
          first = false;
          if (auto r = write_member(m, w); !r) return r;
        }
      } else {
        std::vector<const JsonMember*> order;
        order.reserve(members.size());
        for (const JsonMember& m : members) order.push_back(&m);
        std::sort(order.begin(), order.end(), [](const JsonMember* a, const JsonMember* b) {
          return compare_utf16_keys(a->name, b->name);
        });
        bool first = true;
        for (const JsonMember* m : order) {
          if (!first) w.byte(',');
          first = false;
          if (auto r = write_member(*m, w); !r) return r;
        }
      }
      w.byte('}');
      return {};
    }
  }
  return {};
}

template <class Out>
std::expected<void, CanonicalEncodeError> encode_into(const JsonValue& value, Out& out) {
  Writer<Out> w(out);
  return write_value(value, w);
}

// Decodes the UTF-8 character at s[i] into its UTF-16 units; false for a malformed sequence.
bool utf16_units_at(std::string_view s, std::size_t i, std::uint32_t& first,
                    std::uint32_t& second) noexcept {
  const auto byte = [&](std::size_t j) -> std::uint32_t {
    return j < s.size() ? static_cast<unsigned char>(s[j]) : 0x100;
  };
  const auto cont = [&](std::size_t j) { return (byte(j) & 0xC0) == 0x80; };
  const std::uint32_t b0 = byte(i);
  std::uint32_t cp = 0;
  if (b0 < 0x80) {
    cp = b0;
  } else if (b0 >= 0xC2 && b0 <= 0xDF && cont(i + 1)) {
    cp = ((b0 & 0x1F) << 6) | (byte(i + 1) & 0x3F);
  } else if (b0 >= 0xE0 && b0 <= 0xEF && cont(i + 1) && cont(i + 2)) {
    cp = ((b0 & 0x0F) << 12) | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  } else if (b0 >= 0xF0 && b0 <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
    cp = ((b0 & 0x07) << 18) | ((byte(i + 1) & 0x3F) << 12) | ((byte(i + 2) & 0x3F) << 6) |
         (byte(i + 3) & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) return false;
  } else {
    return false;
  }
  if (cp < 0x10000) {
    first = cp;
    second = 0;
  } else {
    first = 0xD800 + ((cp - 0x10000) >> 10);
    second = 0xDC00 + (cp & 0x3FF);
  }
  return true;
}

std::expected<void, CanonicalEncodeError> check_integers(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::UInt:
      if (!magnitude_is_exact(v.as_uint()))
        return std::unexpected(CanonicalEncodeError::InexactInteger);
      return {};
    case JsonValue::Kind::NegInt:
      if (!magnitude_is_exact(neg_magnitude(v.as_neg_int())))
        return std::unexpected(CanonicalEncodeError::InexactInteger);
      return {};
    case JsonValue::Kind::Array:
      for (const JsonValue& e : v.as_array()) {
        if (auto r = check_integers(e); !r) return r;
      }
      return {};
    case JsonValue::Kind::Object:
      for (const JsonMember& m : v.as_object()) {
        if (auto r = check_integers(m.value); !r) return r;
      }
      return {};
    default:
      return {};
  }
}

// Writes first and looks for inexact integers only when writing fails: writing checks every
// integer it meets, so a value written whole has none, and an inexact integer anywhere is
// reported in place of a non-finite double met earlier.
template <class Out>
std::expected<Out, CanonicalEncodeError> encode_whole(const JsonValue& value) {
  Out out;
  if (auto r = encode_into(value, out); !r) {
    if (r.error() == CanonicalEncodeError::NonFiniteNumber && !check_integers(value))
      return std::unexpected(CanonicalEncodeError::InexactInteger);
    return std::unexpected(r.error());
  }
  return out;
}

}  // namespace

std::string_view canonical_encode_error_text(CanonicalEncodeError error) noexcept {
  switch (error) {
    case CanonicalEncodeError::NonFiniteNumber:
      return "canonical JSON cannot represent a non-finite number";
    case CanonicalEncodeError::InexactInteger:
      return "canonical JSON cannot represent an integer that is not exact as a double";
  }
  return "canonical JSON encoding failed";
}

std::expected<std::string, CanonicalEncodeError> canonical_json_encode_value(
    const JsonValue& value) {
  return encode_whole<std::string>(value);
}

std::expected<SecretBytes, CanonicalEncodeError> canonical_json_encode_secret(
    const JsonValue& value) {
  return encode_whole<SecretBytes>(value);
}

std::expected<void, CanonicalEncodeError> canonical_encode(const JsonValue& value,
                                                           std::string& out) {
  return encode_into(value, out);
}

std::expected<void, CanonicalEncodeError> canonical_encode(const JsonValue& value,
                                                           SecretBytes& out) {
  return encode_into(value, out);
}

std::expected<void, CanonicalEncodeError> canonical_check_integers(const JsonValue& value) {
  return check_integers(value);
}

bool compare_utf16_keys(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  if (i == n) return a.size() < b.size();
  // Back up to the first byte of the character that holds the difference; the bytes before
  // `i` are equal in both names.
  const auto cont = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  std::size_t start = i;
  while (start > 0 && i - start < 3 && (cont(a[start]) || cont(b[start]))) --start;
  std::uint32_t a1 = 0;
  std::uint32_t a2 = 0;
  std::uint32_t b1 = 0;
  std::uint32_t b2 = 0;
  if (!utf16_units_at(a, start, a1, a2) || !utf16_units_at(b, start, b1, b2)) {
    // Not UTF-8: fall back to the order of the bytes.
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  if (a1 != b1) return a1 < b1;
  return a2 < b2;
}

void append_ecmascript_number(double value, std::string& out) {
  if (value == 0) {
    out.push_back('0');
    return;
  }
  char buf[32];
  out.append(buf, format_double(value, buf));
}

void append_json_string(std::string_view text, std::string& out) {
  Writer<std::string> w(out);
  write_string(text, w);
}

}  // namespace tabulon
