/*
 * Checks the work item readers and writers against literal JSON texts: which documents are
 * accepted or refused, and the exact compact text each writer gives back for a read value. The
 * item helper builds a work item holding only the required members, and tests splice members in or
 * replace one member's text to probe a single rule. Pages, mutation answers, history entries,
 * clock lists and the positional array forms of the query readers are covered the same way.
 */
#include "casework/work_items.h"

#include <gtest/gtest.h>

#include <string>

#include "casework/test_answers.h"

namespace tabulon::casework {
namespace {

using testing::compact_text;
using testing::json_of;

// Lowercase hyphenated form; the braced test compares format_uuid's output against it.
constexpr std::string_view kItemId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// The required members of a work item, then `extra`.
std::string item(std::string_view extra = "") { return testing::work_item_text(kItemId, extra); }

// Only whether reading succeeds; the kind of refusal is not checked.
bool reads(std::string_view text) { return read_work_item(json_of(text)).has_value(); }

TEST(WorkItemDocument, RequiredMembersOnly) {
  const auto read = read_work_item(json_of(item()));
  ASSERT_TRUE(read);
  // Pins the writer's whole output, members in sorted key order, so any change to naming, order or
  // omission of a member shows up here.
  EXPECT_EQ(compact_text(*work_item_value(*read)),
            std::string(R"({"actions":[],"binding":{"generation":"g","sourceRevision":"r",)"
                        R"("version":"v"},"bindingReference":"","firstObservedAt":)"
                        R"("2026-01-01T00:00:00Z","itemId":")") +
                std::string(kItemId) +
                R"(","occurrenceKind":"review","queueId":"","revision":3,"state":"open",)"
                R"("subject":{"id":"i","kind":"k","sourceId":"s"},"updatedAt":)"
                R"("2026-01-01T00:00:00Z"})");
}

TEST(WorkItemDocument, AcceptedAndRefused) {
  struct Case {
    std::string_view extra;
    bool accepted;
  };
  for (const Case& c : {
           Case{R"("liveAttempt":null,"assignment":null,"routing":null,"routingCopy":null)", true},
           Case{R"("actions":null)", false},
           Case{R"("clockOccurrences":null)", false},
           Case{R"("clockOccurrences":[])", true},
           Case{R"("routing":{})", true},
           Case{R"("assignment":{})", true},
           Case{R"("assignment":{"staffingDiagnostic":"no-cover-available"})", true},
           Case{R"("assignment":{"staffingDiagnostic":"none"})", false},
           Case{R"("assignment":{"other":1})", false},
           Case{R"("extra":1)", false},
           Case{R"("actions":[{"operation":"claim","href":"/x","ifMatch":"1","x":1}])", false},
           Case{R"("routingCopy":{"sourceBinding":{"sourceRevision":"r","version":"v",)"
                R"("generation":"g"},"flaggedFields":["a"]})",
                true},
           Case{R"("liveAttempt":{"attemptId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
                R"("itemId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","state":"uncertain",)"
                R"("itemRevision":3,"operation":"approve","createdAt":"2026-01-01T00:00:00Z"})",
                true},
           Case{R"("liveAttempt":{"attemptId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
                R"("itemId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","state":"uncertain",)"
                R"("itemRevision":3,"operation":"Approve","createdAt":"2026-01-01T00:00:00Z"})",
                false},
       }) {
    // Streams the case text so a failure names which splice gave the wrong verdict.
    EXPECT_EQ(reads(item(c.extra)), c.accepted) << c.extra;
  }
  std::string text = item();
  // Each pair swaps one member's text in the minimal item; find must succeed, since replace at
  // npos would throw std::out_of_range.
  for (const auto& [from, to] : std::initializer_list<std::pair<std::string, std::string>>{
           {R"("state":"open")", R"("state":"Open")"},
           {R"("revision":3)", R"("revision":3.0)"},
           {R"("revision":3)", R"("revision":9223372036854775808)"},
           {R"("occurrenceKind":"review")", R"("occurrenceKind":"other")"},
           {R"("updatedAt":"2026-01-01T00:00:00Z")", R"("updatedAt":"2026-01-01")"},
       }) {
    std::string changed = text;
    changed.replace(changed.find(from), from.size(), to);
    EXPECT_FALSE(reads(changed)) << to;
  }
  std::string negative = text;
  // 12 is the length of "revision":3, so exactly that member is replaced by -1.
  negative.replace(negative.find(R"("revision":3)"), 12, R"("revision":-1)");
  EXPECT_TRUE(reads(negative));
  std::string braced = text;
  // Swaps in the braced uppercase form, which the reader must still take, then expects format_uuid
  // to restore the plain text.
  braced.replace(braced.find(kItemId), kItemId.size(), "{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}");
  const auto read = read_work_item(json_of(braced));
  ASSERT_TRUE(read);
  EXPECT_EQ(format_uuid(read->item_id), kItemId);
}

TEST(WorkItemDocument, PagesAndMutationResponses) {
  const std::string page = R"({"items":[)" + item() + R"(],"status":"complete","servedQueues":["q"]})";
  EXPECT_TRUE(read_work_item_page(json_of(page)));
  // Refused for lack of servedQueues, which a page needs even with no items.
  EXPECT_FALSE(read_work_item_page(json_of(R"({"items":[],"status":"complete"})")));
  EXPECT_FALSE(read_work_item_page(
      json_of(R"({"items":[],"status":"complete","servedQueues":[1]})")));
  EXPECT_TRUE(read_work_item_page(
      json_of(R"({"items":[],"status":"complete","servedQueues":[],"nextCursor":null})")));
  EXPECT_TRUE(read_mutation_response(json_of(R"({"item":)" + item() + R"(,"attempt":null})")));
  EXPECT_FALSE(read_mutation_response(json_of(R"({"attempt":null})")));
  EXPECT_FALSE(read_mutation_response(json_of(R"({"item":)" + item() + R"(,"x":1})")));
  // The array form holds exactly one value per member.
  EXPECT_TRUE(read_mutation_response(json_of("[" + item() + ",null]")));
  EXPECT_FALSE(read_mutation_response(json_of("[" + item() + "]")));
  // A work item has no array form: a one-element array holding an id is refused.
  EXPECT_FALSE(read_work_item(json_of(R"(["6ba7b810-9dad-11d1-80b4-00c04fd430c8"])")));
}

TEST(HistoryAndClocks, Documents) {
  const std::string entry =
      R"({"eventId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","itemId":"6ba7b810-9dad-11d1-80b4-)"
      R"(00c04fd430c8","itemRevision":-1,"kind":{"opened":null},"occurredAt":)"
      R"("2026-01-01T00:00:00Z","actor":null,"profileId":"p"})";
  // The entry's kind arrives as the object {"opened":null}, and the history page needs only items
  // and status.
  const auto page = read_history_page(json_of(R"({"items":[)" + entry + R"(],"status":"complete"})"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->items[0].kind, HistoryEntryKind::Opened);
  EXPECT_EQ(compact_text(*history_page_value(*page)),
            R"({"items":[{"detail":null,"eventId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
            R"("itemId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","itemRevision":-1,"kind":"opened",)"
            R"("occurredAt":"2026-01-01T00:00:00Z","profileId":"p"}],"status":"complete"})");
  EXPECT_FALSE(read_history_page(json_of(R"({"items":[],"status":"complete","total":1})")));

  // The reassign effect's +02:00 offset and extra member, and the reminder's because, each test a
  // different rule of reading or writing.
  const std::string clock =
      R"([{"clockOccurrenceId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","subject":{"sourceId":"s",)"
      R"("kind":"k","id":"i"},"clockId":"c","state":"verification-pending","policyDigest":"X",)"
      R"("calculationGeneration":-1,"recomputeGeneration":0,"dueAt":null,"nextEffect":{"kind":)"
      R"("reassign","id":"e","at":"2026-01-01T02:00:00+02:00","because":"b","queueId":"q",)"
      R"("extra":true},"upcomingEffects":[{"kind":"reminder","id":"r","at":)"
      R"("2026-01-01T00:00:00.5Z","because":"ignored"}]}])";
  const auto clocks = read_clock_occurrences(json_of(clock));
  ASSERT_TRUE(clocks);
  EXPECT_EQ(compact_text(*clock_occurrences_value(*clocks)),
            R"([{"calculationGeneration":-1,"clockId":"c","clockOccurrenceId":)"
            R"("6ba7b810-9dad-11d1-80b4-00c04fd430c8","nextEffect":{"at":"2026-01-01T00:00:00Z",)"
            R"("because":"b","id":"e","kind":"reassign","queueId":"q"},"policyDigest":"X",)"
            R"("recomputeGeneration":0,"state":"verification-pending","subject":{"id":"i",)"
            R"("kind":"k","sourceId":"s"},"upcomingEffects":[{"at":"2026-01-01T00:00:00.500Z",)"
            R"("id":"r","kind":"reminder"}]}])");
  std::string no_queue = clock;
  // 14 is the length of ,"queueId":"q" so the comma goes too and the JSON stays valid.
  no_queue.replace(no_queue.find(R"(,"queueId":"q")"), 14, "");
  EXPECT_FALSE(read_clock_occurrences(json_of(no_queue)));
  EXPECT_FALSE(read_clock_occurrences(json_of("{}")));
  // An empty array is a valid, empty clock list.
  EXPECT_TRUE(read_clock_occurrences(json_of("[]")));
}

TEST(Queries, Readers) {
  // Array forms map by position; the list query needs at least its view, so [] is refused while
  // the next-item query takes [].
  EXPECT_TRUE(read_list_work_items_query(json_of(R"(["mine","age"])")));
  EXPECT_FALSE(read_list_work_items_query(json_of("[]")));
  // A null sort in the object form is refused rather than read as no sort.
  EXPECT_FALSE(read_list_work_items_query(json_of(R"({"view":"mine","sort":null})")));
  EXPECT_TRUE(read_next_work_item_query(json_of("[]")));
  EXPECT_TRUE(read_page_query(json_of("[null,10]")));
  // [null] lacks the limit position, which the page query's array form requires even though limit
  // is optional.
  EXPECT_FALSE(read_page_query(json_of("[null]")));
  EXPECT_FALSE(read_page_query(json_of(R"({"limit":-1})")));
}

}  // namespace
}  // namespace tabulon::casework
