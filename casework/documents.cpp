/*
 * Binds the shared document rules to request bodies and to the reader for the offered-actions
 * list.
 */
#include "casework/documents.h"

#include <utility>

namespace tabulon::casework {
namespace {

// Leaves a request that is already marked failed untouched. A write error marks the request failed
// instead of setting a partial body.
template <class Rules>
void set_document_body(PreparedRequest& request, const typename Rules::Doc& body,
                       const Rules& rules) {
  if (request.failed) return;
  auto text = document_json_text(body, rules);
  if (!text) {
    request.failed = true;
    return;
  }
  set_json_body(request, std::move(*text));
}

}  // namespace

std::string_view page_status_name(PageStatus status) noexcept {
  // Indexes the names table by the enum's value, so the table order must follow the enum's order.
  return kPageStatusNames[static_cast<std::size_t>(status)];
}

std::expected<std::vector<CaseworkAction>, DocumentReadError> deserialize_casework_action_list(
    const JsonValue& value) {
  return read_value_as<List<Nested<kCaseworkAction>>>(value, kCaseworkAction.name);
}

void json_body_assignment_request(PreparedRequest& request, const AssignmentRequest& body) {
  set_document_body(request, body, kAssignmentRequest);
}

void json_body_delegate_request(PreparedRequest& request, const DelegateRequest& body) {
  set_document_body(request, body, kDelegateRequest);
}

}  // namespace tabulon::casework
