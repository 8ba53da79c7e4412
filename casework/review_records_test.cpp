// The records of a review request: its clock occurrences, as read from an answer and checked
// against the request asked for.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "casework/review_clocks.h"
#include "casework/testing/test_answers.h"

namespace tabulon::casework {
namespace {

using testing::compact_text;

constexpr std::string_view kRequest = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
constexpr std::string_view kOther = "6ba7b811-9dad-11d1-80b4-00c04fd430c8";
const std::string kDigest = "sha256:" + std::string(64, 'b');

std::string str(std::string_view text) { return std::string(text); }

// ---- clock occurrences ---------------------------------------------------------------------

std::string occurrence(std::string_view request = kRequest, std::string_view dates =
                           R"("anchorAt":"2026-03-01T12:00:00.500+02:00")") {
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
  EXPECT_NE(compact_text(*written).find(R"("anchorAt":"2026-03-01T10:00:00.500Z","clockId")"),
            std::string::npos);
  for (const std::string_view dates : {
           R"("anchorAt":null)",
           R"("dueAt":"2026-03-01T00:00:00Z")",
           R"("anchorAt":"2026-03-01")",
       }) {
    EXPECT_FALSE(read_review_clock_occurrences("[" + occurrence(kRequest, dates) + "]"))
        << dates;
  }
  // The positional form: seven to ten values in declared order.
  const std::string seven = R"([")" + str(kOther) + R"(","c",")" + str(kRequest) +
                            R"(",{"scope":"subject","source":"s","subjectType":"t","id":"i"},)"
                            R"("running",")" + kDigest + R"(","2026-03-01T00:00:00Z")";
  EXPECT_TRUE(read_review_clock_occurrences("[" + seven + "]]"));
  EXPECT_TRUE(read_review_clock_occurrences("[" + seven + R"(,null,null,"2026-03-02T00:00:00Z"]])"));
  EXPECT_FALSE(read_review_clock_occurrences("[" + seven.substr(0, seven.rfind(',')) + "]]"));
  EXPECT_FALSE(read_review_clock_occurrences("[" + seven + ",null,null,null,null]]"));
  // The correlation keeps its object form.
  EXPECT_FALSE(read_review_clock_occurrences(
      R"([[")" + str(kOther) + R"(","c",")" + str(kRequest) +
      R"(",["subject","s","t","i"],"running",")" + kDigest + R"(","2026-03-01T00:00:00Z"]])"));
}

}  // namespace
}  // namespace tabulon::casework
