// The one engine of plain record documents. A document is a table of rows; a row names one
// member once: its name, its presence, and the field it fills, with the codec of the member's
// value kind (how the value is read, and how it is written). The same table reads a document
// from a JSON value (a caller's argument) or straight from the bytes of an answer, and writes
// it as compact JSON text (request bodies, declaration order) or to any other sink that takes
// members in the byte order of their names (the JSON values of results, and the Python objects
// the binding builds with the sink of python/common/document_python.h).
//
// Reading rules: an object with declared names only (unknown names refused), no declared
// member read twice, required members present, optional ones absent or null; where the
// document allows it, a JSON array of the values in declaration order (positional form). A
// value kind taken whole (any JSON value, a free map) keeps the later of a name repeated inside
// it. Read from bytes, the text must also be one strict JSON value: RFC 8259, at most 127
// arrays and objects open at once, only JSON white space after it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/json_build.h"
#include "platform/json_scan.h"
#include "platform/json_value.h"

namespace tabulon {

// Why a document was refused. Kept inside the client (answers fail as a protocol failure,
// arguments as an invalid request); never shown with any of the document's text.
struct DocumentReadError {
  enum class Kind : std::uint8_t {
    WrongType,         // not an object (or array, where allowed), or a member of another type
    UnknownMember,
    MissingMember,
    RepeatedMember,    // a declared member given twice
    PositionalLength,  // a positional form with too few or too many values
    InvalidValue,      // a value that breaks its member's rule
    OutOfRange,        // an integer outside its member's bounds
    Malformed,         // the text is not one strict JSON value
  };
  Kind kind;
  std::string_view document;  // "struct CaseworkAction", ...
  std::string_view member;    // the member concerned, when there is one
};
using ReadKind = DocumentReadError::Kind;

// A document that cannot be written (a date-time outside the writable years).
struct DocumentWriteError {
  std::string_view document;
  std::string_view member;
};

enum class Presence : std::uint8_t {
  Required,         // absent refused; null handed to the member's codec (which may refuse it)
  Optional,         // absent or null: left at the document's default
  OptionalNotNull,  // absent: left at the default; null handed to the codec (lists refuse it)
};

// ---- sources: where a codec reads its value from -------------------------------------------

enum class SourceType : std::uint8_t { None, Null, Bool, Number, String, Array, Object };

// A value of a JSON tree (a tree holds no name twice in one object).
class ValueSource {
 public:
  explicit ValueSource(const JsonValue& value) noexcept : v_(&value) {}

  SourceType type() const noexcept {
    switch (v_->kind()) {
      case JsonValue::Kind::Null: return SourceType::Null;
      case JsonValue::Kind::Bool: return SourceType::Bool;
      case JsonValue::Kind::String: return SourceType::String;
      case JsonValue::Kind::Array: return SourceType::Array;
      case JsonValue::Kind::Object: return SourceType::Object;
      default: return SourceType::Number;
    }
  }
  bool take_null() const noexcept { return v_->is_null(); }
  bool take_bool(bool& out) const noexcept {
    if (!v_->is_bool()) return false;
    out = v_->as_bool();
    return true;
  }
  bool take_string(std::string_view& out) const noexcept {
    if (!v_->is_string()) return false;
    out = v_->as_string();
    return true;
  }
  bool take_number(json_internal::Number& out) const noexcept {
    out.kind = v_->kind();
    if (v_->is_uint()) {
      out.unsigned_value = v_->as_uint();
    } else if (v_->is_neg_int()) {
      out.negative_value = v_->as_neg_int();
    } else if (v_->is_double()) {
      out.double_value = v_->as_double();
    } else {
      return false;
    }
    return true;
  }
  // `member(name, source)` for each member in order; false as soon as it gives false.
  template <class F>
  bool take_object(F&& member) const {
    if (!v_->is_object()) return false;
    for (const JsonMember& m : v_->as_object()) {
      ValueSource in(m.value);
      if (!member(std::string_view(m.name), in)) return false;
    }
    return true;
  }
  template <class F>
  bool take_array(F&& element) const {
    if (!v_->is_array()) return false;
    for (const JsonValue& e : v_->as_array()) {
      ValueSource in(e);
      if (!element(in)) return false;
    }
    return true;
  }
  // The number of entries of an array, known before they are read.
  std::optional<std::size_t> array_size() const noexcept {
    if (!v_->is_array()) return std::nullopt;
    return v_->as_array().size();
  }
  bool take_value(JsonValue& out) const {
    out = *v_;
    return true;
  }
  bool skip_value() const noexcept { return true; }

 private:
  const JsonValue* v_;
};

// The bytes of a strict JSON text, read once from the front. Every step refuses what the
// strict reader refuses (syntax, strings and their UTF-8, numbers, the nesting bound); a
// member name repeated in an object is left to the reading codec.
class TextSource {
 public:
  explicit TextSource(std::string_view text) noexcept;

  [[gnu::always_inline]] SourceType type() const noexcept {
    if (in_.at_end()) return SourceType::None;
    switch (in_.peek()) {
      case '{': return SourceType::Object;
      case '[': return SourceType::Array;
      case '"': return SourceType::String;
      case 't':
      case 'f': return SourceType::Bool;
      case 'n': return SourceType::Null;
      default: return SourceType::Number;
    }
  }
  bool take_null() noexcept { return type() == SourceType::Null && in_.literal("null"); }
  bool take_bool(bool& out) noexcept {
    if (type() != SourceType::Bool) return false;
    out = in_.peek() == 't';
    return in_.literal(out ? "true" : "false");
  }
  // A view of the unescaped text that lasts until the next string is read.
  [[gnu::always_inline]] bool take_string(std::string_view& out) {
    return type() == SourceType::String && in_.string(out);
  }
  bool take_number(json_internal::Number& out);
  template <class F>
  bool take_object(F&& member) {
    if (type() != SourceType::Object || !in_.open()) return false;
    if (in_.close_empty('}')) return true;
    for (bool more = true; more;) {
      std::string_view name;
      if (type() != SourceType::String || !in_.string(name) || !in_.colon()) return false;
      if (!member(name, *this) || !in_.next('}', more)) return false;
    }
    return true;
  }
  template <class F>
  bool take_array(F&& element) {
    if (type() != SourceType::Array || !in_.open()) return false;
    if (in_.close_empty(']')) return true;
    for (bool more = true; more;) {
      if (!element(*this) || !in_.next(']', more)) return false;
    }
    return true;
  }
  std::optional<std::size_t> array_size() const noexcept { return std::nullopt; }
  // Any value; an object keeps the later of a name given twice.
  bool take_value(JsonValue& out);
  bool skip_value() {
    JsonValue ignored;
    return take_value(ignored);
  }
  // After the document's value: only white space remains.
  bool finish() noexcept {
    in_.skip_whitespace();
    return in_.at_end();
  }

 private:
  json_internal::JsonScanner in_;
};

// ---- value kinds ---------------------------------------------------------------------------
//
// A value kind reads a member's value and writes it: `Value`, `read(in, value, kind)` (the
// typed road: false with the refusal's kind), `write(out, value)`, and where it pays,
// `transcode(in, out)` (the one pass's road: the value read and written in one step, taking
// exactly what `read` takes). A kind may say that a value is absent from a written document
// (`present(value)`). Every kind is final: a kind built on another holds it and forwards the
// roads it keeps, so that no kind can refine one road and inherit the other (a check added to
// `read` under an inherited `transcode` would let the one pass take what the typed road
// refuses). The readers here (the rules, the one pass) take no other kind.
template <class K>
concept ValueKind = std::is_class_v<K> && std::is_final_v<K>;

// ---- rows and tables -----------------------------------------------------------------------

namespace document_detail {
template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace document_detail

// One member: its name and presence; `Field` (a pointer to member) and the value kind `K` are
// the row's type. A std::optional field is written only when it holds a value; any other field
// is written unless its kind says the value is absent (K::present).
template <auto Field, class K>
struct Row {
  using Doc = typename document_detail::MemberOf<decltype(Field)>::Record;
  using FieldType = typename document_detail::MemberOf<decltype(Field)>::Type;
  using Kind = K;
  static constexpr auto field = Field;
  std::string_view name;
  Presence presence;
};

template <auto Field, class K>
constexpr Row<Field, K> required(std::string_view name) {
  return {name, Presence::Required};
}
template <auto Field, class K>
constexpr Row<Field, K> optional(std::string_view name) {
  return {name, Presence::Optional};
}
// Absent keeps the default (an empty list); null is handed to the codec.
template <auto Field, class K>
constexpr Row<Field, K> optional_not_null(std::string_view name) {
  return {name, Presence::OptionalNotNull};
}

namespace document_detail {

template <class Word>
Word load_word(const char* at) noexcept {
  Word word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Whether two names of `size` bytes are the same. Names are short: words compared from both
// ends (overlapping in the middle) beat a call to memcmp and a loop over bytes.
inline bool same_name_bytes(const char* a, const char* b, std::size_t size) noexcept {
  if (size >= 8) {
    for (std::size_t k = 0; k + 8 < size; k += 8) {
      if (load_word<std::uint64_t>(a + k) != load_word<std::uint64_t>(b + k)) return false;
    }
    return load_word<std::uint64_t>(a + size - 8) == load_word<std::uint64_t>(b + size - 8);
  }
  if (size >= 4) {
    return load_word<std::uint32_t>(a) == load_word<std::uint32_t>(b) &&
           load_word<std::uint32_t>(a + size - 4) == load_word<std::uint32_t>(b + size - 4);
  }
  for (std::size_t k = 0; k < size; ++k) {
    if (a[k] != b[k]) return false;
  }
  return true;
}

}  // namespace document_detail

// The row of the `count` names at `names` that is `member`, searching from `hint` on (members
// mostly come in table order, and after a member out of order, the rows that follow it);
// `count` when none.
inline std::size_t find_member_row(const std::string_view* names, std::size_t count,
                                   std::string_view member, std::size_t hint) noexcept {
  const auto same = [&](std::string_view name) {
    return name.size() == member.size() &&
           document_detail::same_name_bytes(name.data(), member.data(), name.size());
  };
  for (std::size_t i = hint; i < count; ++i) {
    if (same(names[i])) return i;
  }
  for (std::size_t i = 0; i < hint && i < count; ++i) {
    if (same(names[i])) return i;
  }
  return count;
}

template <class DocType, class... Rows>
struct DocumentRules {
  using Doc = DocType;
  static constexpr std::size_t size = sizeof...(Rows);

  std::string_view name;
  std::tuple<Rows...> rows;
  bool positional = true;  // the array form is accepted
  // The fewest values a positional form may hold; later members take their defaults.
  std::size_t min_positional = sizeof...(Rows);
  std::array<std::string_view, sizeof...(Rows)> names{};
  std::array<Presence, sizeof...(Rows)> presences{};
  // Row positions in the byte order of the names.
  std::array<std::uint8_t, sizeof...(Rows)> by_name{};
  // Each row's place in that order, and the names in it.
  std::array<std::uint8_t, sizeof...(Rows)> rank{};
  std::array<std::string_view, sizeof...(Rows)> sorted_names{};

  constexpr DocumentRules(std::string_view document, Rows... members)
      : name(document), rows(members...), names{members.name...}, presences{members.presence...} {
    for (std::size_t i = 0; i < size; ++i) by_name[i] = static_cast<std::uint8_t>(i);
    std::sort(by_name.begin(), by_name.end(), [this](std::uint8_t a, std::uint8_t b) {
      return json_internal::name_before(names[a], names[b]);
    });
    for (std::size_t i = 0; i < size; ++i) {
      rank[by_name[i]] = static_cast<std::uint8_t>(i);
      sorted_names[i] = names[by_name[i]];
    }
  }
  // The array form with at least `count` values.
  constexpr DocumentRules with_min_positional(std::size_t count) const {
    DocumentRules copy = *this;
    copy.min_positional = count;
    return copy;
  }
  constexpr DocumentRules without_positional() const {
    DocumentRules copy = *this;
    copy.positional = false;
    return copy;
  }

  // The row of `member`, searching from `hint` on; `size` when none.
  std::size_t find(std::string_view member, std::size_t hint) const noexcept {
    return find_member_row(names.data(), size, member, hint);
  }
};

template <class Doc, class... Rows>
constexpr DocumentRules<Doc, Rows...> document_rules(std::string_view name, Rows... rows) {
  static_assert((std::is_same_v<Doc, typename Rows::Doc> && ...));
  return DocumentRules<Doc, Rows...>(name, rows...);
}

// ---- reading -------------------------------------------------------------------------------

namespace document_detail {

template <class K, class T>
bool present(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value.has_value();
  } else if constexpr (requires { K::present(value); }) {
    return K::present(value);
  } else {
    return true;
  }
}

template <std::size_t I, class Source, class Rules>
bool read_row(Source& in, typename Rules::Doc& doc, const Rules& rules, DocumentReadError& error) {
  const auto& row = std::get<I>(rules.rows);
  using R = std::remove_cvref_t<decltype(row)>;
  static_assert(ValueKind<typename R::Kind>, "a value kind the rules read is final");
  if (row.presence == Presence::Optional && in.type() == SourceType::Null) return in.take_null();
  auto& field = doc.*R::field;
  ReadKind kind = ReadKind::InvalidValue;
  bool ok = false;
  if constexpr (IsOptional<typename R::FieldType>::value) {
    ok = R::Kind::read(in, field.emplace(), kind);
  } else {
    ok = R::Kind::read(in, field, kind);
  }
  if (!ok) error = {kind, rules.name, row.name};
  return ok;
}

template <class Source, class Rules>
using RowReader = bool (*)(Source&, typename Rules::Doc&, const Rules&, DocumentReadError&);

template <class Source, class Rules, std::size_t... I>
constexpr std::array<RowReader<Source, Rules>, sizeof...(I)> row_readers(
    std::index_sequence<I...>) {
  return {&read_row<I, Source, Rules>...};
}
template <class Source, class Rules>
inline constexpr auto kRowReaders =
    row_readers<Source, Rules>(std::make_index_sequence<Rules::size>{});

}  // namespace document_detail

// Reads the document at `in` into `doc` (which holds the defaults) under `rules`.
template <class Source, class Rules>
bool read_document_from(Source& in, typename Rules::Doc& doc, const Rules& rules,
                        DocumentReadError& error) {
  constexpr std::size_t N = Rules::size;
  const auto& readers = document_detail::kRowReaders<Source, Rules>;
  error = {ReadKind::WrongType, rules.name, {}};
  if (in.type() == SourceType::Object) {
    std::array<bool, N> seen{};
    std::size_t hint = 0;
    const bool read = in.take_object([&](std::string_view name, auto& value) {
      const std::size_t i = rules.find(name, hint);
      if (i == N) {
        error = {ReadKind::UnknownMember, rules.name, {}};
        return false;
      }
      if (seen[i]) {
        error = {ReadKind::RepeatedMember, rules.name, rules.names[i]};
        return false;
      }
      seen[i] = true;
      hint = i + 1;
      return readers[i](value, doc, rules, error);
    });
    if (!read) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && rules.presences[i] == Presence::Required) {
        error = {ReadKind::MissingMember, rules.name, rules.names[i]};
        return false;
      }
    }
    return true;
  }
  if (rules.positional && in.type() == SourceType::Array) {
    const auto length_error = DocumentReadError{ReadKind::PositionalLength, rules.name, {}};
    if (const auto size = in.array_size();
        size && (*size < rules.min_positional || *size > N)) {
      error = length_error;
      return false;
    }
    std::size_t count = 0;
    const bool read = in.take_array([&](auto& value) {
      if (count == N) {
        error = length_error;
        return false;
      }
      return readers[count++](value, doc, rules, error);
    });
    if (!read) return false;
    if (count < rules.min_positional) {
      error = length_error;
      return false;
    }
    return true;
  }
  return false;
}

// A document under `rules` from a JSON value.
template <class Rules>
std::expected<typename Rules::Doc, DocumentReadError> read_document(const JsonValue& value,
                                                                    const Rules& rules) {
  typename Rules::Doc doc{};
  ValueSource in(value);
  DocumentReadError error{};
  if (!read_document_from(in, doc, rules, error)) return std::unexpected(error);
  return doc;
}

// A document under `rules` from the whole of a strict JSON text.
template <class Rules>
std::expected<typename Rules::Doc, DocumentReadError> read_document_text(std::string_view text,
                                                                         const Rules& rules) {
  typename Rules::Doc doc{};
  TextSource in(text);
  DocumentReadError error{};
  if (!read_document_from(in, doc, rules, error)) return std::unexpected(error);
  if (!in.finish()) return std::unexpected(DocumentReadError{ReadKind::Malformed, rules.name, {}});
  return doc;
}

// A value of kind `K` from a JSON value.
template <ValueKind K>
std::expected<typename K::Value, DocumentReadError> read_value_as(const JsonValue& value,
                                                                  std::string_view document) {
  typename K::Value out{};
  ValueSource in(value);
  ReadKind kind = ReadKind::InvalidValue;
  if (!K::read(in, out, kind)) return std::unexpected(DocumentReadError{kind, document, {}});
  return out;
}

// A value of kind `K` from the whole of a strict JSON text.
template <ValueKind K>
std::expected<typename K::Value, DocumentReadError> read_text_as(std::string_view text,
                                                                 std::string_view document) {
  typename K::Value out{};
  TextSource in(text);
  ReadKind kind = ReadKind::Malformed;
  if (!K::read(in, out, kind)) return std::unexpected(DocumentReadError{kind, document, {}});
  if (!in.finish()) return std::unexpected(DocumentReadError{ReadKind::Malformed, document, {}});
  return out;
}

// ---- writing -------------------------------------------------------------------------------
//
// A sink takes values: null(), boolean(b), integer(i), unsigned_integer(u), string(text),
// json(value), begin_object(count), key(name), end_object(), begin_array(count), end_array();
// each gives false when it cannot take the value. kSorted tells whether it wants the members
// of a document in byte order of their names (otherwise in declaration order).

namespace document_detail {

template <std::size_t I, class Out, class Rules>
bool write_row(Out& out, const typename Rules::Doc& doc, const Rules& rules) {
  const auto& row = std::get<I>(rules.rows);
  using R = std::remove_cvref_t<decltype(row)>;
  const auto& field = doc.*R::field;
  if (!present<typename R::Kind>(field)) return true;
  if (!out.key(row.name)) return false;
  if constexpr (IsOptional<typename R::FieldType>::value) {
    return R::Kind::write(out, *field);
  } else {
    return R::Kind::write(out, field);
  }
}

template <class Out, class Rules>
using RowWriter = bool (*)(Out&, const typename Rules::Doc&, const Rules&);

template <class Out, class Rules, std::size_t... I>
constexpr std::array<RowWriter<Out, Rules>, sizeof...(I)> row_writers(std::index_sequence<I...>) {
  return {&write_row<I, Out, Rules>...};
}
template <class Out, class Rules>
inline constexpr auto kRowWriters =
    row_writers<Out, Rules>(std::make_index_sequence<Rules::size>{});

template <class Rules>
std::size_t written_members(const typename Rules::Doc& doc, const Rules& rules) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (std::size_t{0} + ... +
            (present<typename std::tuple_element_t<I, decltype(rules.rows)>::Kind>(
                 doc.*std::tuple_element_t<I, decltype(rules.rows)>::field)
                 ? 1
                 : 0));
  }(std::make_index_sequence<Rules::size>{});
}

}  // namespace document_detail

// Writes `doc` to `out` as an object.
template <class Out, class Rules>
bool write_document_to(Out& out, const typename Rules::Doc& doc, const Rules& rules) {
  constexpr std::size_t N = Rules::size;
  const auto& writers = document_detail::kRowWriters<Out, Rules>;
  if (!out.begin_object(document_detail::written_members(doc, rules))) return false;
  for (std::size_t i = 0; i < N; ++i) {
    const std::size_t row = Out::kSorted ? rules.by_name[i] : i;
    if (!writers[row](out, doc, rules)) return false;
  }
  return out.end_object();
}

// Compact JSON text in declaration order.
class TextSink {
 public:
  static constexpr bool kSorted = false;
  explicit TextSink(std::string& out) noexcept : out_(out) {}
  bool null();
  bool boolean(bool value);
  bool integer(std::int64_t value);
  bool unsigned_integer(std::uint64_t value);
  bool string(std::string_view text);
  bool json(const JsonValue& value);  // false for a non-finite number
  bool begin_object(std::size_t count);
  bool key(std::string_view name);
  bool end_object();
  bool begin_array(std::size_t count);
  bool end_array();

 private:
  void separate();
  std::string& out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

// A JsonValue (objects order their members by name).
class ValueSink {
 public:
  static constexpr bool kSorted = true;
  bool null() { return put(JsonValue()); }
  bool boolean(bool value) { return put(JsonValue::boolean(value)); }
  bool integer(std::int64_t value) { return put(JsonValue::integer(value)); }
  bool unsigned_integer(std::uint64_t value) { return put(JsonValue::uint(value)); }
  bool string(std::string_view text) { return put(JsonValue::string(std::string(text))); }
  bool json(const JsonValue& value) { return put(value); }
  bool begin_object(std::size_t count);
  bool key(std::string_view name);
  bool end_object();
  bool begin_array(std::size_t count);
  bool end_array();
  // The value written.
  JsonValue take() { return std::move(root_); }

 private:
  struct Open {
    bool object;
    JsonArray elements;
    JsonObject members;
  };
  bool put(JsonValue value);
  std::vector<Open> open_;
  JsonValue root_;
};

template <class Rules>
std::expected<std::string, DocumentWriteError> document_json_text(const typename Rules::Doc& doc,
                                                                  const Rules& rules) {
  std::string out;
  TextSink sink(out);
  if (!write_document_to(sink, doc, rules)) {
    return std::unexpected(DocumentWriteError{rules.name, {}});
  }
  return out;
}

template <class Rules>
std::expected<JsonValue, DocumentWriteError> document_json_value(const typename Rules::Doc& doc,
                                                                 const Rules& rules) {
  ValueSink sink;
  if (!write_document_to(sink, doc, rules)) {
    return std::unexpected(DocumentWriteError{rules.name, {}});
  }
  return sink.take();
}

// A value of kind `K` as a JsonValue; nothing when it cannot be written.
template <ValueKind K>
std::optional<JsonValue> value_json(const typename K::Value& value) {
  ValueSink sink;
  if (!K::write(sink, value)) return std::nullopt;
  return sink.take();
}

// ---- reading straight into a sink -----------------------------------------------------------
//
// The one pass of an answer: its text is read by the same rules and each value is written as
// it is read, as write_document_to would write the document read (members in byte order of
// their names, defaults of members not given, the written forms of the value kinds), without
// the typed document in between. A kind may give its own `transcode(in, out)`, which takes what
// its own `read` takes (a kind is final: both roads are its own); any other is read into its
// typed value and written from it. Nothing here decides a refusal: a text this pass does not
// take (one the rules refuse, a positional form, a value that cannot be written) leaves false,
// and the caller then reads it the plain way, whose outcome stands.
//
// Besides the writing calls, the sink takes `begin_slots(count)`, `slot(rank)` (where the next
// value goes), `end_slots(names)` (an object of the slots filled, in slot order, slot i named
// names[i]), and `begin_list()` / `end_list()` (an array whose length is known at its end).

namespace document_detail {

template <ValueKind K, class In, class Out>
bool transcode_value(In& in, Out& out) {
  if constexpr (requires { K::transcode(in, out); }) {
    return K::transcode(in, out);
  } else {
    typename K::Value value{};
    ReadKind kind{};
    return K::read(in, value, kind) && K::write(out, value);
  }
}

// A kind that may leave a read value out of the written document.
template <class R>
inline constexpr bool kMayOmit =
    !IsOptional<typename R::FieldType>::value &&
    requires(const typename R::Kind::Value& v) { R::Kind::present(v); };

// A member given, written to the slot of rank `rank`. One function per value kind, shared by
// every row of that kind in every table: the pass runs in the caches an exchange left cold, so
// the code it touches should be little.
template <class K, bool MayOmit, class In, class Out>
bool transcode_kind(In& in, Out& out, std::size_t rank) {
  if constexpr (MayOmit) {
    typename K::Value value{};
    ReadKind kind{};
    if (!K::read(in, value, kind)) return false;
    return !K::present(value) || (out.slot(rank) && K::write(out, value));
  } else {
    return out.slot(rank) && transcode_value<K>(in, out);
  }
}

// A document of type `Doc` with every member at its default: one for all the rows of a table.
template <class Doc>
const Doc& default_document() {
  static const Doc defaults{};
  return defaults;
}

// The default of row `R` when it is not given (or given null where that means absent), as
// written to the slot of rank `rank`.
template <class R, class Out>
bool transcode_default(Out& out, std::size_t rank) {
  const auto& field = default_document<typename R::Doc>().*R::field;
  if (!present<typename R::Kind>(field)) return true;
  if constexpr (IsOptional<typename R::FieldType>::value) {
    return true;  // absent: never written
  } else {
    return out.slot(rank) && R::Kind::write(out, field);
  }
}

template <class In, class Out>
using KindTranscoder = bool (*)(In&, Out&, std::size_t rank);
template <class Out>
using DefaultWriter = bool (*)(Out&, std::size_t rank);

template <class In, class Out, class Rules, std::size_t... I>
constexpr std::array<KindTranscoder<In, Out>, sizeof...(I)> kind_transcoders(
    std::index_sequence<I...>) {
  using Rows = decltype(std::declval<Rules>().rows);
  return {&transcode_kind<typename std::tuple_element_t<I, Rows>::Kind,
                          kMayOmit<std::tuple_element_t<I, Rows>>, In, Out>...};
}
template <class Out, class Rules, std::size_t... I>
constexpr std::array<DefaultWriter<Out>, sizeof...(I)> default_writers(
    std::index_sequence<I...>) {
  using Rows = decltype(std::declval<Rules>().rows);
  return {&transcode_default<std::tuple_element_t<I, Rows>, Out>...};
}
template <class In, class Out, class Rules>
inline constexpr auto kKindTranscoders =
    kind_transcoders<In, Out, Rules>(std::make_index_sequence<Rules::size>{});
template <class Out, class Rules>
inline constexpr auto kDefaultWriters =
    default_writers<Out, Rules>(std::make_index_sequence<Rules::size>{});

// What the pass needs of a table, as data: one loop reads the members of every document.
template <class In, class Out>
struct PassTable {
  std::size_t size;
  const std::string_view* names;
  const Presence* presences;
  const std::uint8_t* rank;
  const KindTranscoder<In, Out>* kinds;
  const DefaultWriter<Out>* defaults;
};

inline constexpr std::size_t kMaxPassRows = 64;

template <class In, class Out, class Rules>
PassTable<In, Out> pass_table(const Rules& rules) noexcept {
  static_assert(Rules::size <= kMaxPassRows);
  return {Rules::size,
          rules.names.data(),
          rules.presences.data(),
          rules.rank.data(),
          kKindTranscoders<In, Out, Rules>.data(),
          kDefaultWriters<Out, Rules>.data()};
}

// The members of the document at `in`, each written to its slot as it is read, and the
// defaults of those not given; the caller ends the slots.
template <class In, class Out>
bool transcode_table_members(In& in, Out& out, const PassTable<In, Out>& table) {
  if (in.type() != SourceType::Object || !out.begin_slots(table.size)) return false;
  std::uint64_t seen = 0;
  std::size_t hint = 0;
  const bool read = in.take_object([&](std::string_view name, In& value) {
    const std::size_t i = find_member_row(table.names, table.size, name, hint);
    if (i == table.size || (seen >> i & 1) != 0) return false;
    seen |= std::uint64_t{1} << i;
    hint = i + 1;
    if (table.presences[i] == Presence::Optional && value.type() == SourceType::Null) {
      return value.take_null() && table.defaults[i](out, table.rank[i]);
    }
    return table.kinds[i](value, out, table.rank[i]);
  });
  if (!read) return false;
  for (std::size_t i = 0; i < table.size; ++i) {
    if ((seen >> i & 1) != 0) continue;
    if (table.presences[i] == Presence::Required || !table.defaults[i](out, table.rank[i])) {
      return false;
    }
  }
  return true;
}

template <class In, class Out, class Rules>
bool transcode_members(In& in, Out& out, const Rules& rules) {
  return transcode_table_members(in, out, pass_table<In, Out>(rules));
}

}  // namespace document_detail

// The document at `in`, in its object form, written to `out` as it is read.
template <class In, class Out, class Rules>
bool transcode_document(In& in, Out& out, const Rules& rules) {
  return document_detail::transcode_members(in, out, rules) && out.end_slots(rules.sorted_names);
}

// The same for rules of static storage: a sink may end their slots by `end_slots_of<Rules>()`,
// with what it prepared for their names once.
template <const auto& Rules, class In, class Out>
bool transcode_static_document(In& in, Out& out) {
  if constexpr (requires { out.template end_slots_of<Rules>(); }) {
    return document_detail::transcode_members(in, out, Rules) &&
           out.template end_slots_of<Rules>();
  } else {
    return transcode_document(in, out, Rules);
  }
}

// A value of kind `K`, the whole of a strict JSON text, written to `out` as it is read.
template <ValueKind K, class Out>
bool transcode_text(std::string_view text, Out& out) {
  TextSource in(text);
  return document_detail::transcode_value<K>(in, out) && in.finish();
}

// ---- the common value kinds ----------------------------------------------------------------

// A JSON string that passes `Check`.
template <bool (*Check)(std::string_view) noexcept>
struct CheckedText final {
  using Value = std::string;
  template <class In>
  static bool read(In& in, std::string& out, ReadKind& kind) {
    std::string_view text;
    if (!in.take_string(text)) {
      kind = ReadKind::WrongType;
      return false;
    }
    if (!Check(text)) return false;
    out.assign(text);
    return true;
  }
  template <class Out>
  static bool write(Out& out, const std::string& value) {
    return out.string(value);
  }
  template <class In, class Out>
  static bool transcode(In& in, Out& out) {
    std::string_view text;
    return in.take_string(text) && Check(text) && out.string(text);
  }
};

inline bool any_text(std::string_view) noexcept { return true; }
// A JSON string.
using Text = CheckedText<any_text>;

// A JSON array of values of kind `K`, in order (null refused).
template <ValueKind K>
struct List final {
  using Value = std::vector<typename K::Value>;
  template <class In>
  static bool read(In& in, Value& out, ReadKind& kind) {
    if (in.type() != SourceType::Array) {
      kind = ReadKind::WrongType;
      return false;
    }
    out.clear();
    if (const auto size = in.array_size()) out.reserve(*size);
    return in.take_array([&](auto& element) {
      // A failed element leaves its own kind; the array's syntax failing leaves InvalidValue.
      return K::read(element, out.emplace_back(), kind);
    });
  }
  template <class In, class Out>
  static bool transcode(In& in, Out& out) {
    if (in.type() != SourceType::Array || !out.begin_list()) return false;
    return in.take_array([&](In& element) {
      return document_detail::transcode_value<K>(element, out);
    }) && out.end_list();
  }
  template <class Out>
  static bool write(Out& out, const Value& list) {
    if (!out.begin_array(list.size())) return false;
    for (const auto& element : list) {
      if (!K::write(out, element)) return false;
    }
    return out.end_array();
  }
};

// `K`, whose value is left out of a written document when `Present` says it is absent. Both
// roads are K's.
template <ValueKind K, bool (*Present)(const typename K::Value&)>
struct PresentWhen final {
  using Value = typename K::Value;
  template <class In>
  static bool read(In& in, Value& out, ReadKind& kind) {
    return K::read(in, out, kind);
  }
  template <class In, class Out>
  static bool transcode(In& in, Out& out) {
    return document_detail::transcode_value<K>(in, out);
  }
  template <class Out>
  static bool write(Out& out, const Value& value) {
    return K::write(out, value);
  }
  static bool present(const Value& value) { return Present(value); }
};

template <class V>
bool not_empty(const V& value) {
  return !value.empty();
}
// `K`, whose value is left out of a written document when empty.
template <ValueKind K>
using OmitEmpty = PresentWhen<K, not_empty<typename K::Value>>;

// A nested document read and written by its own rules.
template <const auto& Rules>
struct Nested final {
  using Value = typename std::remove_cvref_t<decltype(Rules)>::Doc;
  template <class In>
  static bool read(In& in, Value& out, ReadKind& kind) {
    DocumentReadError error{};
    if (read_document_from(in, out, Rules, error)) return true;
    kind = error.kind;
    return false;
  }
  template <class Out>
  static bool write(Out& out, const Value& value) {
    return write_document_to(out, value, Rules);
  }
  template <class In, class Out>
  static bool transcode(In& in, Out& out) {
    return transcode_static_document<Rules>(in, out);
  }
};

// A JSON string equal to one of `Names` (the enumeration's value is the index); with
// `kObjectForm`, also an object whose one member is named by the text and holds null.
template <class Enum, const auto& Names, bool kObjectForm = false>
struct Name final {
  using Value = Enum;
  static bool match(std::string_view text, Enum& out) noexcept {
    for (std::size_t i = 0; i < Names.size(); ++i) {
      if (text == Names[i]) {
        out = static_cast<Enum>(i);
        return true;
      }
    }
    return false;
  }
  template <class In>
  static bool read(In& in, Enum& out, ReadKind& kind) {
    if (in.type() == SourceType::String) {
      std::string_view text;
      return in.take_string(text) && match(text, out);
    }
    if (kObjectForm && in.type() == SourceType::Object) {
      std::size_t count = 0;
      bool matched = false;
      return in.take_object([&](std::string_view name, auto& value) {
        if (++count > 1) return false;
        matched = match(name, out);
        return matched && value.take_null();
      }) && matched;
    }
    kind = ReadKind::WrongType;
    return false;
  }
  // A sink may write its constant form of the name (`constant<Names>(index)`).
  template <class Out>
  static bool write(Out& out, const Enum& value) {
    const auto index = static_cast<std::size_t>(value);
    if constexpr (requires { out.template constant<Names>(index); }) {
      return out.template constant<Names>(index);
    } else {
      return out.string(Names[index]);
    }
  }
};

// Any JSON value, kept whole; a name repeated inside one of its objects keeps the later value.
struct WholeValue final {
  using Value = JsonValue;
  template <class In>
  static bool read(In& in, JsonValue& out, ReadKind&) {
    return in.take_value(out);
  }
  template <class Out>
  static bool write(Out& out, const JsonValue& value) {
    return out.json(value);
  }
};

// A JSON object taken whole as a map: each name must pass `KeyCheck`, each value is read by
// `K`; a name given twice keeps the later value. Written with its names in byte order.
template <bool (*KeyCheck)(std::string_view) noexcept, ValueKind K>
struct Map final {
  using Value = std::map<std::string, typename K::Value>;
  template <class In>
  static bool read(In& in, Value& out, ReadKind& kind) {
    if (in.type() != SourceType::Object) {
      kind = ReadKind::WrongType;
      return false;
    }
    out.clear();
    return in.take_object([&](std::string_view name, auto& value) {
      if (!KeyCheck(name)) return false;
      std::string key(name);  // the name's view ends when the value is read
      typename K::Value read{};
      if (!K::read(value, read, kind)) return false;
      out.insert_or_assign(std::move(key), std::move(read));
      return true;
    });
  }
  template <class Out>
  static bool write(Out& out, const Value& map) {
    if (!out.begin_object(map.size())) return false;
    for (const auto& [name, value] : map) {
      if (!out.key(name) || !K::write(out, value)) return false;
    }
    return out.end_object();
  }
};

// A free map of texts: any member names, each value a JSON string.
using TextMap = Map<any_text, Text>;

// A JSON integer from `Low` to `High`: anything else is out of range, a non-integer of the
// wrong type.
template <class Int, std::int64_t Low, std::int64_t High>
struct BoundedInteger final {
  using Value = Int;
  template <class In>
  static bool read(In& in, Int& out, ReadKind& kind) {
    json_internal::Number n;
    if (in.type() != SourceType::Number || !in.take_number(n) ||
        n.kind == JsonValue::Kind::Double) {
      kind = ReadKind::WrongType;
      return false;
    }
    kind = ReadKind::OutOfRange;
    std::int64_t v = 0;
    if (n.kind == JsonValue::Kind::UInt) {
      if (High < 0 || n.unsigned_value > static_cast<std::uint64_t>(High)) return false;
      v = static_cast<std::int64_t>(n.unsigned_value);
    } else {
      v = n.negative_value;
    }
    if (v < Low || v > High) return false;
    out = static_cast<Int>(v);
    return true;
  }
  template <class Out>
  static bool write(Out& out, const Int& value) {
    return out.integer(static_cast<std::int64_t>(value));
  }
};

// A non-negative JSON integer (of the wrong type otherwise).
struct Count final {
  using Value = std::uint64_t;
  template <class In>
  static bool read(In& in, std::uint64_t& out, ReadKind& kind) {
    json_internal::Number n;
    if (in.type() != SourceType::Number || !in.take_number(n) ||
        n.kind != JsonValue::Kind::UInt) {
      kind = ReadKind::WrongType;
      return false;
    }
    out = n.unsigned_value;
    return true;
  }
  template <class Out>
  static bool write(Out& out, const std::uint64_t& value) {
    return out.unsigned_integer(value);
  }
};

}  // namespace tabulon
