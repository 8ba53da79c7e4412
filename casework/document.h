// The one reader of plain record documents: a document is a table of members (name, whether it
// is required, and how its value is read into the document), and the reader applies the shared
// rules to a JSON value: an object with exactly the declared names (unknown names refused,
// required ones present, optional ones absent or null), or, where the document allows it, a
// JSON array of the values in declaration order (positional form).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "platform/json_value.h"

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
  };
  Kind kind;
  std::string_view document;  // "struct CaseworkAction", ...
  std::string_view member;    // the member concerned, when there is one
};

enum class Presence : std::uint8_t {
  Required,  // absent refused; null handed to the member's reader (which may refuse it)
  Optional,  // absent or null: left at the document's default
};

template <class Doc>
struct MemberRule {
  std::string_view name;
  Presence presence;
  // Reads a present value into the document; false refuses it as InvalidValue (the reader may
  // set `kind` to WrongType when the value is of another JSON type).
  bool (*read)(const JsonValue& value, Doc& doc, DocumentReadError::Kind& kind);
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

// Member readers for the common value kinds, used in MemberRule tables: `Field` names the
// document's member (a pointer to member).
template <auto Field>
bool read_text(const JsonValue& value, auto& doc, DocumentReadError::Kind& kind) {
  if (!value.is_string()) {
    kind = DocumentReadError::Kind::WrongType;
    return false;
  }
  doc.*Field = value.as_string();
  return true;
}

}  // namespace tabulon::casework
