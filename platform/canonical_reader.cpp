#include "platform/canonical_reader.h"

#include <array>
#include <bit>

#include "platform/json_build.h"
#include "platform/secret_json.h"
#include "platform/try.h"

namespace tabulon {

namespace {

bool is_digit(unsigned char c) noexcept { return c >= '0' && c <= '9'; }

// Exactness of a decimal integer literal's digits (no sign): a zero passes; otherwise the
// value must fit 1024 bits and its significant bits must fit a double's 53-bit significand.
bool integer_digits_exact(const unsigned char* first, const unsigned char* last) noexcept {
  while (first < last && *first == '0') ++first;
  const auto n = last - first;
  if (n <= 15) return true;  // below 10^15 < 2^53
  if (n <= 19) {
    std::uint64_t v = 0;
    for (const unsigned char* p = first; p < last; ++p) v = v * 10 + (*p - '0');
    if (v < (std::uint64_t{1} << 53)) return true;
    return 64 - std::countl_zero(v) - std::countr_zero(v) <= 53;
  }
  // 1024 bits as thirty-two 32-bit words, least significant first.
  std::array<std::uint32_t, 32> words{};
  std::size_t used = 1;
  for (const unsigned char* p = first; p < last; ++p) {
    std::uint64_t carry = static_cast<std::uint64_t>(*p - '0');
    for (std::size_t i = 0; i < used; ++i) {
      const std::uint64_t x = std::uint64_t{words[i]} * 10 + carry;
      words[i] = static_cast<std::uint32_t>(x);
      carry = x >> 32;
    }
    if (carry != 0) {
      if (used == words.size()) return false;  // more than 1024 bits
      words[used++] = static_cast<std::uint32_t>(carry);
    }
  }
  std::size_t top = used - 1;
  while (top > 0 && words[top] == 0) --top;
  const std::size_t length = top * 32 + static_cast<std::size_t>(32 - std::countl_zero(words[top]));
  std::size_t low = 0;
  while (words[low] == 0) ++low;
  const std::size_t trailing = low * 32 + static_cast<std::size_t>(std::countr_zero(words[low]));
  return length < 54 || length - trailing <= 53;
}

CanonicalParseError json_error(std::string_view text, std::string_view message,
                               std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return CanonicalParseError{CanonicalParseError::Kind::Json, message, line,
                             offset - line_start + 1};
}

// The integer-literal check of the raw-byte pass. A literal is an optional '-' (only when a
// digit follows), digits, then optionally a fraction and an exponent; only literals with
// neither are checked.
const char* scan_canonical_literal(const char* text, const char* end, bool& refused) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const auto* const e = reinterpret_cast<const unsigned char*>(end);
  if (*p == '-') {
    if (p + 1 == e || !is_digit(p[1])) return text + 1;
    ++p;
  }
  const unsigned char* const digits = p;
  while (p < e && is_digit(*p)) ++p;
  const unsigned char* const digits_end = p;
  bool integer = true;
  if (p < e && *p == '.') {
    integer = false;
    for (++p; p < e && is_digit(*p);) ++p;
  }
  if (p < e && (*p == 'e' || *p == 'E')) {
    integer = false;
    ++p;
    if (p < e && (*p == '+' || *p == '-')) ++p;
    while (p < e && is_digit(*p)) ++p;
  }
  if (integer && !integer_digits_exact(digits, digits_end)) refused = true;
  return reinterpret_cast<const char*>(p);
}

// The integer rule for a number as the builder reads it; for a text that builds, these are
// exactly the literals of the pre-scan.
bool exact_integer_literal(const json_internal::NumberToken& number) {
  const std::string_view text = number.text;
  if (number.is_double) {
    for (const char c : text) {
      if (c == '.' || c == 'e' || c == 'E') return true;
    }
  }
  bool refused = false;
  scan_canonical_literal(text.data(), text.data() + text.size(), refused);
  return !refused;
}

constexpr json_internal::BuildRules kCanonicalRules{.accept_number = exact_integer_literal};
constexpr json_internal::BuildRules kCanonicalSecretRules{.accept_number = exact_integer_literal,
                                                          .secret = true};

// The canonical read under `rules`. A value built before the trailing-text refusal is released
// here, wiped when the rules say the text is secret.
std::expected<JsonValue, CanonicalParseError> canonical_read(std::string_view text,
                                                            const json_internal::BuildRules& rules) {
  // The integer-literal pre-scan decides first. For a text that builds, its literals are the
  // numbers that the builder checks as it reads them, so the scan over the raw bytes runs only
  // when reading fails, to put an inexact literal before any other reason.
  auto built = json_internal::build_json_value(text, rules);
  if (built && json_internal::only_json_whitespace(text.substr(built->end)))
    return std::move(built->value);
  if (built && rules.secret) SecretJsonValue discard(std::move(built->value));
  if (!canonical_integer_literals_exact(text) ||
      (!built && built.error().kind == json_internal::BuildFailureKind::NumberRefused))
    return std::unexpected(
        CanonicalParseError{CanonicalParseError::Kind::InexactInteger, {}, 0, 0});
  if (!built) return std::unexpected(json_error(text, built.error().message, built.error().offset));
  return std::unexpected(json_error(text, "trailing characters", built->end));
}

}  // namespace

bool canonical_integer_literals_exact(std::string_view text) noexcept {
  return json_internal::scan_raw_text(text, scan_canonical_literal);
}

std::expected<JsonValue, CanonicalParseError> canonical_parse_strict(std::string_view text) {
  return canonical_read(text, kCanonicalRules);
}

std::expected<SecretJsonValue, CanonicalParseError> canonical_parse_strict_secret(
    std::string_view text) {
  TABULON_TRY_ASSIGN(auto read, canonical_read(text, kCanonicalSecretRules));
  return SecretJsonValue(std::move(read));
}

}  // namespace tabulon
