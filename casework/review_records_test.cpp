// The records of a review request: its history entries and pages, the notes added to it, its
// clock occurrences and the accountability records of its events, as read from an answer and
// checked against what was asked.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "casework/review_accountability.h"
#include "casework/review_clocks.h"
#include "casework/review_history.h"
#include "casework/testing/test_answers.h"

namespace tabulon::casework {
namespace {

using testing::compact_text;
using testing::json_of;

// The two ids differ only in their eighth character, so a mismatch between request, event or task
// ids shows in one place.
constexpr std::string_view kRequest = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr std::string_view kOther = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";
// A well-formed digest: the prefix followed by 64 lowercase hex digits.
const std::string kDigest = "sha256:" + std::string(64, 'b');

// Turns a view into a string so the literal pieces below can be joined with +.
std::string str(std::string_view text) { return std::string(text); }

// `text` with `from` replaced by `to`.
std::string changed(std::string text, std::string_view from, std::string_view to) {
  // Replaces only the first occurrence. The expectation reports a `from` that is missing and names
  // it in the failure message.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// ---- clock occurrences ---------------------------------------------------------------------

std::string occurrence(std::string_view request = kRequest, std::string_view dates =
                           R"("anchorAt":"2026-03-01T12:00:00.500+02:00")") {
  // Task and occurrence ids are kOther, and the request id is given by the caller. `dates` is
  // spliced in as the last members, so a case can change, add or drop the anchor and the other
  // instants.
  return R"({"clockOccurrenceId":")" + str(kOther) + R"(","clockId":"c","requestId":")" +
         str(request) + R"(","correlation":{"scope":"activity","taskId":")" + str(kOther) +
         R"(","stageId":"s"},"state":"paused","policyDigest":")" + kDigest + R"(",)" +
         str(dates) + "}";
}

TEST(ReviewClocks, OccurrencesOfTheRequest) {
  const Uuid request = *parse_uuid(kRequest);
  struct Case {
    std::string answer;
    bool accepted;
  };
  // Reading succeeds in every case. The list belongs to the request only if each occurrence
  // carries its id, so one stray occurrence rejects the whole list, and an empty list is accepted.
  const Case cases[] = {
      {"[]", true},
      {"[" + occurrence() + "]", true},
      {"[" + occurrence() + "," + occurrence() + "]", true},
      {"[" + occurrence() + "," + occurrence(kOther) + "]", false},
      {"[" + occurrence(kOther) + "]", false},
  };
  for (const Case& c : cases) {
    const auto read = read_review_clock_occurrences(c.answer);
    ASSERT_TRUE(read) << c.answer;
    EXPECT_EQ(occurrences_of_request(*read, request), c.accepted) << c.answer;
  }
}

TEST(ReviewClocks, DateTimesAndForms) {
  // Null instants are absent; the anchor is required and never null.
  const auto read = read_review_clock_occurrences(
      "[" + occurrence(kRequest, R"("anchorAt":"2026-03-01T12:00:00.500+02:00","dueAt":null,)"
                                 R"("atRiskAt":null,"completedAt":null)") +
      "]");
  ASSERT_TRUE(read);
  const auto written = value_json<ReviewClockOccurrenceList>(*read);
  ASSERT_TRUE(written);
  // The +02:00 offset is folded into UTC, 12:00:00.500 becoming 10:00:00.500Z, and anchorAt is
  // written before clockId.
  EXPECT_NE(compact_text(*written).find(R"("anchorAt":"2026-03-01T10:00:00.500Z","clockId")"),
            std::string::npos);
  // Refused in order: a null anchor, an absent anchor, a date with no time, second 60 at 12:00
  // UTC, and 23:59:60+01:00, which is 22:59:60 in UTC.
  for (const std::string_view dates : {
           R"("anchorAt":null)",
           R"("dueAt":"2026-03-01T00:00:00Z")",
           R"("anchorAt":"2026-03-01")",
           R"("anchorAt":"2016-12-31T12:00:60Z")",
           R"("anchorAt":"2016-12-31T23:59:60+01:00")",
       }) {
    EXPECT_FALSE(read_review_clock_occurrences("[" + occurrence(kRequest, dates) + "]"))
        << dates;
  }
  // A leap second, at 23:59:60 in UTC once the offset is applied, is written back as second 60.
  const auto leap = read_review_clock_occurrences(
      "[" + occurrence(kRequest, R"("anchorAt":"2016-12-31T23:59:60Z",)"
                                 R"("dueAt":"2017-01-01T00:59:60.5+01:00")") +
      "]");
  ASSERT_TRUE(leap);
  const auto leap_written = value_json<ReviewClockOccurrenceList>(*leap);
  ASSERT_TRUE(leap_written);
  EXPECT_NE(compact_text(*leap_written).find(R"("anchorAt":"2016-12-31T23:59:60Z")"),
            std::string::npos);
  // 00:59:60.5 at +01:00 is 23:59:60.5 in UTC on the previous day, so the leap second is valid and
  // keeps its second 60 when written.
  EXPECT_NE(compact_text(*leap_written).find(R"("dueAt":"2016-12-31T23:59:60.500Z")"),
            std::string::npos);
  // The positional form: seven to ten values in declared order.
  const std::string seven = R"([")" + str(kOther) + R"(","c",")" + str(kRequest) +
                            R"(",{"scope":"subject","source":"s","subjectType":"t","id":"i"},)"
                            R"("running",")" + kDigest + R"(","2026-03-01T00:00:00Z")";
  EXPECT_TRUE(read_review_clock_occurrences("[" + seven + "]]"));
  EXPECT_TRUE(read_review_clock_occurrences("[" + seven + R"(,null,null,"2026-03-02T00:00:00Z"]])"));
  // Dropping the anchor leaves six values, and four trailing nulls make eleven, so both are
  // refused.
  EXPECT_FALSE(read_review_clock_occurrences("[" + seven.substr(0, seven.rfind(',')) + "]]"));
  EXPECT_FALSE(read_review_clock_occurrences("[" + seven + ",null,null,null,null]]"));
  // The correlation keeps its object form.
  EXPECT_FALSE(read_review_clock_occurrences(
      R"([[")" + str(kOther) + R"(","c",")" + str(kRequest) +
      R"(",["subject","s","t","i"],"running",")" + kDigest + R"(","2026-03-01T00:00:00Z"]])"));
}

// ---- history entries and pages -------------------------------------------------------------

std::string entry(std::string_view event, std::string_view request = kRequest,
                  std::string_view extra = "") {
  // The entry is claimed at 12:00 at +01:00. `extra` is spliced in as the last members, so cases
  // can add or repeat a member.
  return R"({"eventId":")" + str(event) + R"(","requestId":")" + str(request) +
         R"(","kind":"claimed","occurredAt":"2026-03-01T12:00:00+01:00")" + str(extra) + "}";
}

// The event ids 6ba7b8xx-... for xx = 00 to 99, then 6ba7b9xx-....
std::string event_id(int n) {
  // Positions 6 and 7 are the "10" in 6ba7b810. For example, event_id(7) is 6ba7b807-…, and
  // event_id(100) turns position 5 into '9' to give 6ba7b900-…. event_id(10) equals kRequest.
  std::string id = str(kRequest);
  id[6] = static_cast<char>('0' + n / 10 % 10);
  id[7] = static_cast<char>('0' + n % 10);
  if (n >= 100) id[5] = '9';
  return id;
}

// Items use event ids 0 to `items` − 1, all for `request`. An empty `next` leaves out nextCursor.
std::string page(int items, std::string_view next = "", std::string_view request = kRequest) {
  std::string text = R"({"items":[)";
  for (int i = 0; i < items; ++i) text += (i ? "," : "") + entry(event_id(i), request);
  text += "]";
  if (!next.empty()) text += R"(,"nextCursor":")" + str(next) + R"(")";
  return text + "}";
}

// Drops the reading error, so a case can check only whether the text was readable.
std::optional<ReviewHistoryPage> read_page(std::string_view text) {
  auto read = read_text_as<Nested<kReviewHistoryPage>>(text, "answer");
  if (!read) return std::nullopt;
  return std::move(*read);
}

TEST(ReviewHistory, EntriesReadAndWritten) {
  const auto read = read_text_as<Nested<kReviewHistoryEntry>>(
      entry(kOther, kRequest, R"(,"taskId":null,"actorRef":"r-1")"), "entry");
  ASSERT_TRUE(read);
  // A null taskId reads as absent, and a missing detail reads as JSON null.
  EXPECT_FALSE(read->task_id);
  EXPECT_TRUE(read->detail.is_null());
  // Keys in byte order; detail written as null; the offset folded into UTC.
  EXPECT_EQ(compact_text(*document_json_value(*read, kReviewHistoryEntry)),
            R"({"actorRef":"r-1","detail":null,"eventId":")" + str(kOther) +
                R"(","kind":"claimed","occurredAt":"2026-03-01T11:00:00Z","requestId":")" +
                str(kRequest) + R"("})");
  const auto detailed = read_text_as<Nested<kReviewHistoryEntry>>(
      entry(kOther, kRequest, R"(,"detail":[1,{"b":null,"a":"x"},2.5])"), "entry");
  ASSERT_TRUE(detailed);
  // The detail is written canonically: object keys are sorted and 2.5 is kept as a fraction.
  EXPECT_EQ(compact_text(detailed->detail), R"([1,{"a":"x","b":null},2.5])");

  const std::string whole = entry(kOther);
  // Refused: a missing kind, a missing occurredAt, a lowercase 't', second 60 at 11:00 UTC, a
  // duplicate kind, an unknown status member, a taskId that is not a UUID, and the positional
  // array form.
  for (const std::string& text : {
           changed(whole, R"("kind":"claimed",)", ""),
           changed(whole, R"(,"occurredAt":"2026-03-01T12:00:00+01:00")", ""),
           changed(whole, "T12:00:00+01:00", "t12:00:00+01:00"),  // the strict form
           changed(whole, "2026-03-01T12:00:00+01:00", "2016-12-31T12:00:60Z"),
           entry(kOther, kRequest, R"(,"kind":"note")"),          // given twice
           entry(kOther, kRequest, R"(,"status":"complete")"),
           entry(kOther, kRequest, R"(,"taskId":"x")"),
           R"([")" + str(kOther) + R"(",")" + str(kRequest) + R"(",null,"k",null,null,"2026-03-01T00:00:00Z"])",
       }) {
    EXPECT_FALSE(read_text_as<Nested<kReviewHistoryEntry>>(text, "entry")) << text;
  }
  // A leap second is kept and written back as second 60.
  const auto leap = read_text_as<Nested<kReviewHistoryEntry>>(
      changed(whole, "2026-03-01T12:00:00+01:00", "2017-01-01T00:59:60.5+01:00"), "entry");
  ASSERT_TRUE(leap);
  EXPECT_NE(compact_text(*document_json_value(*leap, kReviewHistoryEntry))
                .find(R"("occurredAt":"2016-12-31T23:59:60.500Z")"),
            std::string::npos);
  // A date-time that its offset moves before the year 1 cannot be written.
  const auto early = read_text_as<Nested<kReviewHistoryEntry>>(
      changed(whole, "2026-03-01T12:00:00+01:00", "0001-01-01T00:30:00+01:00"), "entry");
  ASSERT_TRUE(early);
  EXPECT_FALSE(document_json_value(*early, kReviewHistoryEntry));
}

TEST(ReviewHistory, PagesOfTheRequest) {
  const Uuid request = *parse_uuid(kRequest);
  struct Case {
    std::string answer;
    bool readable;
    bool accepted;
  };
  // Rules shown: at most 100 items, and a cursor needs items and must equal the last item's event
  // id. All items must belong to the request. A status member, a cursor that is not a UUID and the
  // array form cannot be read at all.
  const Case cases[] = {
      {page(0), true, true},
      {page(2), true, true},
      {page(2, event_id(1)), true, true},
      {page(100, event_id(99)), true, true},
      {page(101), true, false},                   // 101 items, whatever the limit
      {page(0, event_id(0)), true, false},        // a cursor beside no items
      {page(2, event_id(0)), true, false},        // the first item's event, not the last's
      {page(2, "", kOther), true, false},         // another request
      {R"({"items":[],"status":"complete"})", false, false},
      {R"({"items":[],"nextCursor":"c2"})", false, false},
      {R"([[],null])", false, false},
  };
  for (const Case& c : cases) {
    const auto read = read_page(c.answer);
    // The prefix keeps failure messages short for the pages of 100 items.
    ASSERT_EQ(read.has_value(), c.readable) << c.answer.substr(0, 80);
    if (read) {
      EXPECT_EQ(history_page_of_request(*read, request), c.accepted) << c.answer.size();
    }
  }
}

TEST(ReviewHistory, NotesAndTheirEntries) {
  const Uuid request = *parse_uuid(kRequest);
  const ReviewNoteRequest sent{ReviewNoteAudience::Reviewers, "ok"};
  const auto note_entry = [&](std::string_view detail, std::string_view extra = "") {
    return R"({"eventId":")" + str(kOther) + R"(","requestId":")" + str(kRequest) +
           R"(","kind":"note","occurredAt":"2026-03-01T00:00:00Z","detail":)" + str(detail) +
           str(extra) + "}";
  };
  struct Case {
    std::string answer;
    bool accepted;
  };
  // The detail must hold the sent note exactly, in either member order; an actorRef beside it is
  // allowed. Refused: an extra member, another audience, the object form of the audience, a
  // trailing space, a missing note, an array, null, a taskId, a kind other than note, and another
  // request.
  const Case cases[] = {
      {note_entry(R"({"note":"ok","audience":"reviewers"})"), true},
      {note_entry(R"({"audience":"reviewers","note":"ok"})", R"(,"actorRef":"a")"), true},
      {note_entry(R"({"audience":"reviewers","note":"ok","at":1})"), false},
      {note_entry(R"({"audience":"requester","note":"ok"})"), false},
      {note_entry(R"({"audience":{"reviewers":null},"note":"ok"})"), false},
      {note_entry(R"({"audience":"reviewers","note":"ok "})"), false},
      {note_entry(R"({"audience":"reviewers"})"), false},
      {note_entry(R"(["reviewers","ok"])"), false},
      {note_entry("null"), false},
      {note_entry(R"({"audience":"reviewers","note":"ok"})", R"(,"taskId":")" + str(kOther) +
                                                              R"(")"),
       false},
      {changed(note_entry(R"({"audience":"reviewers","note":"ok"})"), R"("note","occurredAt")",
               R"("claimed","occurredAt")"),
       false},
      {changed(note_entry(R"({"audience":"reviewers","note":"ok"})"), str(kRequest), kOther),
       false},
  };
  for (const Case& c : cases) {
    const auto read = read_text_as<Nested<kReviewHistoryEntry>>(c.answer, "entry");
    ASSERT_TRUE(read) << c.answer;
    EXPECT_EQ(records_note(*read, request, sent), c.accepted) << c.answer;
  }

  // The body: audience first, then the note, escaped by the writer.
  EXPECT_EQ(document_json_text(ReviewNoteRequest{ReviewNoteAudience::Requester, "a\"\n"},
                               kReviewNoteRequest),
            R"({"audience":"requester","note":"a\"\n"})");
  EXPECT_EQ(document_json_text(ReviewNoteRequest{}, kReviewNoteRequest),
            R"({"audience":"reviewers","note":""})");

  // The audience as its text or as the one-member object holding null.
  for (const std::string_view text : {R"("requester")", R"({"requester":null})"}) {
    EXPECT_EQ(review_note_audience_from_value(json_of(text)), ReviewNoteAudience::Requester)
        << text;
  }
  for (const std::string_view text : {R"("Reviewers")", R"({"requester":1})",
                                      R"({"requester":null,"reviewers":null})", "null", "0"}) {
    EXPECT_FALSE(review_note_audience_from_value(json_of(text))) << text;
  }
  // Unlike a note entry's detail, a note request accepts the object audience form and an empty
  // note. It refuses a missing note, an unknown audience, an extra member, the array form and a
  // non-string note.
  for (const std::string_view text : {
           R"({"audience":{"reviewers":null},"note":""})",
           R"({"audience":"requester","note":"x"})",
       }) {
    EXPECT_TRUE(read_review_note_request(json_of(text))) << text;
  }
  for (const std::string_view text : {
           R"({"audience":"reviewers"})", R"({"audience":"everyone","note":""})",
           R"({"audience":"reviewers","note":"","extra":1})", R"(["reviewers",""])",
           R"({"audience":"reviewers","note":1})",
       }) {
    EXPECT_FALSE(read_review_note_request(json_of(text))) << text;
  }
  // The page query, also as [cursor, limit].
  EXPECT_EQ(read_review_page_query(json_of(R"([")" + str(kOther) + R"(",5])")),
            (ReviewPageQuery{parse_uuid(kOther), 5}));
  for (const std::string_view text : {R"({"cursor":"c1"})", R"({"limit":-1})", R"({"limit":5.0})",
                                      R"({"status":"complete"})", R"([null])"}) {
    EXPECT_FALSE(read_review_page_query(json_of(text))) << text;
  }
}

// ---- accountability records ----------------------------------------------------------------

constexpr std::string_view kReceipt =
    R"({"policy":{"id":"permit-review","version":"3","digest":"sha256:)"
    "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"
    R"("},"decision":"reject","outcome":"incomplete","decidedAt":"2026-03-02T10:00:00Z"})";

std::string record(std::string_view decision = "reject", std::string_view receipt = kReceipt,
                   std::string_view occurred = "2026-03-02T12:00:00+02:00",
                   std::string_view event = kOther) {
  // The task id reuses kRequest. An empty `receipt` leaves out decisionReceipt. The default 12:00
  // at +02:00 is the same instant as the receipt's decidedAt of 10:00Z.
  std::string text = R"({"eventId":")" + str(event) + R"(","requestId":")" + str(kRequest) +
                     R"(","taskId":")" + str(kRequest) +
                     R"(","actorRef":"r-1","actor":{"issuer":"i","subject":"s"},)"
                     R"("profileId":"p","decision":")" + str(decision) + R"(",)";
  if (!receipt.empty()) text += R"("decisionReceipt":)" + str(receipt) + ",";
  return text + R"("occurredAt":")" + str(occurred) +
         R"(","retainedUntil":"2033-01-01T00:00:00Z"})";
}

std::optional<ReviewAccountabilityRecord> read_record(std::string_view text) {
  auto read = read_text_as<Nested<kReviewAccountabilityRecord>>(text, "answer");
  if (!read) return std::nullopt;
  return std::move(*read);
}

TEST(ReviewAccountability, RecordsOfTheEvent) {
  const Uuid event = *parse_uuid(kOther);
  struct Case {
    std::string answer;
    bool accepted;
  };
  // With a receipt, the decision must equal the receipt's, case included, and occurredAt must be
  // the receipt's instant. A reject receipt needs an outcome, while an approve receipt without one
  // passes. The policy id "Permit" is refused. Without a receipt, any decision text passes.
  const Case cases[] = {
      {record(), true},                                               // +02:00 against Z
      {record("anything at all", ""), true},                          // no receipt: any text
      {record("approve"), false},                                     // the receipt says reject
      {record("Reject"), false},
      {record("reject", kReceipt, "2026-03-02T10:00:00.001Z"), false},  // another instant
      {record("reject", kReceipt, "2026-03-02T12:00:00+02:00", kRequest), false},  // another event
      {record("reject", changed(str(kReceipt), R"("outcome":"incomplete",)", "")), false},
      {record("approve", changed(changed(str(kReceipt), R"("outcome":"incomplete",)", ""),
                                 R"("reject")", R"("approve")")),
       true},
      {record("reject", changed(str(kReceipt), R"("id":"permit-review")", R"("id":"Permit")")),
       false},
      // A leap second is one instant however its offset writes it, and not second 59.
      {record("reject", changed(str(kReceipt), "2026-03-02T10:00:00Z", "2016-12-31T23:59:60.5Z"),
              "2017-01-01T00:59:60.5+01:00"),
       true},
      {record("reject", changed(str(kReceipt), "2026-03-02T10:00:00Z", "2016-12-31T23:59:60.5Z"),
              "2016-12-31T23:59:59.5Z"),
       false},
  };
  for (const Case& c : cases) {
    const auto read = read_record(c.answer);
    ASSERT_TRUE(read) << c.answer;
    EXPECT_EQ(record_of_event(*read, event), c.accepted) << c.answer;
  }
}

TEST(ReviewAccountability, Forms) {
  const auto read = read_record(record());
  ASSERT_TRUE(read);
  const auto written = document_json_value(*read, kReviewAccountabilityRecord);
  ASSERT_TRUE(written);
  const std::string text = compact_text(*written);
  // The actor comes first because keys are written in byte order.
  EXPECT_EQ(text.substr(0, 45), R"({"actor":{"issuer":"i","subject":"s"},"actorR)");
  EXPECT_NE(text.find(R"("occurredAt":"2026-03-02T10:00:00Z")"), std::string::npos);
  // The input has no privateReason, and none appears when the record is written.
  EXPECT_EQ(text.find("privateReason"), std::string::npos);

  // The positional form: twelve values, optional ones as null; the nested ones stay objects.
  const std::string head = R"([")" + str(kOther) + R"(",")" + str(kRequest) + R"(",")" +
                           str(kRequest) + R"(","r-1",{"issuer":"i","subject":"s"},"p","x",)";
  const std::string tail = R"("2026-03-02T10:00:00Z","2033-01-01T00:00:00Z"])";
  EXPECT_TRUE(read_record(head + "null,null,null," + tail));
  EXPECT_TRUE(read_record(head + str(kReceipt) + R"(,"why","d",)" + tail));
  EXPECT_FALSE(read_record(head + "null,null," + tail));                  // eleven
  EXPECT_FALSE(read_record(head + "null,null,null,null," + tail));        // thirteen
  // The actor must keep its object form inside the positional array.
  EXPECT_FALSE(read_record(changed(head, R"({"issuer":"i","subject":"s"})", R"(["i","s"])") +
                           "null,null,null," + tail));
  // Refused: a missing profileId, a repeated actorRef, an extra actor member, a null
  // retainedUntil, a space in place of 'T', second 60 at 12:00, and an unknown scope member.
  for (const std::string& text : {
           changed(record(), R"("profileId":"p",)", ""),
           changed(record(), R"("actorRef":"r-1",)", R"("actorRef":"r-1","actorRef":"r-2",)"),
           changed(record(), R"("subject":"s"})", R"("subject":"s","scope":"x"})"),
           changed(record(), R"(,"retainedUntil":"2033-01-01T00:00:00Z")",
                   R"(,"retainedUntil":null)"),
           changed(record(), "2033-01-01T00:00:00Z", "2033-01-01 00:00:00Z"),
           changed(record(), "2033-01-01T00:00:00Z", "2032-12-31T12:00:60Z"),
           changed(record(), R"("profileId":"p",)", R"("profileId":"p","scope":"subject",)"),
       }) {
    EXPECT_FALSE(read_record(text)) << text;
  }
  // A null privateReason and a resultDigest are accepted members.
  EXPECT_TRUE(read_record(changed(record(), R"("profileId":"p",)",
                                  R"("profileId":"p","privateReason":null,"resultDigest":"x",)")));
}

TEST(ReviewAccountability, RefusesASourceProfileBeforeAnyRequest) {
  const CaseworkClient client = testing::make_client("http://127.0.0.1:9/");
  // The "permits" call context is refused with kSourceProfileRefused before any request is made.
  EXPECT_EQ(testing::failure(review_accountability(client, testing::call_context("permits"),
                                                   *parse_uuid(kOther))),
            CaseworkError::invalid_request(kSourceProfileRefused));
}

}  // namespace
}  // namespace tabulon::casework
