// The casework document readers: the one-pass read of an answer's text against the strict JSON
// read followed by the table-driven reader of the same rules, for the shape the first byte
// selects. Where the strict read accepts the text, both must accept or refuse it alike and
// give the same written value; where it refuses, the one-pass read may accept only a text whose
// one fault for the strict read is a repeated name (which a value taken whole keeps the later
// of). What a shape accepts must survive its own writer: the written JSON value, read again, is
// written to the same value.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "casework/absences.h"
#include "casework/caseload_moves.h"
#include "casework/clock_recompute.h"
#include "casework/clock_documents.h"
#include "casework/description.h"
#include "casework/directory.h"
#include "casework/documents.h"
#include "casework/drafts.h"
#include "casework/holiday_sets.h"
#include "casework/policy_documents.h"
#include "casework/problem.h"
#include "casework/review_accountability.h"
#include "casework/review_history.h"
#include "casework/review_task_context.h"
#include "casework/review_tasks.h"
#include "casework/work_item_documents.h"
#include "fuzz/support/document_shapes.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/json_document.h"

using namespace tabulon;
using namespace tabulon::casework;

using fuzz::check_shape;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t shape = data[0];
  const auto text = fuzz::as_text(data + 1, size - 1);
  switch (shape % 8) {
    case 0:
      fuzz::check_shape<Nested<kWorkItemPage>>(text);
      break;
    case 1:
      check_shape<Nested<kWorkItem>>(text);
      check_shape<Nested<kCaseloadPreviewPage>>(text);
      check_shape<Nested<kDraftResponse>>(text);
      check_shape<Nested<kMutationResponse>>(text);
      check_shape<Nested<kReviewerTask>>(text);
      break;
    case 2:
      check_shape<Nested<kHistoryPage>>(text);
      check_shape<Nested<kReviewTaskPage>>(text);
      check_shape<Nested<kOwnReviewDecisionPage>>(text);
      check_shape<Nested<kSupervisoryReviewTaskPage>>(text);
      break;
    case 3:
      check_shape<Nested<kHoldingsPage>>(text);
      check_shape<Nested<kDirectoryResponse>>(text);
      check_shape<Nested<kDirectoryTargetsPage>>(text);
      check_shape<Nested<kAbsenceList>>(text);
      check_shape<Nested<kAbsenceRecord>>(text);
      check_shape<Nested<kHolidaySetDocument>>(text);
      check_shape<Nested<kClockRecomputePreview>>(text);
      check_shape<Nested<kClockRecomputeResult>>(text);
      check_shape<CaseloadItemResults>(text);
      break;
    case 4:
      check_shape<ClockOccurrenceList>(text);
      check_shape<ReviewClockOccurrenceList>(text);
      check_shape<Nested<kReviewHistoryPage>>(text);
      check_shape<Nested<kReviewHistoryEntry>>(text);
      check_shape<Nested<kReviewAccountabilityRecord>>(text);
      break;
    case 5:
      check_shape<Nested<kSourcePolicy>>(text);
      check_shape<Nested<kDescription>>(text);
      check_shape<Nested<kReviewTaskContext>>(text);
      if (const auto context = deserialize_review_task_context(text)) {
        static_cast<void>(check_review_task_context(*context, context->task_id));
      }
      break;
    case 6:
      fuzz::check_shape<Nested<kAssignmentRequest>>(text);
      if (const auto value = read_json_document(text)) {
        static_cast<void>(read_list_work_items_query(*value));
        static_cast<void>(read_save_draft_request(*value));
        if (const auto query = read_directory_targets_query(*value)) {
          static_cast<void>(check_target_selector(*query));
        }
        static_cast<void>(review_task_query_from_value(*value));
        static_cast<void>(own_review_decision_query_from_value(*value));
        static_cast<void>(supervisory_review_task_query_from_value(*value));
      }
      break;
    case 7:  // the problem document reads text directly
      static_cast<void>(parse_casework_problem_document(text, kMaxProblemBodyBytes));
      break;
  }
  return 0;
}
