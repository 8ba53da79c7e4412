/*
 * Binds each review document to its member table in the header. The readers pass a JSON value and
 * the table to read_document. The result and cancel answer become JSON values through
 * document_json_value, and the two request bodies become compact text through document_json_text.
 * These functions add no checks of their own: required members, spellings and value forms all come
 * from the tables.
 */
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

std::expected<ReviewResult, DocumentReadError> read_review_result(const JsonValue& value) {
  return read_document(value, kReviewResult);
}

std::expected<ReviewResultFeedPage, DocumentReadError> read_review_result_feed_page(
    const JsonValue& value) {
  return read_document(value, kReviewResultFeedPage);
}

std::expected<ReviewCancelResponse, DocumentReadError> read_cancel_response(
    const JsonValue& value) {
  return read_document(value, kReviewCancelResponse);
}

// Returns a JSON value rather than text, with members in name order. The cancel response below
// writes its result through the same kReviewResult table nested inside it, so both refuse the same
// instants.
std::expected<JsonValue, DocumentWriteError> serialize_review_result(const ReviewResult& result) {
  return document_json_value(result, kReviewResult);
}

std::expected<JsonValue, DocumentWriteError> serialize_cancel_response(
    const ReviewCancelResponse& response) {
  return document_json_value(response, kReviewCancelResponse);
}

// Request bodies are text with members in table declaration order, unlike the name-ordered values
// above.
std::expected<std::string, DocumentWriteError> review_cancel_request_body(
    const ReviewCancelRequest& request) {
  return document_json_text(request, kReviewCancelRequest);
}

std::expected<std::string, DocumentWriteError> review_create_request_body(
    const ReviewCreateRequest& request) {
  return document_json_text(request, kReviewCreateRequest);
}

}  // namespace tabulon::casework
