#include "casework/documents.h"

#include <utility>

namespace tabulon::casework {

std::string_view page_status_name(PageStatus status) noexcept {
  switch (status) {
    case PageStatus::Complete: return "complete";
    case PageStatus::BudgetExhausted: return "budget-exhausted";
    case PageStatus::SourceUnavailable: return "source-unavailable";
  }
  std::unreachable();
}

std::optional<PageStatus> read_page_status(const JsonValue& value) noexcept {
  const std::string* text = nullptr;
  if (value.is_string()) {
    text = &value.as_string();
  } else if (value.is_object() && value.as_object().size() == 1 &&
             value.as_object().front().value.is_null()) {
    text = &value.as_object().front().name;
  } else {
    return std::nullopt;
  }
  for (const PageStatus status :
       {PageStatus::Complete, PageStatus::BudgetExhausted, PageStatus::SourceUnavailable}) {
    if (*text == page_status_name(status)) return status;
  }
  return std::nullopt;
}

bool read_query_limit(const JsonValue& value, ReviewPageQuery& doc, DocumentReadError::Kind& kind) {
  if (!value.is_uint()) {
    kind = DocumentReadError::Kind::WrongType;
    return false;
  }
  doc.limit = value.as_uint();
  return true;
}

std::expected<std::vector<CaseworkAction>, DocumentReadError> deserialize_casework_action_list(
    const JsonValue& value) {
  return read_document_list(value, kCaseworkAction);
}

void json_body_assignment_request(PreparedRequest& request, const AssignmentRequest& body) {
  set_document_body(request, body, kAssignmentRequest);
}

void json_body_delegate_request(PreparedRequest& request, const DelegateRequest& body) {
  set_document_body(request, body, kDelegateRequest);
}

}  // namespace tabulon::casework
