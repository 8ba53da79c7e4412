// The tables of the document engine (platform/document_rules.h) taken out of a JSON tree, for
// a reader that owns the tree of a large document and keeps what it reads by moving it out:
// each row's member is looked up by name, in the order of the table, and the row's kind takes
// the value, `K::take(JsonValue& value, Field& field)`, which checks it, moves what it keeps
// into the field and gives the reader's status (a std::expected<void, E>); the first failure
// decides. Members the table does not name are left to the reader. A required member that is
// absent fails with `missing`; an absent optional one leaves the field's default, and a null
// one is left at the default (Optional) or handed to the kind (OptionalNotNull). A
// std::optional field is emplaced before its value is taken, unless the kind takes the
// std::optional itself.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "platform/document_rules.h"
#include "platform/json_value.h"

namespace tabulon {

// The member `name` of a JSON object, or nullptr.
JsonValue* tree_member(JsonValue& object, std::string_view name) noexcept;

namespace document_detail {

template <std::size_t I, class Rules, class Error>
std::expected<void, Error> take_rows(JsonValue& object, typename Rules::Doc& doc,
                                     const Rules& rules, const Error& missing) {
  if constexpr (I == Rules::size) {
    return {};
  } else {
    const auto& row = std::get<I>(rules.rows);
    using R = std::remove_cvref_t<decltype(row)>;
    if (JsonValue* value = tree_member(object, row.name)) {
      if (row.presence != Presence::Optional || !value->is_null()) {
        auto& field = doc.*R::field;
        std::expected<void, Error> taken;
        if constexpr (!IsOptional<typename R::FieldType>::value ||
                      requires { R::Kind::take(*value, field); }) {
          taken = R::Kind::take(*value, field);
        } else {
          taken = R::Kind::take(*value, field.emplace());
        }
        if (!taken) return taken;
      }
    } else if (row.presence == Presence::Required) {
      return std::unexpected(missing);
    }
    return take_rows<I + 1>(object, doc, rules, missing);
  }
}

}  // namespace document_detail

// The members of `rules` taken out of the JSON object `object` into `doc`.
template <class Rules, class Error>
std::expected<void, Error> take_members(JsonValue& object, typename Rules::Doc& doc,
                                        const Rules& rules, const Error& missing) {
  return document_detail::take_rows<0>(object, doc, rules, missing);
}

}  // namespace tabulon
