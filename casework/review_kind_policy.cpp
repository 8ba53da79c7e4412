#include "casework/review_kind_policy.h"

#include <string>

namespace tabulon::casework {

std::expected<ReviewKindPolicySnapshot, DocumentReadError>
deserialize_review_kind_policy_snapshot(const JsonValue& value) {
  return read_document(value, kReviewKindPolicySnapshot);
}

std::expected<ReviewKindPolicySnapshot, DocumentReadError>
deserialize_review_kind_policy_snapshot_text(std::string_view text) {
  return read_document_text(text, kReviewKindPolicySnapshot);
}

std::string review_kind_read_message(const DocumentReadError& error) {
  // A nested record's refusal is reported under the top-level member that holds it.
  const std::string_view member = error.member;
  if (error.kind == ReadKind::OutOfRange) {
    // The only bounded integers: a stage's requiredApprovals and the retention days.
    return member == "stages" ? "expected a whole number from 1 to 32"
                              : "expected a whole number from 1 to 3650";
  }
  if (error.kind == ReadKind::InvalidValue && member == "identity") {
    return std::string(kDigestRefused);
  }
  if (error.kind == ReadKind::InvalidValue && member == "stages") {
    return std::string(kLocalIdentifierExpected);
  }
  std::string text = "refused ";
  text += error.document;
  if (!member.empty()) {
    text += " member ";
    text += member;
  }
  return text;
}

JsonValue serialize_review_kind_policy(const ReviewKindPolicySnapshot& snapshot) {
  // Every kind of the table writes to a JSON value: nothing can fail.
  return document_json_value(snapshot, kReviewKindPolicySnapshot).value_or(JsonValue());
}

}  // namespace tabulon::casework
