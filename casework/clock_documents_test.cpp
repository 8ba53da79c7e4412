/*
 * Tests how clock-occurrence documents are read and written back: each case splices members into a
 * fixed occurrence text, reads it through the document rules, and then either expects a refusal or
 * compares the compact written form. Work-item occurrences cover optional members, date-times with
 * offsets or fractions written back in UTC with milliseconds, leap seconds, unknown or repeated
 * members, and the integer bounds of generations. Review occurrences cover the required anchor,
 * the closed set of states, the positional form, and tagged correlations. An activity task id
 * given without hyphens is read and then written back hyphenated.
 */
#include "casework/clock_documents.h"

#include <gtest/gtest.h>

#include <string>

#include "casework/testing/test_answers.h"
#include "casework/work_item_documents.h"

namespace tabulon::casework {
namespace {

using testing::compact_text;

constexpr std::string_view kId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
// A lowercase digest, which review occurrences require.
const std::string kDigest = "sha256:" + std::string(64, 'a');
// The same digest in uppercase: a work-item policyDigest keeps it as given, but a review
// occurrence refuses it.
const std::string kUpperDigest = "sha256:" + std::string(64, 'A');

// `text` with `from` replaced by `to`.
std::string changed(std::string text, std::string_view from, std::string_view to) {
  // If `from` is absent the expectation fails first, and replace at npos then throws
  // std::out_of_range, ending the test.
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// ---- work-item occurrences -----------------------------------------------------------------

std::string work_item_occurrence(std::string_view extra = "") {
  // Only the required members; `extra` is spliced before the closing brace, so it must begin with
  // a comma.
  return std::string(R"({"clockOccurrenceId":")") + std::string(kId) +
         R"(","subject":{"sourceId":"s","kind":"k","id":"i"},"clockId":"c","state":"running",)"
         R"("policyDigest":"d","calculationGeneration":1,"recomputeGeneration":0)" +
         std::string(extra) + "}";
}

// Three outcomes: nullopt when the read refuses, "unwritable" when the value reads but cannot be
// written, else the compact text.
std::optional<std::string> occurrences_written(std::string_view text) {
  const auto read = read_text_as<ClockOccurrenceList>(text, "answer");
  if (!read) return std::nullopt;
  const auto value = value_json<ClockOccurrenceList>(*read);
  if (!value) return "unwritable";
  return compact_text(*value);
}

TEST(ClockOccurrenceView, Edges) {
  const std::string plain = "[" + work_item_occurrence() + "]";
  // Members come back in key order, nested objects included.
  const std::string written = *occurrences_written(plain);
  EXPECT_EQ(written, std::string(R"([{"calculationGeneration":1,"clockId":"c","clockOccurrenceId":")") +
                         std::string(kId) +
                         R"(","policyDigest":"d","recomputeGeneration":0,"state":"running",)"
                         R"("subject":{"id":"i","kind":"k","sourceId":"s"}}])");
  struct Case {
    std::string extra;
    std::optional<std::string> written;  // nothing: refused; else text found in the written form
  };
  // Each case either expects a refusal or gives a substring of the output. Offsets are subtracted
  // to reach UTC: 09:00+02:00 becomes 07:00Z, and a .5 fraction is written as .500.
  for (const Case& c : {
           // Second 60 is accepted only when it lands on 23:59:60 UTC. 00:59:60.5+01:00 becomes
           // 23:59:60.500Z, but 23:59:60+01:00 is 22:59:60Z and is refused. A reminder's extra
           // members are dropped, while a reassign with `because` or a repeated `kind` is refused.
           Case{R"(,"upcomingEffects":[],"nextEffect":null,"dueAt":null)", R"("subject")"},
           Case{R"(,"upcomingEffects":null)", std::nullopt},
           Case{R"(,"anchorAt":"2026-03-01T09:00:00+02:00")", R"("anchorAt":"2026-03-01T07:00:00Z")"},
           Case{R"(,"dueAt":"2026-03-01T09:00:00.5Z")", R"("dueAt":"2026-03-01T09:00:00.500Z")"},
           // A leap second only at 23:59:60 in UTC, written back as second 60.
           Case{R"(,"anchorAt":"2016-12-31T23:59:60Z")", R"("anchorAt":"2016-12-31T23:59:60Z")"},
           Case{R"(,"dueAt":"2017-01-01T00:59:60.5+01:00")",
                R"("dueAt":"2016-12-31T23:59:60.500Z")"},
           Case{R"(,"anchorAt":"2016-12-31T12:00:60Z")", std::nullopt},
           Case{R"(,"dueAt":"2016-12-31T23:59:60+01:00")", std::nullopt},
           Case{R"(,"nextEffect":{"kind":"reminder","id":"r","at":"2016-12-31T23:59:60Z"})",
                R"("nextEffect":{"at":"2016-12-31T23:59:60Z","id":"r","kind":"reminder"})"},
           Case{R"(,"nextEffect":{"kind":"reminder","id":"r","at":"2016-12-31T12:00:60Z"})",
                std::nullopt},
           Case{R"(,"extra":1)", std::nullopt},
           Case{R"(,"nextEffect":{"kind":"reminder","id":"r","at":"2026-01-01T00:00:00Z",)"
                R"("because":"b","queueId":"q","other":[1]})",
                R"("nextEffect":{"at":"2026-01-01T00:00:00Z","id":"r","kind":"reminder"})"},
           Case{R"(,"nextEffect":{"kind":"reassign","id":"r","at":"2026-01-01T00:00:00Z",)"
                R"("because":"b"})",
                std::nullopt},
           Case{R"(,"nextEffect":{"kind":"reminder","kind":"reminder","id":"r",)"
                R"("at":"2026-01-01T00:00:00Z"})",
                std::nullopt},
       }) {
    const auto out = occurrences_written("[" + work_item_occurrence(c.extra) + "]");
    // Refusal must agree first, so the substring check never runs on a missing output.
    ASSERT_EQ(out.has_value(), c.written.has_value()) << c.extra;
    if (out) {
      EXPECT_NE(out->find(*c.written), std::string::npos) << *out;
    }
  }
  // An empty upcomingEffects list is not written, so the output equals the plain occurrence.
  EXPECT_EQ(occurrences_written("[" + work_item_occurrence(R"(,"upcomingEffects":[])") + "]"),
            written);
  // These values are not checked: an unknown state, an uppercase digest and a negative generation
  // each come back exactly as given.
  for (const auto& [from, to] : std::initializer_list<std::pair<std::string_view, std::string>>{
           {R"("state":"running")", R"("state":"verification-pending")"},
           {R"("policyDigest":"d")", "\"policyDigest\":\"" + kUpperDigest + "\""},
           {R"("calculationGeneration":1)", R"("calculationGeneration":-1)"},
       }) {
    const auto out = occurrences_written("[" + changed(work_item_occurrence(), from, to) + "]");
    ASSERT_TRUE(out) << to;
    EXPECT_NE(out->find(to), std::string::npos) << *out;
  }
  // A generation must be an integer within int64. 1.0 is refused for its form, and
  // 9223372036854775808 is one past the int64 maximum.
  for (const std::string_view to : {R"("calculationGeneration":1.0)",
                                     R"("calculationGeneration":9223372036854775808)"}) {
    EXPECT_FALSE(occurrences_written(
        "[" + changed(work_item_occurrence(), R"("calculationGeneration":1)", to) + "]"));
  }
  // A readable date-time that an offset moves outside the writable years cannot be written.
  EXPECT_EQ(occurrences_written(
                "[" + work_item_occurrence(R"(,"dueAt":"0001-01-01T00:30:00+01:00")") + "]"),
            "unwritable");
}

// ---- review occurrences --------------------------------------------------------------------

std::string review_occurrence(std::string_view extra = "") {
  // anchorAt is required here and is given with an offset.
  return std::string(R"({"clockOccurrenceId":")") + std::string(kId) +
         R"(","clockId":"c","requestId":")" + std::string(kId) +
         R"(","correlation":{"scope":"subject","source":"s","subjectType":"t","id":"i"},)"
         R"("state":"running","policyDigest":")" +
         kDigest + R"(","anchorAt":"2026-03-01T09:00:00+02:00")" + std::string(extra) + "}";
}

TEST(ReviewClockOccurrence, Edges) {
  const auto read = read_review_clock_occurrences("[" + review_occurrence() + "]");
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 1u);
  // The +02:00 anchor is read as 07:00 UTC.
  EXPECT_EQ((*read)[0].anchor_at, parse_date_time("2026-03-01T07:00:00Z"));
  EXPECT_EQ((*read)[0].correlation.subject_type, "t");
  EXPECT_EQ(compact_text(*value_json<ReviewClockOccurrenceList>(*read)),
            std::string(R"([{"anchorAt":"2026-03-01T07:00:00Z","clockId":"c","clockOccurrenceId":")") +
                std::string(kId) +
                R"(","correlation":{"id":"i","scope":"subject","source":"s","subjectType":"t"},)"
                R"("policyDigest":")" +
                kDigest + R"(","requestId":")" + std::string(kId) + R"(","state":"running"}])");

  const std::string review = review_occurrence();
  // Refused in turn: an unknown state, an uppercase digest, a missing anchor, an unknown member, a
  // repeated state, and an unknown correlation member.
  for (const std::string& text : {
           changed(review, R"("state":"running")", R"("state":"verification-pending")"),
           changed(review, kDigest, kUpperDigest),
           changed(review, R"(,"anchorAt":"2026-03-01T09:00:00+02:00")", ""),
           review_occurrence(R"(,"extra":1)"),
           review_occurrence(R"(,"state":"paused")"),
           changed(review, R"("id":"i"})", R"("id":"i","other":1})"),
       }) {
    EXPECT_FALSE(read_review_clock_occurrences("[" + text + "]")) << text;
  }
  // A null dueAt and a completedAt are both accepted.
  EXPECT_TRUE(read_review_clock_occurrences(
      "[" + review_occurrence(R"(,"dueAt":null,"completedAt":"2026-03-02T00:00:00Z")") + "]"));
  // The positional form, in declaration order.
  EXPECT_TRUE(read_review_clock_occurrences(
      std::string(R"([[")") + std::string(kId) + R"(","c",")" + std::string(kId) +
      R"(",{"scope":"activity","taskId":")" + std::string(kId) +
      R"(","stageId":"s"},"paused",")" + kDigest + R"(","2026-03-01T00:00:00Z"]])"));
}

TEST(ReviewClockOccurrence, StatesAndCorrelations) {
  EXPECT_EQ(deserialize_review_clock_state(R"("source-facts-missing")"),
            ReviewClockState::SourceFactsMissing);
  // State names must match exactly in lowercase; the work-item state is not a review state, and a
  // number is refused.
  for (const std::string_view text : {R"("verification-pending")", R"("Running")", "1"}) {
    EXPECT_FALSE(deserialize_review_clock_state(text)) << text;
  }
  // The substrings skip the four hyphens, so taskId is 32 bare hex digits.
  const auto activity = deserialize_review_clock_correlation(
      std::string(R"({"stageId":"s2","scope":"activity","taskId":")") +
      std::string(kId).substr(0, 8) + std::string(kId).substr(9, 4) +
      std::string(kId).substr(14, 4) + std::string(kId).substr(19, 4) +
      std::string(kId).substr(24) + R"("})");
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->scope, ReviewClockCorrelation::Scope::Activity);
  EXPECT_EQ(compact_text(*value_json<CorrelationKind>(*activity)),
            std::string(R"({"scope":"activity","stageId":"s2","taskId":")") + std::string(kId) +
                R"("})");
  // The tag is required, single and lowercase; each scope takes exactly its own members once, with
  // a UUID taskId and string values. A correlation has no positional form.
  for (const std::string_view text : {
           R"({"source":"s","subjectType":"t","id":"i"})",                             // no tag
           R"({"scope":"subject","scope":"subject","source":"s","subjectType":"t","id":"i"})",
           R"({"scope":"Subject","source":"s","subjectType":"t","id":"i"})",
           R"({"scope":"subject","source":"s","subjectType":"t"})",                    // missing
           R"({"scope":"subject","source":"s","subjectType":"t","id":"i","id":"i"})",  // repeated
           R"({"scope":"subject","source":"s","subjectType":"t","id":"i","stageId":"x"})",
           R"({"scope":"activity","taskId":"x","stageId":"s"})",                      // no UUID
           R"({"scope":"activity","taskId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})",
           R"({"scope":"subject","source":1,"subjectType":"t","id":"i"})",
           R"(["subject","s","t","i"])",
       }) {
    EXPECT_FALSE(deserialize_review_clock_correlation(text)) << text;
  }
}

}  // namespace
}  // namespace tabulon::casework
