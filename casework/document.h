// The one reader and writer of plain record documents: a document is a table of members (name,
// whether it is required, how its value is read into the document and how it is written back).
// The reader applies the shared rules to a JSON value: an object with exactly the declared names
// (unknown names refused, required ones present, optional ones absent or null), or, where the
// document allows it, a JSON array of the values in declaration order (positional form). The
// writer gives the members in declaration order, absent optional members left out, as compact
// JSON text (request bodies) or as a JSON value (results handed to Python).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json_value.h"
#include "platform/try.h"

namespace tabulon::casework {

// Why a document was refused. Kept inside the client (answers fail as Protocol "body", Python
// arguments as an invalid request); never shown with any of the document's text.
struct DocumentReadError {
  enum class Kind : std::uint8_t {
    WrongType,       // not an object (or array, where allowed), or a member of another type
    UnknownMember,
    MissingMember,
    PositionalLength,  // a positional form with too few or too many values
    InvalidValue,    // a value that breaks its member's rule
    OutOfRange,      // an integer outside its member's bounds
  };
  Kind kind;
  std::string_view document;  // "struct CaseworkAction", ...
  std::string_view member;    // the member concerned, when there is one
};

struct WrittenMember;
// A written document: its members in declaration order.
using WrittenMembers = std::vector<WrittenMember>;
// What a member writer gives: a plain JSON value, a nested document (kept in declaration order
// for the text form), or a list of them.
struct WrittenValue {
  enum class Kind : std::uint8_t { json, document, list };
  // Implicit, so that writers can say WrittenValue{JsonValue::string(...)}; defined below,
  // once WrittenMember is complete.
  WrittenValue(JsonValue value);                // NOLINT
  WrittenValue(WrittenMembers value);           // NOLINT
  WrittenValue(std::vector<WrittenValue> value);  // NOLINT

  Kind kind;
  JsonValue json;
  WrittenMembers members;
  std::vector<WrittenValue> list;
};
using WrittenList = std::vector<WrittenValue>;
struct WrittenMember {
  std::string_view name;
  WrittenValue value;
};
inline WrittenValue::WrittenValue(JsonValue value) : kind(Kind::json), json(std::move(value)) {}
inline WrittenValue::WrittenValue(WrittenMembers value)
    : kind(Kind::document), members(std::move(value)) {}
inline WrittenValue::WrittenValue(std::vector<WrittenValue> value)
    : kind(Kind::list), list(std::move(value)) {}

// A document that cannot be written (a date-time outside the writable years).
struct DocumentWriteError {
  std::string_view document;
  std::string_view member;
};

enum class Presence : std::uint8_t {
  Required,  // absent refused; null handed to the member's reader (which may refuse it)
  Optional,  // absent or null: left at the document's default
  OptionalNotNull,  // absent: left at the default; null handed to the reader (lists refuse it)
};

template <class Doc>
struct MemberRule {
  std::string_view name;
  Presence presence;
  // Reads a present value into the document; false refuses it as InvalidValue (the reader may
  // set `kind` to WrongType when the value is of another JSON type).
  bool (*read)(const JsonValue& value, Doc& doc, DocumentReadError::Kind& kind);
  // Writes the member, leaving `out` empty when it is absent; false when it cannot be written.
  // Null for a member that is never written.
  bool (*write)(const Doc& doc, std::optional<WrittenValue>& out) = nullptr;
};

template <class Doc, std::size_t N>
struct DocumentRules {
  std::string_view name;
  std::array<MemberRule<Doc>, N> members;
  bool positional = true;  // accept the array form
  // The fewest values a positional form may hold; later members take their defaults.
  std::size_t min_positional = N;
};

namespace document_detail {

template <class Doc>
bool read_member(const MemberRule<Doc>& rule, const JsonValue& value, Doc& doc,
                 std::string_view document, DocumentReadError& error) {
  if (rule.presence == Presence::Optional && value.is_null()) return true;
  DocumentReadError::Kind kind = DocumentReadError::Kind::InvalidValue;
  if (rule.read(value, doc, kind)) return true;
  error = {kind, document, rule.name};
  return false;
}

}  // namespace document_detail

// A JSON array of documents under `rules`, in order; the first failure ends the read.
template <class Doc, std::size_t N>
std::expected<std::vector<Doc>, DocumentReadError> read_document_list(
    const JsonValue& value, const DocumentRules<Doc, N>& rules);

// Reads `value` into a default-constructed document under `rules`.
template <class Doc, std::size_t N>
std::expected<Doc, DocumentReadError> read_document(const JsonValue& value,
                                                    const DocumentRules<Doc, N>& rules) {
  using Kind = DocumentReadError::Kind;
  Doc doc{};
  DocumentReadError error{Kind::WrongType, rules.name, {}};
  if (value.is_object()) {
    std::array<bool, N> seen{};
    for (const JsonMember& member : value.as_object()) {
      std::size_t i = 0;
      while (i < N && rules.members[i].name != member.name) ++i;
      if (i == N) return std::unexpected(DocumentReadError{Kind::UnknownMember, rules.name, {}});
      seen[i] = true;
      if (!document_detail::read_member(rules.members[i], member.value, doc, rules.name, error)) {
        return std::unexpected(error);
      }
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i] && rules.members[i].presence == Presence::Required) {
        return std::unexpected(
            DocumentReadError{Kind::MissingMember, rules.name, rules.members[i].name});
      }
    }
    return doc;
  }
  if (rules.positional && value.is_array()) {
    const JsonArray& values = value.as_array();
    if (values.size() < rules.min_positional || values.size() > N) {
      return std::unexpected(DocumentReadError{Kind::PositionalLength, rules.name, {}});
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!document_detail::read_member(rules.members[i], values[i], doc, rules.name, error)) {
        return std::unexpected(error);
      }
    }
    return doc;
  }
  return std::unexpected(error);
}

template <class Doc, std::size_t N>
std::expected<std::vector<Doc>, DocumentReadError> read_document_list(
    const JsonValue& value, const DocumentRules<Doc, N>& rules) {
  if (!value.is_array()) {
    return std::unexpected(DocumentReadError{DocumentReadError::Kind::WrongType, rules.name, {}});
  }
  std::vector<Doc> list;
  list.reserve(value.as_array().size());
  for (const JsonValue& element : value.as_array()) {
    TABULON_TRY_ASSIGN(auto doc, read_document(element, rules));
    list.push_back(std::move(doc));
  }
  return list;
}

// The members of `doc` in declaration order.
template <class Doc, std::size_t N>
std::expected<WrittenMembers, DocumentWriteError> write_document(
    const Doc& doc, const DocumentRules<Doc, N>& rules) {
  WrittenMembers members;
  members.reserve(N);
  for (const MemberRule<Doc>& rule : rules.members) {
    if (rule.write == nullptr) continue;
    std::optional<WrittenValue> value;
    if (!rule.write(doc, value)) return std::unexpected(DocumentWriteError{rules.name, rule.name});
    if (value) members.push_back(WrittenMember{rule.name, std::move(*value)});
  }
  return members;
}

// Compact JSON text, nested documents in declaration order. False for a non-finite double.
bool append_written_text(const WrittenValue& value, std::string& out);
// The JSON value (objects order their members by name).
JsonValue written_to_value(WrittenValue value);

template <class Doc, std::size_t N>
std::expected<std::string, DocumentWriteError> document_json_text(
    const Doc& doc, const DocumentRules<Doc, N>& rules) {
  TABULON_TRY_ASSIGN(auto members, write_document(doc, rules));
  std::string out;
  if (!append_written_text(WrittenValue{std::move(members)}, out)) {
    return std::unexpected(DocumentWriteError{rules.name, {}});
  }
  return out;
}

template <class Doc, std::size_t N>
std::expected<JsonValue, DocumentWriteError> document_json_value(
    const Doc& doc, const DocumentRules<Doc, N>& rules) {
  TABULON_TRY_ASSIGN(auto members, write_document(doc, rules));
  return written_to_value(WrittenValue{std::move(members)});
}

// ---- member readers and writers for the common value kinds --------------------------------
// `Field` names the document's member (a pointer to member); optional members are
// std::optional and written only when present.

template <auto Field>
bool read_text(const JsonValue& value, auto& doc, DocumentReadError::Kind& kind) {
  if (!value.is_string()) {
    kind = DocumentReadError::Kind::WrongType;
    return false;
  }
  doc.*Field = value.as_string();
  return true;
}

template <auto Field>
bool write_text(const auto& doc, std::optional<WrittenValue>& out) {
  const auto& field = doc.*Field;
  if constexpr (requires { field.has_value(); }) {
    if (field) out = WrittenValue{JsonValue::string(*field)};
  } else {
    out = WrittenValue{JsonValue::string(field)};
  }
  return true;
}

// A nested document read and written by its own rules.
template <auto Field, const auto& Rules>
bool read_nested(const JsonValue& value, auto& doc, DocumentReadError::Kind& kind) {
  auto nested = read_document(value, Rules);
  if (!nested) {
    kind = nested.error().kind;
    return false;
  }
  doc.*Field = std::move(*nested);
  return true;
}

template <auto Field, const auto& Rules>
bool write_nested(const auto& doc, std::optional<WrittenValue>& out) {
  const auto& field = doc.*Field;
  const auto write_one = [&](const auto& nested) {
    auto members = write_document(nested, Rules);
    if (!members) return false;
    out = WrittenValue{std::move(*members)};
    return true;
  };
  if constexpr (requires { field.has_value(); }) {
    return !field || write_one(*field);
  } else {
    return write_one(field);
  }
}

// A JSON array of nested documents (null refused; an optional list member is absent as empty).
template <auto Field, const auto& Rules>
bool read_nested_list(const JsonValue& value, auto& doc, DocumentReadError::Kind& kind) {
  auto list = read_document_list(value, Rules);
  if (!list) {
    kind = list.error().kind;
    return false;
  }
  doc.*Field = std::move(*list);
  return true;
}

template <auto Field, const auto& Rules>
bool write_nested_list(const auto& doc, std::optional<WrittenValue>& out) {
  WrittenList list;
  list.reserve((doc.*Field).size());
  for (const auto& nested : doc.*Field) {
    auto members = write_document(nested, Rules);
    if (!members) return false;
    list.push_back(WrittenValue{std::move(*members)});
  }
  out = WrittenValue{std::move(list)};
  return true;
}

// A JSON array of texts.
template <auto Field>
bool read_text_list(const JsonValue& value, auto& doc, DocumentReadError::Kind& kind) {
  if (!value.is_array()) {
    kind = DocumentReadError::Kind::WrongType;
    return false;
  }
  auto& list = doc.*Field;
  list.clear();
  for (const JsonValue& element : value.as_array()) {
    if (!element.is_string()) {
      kind = DocumentReadError::Kind::WrongType;
      return false;
    }
    list.push_back(element.as_string());
  }
  return true;
}

template <auto Field>
bool write_text_list(const auto& doc, std::optional<WrittenValue>& out) {
  JsonArray list;
  for (const auto& text : doc.*Field) list.push_back(JsonValue::string(text));
  out = WrittenValue{JsonValue::array(std::move(list))};
  return true;
}

}  // namespace tabulon::casework
