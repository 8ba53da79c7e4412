#include "casework/review_documents.h"

namespace tabulon::casework {

std::expected<ReviewCreateRequest, DocumentReadError> read_review_create_request(
    const JsonValue& value) {
  return read_document(value, kReviewCreateRequest);
}

std::expected<ReviewRequestAccepted, DocumentReadError> review_request_accepted_from_json(
    const JsonValue& value) {
  return read_document(value, kReviewRequestAccepted);
}

std::expected<ReviewRequestView, DocumentReadError> read_review_request_view(
    const JsonValue& value) {
  return read_document(value, kReviewRequestView);
}

std::expected<std::string, DocumentWriteError> review_create_request_body(
    const ReviewCreateRequest& request) {
  return document_json_text(request, kReviewCreateRequest);
}

}  // namespace tabulon::casework
