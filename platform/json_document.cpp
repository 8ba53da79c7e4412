/*
 * Reads one strict JSON document: the builder parses the value under default rules, its failure
 * kinds become document errors, and anything but whitespace after the value is refused as
 * Trailing.
 */
#include "platform/json_document.h"

#include "platform/json_build.h"

namespace tabulon {

std::expected<JsonValue, JsonDocumentError> read_json_document(std::string_view text) {
  auto built = json_internal::build_json_value(text, json_internal::BuildRules{});
  if (!built) {
    switch (built.error().kind) {
      case json_internal::BuildFailureKind::DuplicateMember:
        return std::unexpected(JsonDocumentError::DuplicateMember);
      case json_internal::BuildFailureKind::TooDeep:
        return std::unexpected(JsonDocumentError::TooDeep);
      default:
        return std::unexpected(JsonDocumentError::Syntax);
    }
  }
  // `built->end` is the offset just past the value, so "{} x" fails here.
  if (!json_internal::only_json_whitespace(text.substr(built->end))) {
    return std::unexpected(JsonDocumentError::Trailing);
  }
  return std::move(built->value);
}

}  // namespace tabulon
