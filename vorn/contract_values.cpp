/*
 * Validates and extracts contract values held in a parsed JSON tree: identifiers, API names,
 * bounded texts, paths, positive integers, booleans, digests, code labels and decimal coordinates.
 * Each grammar predicate is a plain function. The walk readers pair a predicate with a move out of
 * a mutable JsonValue, and they report Shape when the JSON type is wrong and InvalidValue when the
 * content is bad. The parse_* readers first copy their const input and then run the matching walk
 * reader on the copy, so the caller's tree is left as it was. Errors come back as
 * ContractReadError, and contract_read_error_name turns them into stable text names.
 */
#include "vorn/internal/contract_values.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <locale.h>
#include <stdlib.h>

namespace tabulon::vorn {

namespace {

using E = ContractReadError;

// These character tests look only at ASCII ranges and ignore the process locale, unlike
// std::islower and the like, so every grammar accepts the same bytes wherever it runs.
constexpr bool is_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
constexpr bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The content check of a text reader: Shape for a non-string, InvalidValue for bad content.
template <class Valid>
ReadStatus check_text(const JsonValue& value, Valid&& valid) {
  if (!value.is_string()) return contract_failure(E::Shape);
  if (!valid(std::string_view(value.as_string()))) return contract_failure(E::InvalidValue);
  return {};
}

// The value is checked before anything is moved, so on failure both `value` and `out` are left
// untouched.
template <class Valid>
ReadStatus move_text(JsonValue& value, std::string& out, Valid&& valid) {
  TABULON_TRY(check_text(value, valid));
  out = std::move(value.as_string());
  return {};
}

// Works in two passes: every element is checked before `out` is cleared, so a single bad element
// leaves `out` and all source strings as they were. For example, ["a",1] fails on the 1 with Shape
// before anything is moved.
template <class Valid>
ReadStatus move_text_list(JsonValue& value, std::vector<std::string>& out, Valid&& valid) {
  TABULON_TRY(require_array(value));
  auto& elements = value.as_array();
  for (const JsonValue& element : elements) TABULON_TRY(check_text(element, valid));
  out.clear();
  out.reserve(elements.size());
  for (JsonValue& element : elements) out.push_back(std::move(element.as_string()));
  return {};
}

bool is_short_text(std::string_view text) noexcept {
  return text.size() <= 128 && is_bounded_text(text);
}

// Copies `value` and runs a walk reader on the copy.
template <class T>
std::expected<T, ContractReadError> copy_and_read(const JsonValue& value,
                                                  ReadStatus (*read)(JsonValue&, T&)) {
  // The walk readers move strings out of their input, so they run on a copy to keep the caller's
  // const value whole.
  JsonValue copy = value;
  T out{};
  TABULON_TRY(read(copy, out));
  return out;
}

}  // namespace

std::string_view contract_read_error_name(ContractReadError error) noexcept {
  // A name is looked up by the error's numeric value, so this order has to follow the enumerator
  // order. Any value past the tenth maps to "unknown".
  static constexpr std::array<std::string_view, 10> kNames = {
      "body-too-large", "invalid-json",         "duplicate-member", "resource-bound",
      "shape",          "unsupported-version",  "invalid-digest",   "invalid-value",
      "duplicate",      "inconsistent"};
  const auto i = static_cast<std::size_t>(error);
  return i < kNames.size() ? kNames[i] : std::string_view("unknown");
}

// ---- operation kinds

namespace {
// The position of a text is the numeric value of its Known enumerator, and both from_name and
// operation_kind_text depend on that match. For example, "submit-request" sits at index 9.
constexpr std::array<std::string_view, 14> kKindTexts = {
    "create",    "get",           "lookup",         "list",           "patch",
    "tombstone", "batch",         "revisions",      "snapshot",       "submit-request",
    "revise-request", "cancel-request", "apply-request", "invoke"};
}  // namespace

std::string_view operation_kind_text(ContractOperationKind::Known kind) noexcept {
  const auto i = static_cast<std::size_t>(kind);
  return i < kKindTexts.size() ? kKindTexts[i] : std::string_view();
}

// Does a linear search over the 14 texts. A name that matches none of them is kept whole in other_
// under Unrecognised, so name() can still return it.
ContractOperationKind ContractOperationKind::from_name(std::string name) {
  for (std::size_t i = 0; i < kKindTexts.size(); ++i) {
    if (kKindTexts[i] == name) return ContractOperationKind(static_cast<Known>(i));
  }
  ContractOperationKind kind(Known::Unrecognised);
  kind.other_ = std::move(name);
  return kind;
}

std::string_view ContractOperationKind::name() const noexcept {
  // For an unrecognised kind the view points into other_, so it lives only as long as this object.
  return known_ == Known::Unrecognised ? std::string_view(other_) : operation_kind_text(known_);
}

// If the member is absent or not a string, the schema counts as not being an attachment.
bool is_attachment_field(const JsonValue& schema) noexcept {
  const JsonValue* kind = schema.find("x-tabulon-fieldKind");
  return kind != nullptr && kind->is_string() && kind->as_string() == "attachment";
}

// ---- grammars

bool is_contract_identifier(std::string_view text) noexcept {
  // The first byte must be a lowercase letter, then lowercase, digits and "-._" may follow, up to
  // 128 bytes. For example, "a.b_c-9" passes, while "Records" and "1abc" fail.
  if (text.empty() || text.size() > 128 || !is_lower(text.front())) return false;
  return std::all_of(text.begin() + 1, text.end(), [](char c) {
    return is_lower(c) || is_digit(c) || c == '-' || c == '.' || c == '_';
  });
}

bool is_api_name(std::string_view text) noexcept {
  if (text.empty() || text.size() > 128) return false;
  // The first byte must be a letter of either case, then letters, digits and '_' may follow.
  // Hyphens, which identifiers allow, are rejected here.
  if (!is_lower(text.front()) && !is_upper(text.front())) return false;
  return std::all_of(text.begin() + 1, text.end(),
                     [](char c) { return is_lower(c) || is_upper(c) || is_digit(c) || c == '_'; });
}

bool is_bounded_text(std::string_view text) noexcept {
  if (text.empty() || text.size() > kMaxBoundedTextBytes) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Rejects the ASCII control bytes, DEL among them. Multi-byte UTF-8 passes unless it is a C1
    // control.
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F are written C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      // For example, U+0085 (C2 85) is rejected, while U+00A0 (C2 A0) lies above 9F and passes. A
      // C2 as the final byte is not checked.
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

bool is_sha256_digest_text(std::string_view text) noexcept {
  constexpr std::string_view kPrefix = "sha256:";
  // The text must be exactly 71 bytes, "sha256:" followed by 64 lowercase hex digits. Uppercase
  // hex fails.
  if (text.size() != kPrefix.size() + 64 || !text.starts_with(kPrefix)) return false;
  return std::all_of(text.begin() + kPrefix.size(), text.end(),
                     [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); });
}

bool is_contract_path(std::string_view text) noexcept {
  if (text.empty() || text.size() > 2048 || text.front() != '/' || text.starts_with("//"))
    return false;
  for (const char c : text) {
    const bool allowed = is_lower(c) || is_upper(c) || is_digit(c) || c == '-' || c == '.' ||
                         c == '/' || c == ':' || c == '_' || c == '{' || c == '}';
    if (!allowed) return false;  // also every "?", "#" and space
  }
  // Walks the segments after the leading slash and rejects any that is exactly "..", while "." and
  // empty segments pass. For "/a/..", the segments are "a" and then "..", so it fails.
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = text.find('/', start);
    const std::string_view segment =
        text.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                           : slash - start);
    if (segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// ---- the walk's readers

ReadStatus require_object(const JsonValue& value) {
  if (!value.is_object()) return contract_failure(E::Shape);
  return {};
}

ReadStatus require_array(const JsonValue& value) {
  if (!value.is_array()) return contract_failure(E::Shape);
  return {};
}

ReadStatus read_identifier(JsonValue& value, std::string& out) {
  return move_text(value, out, is_contract_identifier);
}

ReadStatus read_bounded_text(JsonValue& value, std::string& out) {
  return move_text(value, out, is_bounded_text);
}

ReadStatus read_short_text(JsonValue& value, std::string& out) {
  return move_text(value, out, is_short_text);
}

ReadStatus read_api_name(JsonValue& value, std::string& out) {
  return move_text(value, out, is_api_name);
}

// Unlike the other text readers, any bad content here also reports Shape rather than InvalidValue.
ReadStatus read_contract_path(JsonValue& value, std::string& out) {
  if (!value.is_string() || !is_contract_path(value.as_string()))
    return contract_failure(E::Shape);
  out = std::move(value.as_string());
  return {};
}

ReadStatus read_identifier_list(JsonValue& value, std::vector<std::string>& out) {
  return move_text_list(value, out, is_contract_identifier);
}

ReadStatus read_api_name_list(JsonValue& value, std::vector<std::string>& out) {
  return move_text_list(value, out, is_api_name);
}

ReadStatus read_bounded_text_list(JsonValue& value, std::vector<std::string>& out) {
  return move_text_list(value, out, is_bounded_text);
}

ReadStatus read_positive_safe_integer(JsonValue& value, std::uint64_t& out) {
  // Only an unsigned JSON integer is accepted, so 0, negative numbers, any number with a fraction
  // and strings all report Shape.
  if (!value.is_uint() || value.as_uint() < 1 || value.as_uint() > kMaxSafeInteger)
    return contract_failure(E::Shape);
  out = value.as_uint();
  return {};
}

ReadStatus read_boolean(JsonValue& value, bool& out) {
  if (!value.is_bool()) return contract_failure(E::Shape);
  out = value.as_bool();
  return {};
}

ReadStatus read_any_string(JsonValue& value, std::string& out) {
  if (!value.is_string()) return contract_failure(E::Shape);
  out = std::move(value.as_string());
  return {};
}

ReadStatus read_any_value(JsonValue& value, JsonValue& out) {
  // Takes the whole subtree by move and leaves `value` in its moved-from state.
  out = std::move(value);
  return {};
}

ReadStatus read_operation_kind(JsonValue& value, ContractOperationKind& out) {
  // An operation kind must still fit the identifier grammar, so an unknown name such as "archive"
  // is kept only if it is a well-formed identifier.
  TABULON_TRY(check_text(value, is_contract_identifier));
  out = ContractOperationKind::from_name(std::move(value.as_string()));
  return {};
}

JsonValue* find_member(JsonValue& object, std::string_view name) noexcept {
  return tree_member(object, name);
}

ReadStatus check_unique_views(std::span<const std::string_view> texts) {
  // Short lists compare pairwise; long ones are sorted, which finds a repeat just the same.
  if (texts.size() <= 16) {
    // Does at most 120 comparisons for 16 entries. An empty or one-entry list passes.
    for (std::size_t i = 1; i < texts.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (texts[i] == texts[j]) return contract_failure(E::Duplicate);
      }
    }
    return {};
  }
  // Sorts a copy of the views, which leaves the caller's order unchanged and brings any repeats
  // next to each other.
  std::vector<std::string_view> sorted(texts.begin(), texts.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    return contract_failure(E::Duplicate);
  return {};
}

ReadStatus check_unique_texts(std::span<const std::string> texts) {
  // Each string is passed as a view of itself, with no copy of its characters.
  return check_unique_entries(texts, [](const std::string& s) { return std::string_view(s); });
}

// ---- typed readers

std::expected<std::string, ContractReadError> parse_identifier(const JsonValue& value) {
  return copy_and_read<std::string>(value, read_identifier);
}

std::expected<std::string, ContractReadError> parse_bounded_text(const JsonValue& value) {
  return copy_and_read<std::string>(value, read_bounded_text);
}

std::expected<std::vector<std::string>, ContractReadError> parse_bounded_text_list(
    const JsonValue& value) {
  return copy_and_read<std::vector<std::string>>(value, read_bounded_text_list);
}

std::expected<std::vector<std::string>, ContractReadError> parse_identifier_list(
    const JsonValue& value) {
  return copy_and_read<std::vector<std::string>>(value, read_identifier_list);
}

std::expected<std::uint64_t, ContractReadError> parse_positive_safe_integer(
    const JsonValue& value) {
  return copy_and_read<std::uint64_t>(value, read_positive_safe_integer);
}

std::expected<std::string, ContractReadError> parse_short_text(const JsonValue& value) {
  return copy_and_read<std::string>(value, read_short_text);
}

std::expected<std::string, ContractReadError> parse_api_name(const JsonValue& value) {
  return copy_and_read<std::string>(value, read_api_name);
}

std::expected<std::vector<std::string>, ContractReadError> parse_api_name_list(
    const JsonValue& value) {
  return copy_and_read<std::vector<std::string>>(value, read_api_name_list);
}

std::expected<std::string, ContractReadError> parse_contract_path(const JsonValue& value) {
  return copy_and_read<std::string>(value, read_contract_path);
}

std::expected<std::vector<std::pair<std::string, std::string>>, ContractReadError>
parse_code_labels(const JsonValue& value) {
  // Object members are already in ascending byte order of their names.
  if (!value.is_object()) return contract_failure(E::Shape);
  std::vector<std::pair<std::string, std::string>> labels;
  // Names are copied rather than moved because the input is const. A name must be short text, or
  // the result is InvalidValue. A value must be a string, or the result is Shape, and it must be
  // bounded text, or the result is InvalidValue.
  labels.reserve(value.as_object().size());
  for (const JsonMember& member : value.as_object()) {
    if (!is_short_text(member.name)) return contract_failure(E::InvalidValue);
    TABULON_TRY(check_text(member.value, is_bounded_text));
    labels.emplace_back(member.name, member.value.as_string());
  }
  return labels;
}

std::expected<double, ContractReadError> parse_coordinate_text(const JsonValue& value,
                                                               std::size_t max_fraction,
                                                               double low, double high) {
  if (!value.is_string()) return contract_failure(E::Shape);
  const std::string& text = value.as_string();
  // Counts every character after the first '.', an exponent included. For example, "12.12345678"
  // has 8 such characters, so it fails when max_fraction is 7.
  if (const std::size_t dot = text.find('.');
      dot != std::string::npos && text.size() - dot - 1 > max_fraction)
    return contract_failure(E::Shape);
  // A plain decimal: optional sign, digits with an optional fraction, optional exponent.
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  // Because at least one digit is required, "", "nan", "inf" and a lone "." all fail here, before
  // strtod_l can read them.
  if (digits == 0) return contract_failure(E::Shape);
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return contract_failure(E::Shape);
  }
  // Any trailing byte, including whitespace, fails, so strtod_l only ever sees the plain form
  // above.
  if (i != text.size()) return contract_failure(E::Shape);
  // strtod rounds to nearest and reads the plain form above exactly as written; in the "C"
  // locale, whatever locale the process has set (a comma decimal separator would stop the
  // read at the point).
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const double parsed = strtod_l(text.c_str(), nullptr, c_locale);
  // An exponent such as "1e999" overflows to infinity and is rejected here. "180.0000001" passes
  // the grammar but fails the range check against 180.
  if (!std::isfinite(parsed) || parsed < low || parsed > high) return contract_failure(E::Shape);
  return parsed;
}

ReadStatus check_declared_bbox(const JsonValue& value, std::size_t max_fraction) {
  if (!value.is_object()) return contract_failure(E::Shape);
  struct Corner {
    std::string_view name;
    double limit;
  };
  // The corners are read in the order west, south, east, north, so at[0..3] hold those values.
  // Longitudes are limited to ±180 and latitudes to ±90.
  static constexpr Corner kCorners[] = {
      {"west", 180}, {"south", 90}, {"east", 180}, {"north", 90}};
  double at[4] = {};
  for (std::size_t i = 0; i < 4; ++i) {
    const JsonValue* member = value.find(kCorners[i].name);
    if (member == nullptr) return contract_failure(E::Shape);
    TABULON_TRY_ASSIGN(at[i], parse_coordinate_text(*member, max_fraction, -kCorners[i].limit,
                                                    kCorners[i].limit));
  }
  // West may not exceed east, and south may not exceed north. Equal edges are allowed, so a box of
  // zero width or height passes.
  if (at[0] > at[2] || at[1] > at[3]) return contract_failure(E::Shape);
  return {};
}

std::expected<std::optional<std::string>, ContractReadError> take_optional_text(
    const JsonValue& object, std::string_view name) {
  const JsonValue* value = object.find(name);
  // An absent member gives an empty optional. A member that is present but not a string, null
  // included, gives Shape. The text content is not validated, and an empty string is returned as
  // it is.
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return contract_failure(E::Shape);
  return std::optional<std::string>(value->as_string());
}

std::expected<std::optional<bool>, ContractReadError> read_optional_boolean(
    const JsonValue& object, std::string_view name) {
  // Starts as a success holding no value, and it is only filled when the member is a boolean.
  std::expected<std::optional<bool>, ContractReadError> result(std::in_place, std::nullopt);
  const JsonValue* value = object.find(name);
  if (value == nullptr) return result;
  if (!value->is_bool()) return contract_failure(E::Shape);
  result->emplace(value->as_bool());
  return result;
}

}  // namespace tabulon::vorn
