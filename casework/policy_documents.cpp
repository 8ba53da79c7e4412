/*
 * Turns a tagged JSON object into a one-member object keyed by its type text, with the remaining
 * members nested beneath.
 */
#include "casework/policy_documents.h"

#include <algorithm>
#include <utility>

namespace tabulon::casework {
std::expected<JsonValue, TaggedFormError> normalize_tagged_form(JsonValue value) {
  if (!value.is_object()) return std::unexpected(TaggedFormError::NotAnObject);
  JsonObject& members = value.as_object();
  const auto type = std::find_if(members.begin(), members.end(),
                                 [](const JsonMember& m) { return m.name == "type"; });
  if (type == members.end()) return std::unexpected(TaggedFormError::MissingType);
  if (!type->value.is_string()) return std::unexpected(TaggedFormError::TypeNotText);
  // The text is moved out before erase, which invalidates the iterator.
  std::string form = std::move(type->value.as_string());
  // Dropping "type" first keeps it out of the nested object.
  members.erase(type);
  JsonObject tagged;
  tagged.push_back(JsonMember{std::move(form), std::move(value)});
  // A single-member object is already sorted by name.
  return JsonValue::object_from_sorted(std::move(tagged));
}

}  // namespace tabulon::casework
