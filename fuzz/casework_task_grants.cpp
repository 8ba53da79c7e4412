// The task-grant documents: the answers of previews, listings, approvals, revocations and
// statuses under the shared document property (fuzz/support/document_shapes.h), the task
// assertion's secret reader against the plain one, and the caller's approval against its own
// writing. Input: one byte choosing the shape, then the text.

#include <cstddef>
#include <cstdint>

#include "casework/task_grant_documents.h"
#include "fuzz/support/document_shapes.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/json_document.h"

using namespace tabulon;
using namespace tabulon::casework;

namespace {

// The secret reader decides as the plain strict reader with the same rules, and keeps the
// same values.
void check_assertion(std::string_view text) {
  const auto secret = read_task_assertion_response(text);
  const auto tree = read_json_document(text);
  const auto plain = tree ? read_document(*tree, kTaskAssertionResponse)
                          : std::expected<TaskAssertionResponse, DocumentReadError>(
                                std::unexpect, DocumentReadError{});
  if (secret) {
    fuzz::check(plain.has_value(), "the secret reader accepts what the plain reader refuses");
  }
  if (!plain) return;
  fuzz::check(secret.has_value(), "the secret reader refuses what the plain reader accepts");
  fuzz::check(secret->assertion.view() == plain->assertion.view() &&
                  secret->expires_at == plain->expires_at &&
                  secret->grant_expires_at == plain->grant_expires_at,
              "the secret reader reads other values");
}

void check_approval(std::string_view text) {
  const auto tree = read_json_document(text);
  if (!tree) return;
  const auto approval = read_task_approval_request(*tree);
  if (!approval) return;
  const auto body = document_json_text(*approval, kTaskApprovalRequest);
  fuzz::check(body.has_value(), "an approval is not written");
  const auto again = read_json_document(*body);
  const auto second = again ? read_task_approval_request(*again) : approval;
  fuzz::check(again && second && *second == *approval,
              "a written approval reads back differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t shape = data[0];
  const auto text = fuzz::as_text(data + 1, size - 1);
  switch (shape % 6) {
    case 0:
      fuzz::check_shape<Nested<kTaskTemplatePreviews>>(text);
      break;
    case 1:
      fuzz::check_shape<Nested<kTaskGrantList>>(text);
      fuzz::check_shape<Nested<kTaskGrantView>>(text);
      break;
    case 2:
      fuzz::check_shape<Nested<kTaskGrantRevocation>>(text);
      break;
    case 3:
      fuzz::check_shape<Nested<kTaskGrantStatus>>(text);
      break;
    case 4:
      check_assertion(text);
      break;
    case 5:
      check_approval(text);
      break;
  }
  return 0;
}
