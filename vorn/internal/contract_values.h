// The small readers every part of the contract reader shares: identifiers, texts, API names,
// integers, paths and lists of them, the distinct-entry check, and member access driven by
// tables of rules.
//
// Two forms of each value reader: `parse_*` takes a value and yields the typed result (used by
// callers outside the document walk and by tests); `read_*` checks a value of the tree being
// read and moves its content into a field of the record being built (used by the walk, which
// owns the tree).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/document_rules.h"
#include "platform/document_tree.h"
#include "platform/json_value.h"
#include "platform/try.h"
#include "vorn/contract_model.h"

namespace tabulon::vorn {

using ReadStatus = std::expected<void, ContractReadError>;

inline std::unexpected<ContractReadError> contract_failure(ContractReadError code) noexcept {
  return std::unexpected(code);
}

inline constexpr std::uint64_t kMaxSafeInteger = 9007199254740991ULL;
inline constexpr std::size_t kMaxBoundedTextBytes = 65536;

// ---- the grammars

// 1 to 128 bytes: `a`-`z` first, then `a`-`z`, `0`-`9`, "-", "." or "_".
bool is_contract_identifier(std::string_view text) noexcept;
// 1 to 128 bytes: an ASCII letter first, then ASCII letters, digits or "_".
bool is_api_name(std::string_view text) noexcept;
// 1 to 65,536 bytes, no character below U+0020 or in U+007F to U+009F.
bool is_bounded_text(std::string_view text) noexcept;
// 71 bytes: "sha256:" and 64 characters of `0`-`9` and `a`-`f`.
bool is_sha256_digest_text(std::string_view text) noexcept;
// 1 to 2,048 bytes, "/" first but not "//", no "?" or "#", no ".." segment, and only
// `A`-`Z`, `a`-`z`, `0`-`9`, "-", ".", "/", ":", "_", "{", "}".
bool is_contract_path(std::string_view text) noexcept;

// ---- typed readers

std::expected<std::string, ContractReadError> parse_identifier(const JsonValue& value);
std::expected<std::string, ContractReadError> parse_bounded_text(const JsonValue& value);
std::expected<std::vector<std::string>, ContractReadError> parse_bounded_text_list(
    const JsonValue& value);
std::expected<std::vector<std::string>, ContractReadError> parse_identifier_list(
    const JsonValue& value);
std::expected<std::uint64_t, ContractReadError> parse_positive_safe_integer(
    const JsonValue& value);
std::expected<std::string, ContractReadError> parse_short_text(const JsonValue& value);
std::expected<std::string, ContractReadError> parse_api_name(const JsonValue& value);
std::expected<std::vector<std::string>, ContractReadError> parse_api_name_list(
    const JsonValue& value);
std::expected<std::string, ContractReadError> parse_contract_path(const JsonValue& value);
std::expected<std::vector<std::pair<std::string, std::string>>, ContractReadError>
parse_code_labels(const JsonValue& value);
// A coordinate text with at most `max_fraction` bytes after its first "." whose value lies in
// [low, high]; any refusal is Shape.
std::expected<double, ContractReadError> parse_coordinate_text(const JsonValue& value,
                                                               std::size_t max_fraction,
                                                               double low, double high);
// "west", "south", "east", "north" as coordinate texts, west <= east, south <= north.
ReadStatus check_declared_bbox(const JsonValue& value, std::size_t max_fraction);
// Absent (the member not there), the text of a string member, or Shape.
std::expected<std::optional<std::string>, ContractReadError> take_optional_text(
    const JsonValue& object, std::string_view name);
// Absent, true or false, or Shape.
std::expected<std::optional<bool>, ContractReadError> read_optional_boolean(
    const JsonValue& object, std::string_view name);

// Duplicate at the first entry whose text already occurred (byte comparison).
template <class Entry, class Text>
ReadStatus check_unique_entries(std::span<const Entry> entries, Text&& text_of);
ReadStatus check_unique_views(std::span<const std::string_view> texts);
ReadStatus check_unique_texts(std::span<const std::string> texts);

// ---- the walk's readers: check `value`, then move its content into `out`

ReadStatus read_identifier(JsonValue& value, std::string& out);
ReadStatus read_bounded_text(JsonValue& value, std::string& out);
ReadStatus read_short_text(JsonValue& value, std::string& out);
ReadStatus read_api_name(JsonValue& value, std::string& out);
ReadStatus read_contract_path(JsonValue& value, std::string& out);
ReadStatus read_identifier_list(JsonValue& value, std::vector<std::string>& out);
ReadStatus read_api_name_list(JsonValue& value, std::vector<std::string>& out);
ReadStatus read_bounded_text_list(JsonValue& value, std::vector<std::string>& out);
ReadStatus read_positive_safe_integer(JsonValue& value, std::uint64_t& out);
ReadStatus read_boolean(JsonValue& value, bool& out);
ReadStatus read_any_string(JsonValue& value, std::string& out);
ReadStatus read_any_value(JsonValue& value, JsonValue& out);
ReadStatus read_operation_kind(JsonValue& value, ContractOperationKind& out);
ReadStatus require_object(const JsonValue& value);
ReadStatus require_array(const JsonValue& value);

// ---- members

// The member of an object (the value must be one), or nullptr.
JsonValue* find_member(JsonValue& object, std::string_view name) noexcept;

// Reads a required member (absent: Shape) with `read`.
template <class T, class Reader>
ReadStatus take(JsonValue& object, std::string_view name, Reader&& read, T& out) {
  JsonValue* value = find_member(object, name);
  if (value == nullptr) return contract_failure(ContractReadError::Shape);
  return std::invoke(read, *value, out);
}

// Reads an optional member with `read`; an absent member leaves `out` empty.
template <class T, class Reader>
ReadStatus take_optional(JsonValue& object, std::string_view name, Reader&& read,
                         std::optional<T>& out) {
  JsonValue* value = find_member(object, name);
  if (value == nullptr) return {};
  return std::invoke(read, *value, out.emplace());
}

// Reads each element of an array member into a list, in order; the first failure decides.
template <class T, class Reader>
ReadStatus read_each(JsonValue& array, Reader&& read, std::vector<T>& out) {
  TABULON_TRY(require_array(array));
  auto& elements = array.as_array();
  out.resize(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i)
    TABULON_TRY(std::invoke(read, elements[i], out[i]));
  return {};
}

// The member tables are tables of the document engine, taken out (platform/document_tree.h)
// of the tree the walk owns: `required<&Record::field, Taken<reader>>("name")` for a member
// that must be there (absent: Shape), `optional_not_null<&Record::field, Taken<reader>>("name")`
// for one that may be absent (the field keeps its default, or stays empty when a
// std::optional); a member given, even null, is read by its reader. The walk's own lookups
// (take, take_optional above) hand-code the same two rules where a check sits between members.
template <auto Reader>
struct Taken {
  template <class T>
    requires std::is_invocable_v<decltype(Reader), JsonValue&, T&>
  static ReadStatus take(JsonValue& value, T& out) {
    return Reader(value, out);
  }
};

// A member table of `Record`.
template <class Record, class... Rows>
constexpr auto member_table(Rows... rows) {
  return document_rules<Record>("contract member table", rows...);
}

// Reads the members of the table in its order; the first failure decides.
template <class Rules>
ReadStatus read_members(JsonValue& object, typename Rules::Doc& record, const Rules& rules) {
  return take_members(object, record, rules, ContractReadError::Shape);
}

// ---- template definitions

template <class Entry, class Text>
ReadStatus check_unique_entries(std::span<const Entry> entries, Text&& text_of) {
  std::vector<std::string_view> seen;
  seen.reserve(entries.size());
  for (const Entry& entry : entries) seen.emplace_back(std::invoke(text_of, entry));
  return check_unique_views(seen);
}

}  // namespace tabulon::vorn
