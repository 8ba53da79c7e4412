// Casework results built straight from the typed answer into Python objects (the Python sink
// of the document rules) against the plain path (the typed answer written as a JSON value,
// then json_to_python), inside an embedded interpreter. Input: one byte choosing the answer's
// shape, then its text. Both paths must give equal objects with their keys in the same order,
// or both fail (a date-time an offset moved outside the writable years). And the one pass that
// reads the text straight into Python objects against both: it takes no text the typed path
// refuses, and what it takes it builds as the direct path does. And for the answers whose
// methods take the one pass, a text the typed path reads is broken in the ways its table
// refuses (tests/support/cpp/document_breaks.h), a few breaks an input: the method's road and
// the plain road alone hand Python the same objects or the same failure. Its dictionary, which
// the build writes from the casework headers (fuzz/document_dictionary.py), holds the
// documents' member names and enumeration texts, from which the fuzzer builds breaks of its own.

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
#include "platform/json_document.h"
#include "python/casework/results.h"
#include "python/casework/review_methods.h"
#include "python/common/document_python.h"
#include "python/common/json_convert.h"
#include "python/common/ref.h"
#include "tests/support/cpp/document_breaks.h"
#include "tests/support/cpp/python_outcome.h"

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

// A few breaks of `text` (those from a place the text picks, spread over the document): each
// ends alike on the method's road (`envelope`) and on the plain road alone (`plain`).
template <class Value, class Envelope, class Plain>
void check_breaks(std::string_view text, Envelope envelope, Plain plain) {
  constexpr std::size_t kBreaks = 8;
  const auto tree = read_json_document(text);
  if (!tree) return;
  const std::size_t count = testkit::count_document_breaks(*tree);
  if (count == 0) return;
  std::size_t start = text.size();
  for (const char c : text) start = start * 131 + static_cast<unsigned char>(c);
  const std::size_t stride = count / kBreaks + 1;
  const auto answer = [](std::string_view body) {
    return UnreadAnswer<Value>{SecretBytes(body), "4bf92f3577b34da6a3ce929d0e0e4736"};
  };
  for (std::size_t i = 0; i < kBreaks && i < count; ++i) {
    const std::string broken = testkit::document_break(*tree, (start + i * stride) % count);
    fuzz::check(testkit::handed_outcome(envelope(answer(broken))) ==
                    testkit::handed_outcome(plain(answer(broken))),
                "a break ends differently on the one pass and the plain road");
    fuzz::check(!PyErr_Occurred(), "a break leaves an interpreter error");
  }
}

// An answer whose method takes the one pass: its shape, then its breaks when it reads.
template <class K>
void check_switched(std::string_view text) {
  check_shape<K>(text);
  if (!read_text_as<K>(text, "answer")) return;
  check_breaks<typename K::Value>(text, casework_py::unread_envelope<K>,
                                  casework_py::plain_envelope<K>);
}

// The result feed, read by the review client the plain way (strict JSON, then the page): the
// one pass takes no text that reading refuses, and its check of the page's objects passes no
// page check_result_feed_page refuses.
void check_result_feed(std::string_view text) {
  using Page = Nested<kReviewResultFeedPage>;
  check_shape<Page>(text);
  if (read_text_as<Page>(text, "answer")) {
    check_breaks<ReviewResultFeedPage>(text, casework_py::review_results_envelope,
                                       casework_py::review_results_plain_envelope);
  }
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
    case 0: check_switched<Nested<kWorkItemPage>>(text); break;
    case 1:
      check_switched<Nested<kWorkItem>>(text);
      check_switched<Nested<kCaseloadPreviewPage>>(text);
      check_shape<Nested<kDraftResponse>>(text);
      check_shape<Nested<kMutationResponse>>(text);
      check_shape<Nested<kReviewerTask>>(text);
      break;
    case 2:
      check_switched<Nested<kHistoryPage>>(text);
      check_shape<Nested<kReviewTaskPage>>(text);
      check_shape<Nested<kOwnReviewDecisionPage>>(text);
      check_shape<Nested<kSupervisoryReviewTaskPage>>(text);
      check_result_feed(text);
      break;
    case 3:
      check_switched<Nested<kHoldingsPage>>(text);
      check_switched<Nested<kDirectoryResponse>>(text);
      check_switched<Nested<kDirectoryTargetsPage>>(text);
      check_switched<Nested<kAbsenceList>>(text);
      check_shape<Nested<kAbsenceRecord>>(text);
      check_switched<Nested<kHolidaySetDocument>>(text);
      check_switched<Nested<kClockRecomputePreview>>(text);
      check_shape<Nested<kClockRecomputeResult>>(text);
      check_shape<CaseloadItemResults>(text);
      break;
    case 4:
      check_switched<ClockOccurrenceList>(text);
      check_shape<ReviewClockOccurrenceList>(text);
      check_shape<Nested<kReviewHistoryPage>>(text);
      check_shape<Nested<kReviewHistoryEntry>>(text);
      check_shape<Nested<kReviewAccountabilityRecord>>(text);
      break;
    case 5:
      check_shape<Nested<kSourcePolicy>>(text);
      check_switched<Nested<kDescription>>(text);
      check_shape<Nested<kReviewTaskContext>>(text);
      break;
  }
  return 0;
}
