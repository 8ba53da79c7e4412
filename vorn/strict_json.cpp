#include "vorn/strict_json.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <optional>
#include <cstring>
#include <string>
#include <system_error>

#include "platform/json_build.h"
#include "platform/json_scan.h"
#include "vorn/shortest_decimal.h"

namespace tabulon::vorn {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool is_token_byte(char c) noexcept {
  return is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

// True when the whole of `t` is one JSON number:
// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
// `integer_digits` gets the number of digits of an integer literal (no fraction, no
// exponent), and 0 for any other number.
bool is_json_number(std::string_view t, std::size_t& integer_digits) noexcept {
  std::size_t i = 0;
  const std::size_t n = t.size();
  integer_digits = 0;
  if (i < n && t[i] == '-') ++i;
  if (i >= n || !is_digit(t[i]) || (t[i] == '0' && i + 1 < n && is_digit(t[i + 1]))) return false;
  const std::size_t start = i;
  while (i < n && is_digit(t[i])) ++i;
  if (i == n) {
    integer_digits = i - start;
    return true;
  }
  if (t[i] == '.') {
    const std::size_t fraction = ++i;
    while (i < n && is_digit(t[i])) ++i;
    if (i == fraction) return false;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    const std::size_t exponent = i;
    while (i < n && is_digit(t[i])) ++i;
    if (i == exponent) return false;
  }
  return i == n;
}

// The round-trip rule for a decimal of `significant` digits, the last of them not zero, and of
// order of magnitude `order` (its value is 0.D1D2... x 10^order) that reads as the double `d`,
// where exact integer arithmetic decides it (nothing where only the rendering of `d` can);
// `digits()` gives its digits as one integer (called only for at most 17 of them).
template <class Digits>
std::optional<bool> decide_without_rendering(std::size_t significant, long long order, double d,
                                             const Digits& digits) noexcept {
  // At most 15 significant digits within the range of normal doubles: no other decimal of at
  // most 15 digits reads as the same double, so the shortest rendering is this very decimal.
  if (significant <= 15 && order > -300 && order < 300) return true;
  if (significant > 17) return false;  // every double renders in at most 17 digits
  switch (shortest_decimal(digits(), static_cast<int>(significant),
                           order - static_cast<long long>(significant), d)) {
    case ShortestDecimal::Yes:
      return true;
    case ShortestDecimal::No:
      return false;
    case ShortestDecimal::Unknown:
      break;
  }
  return std::nullopt;
}

// The round-trip rule for a well-formed number token `t` that reads as the double `d`: the
// decimal that `t` spells equals the shortest decimal of `d`, in significant digits and order
// of magnitude.
bool double_token_round_trips(std::string_view t, double d) noexcept {
  const char* p = t.data();
  const char* const end = p + t.size();
  if (*p == '-') ++p;
  const char* const mantissa = p;
  const char* mantissa_end = p;
  while (mantissa_end < end && *mantissa_end != 'e' && *mantissa_end != 'E') ++mantissa_end;
  long long exponent = 0;
  if (mantissa_end < end) {
    const char* x = mantissa_end + 1;
    const bool negative = *x == '-';
    if (*x == '-' || *x == '+') ++x;
    for (; x < end; ++x) {
      if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (*x - '0');
    }
    if (negative) exponent = -exponent;
  }
  const char* dot = mantissa;
  while (dot < mantissa_end && *dot != '.') ++dot;
  const char* first = mantissa;
  while (first < mantissa_end && (*first == '0' || *first == '.')) ++first;
  if (first == mantissa_end) return true;  // a zero reads as a zero, rendered as a zero
  const char* last = mantissa_end - 1;
  while (*last == '0' || *last == '.') --last;
  const auto significant =
      static_cast<std::size_t>(last - first) + 1 - (first < dot && dot < last ? 1 : 0);
  const long long mantissa_order = first < dot ? static_cast<long long>(dot - first)
                                            : -static_cast<long long>(first - dot - 1);
  const long long order = mantissa_order + exponent;
  const auto digits = [first, last] {
    std::uint64_t value = 0;
    for (const char* c = first; c <= last; ++c) {
      if (*c != '.') value = value * 10 + static_cast<unsigned>(*c - '0');
    }
    return value;
  };
  if (const auto decided = decide_without_rendering(significant, order, d, digits)) {
    return *decided;
  }

  // The shortest rendering, [-]D[.DDD]e(+|-)XX[X]: the same digits and the same order.
  char buf[32];
  const char* const rendered_end =
      std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific).ptr;
  const char* r = buf;
  if (*r == '-') ++r;
  const char* e = rendered_end - 4;  // "e+XX"
  if (*e != 'e') --e;                // "e+XXX"
  const std::size_t rendered_digits = e - r == 1 ? 1 : static_cast<std::size_t>(e - r) - 1;
  if (rendered_digits != significant || *first != *r) return false;
  // The digits after the first: the token's may be split by its decimal point.
  const char* rest = r + 2;
  if (first < dot && dot < last) {
    const auto before = static_cast<std::size_t>(dot - first) - 1;
    if (std::memcmp(first + 1, rest, before) != 0 ||
        std::memcmp(dot + 1, rest + before, static_cast<std::size_t>(last - dot)) != 0)
      return false;
  } else if (significant > 1 &&
             std::memcmp(first + 1, rest, static_cast<std::size_t>(last - first)) != 0) {
    return false;
  }
  long long x = 0;
  for (const char* c = e + 2; c < rendered_end; ++c) x = x * 10 + (*c - '0');
  return (e[1] == '-' ? -x : x) + 1 == order;
}

// One number token of the raw-byte check.
bool token_round_trips(std::string_view token) noexcept {
  std::size_t integer_digits = 0;
  if (!is_json_number(token, integer_digits)) return false;
  const bool negative = token.front() == '-';
  if (integer_digits != 0) {
    // An integer literal that stays a 64-bit integer renders as itself.
    if (integer_digits <= 18) return true;
    std::uint64_t m = 0;
    const char* digits = token.data() + (negative ? 1 : 0);
    const auto r = std::from_chars(digits, token.data() + token.size(), m);
    if (r.ec == std::errc{} && (!negative || m <= (std::uint64_t{1} << 63))) return true;
  }
  double d = 0;
  const auto r = std::from_chars(token.data(), token.data() + token.size(), d);
  if (r.ec != std::errc{}) {
    // Beyond the range of doubles: refused when too large; a magnitude below the smallest
    // double reads as zero, which only a zero spells.
    if (r.ec != std::errc::result_out_of_range) return false;
    d = 0;
  }
  return double_token_round_trips(token, d);
}

// The number check of the raw-byte pass: the token is the longest run of number bytes.
const char* scan_engine_number(const char* p, const char* end, bool& refused) noexcept {
  const char* q = p + 1;
  while (q < end && is_token_byte(*q)) ++q;
  if (!token_round_trips({p, static_cast<std::size_t>(q - p)})) refused = true;
  return q;
}


// How many decimal digits a positive integer has.
std::size_t decimal_digit_count(std::uint64_t x) noexcept {
  static constexpr auto kPowers = [] {
    std::array<std::uint64_t, 20> p{};
    p[0] = 1;
    for (std::size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
  }();
  // log10(2) ~ 1233 / 4096: one less than the count, or the count itself.
  const auto guess = static_cast<std::size_t>(std::bit_width(x)) * 1233 >> 12;
  return guess + (x >= kPowers[guess] ? 1 : 0);
}

// The rule for a double whose token the builder has read as `digits` x 10^`scale` (all of the
// token's digits, at most 19): the same decision as double_token_round_trips, without reading
// the token again where the digits settle it.
bool decimal_round_trips(std::string_view token, std::uint64_t digits, long scale,
                         double value) {
  if (digits == 0) return true;  // a zero reads as a zero, rendered as a zero
  long long exponent = scale;
  while (digits % 10 == 0) {
    digits /= 10;
    ++exponent;
  }
  const std::size_t significant = decimal_digit_count(digits);
  const long long order = exponent + static_cast<long long>(significant);
  const auto decided =
      decide_without_rendering(significant, order, value, [digits] { return digits; });
  return decided ? *decided : double_token_round_trips(token, value);
}

// The same rule for a number as a builder reads it. For a text that builds, the numbers it
// reads are exactly the number tokens of the raw-byte pass.
bool built_number_round_trips(const json_internal::NumberToken& number) {
  // An integer literal kept as a 64-bit integer renders as itself.
  if (!number.is_double) return true;
  return number.decimal ? decimal_round_trips(number.text, number.decimal->digits,
                                              number.decimal->scale, number.value)
                        : double_token_round_trips(number.text, number.value);
}

StrictJsonError from_build_failure(json_internal::BuildFailureKind kind) noexcept {
  using K = json_internal::BuildFailureKind;
  switch (kind) {
    case K::DuplicateMember:
      return StrictJsonError::DuplicateMember;
    case K::NonFiniteNumber:
      return StrictJsonError::InvalidNumber;
    case K::ResourceBound:
      return StrictJsonError::ResourceBound;
    case K::NumberRefused:
      return StrictJsonError::InexactNumber;
    default:
      return StrictJsonError::Syntax;
  }
}

std::expected<StrictJsonRead, StrictJsonError> build_with(
    std::string_view text, const json_internal::BuildRules& rules) {
  auto built = json_internal::build_json_value(text, rules);
  if (!built) return std::unexpected(from_build_failure(built.error().kind));
  return StrictJsonRead{std::move(built->value), built->end};
}

constexpr json_internal::BuildRules kStrictRules{};
constexpr json_internal::BuildRules kCheckedRules{.accept_number = built_number_round_trips};
constexpr json_internal::BuildRules kBoundedRules{
    .max_depth = 127,
    .max_string_bytes = kBoundedJsonMaxStringBytes,
    .max_entries = kBoundedJsonMaxEntries,
};
constexpr json_internal::BuildRules kBoundedCheckedRules{
    .max_depth = kBoundedRules.max_depth,
    .max_string_bytes = kBoundedRules.max_string_bytes,
    .max_entries = kBoundedRules.max_entries,
    .accept_number = built_number_round_trips,
};

// The walk of strict_json_accepts_sorted: the scanner's reading without a value built, each
// object's member names held to ascending order.
class SortedWalk {
 public:
  SortedWalk(std::string_view text, std::size_t enclosing)
      : text_(text), rules_(rules_within(enclosing)), in_(text, rules_) {}

  bool document() {
    in_.skip_whitespace();
    if (!value()) return false;
    in_.skip_whitespace();
    return in_.at_end();
  }

 private:
  bool value() {
    if (in_.at_end()) return false;
    std::string_view text;
    json_internal::Number number;
    switch (in_.peek()) {
      case '{':
        return object();
      case '[':
        return array();
      case '"':
        return in_.string(text);
      case 't':
        return in_.literal("true");
      case 'f':
        return in_.literal("false");
      case 'n':
        return in_.literal("null");
      default:
        return in_.number(number);
    }
  }

  bool array() {
    if (!in_.open()) return false;
    if (in_.close_empty(']')) return true;
    for (bool more = true; more;) {
      if (!value() || !in_.next(']', more)) return false;
    }
    return true;
  }

  bool object() {
    if (!in_.open()) return false;
    if (in_.close_empty('}')) return true;
    // The previous name: a view of the text, or (unescaped) a copy of its own.
    std::string kept;
    std::string_view previous;
    bool first = true;
    for (bool more = true; more;) {
      std::string_view name;
      if (in_.at_end() || in_.peek() != '"' || !in_.string(name)) return false;
      if (!first && !json_internal::name_before(previous, name)) return false;
      first = false;
      if (name.data() >= text_.data() && name.data() + name.size() <= text_.data() + text_.size()) {
        previous = name;
      } else {
        kept.assign(name);
        previous = kept;
      }
      if (!in_.colon() || !value() || !in_.next('}', more)) return false;
    }
    return true;
  }

  // The strict rules with `enclosing` containers already open.
  static json_internal::BuildRules rules_within(std::size_t enclosing) noexcept {
    json_internal::BuildRules rules = kCheckedRules;
    rules.max_depth -= std::min(enclosing, rules.max_depth);
    return rules;
  }

  std::string_view text_;
  const json_internal::BuildRules rules_;
  json_internal::JsonScanner in_;
};

}  // namespace

bool strict_json_accepts_sorted(std::string_view text, std::size_t enclosing) {
  return SortedWalk(text, enclosing).document();
}

std::string_view strict_json_error_text(StrictJsonError error) noexcept {
  switch (error) {
    case StrictJsonError::Syntax:
      return "invalid JSON text";
    case StrictJsonError::TrailingCharacters:
      return "trailing characters";
    case StrictJsonError::DuplicateMember:
      return "duplicate JSON object member";
    case StrictJsonError::InvalidNumber:
      return "invalid JSON number";
    case StrictJsonError::InexactNumber:
      return "JSON number does not read back exactly";
    case StrictJsonError::ResourceBound:
      return "metadata resource bound";
  }
  return "invalid JSON text";
}

std::expected<void, StrictJsonError> check_json_numbers(std::string_view text) noexcept {
  if (!json_internal::scan_raw_text(text, scan_engine_number))
    return std::unexpected(StrictJsonError::InexactNumber);
  return {};
}

std::optional<DecimalNormalForm> normalize_decimal(std::string_view text) {
  DecimalNormalForm form;
  const bool negative = !text.empty() && text.front() == '-';
  while (!text.empty() && text.front() == '-') text.remove_prefix(1);

  std::string_view mantissa = text;
  std::int64_t exponent = 0;
  if (const std::size_t e = text.find_first_of("eE"); e != std::string_view::npos) {
    mantissa = text.substr(0, e);
    std::string_view x = text.substr(e + 1);
    // At most one sign: from_chars takes no '+', so drop it and refuse a sign after it.
    if (!x.empty() && x.front() == '+') {
      x.remove_prefix(1);
      if (!x.empty() && x.front() == '-') return std::nullopt;
    }
    if (x.empty() || x.front() == '+') return std::nullopt;
    const auto r = std::from_chars(x.data(), x.data() + x.size(), exponent);
    if (r.ec != std::errc{} || r.ptr != x.data() + x.size()) return std::nullopt;
  }

  const std::size_t dot = mantissa.find('.');
  const auto fraction =
      static_cast<std::int64_t>(dot == std::string_view::npos ? 0 : mantissa.size() - dot - 1);
  std::int64_t trailing_zeros = 0;
  for (const char c : mantissa) {
    if (c == '.') continue;
    if (!is_digit(c)) return std::nullopt;
    if (c != '0') {
      form.digits.append(static_cast<std::size_t>(trailing_zeros), '0');
      form.digits.push_back(c);
      trailing_zeros = 0;
    } else if (!form.digits.empty()) {
      ++trailing_zeros;
    }
  }
  if (form.digits.empty()) {
    form.digits.push_back('0');  // zero, whatever the sign and the exponent
    return form;
  }
  if (__builtin_sub_overflow(exponent, fraction, &exponent) ||
      __builtin_add_overflow(exponent, trailing_zeros, &exponent))
    return std::nullopt;
  form.negative = negative;
  form.exponent = exponent;
  return form;
}

std::expected<StrictJsonRead, StrictJsonError> build_strict_json_value(std::string_view text) {
  return build_with(text, kStrictRules);
}

std::expected<StrictJsonRead, StrictJsonError> build_bounded_json_value(std::string_view text) {
  return build_with(text, kBoundedRules);
}

std::expected<StrictJsonRead, StrictJsonError> build_bounded_checked_json_value(
    std::string_view text) {
  return build_with(text, kBoundedCheckedRules);
}

bool only_json_whitespace(std::string_view rest) noexcept {
  return json_internal::only_json_whitespace(rest);
}

const json_internal::BuildRules& strict_json_rules() noexcept { return kCheckedRules; }

std::expected<JsonValue, StrictJsonError> parse_strict_json(std::string_view text) {
  // The number check over the raw bytes decides first. For a text that builds, its number
  // tokens are the numbers that the builder checks as it reads them, so the raw-byte pass runs
  // only when reading fails, to put a failing number before any other reason.
  auto read = build_with(text, kCheckedRules);
  if (read && only_json_whitespace(text.substr(read->end))) return std::move(read->value);
  if (!check_json_numbers(text)) return std::unexpected(StrictJsonError::InexactNumber);
  if (!read) return std::unexpected(read.error());
  return std::unexpected(StrictJsonError::TrailingCharacters);
}

}  // namespace tabulon::vorn
