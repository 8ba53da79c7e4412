// Repeated member names in answers: a declared document refuses a member it has already read,
// at the top and nested; a value taken whole (a receipt's metadata, a routing condition's
// fields, a history entry's detail) keeps the later of a repeated name, also when written.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "casework/policy_documents.h"
#include "casework/testing/test_answers.h"
#include "casework/work_item_documents.h"

namespace tabulon::casework {
namespace {

using testing::compact_text;
using testing::written;

constexpr std::string_view kId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

// A work item's required members, `extra` added at the end.
std::string item(std::string_view extra = "") { return testing::work_item_text(kId, extra); }

std::string attempt(std::string_view receipt) {
  return std::string(R"({"attemptId":")") + std::string(kId) + R"(","itemId":")" +
         std::string(kId) +
         R"(","state":"completed","itemRevision":4,"operation":"approve",)"
         R"("createdAt":"2026-01-01T00:00:00Z","receipt":)" +
         std::string(receipt) + "}";
}

constexpr std::string_view kReceiptBinding =
    R"("binding":{"sourceRevision":"r","version":"v","generation":"g"})";

std::string receipt(std::string_view metadata) {
  return std::string(R"({"sourceRevision":"r","resultingState":"done",)") +
         std::string(kReceiptBinding) + R"(,"metadata":)" + std::string(metadata) + "}";
}

TEST(RepeatedNames, DeclaredMembersAreRefused) {
  const std::string history_entry =
      std::string(R"({"eventId":")") + std::string(kId) + R"(","itemId":")" + std::string(kId) +
      R"(","itemRevision":1,"kind":"opened","occurredAt":"2026-01-01T00:00:00Z",)"
      R"("profileId":"p","profileId":"p"})";
  const std::string refused[] = {
      item(R"("revision":3)"),                                        // at the top
      item(R"("holder":{"issuer":"i","subject":"s","issuer":"i"})"),  // nested
      item(R"("routing":{"ruleId":"a","ruleId":"b"})"),
      item("\"liveAttempt\":" + attempt(receipt("{}")).replace(1, 0, R"("itemRevision":4,)")),
      item("\"liveAttempt\":" +
           attempt(R"({"sourceRevision":"r","resultingState":"done",)" +
                   std::string(kReceiptBinding) + R"(,"metadata":{},"metadata":{}})")),
      item(R"("actions":[{"operation":"o","href":"h","ifMatch":"m","href":"h"}])"),
      item(R"("clockOccurrences":[{"clockOccurrenceId":")" + std::string(kId) +
           R"(","subject":{"sourceId":"s","kind":"k","id":"i"},"clockId":"c","state":"running",)"
           R"("policyDigest":"d","calculationGeneration":0,"recomputeGeneration":0,)"
           R"("nextEffect":{"kind":"reminder","id":"e","at":"2026-01-01T00:00:00Z","id":"f"}}])"),
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(read_document_text(text, kWorkItem)) << text;
  }
  EXPECT_TRUE(read_document_text(item(), kWorkItem));
  EXPECT_FALSE(read_document_text(R"({"items":[],"status":"complete","servedQueues":[],)"
                                  R"("status":"complete"})",
                                  kWorkItemPage));
  EXPECT_FALSE(read_document_text(R"({"items":[)" + history_entry + R"(],"status":"complete"})",
                                  kHistoryPage));
  EXPECT_FALSE(read_document_text(
      R"({"items":[{"principal":{"issuer":"i","subject":"s","subject":"t"},"queueId":"q",)"
      R"("activeItems":1,"overdueItems":0}],"status":"complete"})",
      kHoldingsPage));
  EXPECT_FALSE(read_document_text(R"({"id":"q","label":"a","id":"q"})", kQueueRecord));
  EXPECT_FALSE(read_document_text(
      R"({"id":"src","adapter":"a","description":"d","requests":[{"entity":"e","queue":"q",)"
      R"("routing":[{"id":"r","because":"b","when":{"stage":"x","stage":"y"},"queue":"q"}]}]})",
      kSourcePolicy));
  // A predicate is one member: the same name twice is a second member.
  EXPECT_FALSE(
      read_document_text(R"({"fields":{"a":{"equals":1,"equals":2}}})", kRoutingCondition));
}

TEST(RepeatedNames, WholeValuesKeepTheLaterValue) {
  struct Case {
    std::string text;
    std::string written;
  };
  // Receipt metadata, read inside an attempt status.
  const auto status = [](std::string_view metadata) { return attempt(receipt(metadata)); };
  const auto status_written = [](std::string_view metadata) {
    return std::string(R"({"attemptId":")") + std::string(kId) +
           R"(","createdAt":"2026-01-01T00:00:00Z","itemId":")" + std::string(kId) +
           R"(","itemRevision":4,"operation":"approve","receipt":{"binding":{"generation":"g",)"
           R"("sourceRevision":"r","version":"v"},"metadata":)" +
           std::string(metadata) + R"(,"resultingState":"done","sourceRevision":"r"},)"
           R"("state":"completed"})";
  };
  EXPECT_EQ(written(kAttemptStatus, status(R"({"b":"1","a":"x","b":"2"})")),
            status_written(R"({"a":"x","b":"2"})"));
  EXPECT_FALSE(written(kAttemptStatus, status(R"({"a":"x","a":1})")));  // still only texts

  const Case conditions[] = {
      {R"({"fields":{"b":{"equals":1},"a":{"oneOf":[]},"b":{"equals":2}}})",
       R"({"fields":{"a":{"oneOf":[]},"b":{"equals":2}}})"},
      {R"({"fields":{"a":{"equals":{"x":1,"y":[],"x":{"z":null,"z":true}}}}})",
       R"({"fields":{"a":{"equals":{"x":{"z":true},"y":[]}}}})"},
  };
  for (const Case& c : conditions) EXPECT_EQ(written(kRoutingCondition, c.text), c.written);

  const std::string entry =
      std::string(R"({"eventId":")") + std::string(kId) + R"(","itemId":")" + std::string(kId) +
      R"(","itemRevision":1,"kind":"opened","occurredAt":"2026-01-01T00:00:00Z",)"
      R"("profileId":"p","detail":{"n":1,"m":[{"k":1,"k":2}],"n":"later"}})";
  const auto page = written(kHistoryPage, R"({"items":[)" + entry + R"(],"status":"complete"})");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find(R"("detail":{"m":[{"k":2}],"n":"later"})"), std::string::npos) << *page;
}

// Reading from text keeps every strict rule of the JSON reader.
TEST(RepeatedNames, StrictTextRulesStay) {
  const std::string deep = std::string(R"({"fields":{"a":{"equals":)") + std::string(124, '[') +
                           std::string(124, ']') + "}}}";  // 127 open at once
  EXPECT_TRUE(read_document_text(deep, kRoutingCondition));
  const std::string too_deep = std::string(R"({"fields":{"a":{"equals":)") +
                               std::string(125, '[') + std::string(125, ']') + "}}}";
  EXPECT_FALSE(read_document_text(too_deep, kRoutingCondition));
  for (const std::string_view text : {
           R"({"stage":"x"} x)",         // trailing text
           R"({"stage":"x"}{})",         // a second value
           R"({"stage":"\ud800"})",      // a lone surrogate
           "{\"stage\":\"\x01\"}",       // a control character
           R"({"stage":"x",})",          // a trailing comma
           R"({"fields":{"a":{"equals":1e400}}})",  // beyond a double
           R"({"fields":{"a":{"equals":01}}})",
           "",
       }) {
    EXPECT_FALSE(read_document_text(text, kRoutingCondition)) << text;
  }
  EXPECT_EQ(written(kRoutingCondition, " \t\r\n{\"stage\":\"x\"} \n"),
            R"({"stage":"x"})");
  // An exponent of more digits than the scanner reads itself reads as the strict reader reads it.
  EXPECT_EQ(written(kRoutingCondition, R"({"fields":{"a":{"equals":5e-0000000001}}})"),
            R"({"fields":{"a":{"equals":0.5}}})");
}

}  // namespace
}  // namespace tabulon::casework
