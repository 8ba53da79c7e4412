// The Python objects of casework results built straight from typed values (the Python sink of
// the document rules) against the plain path: the same typed values written as JSON values and
// converted by json_to_python. Both must give equal objects with their keys in the same order.
// And the one pass that reads an answer's text straight into Python objects against the typed
// path: where it takes a text, the typed path reads it and builds the same objects; a text the
// rules refuse it never takes.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <gtest/gtest.h>

#include <string>

#include "casework/absences.h"
#include "casework/caseload_moves.h"
#include "casework/clock_recompute.h"
#include "casework/description.h"
#include "casework/directory.h"
#include "casework/holiday_sets.h"
#include "casework/policy_documents.h"
#include "casework/review_results.h"
#include "casework/work_item_documents.h"
#include "platform/json_document.h"
#include "python/casework/results.h"
#include "python/common/document_python.h"
#include "python/casework/review_methods.h"
#include "python/common/json_convert.h"
#include "tests/support/cpp/document_breaks.h"
#include "tests/support/cpp/python_outcome.h"

namespace tabulon::casework {
namespace {

class Interpreter : public ::testing::Environment {
 public:
  void SetUp() override {
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.site_import = 0;
    ASSERT_FALSE(PyStatus_Exception(Py_InitializeFromConfig(&config)));
    PyConfig_Clear(&config);
  }
};
const auto* const kInterpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

}  // namespace
}  // namespace tabulon::casework

// The embedded interpreter keeps its own objects, locks and arenas until the process ends; the
// leak checker of a sanitized build is told to pass over memory the interpreter's allocators
// handed out (our own allocations are still checked).
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:_PyObject_Malloc\nleak:PyThread_allocate_lock\nleak:list_resize\n"
         "leak:PyMem_RawMalloc\nleak:PyMem_RawRealloc\nleak:_PyObject_Realloc\n";
}

namespace tabulon::casework {
namespace {

std::string repr(const py::Ref& object) {
  py::Ref text = py::Ref::steal(PyObject_Repr(object.get()));
  if (!text) return "<no repr>";
  return PyUnicode_AsUTF8(text.get());
}

// Reads `text` under `rules`, then compares the two ways to Python objects.
template <class Rules>
void same_objects(const Rules& rules, std::string_view text) {
  auto doc = read_document_text(text, rules);
  ASSERT_TRUE(doc) << text;
  auto direct = py::document_to_python(*doc, rules);
  ASSERT_TRUE(direct) << text;
  auto value = document_json_value(*doc, rules);
  ASSERT_TRUE(value);
  auto plain = py::json_to_python(*value);
  ASSERT_TRUE(plain);
  EXPECT_EQ(PyObject_RichCompareBool(direct->get(), plain->get(), Py_EQ), 1) << text;
  EXPECT_EQ(repr(*direct), repr(*plain)) << text;  // the same keys in the same order
  py::PythonSink sink;
  TextSource in(text);
  if (transcode_document(in, sink, rules) && in.finish()) {
    EXPECT_EQ(repr(sink.take()), repr(*direct)) << text;
  }
  EXPECT_FALSE(PyErr_Occurred());
}

// The one pass takes `text` and builds what the typed path builds.
template <class K>
void one_pass_taken(std::string_view text) {
  auto typed = read_text_as<K>(text, "answer");
  ASSERT_TRUE(typed) << text;
  auto direct = py::value_to_python<K>(*typed);
  ASSERT_TRUE(direct) << text;
  auto once = py::text_to_python<K>(text);
  ASSERT_TRUE(once) << text;
  EXPECT_EQ(repr(*once), repr(*direct)) << text;
}

// The one pass leaves `text` to the typed path, with no interpreter error behind.
template <class K>
void one_pass_declined(std::string_view text) {
  EXPECT_FALSE(py::text_to_python<K>(text)) << text;
  EXPECT_FALSE(PyErr_Occurred()) << text;
}

constexpr std::string_view kId = "6BA7B810-9DAD-11D1-80B4-00C04FD43000";

std::string full_item() {
  const std::string id(kId);
  return R"({"itemId":")" + id +
         R"(","subject":{"sourceId":"s","kind":"k","id":"i"},"occurrenceKind":"application",)"
         R"("stage":"st","binding":{"sourceRevision":"r","version":"v","integrity":"x",)"
         R"("generation":"g"},"bindingReference":"b\u00e9","displayReference":"D-1",)"
         R"("state":"waiting-application","queueId":"q","holder":{"issuer":"i","subject":"s"},)"
         R"("heldSince":"2026-03-01T11:00:00.123456+01:00","assignment":{"owner":["i","o"],)"
         R"("assignedBy":null,"absenceIds":[")" + id +
         R"("],"staffingDiagnostic":"no-cover-available"},"revision":-9223372036854775808,)"
         R"("firstObservedAt":"2026-01-01T00:00:00Z","passiveDueAt":"2026-02-01T00:00:00.5Z",)"
         R"("updatedAt":"2026-01-01T00:00:00.000000001Z","routing":{"ruleId":"r"},)"
         R"("clockOccurrences":[{"clockOccurrenceId":")" + id +
         R"(","subject":{"sourceId":"s","kind":"k","id":"i"},"clockId":"c","state":"paused",)"
         R"("policyDigest":"d","calculationGeneration":1,"recomputeGeneration":2,)"
         R"("nextEffect":{"kind":"reassign","id":"e","at":"2026-01-01T00:00:00Z","because":"b",)"
         R"("queueId":"q2"},"upcomingEffects":[{"kind":"reminder","id":"f","at":)"
         R"("2026-01-02T00:00:00Z"}]}],)"
         R"("actions":[{"operation":"claim","href":"/h","ifMatch":"\"1\""}],)"
         R"("routingCopy":{"sourceBinding":{"sourceRevision":"r","version":"v","generation":"g"},)"
         R"("flaggedFields":["a","b"]},"liveAttempt":{"attemptId":")" + id + R"(","itemId":")" +
         id +
         R"(","state":"completed","itemRevision":9223372036854775807,"operation":"approve",)"
         R"("createdAt":"2026-01-01T00:00:00Z","receipt":{"sourceRevision":"r",)"
         R"("resultingState":"done","binding":{"sourceRevision":"r","version":"v",)"
         R"("generation":"g"},"actorReference":"a","metadata":{"z":"1","\u00ff":"2","a":"3",)"
         R"("z":"4"}}}})";
}

TEST(PythonResults, DirectObjectsMatchThePlainPath) {
  same_objects(kWorkItem, full_item());
  same_objects(kWorkItem, R"({"itemId":")" + std::string(kId) +
                              R"(","subject":["s","k","i"],"occurrenceKind":"review",)"
                              R"("binding":["r","v",null,"g"],"bindingReference":"",)"
                              R"("state":"open","queueId":"","revision":0,)"
                              R"("firstObservedAt":"2026-01-01T00:00:00Z",)"
                              R"("updatedAt":"2026-01-01T00:00:00Z"})");
  same_objects(kWorkItemPage, R"({"items":[)" + full_item() + "," + full_item() +
                                  R"(],"status":{"budget-exhausted":null},"servedQueues":["q"]})");
  same_objects(kWorkItemPage, R"({"items":[],"status":"complete","servedQueues":[]})");
  same_objects(kMutationResponse, R"({"item":)" + full_item() + "}");
  same_objects(kHistoryPage,
               R"({"items":[{"eventId":")" + std::string(kId) + R"(","itemId":")" +
                   std::string(kId) +
                   R"(","itemRevision":1,"kind":{"clock-step-applied":null},)"
                   R"("occurredAt":"2026-01-01T00:00:00Z","profileId":"p","detail":{"b":[1,-2,)"
                   R"(2.5,18446744073709551615,true,null,"\ud83d\ude00"],"a":{"y":{},"x":[]},)"
                   R"("b":"later"}},[")" + std::string(kId) + R"(",")" + std::string(kId) +
                   R"(",2,"opened","2026-01-01T00:00:00Z",null,"p"]],"nextCursor":"",)"
                   R"("status":"source-unavailable"})");
  same_objects(kHoldingsPage, R"({"items":[{"principal":{"issuer":"i","subject":"s"},)"
                              R"("queueId":"q","activeItems":4294967295,"overdueItems":0}],)"
                              R"("status":"complete"})");
  same_objects(kSourcePolicy,
               R"({"id":"src","adapter":"a","description":"d","requests":[{"entity":"e",)"
               R"("queue":"q","displayReference":{"field":"f"},"projection":["p"],)"
               R"("routing":[{"id":"r","because":"b","when":{"activity":"apply","fields":)"
               R"({"b":{"oneOf":[1,"x"]},"a":{"equals":{"k":1,"k":2}}}},"queue":"q"}],)"
               R"("target":{"id":"t","after":{"elapsed":"P1D"}}}]})");
}

TEST(PythonResults, DescriptionAndDirectoryMatchThePlainPath) {
  same_objects(kDescription,
               R"({"projectId":"p","policyVersion":"1","queues":[["q","Q"]],"sources":[],)"
               R"("calendars":[{"id":"c","timezone":"z","workingWeekdays":["sunday","monday"],)"
               R"("holidaySet":"h"}],"clocks":[{"type":"subject","id":"s","anchor":)"
               R"("first-submitted-at","completeOn":"review-completed","after":{"elapsed":"P1D"},)"
               R"("pauseWhile":[]},{"id":"a","type":"activity","anchor":"stage-entered-at",)"
               R"("calendar":"c","after":{"workingDays":2,"workingDays":3},"dueTime":"t",)"
               R"("atRisk":{"workingDaysBefore":1},"reminders":[{"id":"r","workingDaysBefore":2}],)"
               R"("steps":[{"id":"x","because":"b","at":"due","action":{"reassign":{"queue":"q"}}}]}]})");
  same_objects(kDirectoryResponse,
               R"({"revision":-1,"teams":[{"id":"t","members":[{"issuer":"i","subject":"s",)"
               R"("displayName":"D"},{"issuer":"i","subject":"u","displayName":null}],)"
               R"("supervisors":[],"servedQueues":["q"],"revision":2}]})");
  same_objects(kDirectoryTargetsPage,
               R"({"items":[{"issuer":"i","subject":"s"}],"nextCursor":"n","status":"complete"})");
}

// The full work item with every document in its object form.
std::string object_item() {
  std::string item = full_item();
  const std::string_view owner = R"("owner":["i","o"])";
  return item.replace(item.find(owner), owner.size(), R"("owner":{"issuer":"i","subject":"o"})");
}

TEST(PythonResults, OnePassTakesTheObjectForms) {
  one_pass_taken<Nested<kWorkItem>>(object_item());
  one_pass_taken<Nested<kWorkItemPage>>(R"({"items":[)" + object_item() + "," + object_item() +
                                        R"(],"status":{"budget-exhausted":null},)"
                                        R"("servedQueues":["q"]})");
  // Members not given keep their written defaults (an empty list, a null detail); an optional
  // null is not given.
  one_pass_taken<Nested<kWorkItem>>(R"({"itemId":")" + std::string(kId) +
                                    R"(","subject":{"sourceId":"s","kind":"k","id":"i"},)"
                                    R"("occurrenceKind":"review","stage":null,)"
                                    R"("binding":{"sourceRevision":"r","version":"v",)"
                                    R"("generation":"g"},"bindingReference":"","state":"open",)"
                                    R"("queueId":"","revision":0,"assignment":{},)"
                                    R"("firstObservedAt":"2026-01-01T00:00:00Z",)"
                                    R"("updatedAt":"2026-01-01T00:00:00Z"} )");
  one_pass_taken<Nested<kHistoryPage>>(
      R"({"status":"complete","items":[{"eventId":")" + std::string(kId) + R"(","itemId":")" +
      std::string(kId) + R"(","itemRevision":1,"kind":"opened",)"
      R"("occurredAt":"2026-01-01T00:00:00Z","profileId":"p"}]})");
  // Values already in their written forms, and nearly so.
  one_pass_taken<Nested<kHistoryPage>>(
      R"({"status":"complete","items":[{"eventId":"6ba7b810-9dad-11d1-80b4-00c04fd43000",)"
      R"("itemId":"6ba7b8109dad11d180b400c04fd43000","itemRevision":1,"kind":"opened",)"
      R"("occurredAt":"2026-12-31T23:59:59Z","profileId":"p","actor":{"issuer":"i",)"
      R"("subject":"s"}},{"eventId":"{6ba7b810-9dad-11d1-80b4-00c04fd43000}",)"
      R"("itemId":"6ba7b810-9dad-11d1-80b4-00c04fd4300A","itemRevision":1,"kind":"opened",)"
      R"("occurredAt":"2026-12-31t23:59:59Z","profileId":"p"},{"eventId":)"
      R"("6ba7b810-9dad-11d1-80b4-00c04fd43000","itemId":"6ba7b810-9dad-11d1-80b4-00c04fd43000",)"
      R"("itemRevision":1,"kind":"opened","occurredAt":"2026-12-31T23:59:59.000Z",)"
      R"("profileId":"p"}]})");
  one_pass_taken<Nested<kHoldingsPage>>(R"({"items":[],"status":"complete","nextCursor":"c"})");
  // Names of whole values read one entry at a time, alike but for one byte: the storage of one
  // entry's names may hold the next entry's before the page is built.
  std::string entries;
  for (const char differs : {'A', 'B', 'C'}) {
    entries += std::string(entries.empty() ? "" : ",") + R"({"eventId":")" + std::string(kId) +
               R"(","itemId":")" + std::string(kId) +
               R"(","itemRevision":1,"kind":"opened","occurredAt":"2026-01-01T00:00:00Z",)"
               R"("profileId":"p","detail":{"x)" + differs + R"(mmmmmmmmmmmmmmmmmmmmy":1}})";
  }
  one_pass_taken<Nested<kHistoryPage>>(R"({"status":"complete","items":[)" + entries + "]}");
  one_pass_taken<ClockOccurrenceList>("[]");
}

// The directory, description and administration reads whose methods take the one pass.
TEST(PythonResults, OnePassTakesTheDirectoryAndAdministrationAnswers) {
  const std::string id(kId);
  one_pass_taken<Nested<kDescription>>(
      R"({"projectId":"p","policyVersion":"1","queues":[{"id":"q","label":"Q"}],"sources":[],)"
      R"("calendars":[{"id":"c","timezone":"z","workingWeekdays":["sunday","monday"],)"
      R"("holidaySet":"h"}]})");
  one_pass_taken<Nested<kDirectoryResponse>>(
      R"({"revision":-1,"teams":[{"id":"t","members":[{"issuer":"i","subject":"s",)"
      R"("displayName":"D"},{"issuer":"i","subject":"u","displayName":null}],)"
      R"("supervisors":[],"servedQueues":["q"],"revision":2}]})");
  one_pass_taken<Nested<kDirectoryTargetsPage>>(
      R"({"items":[{"issuer":"i","subject":"s"}],"nextCursor":"n","status":"complete"})");
  one_pass_taken<Nested<kDirectoryTargetsPage>>(R"({"items":[],"status":"complete"})");
  one_pass_taken<Nested<kAbsenceList>>(
      R"({"items":[{"absenceId":")" + id + R"(","person":{"issuer":"i","subject":"p"},)"
      R"("from":"2026-01-01T00:00:00+01:00","until":"2026-01-02T00:00:00Z",)"
      R"("cover":{"issuer":"i","subject":"c"},"revision":3}],"directoryRevision":7,)"
      R"("nextCursor":null})");
  one_pass_taken<Nested<kHolidaySetDocument>>(
      R"({"holidaySet":"h","revision":18446744073709551615,"dates":["2026-12-25"]})");
  one_pass_taken<Nested<kClockRecomputePreview>>(
      R"({"previewId":")" + id + R"(","clockId":"c","holidaySet":"h","holidayRevision":2,)"
      R"("expiresAt":"2026-01-01T00:00:00.5Z","changes":[{"clockOccurrenceId":")" + id +
      R"(","itemId":")" + id + R"(","expectedCalculationGeneration":4,)"
      R"("oldDueAt":"2026-01-01T00:00:00Z","proposedDueAt":"2026-01-03T00:00:00Z"}]})");
  one_pass_taken<Nested<kCaseloadPreviewPage>>(R"({"items":[)" + object_item() +
                                               R"(],"status":"complete","nextCursor":"n"})");
  // Their refusals stay with the typed path.
  const std::string directory_twice =
      R"({"revision":1,"revision":1,"teams":[]})";
  EXPECT_FALSE(read_text_as<Nested<kDirectoryResponse>>(directory_twice, "answer"));
  one_pass_declined<Nested<kDirectoryResponse>>(directory_twice);
  const std::string targets_without_subject =
      R"({"items":[{"issuer":"i"}],"status":"complete"})";
  EXPECT_FALSE(read_text_as<Nested<kDirectoryTargetsPage>>(targets_without_subject, "answer"));
  one_pass_declined<Nested<kDirectoryTargetsPage>>(targets_without_subject);
  const std::string negative_holiday_revision =
      R"({"holidaySet":"h","revision":-1,"dates":[]})";
  EXPECT_FALSE(read_text_as<Nested<kHolidaySetDocument>>(negative_holiday_revision, "answer"));
  one_pass_declined<Nested<kHolidaySetDocument>>(negative_holiday_revision);
  const std::string absence_bad_date =
      R"({"items":[{"absenceId":")" + id + R"(","person":{"issuer":"i","subject":"p"},)"
      R"("from":"2026-02-30T00:00:00Z","until":"2026-01-02T00:00:00Z",)"
      R"("cover":{"issuer":"i","subject":"c"},"revision":3}],"directoryRevision":7})";
  EXPECT_FALSE(read_text_as<Nested<kAbsenceList>>(absence_bad_date, "answer"));
  one_pass_declined<Nested<kAbsenceList>>(absence_bad_date);
  // A caseload page with an owner in the positional form: read by the typed path only.
  const std::string positional_page =
      R"({"items":[)" + full_item() + R"(],"status":"complete"})";
  ASSERT_TRUE(read_text_as<Nested<kCaseloadPreviewPage>>(positional_page, "answer"));
  one_pass_declined<Nested<kCaseloadPreviewPage>>(positional_page);
}

// What the one pass does not take goes the plain way: every refusal of the rules, the
// positional forms, and values that read but cannot be written.
TEST(PythonResults, OnePassLeavesTheRestToTheTypedPath) {
  const std::string item = object_item();
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string text = item;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string refused[] = {
      with(R"("stage":"st",)", R"("stage":"st","stage":"st",)"),  // a member twice
      with(R"("kind":"k","id":"i"},"occurrenceKind")",
           R"("kind":"k","id":"i","id":"j"},"occurrenceKind")"),  // twice, nested
      with(R"("stage":"st",)", R"("stages":"st",)"),               // an unknown member
      with(R"("queueId":"q",)", ""),                               // a required member missing
      with(R"("revision":-9223372036854775808)", R"("revision":1.5)"),
      with(R"("heldSince":"2026-03-01T11:00:00.123456+01:00")", R"("heldSince":"2026-02-30T00:00:00Z")"),
      with(R"("absenceIds":[)", R"("absenceIds":null,"x":[)"),
      item + " x",                                                 // more than one value
      item.substr(0, item.size() - 1),                             // cut short
      std::string(200, '[') + std::string(200, ']'),               // past the nesting bound
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(read_text_as<Nested<kWorkItem>>(text, "answer")) << text;
    one_pass_declined<Nested<kWorkItem>>(text);
  }
  // Read by the typed path, left to it by the one pass.
  ASSERT_TRUE(read_text_as<Nested<kWorkItem>>(full_item(), "answer"));
  one_pass_declined<Nested<kWorkItem>>(full_item());  // an owner in the positional form
  const std::string unwritable = with("2026-01-01T00:00:00Z", "0001-01-01T00:00:00+01:00");
  ASSERT_TRUE(read_text_as<Nested<kWorkItem>>(unwritable, "answer"));
  one_pass_declined<Nested<kWorkItem>>(unwritable);
  // A date-time of a strict kind in a form only the lenient one reads.
  for (const std::string_view text : {R"("2026-01-01t00:00:00Z")", R"("2026-01-01 00:00:00Z")",
                                      R"("2026-01-01T00:00:00z")", R"("2026-01-01T00:00:00UTC")"}) {
    ASSERT_TRUE(read_text_as<DateTime>(text, "answer")) << text;
    EXPECT_FALSE(read_text_as<StrictDateTime>(text, "answer")) << text;
    one_pass_declined<StrictDateTime>(text);
  }
  one_pass_taken<StrictDateTime>(R"("2026-01-01T00:00:00Z")");
  // A leap second reads alike in both kinds on both roads, and only at 23:59:60 in UTC.
  for (const std::string_view text :
       {R"("2016-12-31T23:59:60Z")", R"("2017-01-01T00:59:60.5+01:00")"}) {
    one_pass_taken<StrictDateTime>(text);
    one_pass_taken<DateTime>(text);
  }
  for (const std::string_view text :
       {R"("2016-12-31T12:00:60Z")", R"("2016-12-31T23:59:60+01:00")"}) {
    EXPECT_FALSE(read_text_as<DateTime>(text, "answer")) << text;
    EXPECT_FALSE(read_text_as<StrictDateTime>(text, "answer")) << text;
    one_pass_declined<DateTime>(text);
    one_pass_declined<StrictDateTime>(text);
  }
}

// The sink shares the str of a name it has made: names that crowd one place of its table (the
// same length and the same first, middle and last bytes) and more names than the table holds
// still come out as the plain path writes them.
TEST(PythonResults, CrowdedAndManyNamesMatchThePlainPath) {
  std::string detail;
  for (int i = 0; i < 300; ++i) {
    const std::string digits = std::to_string(1000 + i);
    detail += (detail.empty() ? R"(")" : R"(,")") + ("k" + digits + "x") + R"(":)" + digits;
    detail += R"(,"a)" + digits + R"(b":")" + digits + R"(")";
  }
  const std::string entry = R"({"eventId":")" + std::string(kId) + R"(","itemId":")" +
                            std::string(kId) +
                            R"(","itemRevision":1,"kind":"opened","occurredAt":)"
                            R"("2026-01-01T00:00:00Z","profileId":"p","detail":{)" + detail + "}}";
  same_objects(kHistoryPage, R"({"items":[)" + entry + "," + entry + R"(],"status":"complete"})");
}

TEST(PythonResults, ClockListsMatchThePlainPath) {
  const std::string text =
      R"([{"clockOccurrenceId":")" + std::string(kId) +
      R"(","subject":{"sourceId":"s","kind":"k","id":"i"},"clockId":"c","state":"running",)"
      R"("policyDigest":"d","calculationGeneration":0,"recomputeGeneration":0}])";
  auto list = read_text_as<ClockOccurrenceList>(text, "clocks");
  ASSERT_TRUE(list);
  auto direct = py::value_to_python<ClockOccurrenceList>(*list);
  auto plain = py::json_to_python(*value_json<ClockOccurrenceList>(*list));
  ASSERT_TRUE(direct && plain);
  EXPECT_EQ(repr(*direct), repr(*plain));
}

// Every break of `fixture` (a document in its object forms, which the one pass takes) ends the
// same on both roads of a method's answer: `envelope` (the one pass, the plain read where it
// declines) and `plain` (the plain read alone) hand Python the same objects or the same
// failure. Some breaks must be refused, the weekday named twice of a calendar among them.
template <class Value, class Envelope, class Plain>
void same_outcomes(std::string_view fixture, Envelope envelope, Plain plain) {
  const auto answer = [](std::string_view text) {
    return UnreadAnswer<Value>{SecretBytes(text), "4bf92f3577b34da6a3ce929d0e0e4736"};
  };
  const std::string taken = testkit::handed_outcome(envelope(answer(fixture)));
  ASSERT_EQ(taken, testkit::handed_outcome(plain(answer(fixture)))) << fixture;
  ASSERT_TRUE(taken.starts_with("value ")) << fixture;
  const auto tree = read_json_document(fixture);
  ASSERT_TRUE(tree) << fixture;
  std::size_t refused = 0;
  const std::size_t count = testkit::count_document_breaks(*tree);
  for (std::size_t n = 0; n < count; ++n) {
    const std::string text = testkit::document_break(*tree, n);
    const std::string once = testkit::handed_outcome(envelope(answer(text)));
    EXPECT_EQ(once, testkit::handed_outcome(plain(answer(text)))) << text;
    refused += !once.starts_with("value ");
    EXPECT_FALSE(PyErr_Occurred()) << text;
  }
  EXPECT_GT(refused, 0U) << fixture;
}

template <class K>
void same_outcomes(std::string_view fixture) {
  same_outcomes<typename K::Value>(fixture, casework_py::unread_envelope<K>,
                                   casework_py::plain_envelope<K>);
}

// The answers whose methods take the one pass, each broken in every way its table refuses.
TEST(PythonResults, OnePassRefusesWhatThePlainReadRefuses) {
  const std::string id(kId);
  std::string item = object_item();  // without its free map's repeated name, which no tree holds
  const std::string_view repeated = R"(,"z":"4")";
  item.erase(item.find(repeated), repeated.size());
  same_outcomes<Nested<kWorkItem>>(item);
  same_outcomes<Nested<kWorkItemPage>>(R"({"items":[)" + item +
                                       R"(],"status":{"budget-exhausted":null},)"
                                       R"("servedQueues":["q","r"],"nextCursor":"n"})");
  same_outcomes<Nested<kCaseloadPreviewPage>>(R"({"items":[)" + item +
                                              R"(],"status":"complete","nextCursor":"n"})");
  same_outcomes<Nested<kHistoryPage>>(
      R"({"items":[{"eventId":")" + id + R"(","itemId":")" + id +
      R"(","itemRevision":1,"kind":{"clock-step-applied":null},)"
      R"("occurredAt":"2026-01-01T00:00:00Z","actor":{"issuer":"i","subject":"s"},)"
      R"("profileId":"p","detail":{"a":[1,"x"]}}],"nextCursor":"c","status":"complete"})");
  same_outcomes<Nested<kHoldingsPage>>(
      R"({"items":[{"principal":{"issuer":"i","subject":"s"},"queueId":"q",)"
      R"("activeItems":4,"overdueItems":1}],"status":"complete","nextCursor":"c"})");
  same_outcomes<ClockOccurrenceList>(
      R"([{"clockOccurrenceId":")" + id +
      R"(","subject":{"sourceId":"s","kind":"k","id":"i"},"clockId":"c","state":"paused",)"
      R"("policyDigest":"d","calculationGeneration":1,"recomputeGeneration":2,)"
      R"("anchorAt":"2026-01-01T00:00:00Z","dueAt":"2026-01-03T00:00:00Z",)"
      R"("nextEffect":{"kind":"reassign","id":"e","at":"2026-01-01T00:00:00Z","because":"b",)"
      R"("queueId":"q2"},"upcomingEffects":[{"kind":"reminder","id":"f","at":)"
      R"("2026-01-02T00:00:00Z"}]}])");
  same_outcomes<Nested<kDescription>>(
      R"({"projectId":"p","policyVersion":"1","queues":[{"id":"q","label":"Q"}],)"
      R"("sources":[{"id":"src","adapter":"a","description":"d","requests":[{"entity":"e",)"
      R"("queue":"q","displayReference":{"field":"f"},"projection":["p"],)"
      R"("routing":[{"id":"r","because":"b","when":{"activity":"apply","fields":)"
      R"({"a":{"oneOf":[1,"x"]}}},"queue":"q"}],"target":{"id":"t","after":{"elapsed":"P1D"}}}]}],)"
      R"("calendars":[{"id":"c","timezone":"z","workingWeekdays":["monday","friday"],)"
      R"("holidaySet":"h"}],"clocks":[{"type":"subject","id":"s","anchor":)"
      R"("first-submitted-at","completeOn":"review-completed","after":{"elapsed":"P1D"},)"
      R"("pauseWhile":["awaiting-applicant"]},{"type":"activity","id":"a","anchor":)"
      R"("stage-entered-at","calendar":"c","after":{"workingDays":2},"dueTime":"t",)"
      R"("atRisk":{"workingDaysBefore":1},"reminders":[{"id":"r","workingDaysBefore":2}],)"
      R"("steps":[{"id":"x","because":"b","at":"due","action":{"reassign":{"queue":"q"}}}]}]})");
  same_outcomes<Nested<kDirectoryResponse>>(
      R"({"revision":1,"teams":[{"id":"t","members":[{"issuer":"i","subject":"s",)"
      R"("displayName":"D"}],"supervisors":[{"issuer":"i","subject":"u"}],)"
      R"("servedQueues":["q"],"revision":2}]})");
  same_outcomes<Nested<kDirectoryTargetsPage>>(
      R"({"items":[{"issuer":"i","subject":"s"}],"nextCursor":"n","status":"complete"})");
  same_outcomes<Nested<kAbsenceList>>(
      R"({"items":[{"absenceId":")" + id + R"(","person":{"issuer":"i","subject":"p"},)"
      R"("from":"2026-01-01T00:00:00+01:00","until":"2026-01-02T00:00:00Z",)"
      R"("cover":{"issuer":"i","subject":"c"},"revision":3}],"directoryRevision":7,)"
      R"("nextCursor":"n"})");
  same_outcomes<Nested<kHolidaySetDocument>>(
      R"({"holidaySet":"h","revision":2,"dates":["2026-12-25","2026-12-26"]})");
  same_outcomes<Nested<kClockRecomputePreview>>(
      R"({"previewId":")" + id + R"(","clockId":"c","holidaySet":"h","holidayRevision":2,)"
      R"("expiresAt":"2026-01-01T00:00:00.5Z","changes":[{"clockOccurrenceId":")" + id +
      R"(","itemId":")" + id + R"(","expectedCalculationGeneration":4,)"
      R"("oldDueAt":"2026-01-01T00:00:00Z","proposedDueAt":"2026-01-03T00:00:00Z"}]})");
  same_outcomes<ReviewResultFeedPage>(
      R"({"items":[{"eventId":")" + id + R"(","requestId":")" + id +
      R"(","resultId":")" + id + R"(","completedAt":"2026-03-01T10:00:00Z"}],)"
      R"("nextCursor":")" + id + R"("})",
      casework_py::review_results_envelope, casework_py::review_results_plain_envelope);
}

// A date-time an offset moved outside the writable years fails on both paths.
// The result feed: the one pass builds the typed path's objects, and its check of the page's
// objects passes no page that check_result_feed_page refuses.
TEST(PythonResults, ResultFeedPagesMatchThePlainPath) {
  const auto entry = [](std::string_view event, std::string_view completed) {
    return R"({"eventId":")" + std::string(event) + R"(","requestId":")" + std::string(kId) +
           R"(","resultId":"6ba7b8109dad11d180b400c04fd43000","completedAt":")" +
           std::string(completed) + R"("})";
  };
  const std::string other = "00000000-0000-0000-0000-000000000001";
  const std::string nil = "00000000-0000-0000-0000-000000000000";
  const std::string a = entry(kId, "2026-03-01T10:00:00Z");
  const std::string b = entry(other, "2026-03-01T10:00:00.250+01:00");
  std::string hundred = a;
  for (int i = 1; i < 100; ++i) hundred += "," + a;
  struct Case {
    std::string text;
    bool passes;  // check_result_feed_page
  };
  const Case cases[] = {
      {R"({"items":[]})", true},
      {R"({"items":[)" + a + "," + b + R"(],"nextCursor":")" + other + R"("})", true},
      {R"({"nextCursor":")" + std::string(kId) + R"(","items":[)" + a + "]}", true},
      {R"({"items":[)" + hundred + "]}", true},
      {R"({"items":[)" + hundred + "," + a + "]}", false},
      {R"({"items":[)" + a + "," + b + R"(],"nextCursor":")" + std::string(kId) + R"("})", false},
      {R"({"items":[],"nextCursor":")" + other + R"("})", false},
      {R"({"items":[)" + entry(nil, "2026-03-01T10:00:00Z") + "]}", false},
  };
  using Page = Nested<kReviewResultFeedPage>;
  for (const Case& c : cases) {
    same_objects(kReviewResultFeedPage, c.text);
    one_pass_taken<Page>(c.text);
    auto typed = read_document_text(c.text, kReviewResultFeedPage);
    ASSERT_TRUE(typed) << c.text;
    EXPECT_EQ(check_result_feed_page(*typed), c.passes) << c.text;
    auto once = py::text_to_python<Page>(c.text);
    ASSERT_TRUE(once) << c.text;
    EXPECT_EQ(casework_py::feed_page_passes(once->get()), c.passes) << c.text;
  }
  EXPECT_FALSE(PyErr_Occurred());
}

TEST(PythonResults, UnwritableValuesFailOnBothPaths) {
  std::string item = full_item();
  item.replace(item.find("2026-01-01T00:00:00Z"), 20, "0001-01-01T00:00:00+01:00");
  auto doc = read_document_text(item, kWorkItem);
  ASSERT_TRUE(doc);
  EXPECT_FALSE(document_json_value(*doc, kWorkItem));
  EXPECT_FALSE(py::document_to_python(*doc, kWorkItem));
  ASSERT_TRUE(PyErr_Occurred());
  PyErr_Clear();
}

}  // namespace
}  // namespace tabulon::casework
