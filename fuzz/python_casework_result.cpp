// Casework results built straight from the typed answer into Python objects (the Python sink
// of the document rules) against the plain path (the typed answer written as a JSON value,
// then json_to_python), inside an embedded interpreter. Input: one byte choosing the answer's
// shape, then its text. Both paths must give equal objects with their keys in the same order,
// or both fail (a date-time an offset moved outside the writable years). And the one pass that
// reads the text straight into Python objects against both: it takes no text the typed path
// refuses, and what it takes it builds as the direct path does.

#include <cstddef>
#include <cstdint>

#include "casework/absences.h"
#include "casework/caseload_moves.h"
#include "casework/clock_recompute.h"
#include "casework/clock_documents.h"
#include "casework/description.h"
#include "casework/directory.h"
#include "casework/drafts.h"
#include "casework/holiday_sets.h"
#include "casework/policy_documents.h"
#include "casework/review_accountability.h"
#include "casework/review_history.h"
#include "casework/review_results.h"
#include "casework/review_task_context.h"
#include "casework/review_tasks.h"
#include "casework/work_item_documents.h"
#include "fuzz/support/embedded_python.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/canonical_reader.h"
#include "python/casework/review_methods.h"
#include "python/common/document_python.h"
#include "python/common/json_convert.h"
#include "python/common/ref.h"

using namespace tabulon;
using namespace tabulon::casework;

namespace {

bool same_repr(PyObject* a, PyObject* b) {
  py::Ref ra = py::Ref::steal(PyObject_Repr(a));
  py::Ref rb = py::Ref::steal(PyObject_Repr(b));
  return ra && rb && PyUnicode_Compare(ra.get(), rb.get()) == 0;
}

template <class K>
void check_shape(std::string_view text) {
  const auto once = py::text_to_python<K>(text);
  fuzz::check(!PyErr_Occurred(), "the one pass leaves an interpreter error");
  const auto typed = read_text_as<K>(text, "answer");
  fuzz::check(typed.has_value() || !once, "the one pass takes a text the rules refuse");
  if (!typed) return;
  auto direct = py::value_to_python<K>(*typed);
  if (!direct) PyErr_Clear();
  fuzz::check(!once || (direct && same_repr(once->get(), direct->get())),
              "the one pass builds other objects than the direct path");
  const auto value = value_json<K>(*typed);
  fuzz::check(direct.has_value() == value.has_value(), "one path writes what the other cannot");
  if (!value) return;
  auto plain = py::json_to_python(*value);
  fuzz::check(plain.has_value(), "the plain path fails");
  fuzz::check(PyObject_RichCompareBool(direct->get(), plain->get(), Py_EQ) == 1 &&
                  same_repr(direct->get(), plain->get()),
              "the direct objects differ from the plain path's");
}

// The result feed, read by the review client the plain way (strict JSON, then the page): the
// one pass takes no text that reading refuses, and its check of the page's objects passes no
// page check_result_feed_page refuses.
void check_result_feed(std::string_view text) {
  using Page = Nested<kReviewResultFeedPage>;
  check_shape<Page>(text);
  const auto once = py::text_to_python<Page>(text);
  if (!once) return;
  const auto value = canonical_parse_strict(text);
  fuzz::check(value.has_value(), "the one pass takes a feed text the review client refuses");
  const auto page = read_review_result_feed_page(*value);
  fuzz::check(page.has_value(), "the one pass takes a feed page the review client refuses");
  fuzz::check(!casework_py::feed_page_passes(once->get()) || check_result_feed_page(*page),
              "the one pass passes a feed page the page check refuses");
  fuzz::check(!PyErr_Occurred(), "the feed page check leaves an interpreter error");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::start_embedded_interpreter();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto text = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0: check_shape<Nested<kWorkItemPage>>(text); break;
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
      check_result_feed(text);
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
      break;
  }
  return 0;
}
