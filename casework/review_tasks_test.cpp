/*
 * Tests the casework review-task layer: reading and writing reviewer-task, receipt and page
 * documents, the decidedAt date-time forms, the receipt invariants, the query readers, and the
 * agreement checks that compare an answer's items with the request that asked for them. Document
 * tests go through `written`, which reads text under a rules object and writes it back as compact
 * JSON. `task_text` and `receipt_text` build valid documents and splice in a replaced state or
 * extra members. The last tests call the client read functions to show that argument checks refuse
 * before any send, and they decode reviewer-task answers by status, trace context and media type.
 */
#include "casework/review_tasks.h"

#include <gtest/gtest.h>

#include <string>

#include "casework/testing/test_answers.h"
#include "casework/work_items.h"

namespace tabulon::casework {
namespace {

using testing::compact_text;
using testing::json_of;

// The task id in the lowercase hyphenated form. Written documents and `format_uuid` are compared
// against this exact text.
constexpr std::string_view kTaskId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
// Every receipt carries this one policy digest, so receipts built here differ only in decision,
// decidedAt and extra members.
constexpr std::string_view kDigest =
    "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// `extra` is spliced raw after the decidedAt string and before the closing brace, so it must start
// with a comma, e.g. `,"outcome":"no"`. The defaults give a valid approve receipt.
std::string receipt_text(std::string_view decided_at = "2025-01-02T03:04:05Z",
                         std::string_view decision = "approve", std::string_view extra = "") {
  return R"({"policy":{"id":"intake-review","version":"v1","digest":")" + std::string(kDigest) +
         R"("},"decision":")" + std::string(decision) + R"(","decidedAt":")" +
         std::string(decided_at) + "\"" + std::string(extra) + "}";
}

// `state` is raw JSON, so a string state needs its own quotes ("\"open\"") and an object state is
// passed whole. `extra` goes after the state and must start with a comma.
std::string task_text(std::string_view state = R"("open")", std::string_view extra = "") {
  // The requestId is given in uppercase without hyphens. The first test expects it written back
  // lowercase and hyphenated, ending in c9. A negative revision (-3) is accepted.
  return R"({"taskId":")" + std::string(kTaskId) +
         R"(","requestId":"6BA7B8109DAD11D180B400C04FD430C9","stageIndex":0,"stageId":"s",)"
         R"("queue":"intake:main","revision":-3,"eligibleProfiles":["reviewer"],"state":)" +
         std::string(state) + std::string(extra) + "}";
}

// The document read from `text` and written back, or nothing when it is refused.
template <const auto& Rules>
std::optional<std::string> written(std::string_view text) {
  // There are three results. A text the reader refuses gives nullopt. A document that reads but
  // has no JSON value gives the marker "unwritable", which lets DecidedAtForms tell the two
  // failures apart. Anything else gives the compact text.
  const auto read = read_document_text(text, Rules);
  if (!read) return std::nullopt;
  const auto value = document_json_value(*read, Rules);
  if (!value) return "unwritable";
  return compact_text(*value);
}

TEST(ReviewTaskDocuments, Task) {
  // The default open task. Keys come out in a different order from the input, and absent optional
  // members do not appear.
  EXPECT_EQ(written<kReviewerTask>(task_text()),
            R"({"eligibleProfiles":["reviewer"],"queue":"intake:main",)"
            R"("requestId":"6ba7b810-9dad-11d1-80b4-00c04fd430c9","revision":-3,)"
            R"("stageId":"s","stageIndex":0,"state":"open",)"
            R"("taskId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})");
  // The writer's key order with every member given.
  const auto decided = written<kReviewerTask>(
      task_text(R"("decided")", R"(,"decidedByCaller":true,"decisionReceipt":)" +
                                    receipt_text("2025-01-02T03:04:05Z", "reject",
                                                 R"(,"outcome":"no","outcomeLabel":"No")")));
  // The decided case must read before it is dereferenced; the prefix stops at the digest, which
  // follows.
  ASSERT_TRUE(decided);
  EXPECT_TRUE(decided->starts_with(
      R"({"decidedByCaller":true,"decisionReceipt":{"decidedAt":"2025-01-02T03:04:05Z",)"
      R"("decision":"reject","outcome":"no","outcomeLabel":"No","policy":{"digest":")"))
      << *decided;
  // An extra member beside the holder is dropped; null reads as absent.
  const auto held = written<kReviewerTask>(
      task_text(R"({"held":{"since":1,"holder":{"issuer":"i","subject":"s"},"x":[{}]}})",
                R"(,"decidedByCaller":null,"decisionReceipt":null)"));
  // In the held state, "since" and "x" beside the holder are both gone from the written text.
  ASSERT_TRUE(held);
  EXPECT_NE(held->find(R"("state":{"held":{"holder":{"issuer":"i","subject":"s"}}})"),
            std::string::npos)
      << *held;
  // No substring "decided" remains, because the null decidedByCaller and the null decisionReceipt
  // are not written.
  EXPECT_EQ(held->find("decided"), std::string::npos) << *held;
  const std::string base = task_text();
  // This replaces the first occurrence of `from` in the default task. `from` must occur there:
  // with npos, std::string::replace throws out_of_range.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = base;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // 65535 is the largest stageIndex accepted, while 65536, -1 and 1.0 are refused below. So the
  // index is an integer from 0 to 65535 with no fraction.
  EXPECT_TRUE(written<kReviewerTask>(replaced(R"("stageIndex":0)", R"("stageIndex":65535)")));
  // Each text is refused. The revision 2^63 does not fit int64. A bare "held", an unknown "closed"
  // and an object "open" are refused. A member beside "held", a duplicate holder, an extra member
  // in the holder, an array holder and a held without a holder are refused, although extra members
  // inside held are dropped above. An unknown or duplicate top-level member is refused. A receipt
  // with a bad decidedAt or an unknown member is refused, as are a numeric decidedByCaller, a
  // non-string profile, a missing stageId and an array body.
  for (const std::string& text : {
           replaced(R"("stageIndex":0)", R"("stageIndex":65536)"),
           replaced(R"("stageIndex":0)", R"("stageIndex":-1)"),
           replaced(R"("stageIndex":0)", R"("stageIndex":1.0)"),
           replaced(R"("revision":-3)", R"("revision":9223372036854775808)"),
           task_text(R"("held")"),
           task_text(R"("closed")"),
           task_text(R"({"held":{"holder":{"issuer":"i","subject":"s"}},"x":1})"),
           task_text(R"({"held":{"holder":{"issuer":"i","subject":"s"},)"
                     R"("holder":{"issuer":"i","subject":"s"}}})"),
           task_text(R"({"held":{"holder":{"issuer":"i","subject":"s","x":1}}})"),
           task_text(R"({"held":{"holder":["i","s"]}})"),
           task_text(R"({"held":{}})"),
           task_text(R"({"open":null})"),
           task_text(R"("open")", R"(,"other":1)"),
           task_text(R"("open")", R"(,"queue":"q")"),
           task_text(R"("open")", R"(,"decisionReceipt":)" + receipt_text("x")),
           task_text(R"("open")",
                     R"(,"decisionReceipt":)" + receipt_text("2025-01-02T03:04:05Z", "approve",
                                                              R"(,"x":1)")),
           task_text(R"("open")", R"(,"decidedByCaller":1)"),
           replaced(R"("eligibleProfiles":["reviewer"])", R"("eligibleProfiles":[1])"),
           replaced(R"(,"stageId":"s")", ""),
           std::string(R"([")") + std::string(kTaskId) + R"("])",
       }) {
    // The streamed text names the input that was wrongly accepted.
    EXPECT_FALSE(written<kReviewerTask>(text)) << text;
  }
}

// Each case pairs the text as read with the text expected in the written receipt.
TEST(ReviewTaskDocuments, DecidedAtForms) {
  struct Case {
    std::string_view read;
    std::string_view written;
  };
  for (const Case& c : {
           // An offset is folded into UTC: 12:00+02:00 becomes 10:00Z on the same day.
           Case{"2025-06-01T12:00:00+02:00", "2025-06-01T10:00:00Z"},
           Case{"2025-06-01T12:00:00.500Z", "2025-06-01T12:00:00.500Z"},
           Case{"2025-06-01T12:00:00.000500Z", "2025-06-01T12:00:00.000500Z"},
           Case{"2025-06-01T12:00:00.000000001Z", "2025-06-01T12:00:00.000000001Z"},
           Case{"2016-12-31T23:59:60Z", "2016-12-31T23:59:60Z"},
           Case{"2017-01-01T01:59:60.25+02:00", "2016-12-31T23:59:60.250Z"},
       }) {
    const auto receipt = written<kReviewDecisionReceipt>(receipt_text(c.read));
    ASSERT_TRUE(receipt) << c.read;
    EXPECT_NE(receipt->find("\"decidedAt\":\"" + std::string(c.written) + "\""),
              std::string::npos)
        << *receipt;
  }
  // Strict form refuses a lowercase t or z, a space for T, a zone name, second 61 and a missing
  // offset.
  for (const std::string_view text :
       {"2025-06-01t12:00:00Z", "2025-06-01 12:00:00Z", "2025-06-01T12:00:00z",
        "2025-06-01T12:00:00UTC", "2025-06-01T12:00:61Z", "2025-06-01T12:00:00"}) {
    EXPECT_FALSE(written<kReviewDecisionReceipt>(receipt_text(text))) << text;
  }
  // A date-time that an offset moves outside the years 0001 to 9999 cannot be written.
  EXPECT_EQ(written<kReviewDecisionReceipt>(receipt_text("9999-12-31T23:30:00-01:00")),
            "unwritable");
  // 00:30+01:00 on 0001-01-01 is 23:30Z on a day before year 0001. The text reads, but writing it
  // gives the marker.
  EXPECT_EQ(written<kReviewDecisionReceipt>(receipt_text("0001-01-01T00:30:00+01:00")),
            "unwritable");
  // The leap second orders after second 59 and before the next minute.
  const auto at = [](std::string_view text) {
    // It dereferences the parse result, so each text given to `at` must be a valid strict
    // date-time.
    return *parse_date_time(text, DateTimeForm::Strict);
  };
  EXPECT_LT(at("2016-12-31T23:59:59.999Z"), at("2016-12-31T23:59:60Z"));
  EXPECT_LT(at("2016-12-31T23:59:60.999999999Z"), at("2017-01-01T00:00:00Z"));
}

// These cases cover the receipt rules. A policy id is lowercase letters and hyphens, up to 64
// characters. A version allows dots and underscores but not '/'. An outcome holds up to 128 and a
// label up to 120 of these single-byte characters. Neither may be empty, all White_Space, or
// contain tab or U+0085. An approve has neither outcome nor label, and a reject needs an outcome.
TEST(ReviewTaskDocuments, ReceiptInvariants) {
  const auto valid = [](std::string_view policy_id, std::string_view version,
                        std::string_view decision, std::optional<std::string> outcome,
                        std::optional<std::string> label) {
    // decided_at is left default-constructed; only the other members vary between cases.
    ReviewDecisionReceipt receipt{
        .policy = {std::string(policy_id), std::string(version), std::string(kDigest)},
        .decision = ReviewDecisionType::Approve,
        .outcome = std::move(outcome),
        .outcome_label = std::move(label),
        .decided_at = {}};
    // The decision name is turned into an enum by its index in kReviewDecisionTypeNames. This
    // relies on the enum values following the table's order. An unknown name leaves Approve.
    for (std::size_t i = 0; i < kReviewDecisionTypeNames.size(); ++i) {
      if (kReviewDecisionTypeNames[i] == decision) {
        receipt.decision = static_cast<ReviewDecisionType>(i);
      }
    }
    return is_valid_receipt(receipt);
  };
  const std::nullopt_t none = std::nullopt;
  EXPECT_TRUE(valid("intake-review", "v1.0_A", "approve", none, none));
  EXPECT_TRUE(valid("a", "1", "answer", "yes", "Yes"));
  EXPECT_TRUE(valid("p", "1", "reject", std::string(128, 'o'), std::string(120, 'l')));
  // A leading no-break space is allowed when the outcome is not all White_Space.
  EXPECT_TRUE(valid("p", "1", "changes-requested", "\u00a0x", none));
  EXPECT_TRUE(valid(std::string(64, 'p'), std::string(64, 'v'), "approve", none, none));
  EXPECT_FALSE(valid("p", "1", "reject", std::string(129, 'o'), none));
  EXPECT_FALSE(valid("p", "1", "reject", "o", std::string(121, 'l')));
  EXPECT_FALSE(valid("p", "1", "reject", "   ", none));
  EXPECT_FALSE(valid("p", "1", "reject", "\u00a0\u3000", none));  // White_Space only
  EXPECT_FALSE(valid("p", "1", "reject", "o", "  "));
  EXPECT_FALSE(valid("p", "1", "reject", "a\tb", none));
  EXPECT_FALSE(valid("p", "1", "reject", "a\u0085b", none));
  EXPECT_FALSE(valid("p", "1", "reject", "", none));
  EXPECT_FALSE(valid("intake_review", "1", "approve", none, none));
  EXPECT_FALSE(valid("Intake", "1", "approve", none, none));
  EXPECT_FALSE(valid(std::string(65, 'p'), "1", "approve", none, none));
  EXPECT_FALSE(valid("p", "1/2", "approve", none, none));
  EXPECT_FALSE(valid("p", "1", "approve", "o", none));
  EXPECT_FALSE(valid("p", "1", "reject", none, none));
  EXPECT_FALSE(valid("p", "1", "approve", none, "label"));
}

// The reviewer query reader. A null queue reads as absent, and a braced uppercase cursor reads as
// the same UUID as kTaskId. The refused cases cover a limit that is not a non-negative integer,
// wrong-case ownership or key, a non-UUID cursor, a requestId member, and non-object bodies.
TEST(ReviewTaskDocuments, Queries) {
  const auto query =
      review_task_query_from_value(json_of(R"({"queue":null,"limit":5,"ownership":"unclaimed",)"
                                           R"("cursor":"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"})"));
  ASSERT_TRUE(query);
  EXPECT_FALSE(query->queue);
  EXPECT_EQ(query->limit, 5u);
  EXPECT_EQ(query->ownership, ReviewTaskOwnership::Unclaimed);
  EXPECT_EQ(format_uuid(*query->cursor), kTaskId);
  EXPECT_TRUE(review_task_query_from_value(json_of("{}")));
  for (const std::string_view text : {
           R"({"limit":-1})", R"({"limit":1.0})", R"({"limit":true})", R"({"limit":"10"})",
           R"({"ownership":"Unclaimed"})", R"({"cursor":"c"})", R"({"Queue":"q"})",
           R"({"requestId":null})", R"("q")", "5", "true", R"(["q"])",
       }) {
    EXPECT_FALSE(review_task_query_from_value(json_of(text))) << text;
  }
  // requestId belongs only to the supervisory query, spelled exactly. The own-decision query
  // refuses it.
  EXPECT_TRUE(supervisory_review_task_query_from_value(json_of(R"({"requestId":null})")));
  EXPECT_FALSE(supervisory_review_task_query_from_value(json_of(R"({"request_id":null})")));
  EXPECT_FALSE(own_review_decision_query_from_value(json_of(R"({"requestId":null})")));
}

// A listable task: profiles include "reviewer", the profile the checks below pass. Other members
// keep their defaults.
ReviewerTask listed(ReviewerTaskState::Kind kind, std::string queue = "q") {
  ReviewerTask task;
  task.queue = std::move(queue);
  task.eligible_profiles = {"other", "reviewer"};
  task.state.kind = kind;
  return task;
}

TEST(ReviewTaskChecks, Listing) {
  using Kind = ReviewerTaskState::Kind;
  using O = ReviewTaskOwnership;
  const auto agrees = [](std::vector<ReviewerTask> items, ReviewTaskQuery query) {
    // The page has empty cursor and status parts, and the caller's profile is "reviewer". Queries
    // are given by position as queue, ownership, cursor, limit.
    return review_task_page_agrees(ReviewTaskPage{std::move(items), {}, {}}, query, "reviewer");
  };
  // With no filters, open and held tasks both list; a decided task (224) never does.
  EXPECT_TRUE(agrees({listed(Kind::Open), listed(Kind::Held)}, {}));
  EXPECT_TRUE(agrees({listed(Kind::Open)}, {"q", O::Unclaimed, {}, {}}));
  EXPECT_TRUE(agrees({listed(Kind::Held)}, {{}, O::AssignedToMe, {}, {}}));
  EXPECT_FALSE(agrees({listed(Kind::Held)}, {{}, O::Unclaimed, {}, {}}));
  EXPECT_FALSE(agrees({listed(Kind::Open)}, {{}, O::AssignedToMe, {}, {}}));
  EXPECT_FALSE(agrees({listed(Kind::Decided)}, {}));
  EXPECT_FALSE(agrees({listed(Kind::Open, "q2")}, {"q", {}, {}, {}}));
  EXPECT_TRUE(agrees({listed(Kind::Open, "q2")}, {}));
  auto caller_decided = listed(Kind::Open);
  // A listed task must not carry decidedByCaller at all; even false makes the page disagree.
  caller_decided.decided_by_caller = false;
  EXPECT_FALSE(agrees({caller_decided}, {}));
  auto not_eligible = listed(Kind::Open);
  // Profile matching is case-sensitive: "Reviewer" does not match "reviewer".
  not_eligible.eligible_profiles = {"Reviewer"};
  EXPECT_FALSE(agrees({not_eligible}, {}));
  // With no limit, a page holds at most 100 items. With limit 2, three items disagree.
  EXPECT_TRUE(agrees(std::vector<ReviewerTask>(100, listed(Kind::Open)), {}));
  EXPECT_FALSE(agrees(std::vector<ReviewerTask>(101, listed(Kind::Open)), {}));
  EXPECT_FALSE(agrees(std::vector<ReviewerTask>(3, listed(Kind::Open)), {{}, {}, {}, 2}));
}

TEST(ReviewTaskChecks, SingleTask) {
  using Kind = ReviewerTaskState::Kind;
  const Uuid id = *parse_uuid(kTaskId);
  ReviewDecisionReceipt receipt{.policy = {"p", "1", std::string(kDigest)},
                                .decision = ReviewDecisionType::Approve,
                                .outcome = {},
                                .outcome_label = {},
                                .decided_at = {}};
  // The lambda captures `receipt` by reference, so each call copies the receipt as it is at that
  // moment. The change to outcome (262) reaches the last case.
  const auto task = [&](Kind kind, std::optional<bool> by_caller, bool with_receipt) {
    ReviewerTask t = listed(kind);
    t.task_id = id;
    t.decided_by_caller = by_caller;
    if (with_receipt) t.decision_receipt = receipt;
    return t;
  };
  // The task id must equal the requested id. Beyond that, only a decided task has decidedByCaller.
  // It carries a receipt exactly when that value is true, and the receipt must itself be valid.
  EXPECT_TRUE(review_task_agrees(task(Kind::Open, {}, false), id));
  EXPECT_FALSE(review_task_agrees(task(Kind::Open, {}, false), Uuid{}));
  EXPECT_TRUE(review_task_agrees(task(Kind::Decided, false, false), id));
  EXPECT_TRUE(review_task_agrees(task(Kind::Decided, true, true), id));
  EXPECT_FALSE(review_task_agrees(task(Kind::Decided, true, false), id));
  EXPECT_FALSE(review_task_agrees(task(Kind::Decided, false, true), id));
  EXPECT_FALSE(review_task_agrees(task(Kind::Decided, {}, false), id));
  EXPECT_FALSE(review_task_agrees(task(Kind::Open, false, false), id));
  EXPECT_FALSE(review_task_agrees(task(Kind::Held, {}, true), id));
  receipt.outcome = "o";  // an approval with an outcome
  EXPECT_FALSE(review_task_agrees(task(Kind::Decided, true, true), id));
}

TEST(ReviewTaskChecks, OwnDecisionOrder) {
  // The last byte of the task id orders items whose decidedAt instants are equal.
  const auto item = [](std::string_view decided_at, std::uint8_t last_byte) {
    OwnReviewDecision decision;
    decision.task_id[15] = last_byte;
    decision.queue = "q";
    decision.requester_reference = "ref";
    decision.decision_receipt = ReviewDecisionReceipt{
        .policy = {"p", "1", std::string(kDigest)},
        .decision = ReviewDecisionType::Approve,
        .outcome = {},
        .outcome_label = {},
        .decided_at = *parse_date_time(decided_at, DateTimeForm::Strict)};
    return decision;
  };
  const auto agrees = [](std::vector<OwnReviewDecision> items,
                         OwnReviewDecisionQuery query = {}) {
    return own_review_decision_page_agrees(OwnReviewDecisionPage{std::move(items), {}, {}},
                                           query);
  };
  // The page must be strictly descending by decidedAt, then by task id, so equal ids refuse.
  constexpr std::string_view t1 = "2025-01-01T00:00:01Z";
  constexpr std::string_view t2 = "2025-01-01T00:00:02Z";
  EXPECT_TRUE(agrees({}));
  EXPECT_TRUE(agrees({item(t1, 1)}));
  EXPECT_TRUE(agrees({item(t2, 1), item(t1, 9)}));
  EXPECT_FALSE(agrees({item(t1, 1), item(t2, 1)}));  // a later second item
  EXPECT_TRUE(agrees({item(t1, 2), item(t1, 1)}));   // equal instants, task id greater
  EXPECT_FALSE(agrees({item(t1, 1), item(t1, 2)}));  // smaller
  EXPECT_FALSE(agrees({item(t1, 1), item(t1, 1)}));  // equal
  // Second 60 orders after 59.5, so this descending pair agrees.
  EXPECT_TRUE(agrees({item("2016-12-31T23:59:60Z", 1), item("2016-12-31T23:59:59.5Z", 1)}));
  // The own-decision query is given by position with the queue first and the limit third. A queue
  // filter must match each item, and a limit of 1 refuses two items.
  EXPECT_TRUE(agrees({item(t1, 1)}, {"q", {}, {}}));
  EXPECT_FALSE(agrees({item(t1, 1)}, {"r", {}, {}}));
  EXPECT_FALSE(agrees({item(t2, 2), item(t1, 1)}, {{}, {}, 1}));
  auto reference = [&](std::string text) {
    auto decision = item(t1, 1);
    decision.requester_reference = std::move(text);
    return agrees({decision});
  };
  // The requester reference allows up to 256 of these characters and refuses blank, tab-containing
  // or empty text.
  EXPECT_TRUE(reference(std::string(256, 'r')));
  EXPECT_FALSE(reference(std::string(257, 'r')));
  EXPECT_FALSE(reference("   "));
  EXPECT_FALSE(reference("a\tb"));
  EXPECT_FALSE(reference(""));
  auto with_outcome = item(t1, 1);
  with_outcome.decision_receipt.outcome = "o";
  // An approve receipt with an outcome makes the whole page disagree.
  EXPECT_FALSE(agrees({with_outcome}));
}

TEST(ReviewTaskChecks, Supervision) {
  const Uuid request = *parse_uuid(kTaskId);
  // The query fields are, by position: queue, requestId, a third unused here, and limit. A set
  // filter must match each item; a null Uuid requestId does not match.
  SupervisoryReviewTask task{.task_id = {}, .request_id = request, .queue = "q",
                             .revision = -1, .state = SupervisoryReviewTaskState::Held,
                             .accountability_event_id = {}};
  const auto agrees = [](std::vector<SupervisoryReviewTask> items,
                         SupervisoryReviewTaskQuery query) {
    return supervisory_review_task_page_agrees(
        SupervisoryReviewTaskPage{std::move(items), {}, {}}, query);
  };
  EXPECT_TRUE(agrees({task}, {"q", request, {}, {}}));
  EXPECT_TRUE(agrees({task}, {}));
  EXPECT_FALSE(agrees({task}, {"r", {}, {}, {}}));
  EXPECT_FALSE(agrees({task}, {{}, Uuid{}, {}, {}}));
  EXPECT_FALSE(agrees({task, task}, {{}, {}, {}, 1}));
}

// In the supervisory page, a null accountabilityEventId and a null nextCursor are not written. An
// uppercase unhyphenated cursor is written in the kTaskId form.
TEST(ReviewTaskDocuments, Pages) {
  EXPECT_EQ(written<kSupervisoryReviewTaskPage>(
                R"({"items":[{"taskId":")" + std::string(kTaskId) +
                R"(","requestId":")" + std::string(kTaskId) +
                R"(","queue":"q","revision":-1,"state":"held","accountabilityEventId":null}],)"
                R"("nextCursor":null,"status":"complete"})"),
            R"({"items":[{"queue":"q","requestId":")" + std::string(kTaskId) +
                R"(","revision":-1,"state":"held","taskId":")" + std::string(kTaskId) +
                R"("}],"status":"complete"})");
  EXPECT_EQ(written<kOwnReviewDecisionPage>(
                R"({"status":"source-unavailable","items":[],)"
                R"("nextCursor":"6BA7B8109DAD11D180B400C04FD430C8"})"),
            R"({"items":[],"nextCursor":")" + std::string(kTaskId) +
                R"(","status":"source-unavailable"})");
  // Refused: an unknown or duplicate member, a non-UUID cursor, an item in the unknown state
  // "closed", and an array body.
  for (const std::string_view text : {
           R"({"items":[],"status":"complete","x":1})",
           R"({"items":[],"status":"complete","items":[]})",
           R"({"items":[],"status":"complete","nextCursor":"c"})",
           R"({"items":[{"taskId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
           R"("requestId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","queue":"q","revision":1,)"
           R"("state":"closed"}],"status":"complete"})",
           R"([[],null,"complete"])",
       }) {
    EXPECT_FALSE(written<kSupervisoryReviewTaskPage>(text)) << text;
  }
}

}  // namespace
}  // namespace tabulon::casework

namespace tabulon::casework {
namespace {

// The argument checks run in their order and refuse before anything is sent (no server
// listens at the base URL).
TEST(ReviewTaskReads, ChecksBeforeSending) {
  // The client is only a target for arguments; each call below must fail during argument checks.
  const CaseworkClient client = testing::make_client("http://127.0.0.1:9/");
  const auto context = testing::call_context();
  // A success is turned into an invalid_request("answered"), which matches none of the expected
  // errors, so an accepted call fails the test.
  const auto refused = [](const auto& result) {
    return result ? CaseworkError::invalid_request("answered") : result.error();
  };
  // Both the queue "a/b" and the limit 0 are bad. The expected error is the queue one, so the
  // queue is checked first.
  const ReviewTaskQuery both{"a/b", {}, {}, 0};
  EXPECT_EQ(refused(review_tasks(client, context, both)),
            CaseworkError::invalid_request(kReviewQueueInvalid));
  // A limit of 101 is refused for review tasks, as are an empty queue (376) and a limit of 0 for
  // supervision (378).
  EXPECT_EQ(refused(review_tasks(client, context, {{}, {}, {}, 101})),
            CaseworkError::invalid_request(kPageSizeInvalid));
  EXPECT_EQ(refused(own_review_decisions(client, context, {"", {}, 1})),
            CaseworkError::invalid_request(kReviewQueueInvalid));
  EXPECT_EQ(refused(supervisory_review_tasks(client, context, {{}, {}, {}, 0})),
            CaseworkError::invalid_request(kPageSizeInvalid));
  // A space in the second context argument gives kProfileInvalid; in the first (382) it gives
  // kSourceProfileInvalid.
  EXPECT_EQ(refused(review_task(client, testing::call_context(std::nullopt, "a b"), Uuid{})),
            CaseworkError::invalid_request(kProfileInvalid));
  EXPECT_EQ(refused(review_task(client, testing::call_context("a b"), Uuid{})),
            CaseworkError::invalid_request(kSourceProfileInvalid));
}

// The receipt of a task answer for the task changes: status, trace context, media type and one
// strict document; no agreement checks.
TEST(ReviewTaskReads, DecodeReviewerTask) {
  const http::HeaderList headers{{"traceparent", std::string(testing::kTraceparent)},
                                 {"content-type", "application/json"}};
  const auto decode = [&](std::uint16_t status, const std::string& body, std::uint16_t expected) {
    auto response = testing::response_of(status, headers, body);
    // The body bound is 1 << 20, which is 1048576 bytes.
    return decode_reviewer_task(response, expected, 1 << 20);
  };
  // Trailing JSON white space after the document is accepted, and the decoded task carries the
  // answer's trace id.
  const auto task = decode(201, task_text() + " \n", 201);
  ASSERT_TRUE(task);
  EXPECT_EQ(task->trace_id, testing::kTraceId);
  EXPECT_EQ(format_uuid(task->document.task_id), kTaskId);
  // A document the task reader refuses becomes Protocol(200, Body) carrying the trace id.
  const auto refused = decode(200, task_text(R"("held")"), 200);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CaseworkError::protocol(200, CaseworkProtocolFailure::Body,
                                                     std::string(testing::kTraceId)));
  // A status other than the expected one fails as a Protocol error.
  const auto other_status = decode(200, task_text(), 201);
  ASSERT_FALSE(other_status);
  EXPECT_EQ(other_status.error().kind(), CaseworkError::Kind::Protocol);
}

}  // namespace
}  // namespace tabulon::casework
