/*
 * Tests how a description and its clock definitions are read and then written back. Each case
 * reads JSON text with the document rules, writes the result again as compact JSON, and either
 * compares that text or checks that the read was refused. Inputs are built by appending members to
 * a fixed head (description_text), or by replacing or appending text in two sample clocks
 * (changed, extended). written and clocks_written return nothing on a refused read, so has_value()
 * stands for acceptance.
 */
#include "casework/description.h"

#include <gtest/gtest.h>

#include <string>

#include "casework/testing/test_answers.h"

namespace tabulon::casework {
namespace {

using testing::compact_text;

// Holds the four required members with the object left open. Callers append members that begin
// with a comma, and description_text closes the object.
constexpr std::string_view kHead =
    R"({"projectId":"p","policyVersion":"3","queues":[{"id":"intake","label":"Intake"}],)"
    R"("sources":[])";

// A description with `members` after the required ones.
std::string description_text(std::string_view members = "") {
  return std::string(kHead) + std::string(members) + "}";
}

// The description's JSON value as the Python result is written, or nothing when refused.
std::optional<std::string> written(std::string_view text) {
  // A refused read is the expected outcome in many tests and gives nullopt.
  const auto read = read_document_text(text, kDescription);
  if (!read) return std::nullopt;
  // An accepted document that then fails to write is a test failure, flagged by EXPECT_TRUE, not a
  // refusal.
  const auto value = document_json_value(*read, kDescription);
  EXPECT_TRUE(value) << text;
  return value ? std::optional(compact_text(*value)) : std::nullopt;
}

TEST(Description, AbsentListsAreEmptyAndAlwaysWritten) {
  // The written text lists members in name order. Absent calendars and clocks appear as empty
  // arrays.
  EXPECT_EQ(written(description_text()),
            R"({"calendars":[],"clocks":[],"policyVersion":"3","projectId":"p",)"
            R"("queues":[{"id":"intake","label":"Intake"}],"sources":[]})");
  // Whitespace after the object is accepted and changes nothing written.
  EXPECT_EQ(written(description_text() + " \n\t\r"), written(description_text()));
  // The source's empty lists are left out of its written form.
  EXPECT_EQ(written(R"({"projectId":"p","policyVersion":"3","queues":[],"sources":[{"id":"src",)"
                    R"("adapter":"a","description":"d","requests":[{"entity":"e","queue":"q",)"
                    R"("projection":[],"routing":[{"id":"r","because":"b","when":{},"queue":"q"}]}]}]})"),
            R"({"calendars":[],"clocks":[],"policyVersion":"3","projectId":"p","queues":[],)"
            R"("sources":[{"adapter":"a","description":"d","id":"src","requests":[{"entity":"e",)"
            R"("queue":"q","routing":[{"because":"b","id":"r","queue":"q","when":{}}]}]}]})");
}

TEST(Description, Refusals) {
  // Each text is refused in turn: null for each optional list, an unknown member, a second
  // projectId, a number where text is required, a missing policyVersion, the positional array
  // form, and non-whitespace after the object.
  for (const std::string& text : {
           description_text(R"(,"calendars":null)"),
           description_text(R"(,"clocks":null)"),
           description_text(R"(,"other":1)"),
           description_text(R"(,"projectId":"again")"),
           std::string(R"({"projectId":"p","policyVersion":3,"queues":[],"sources":[]})"),
           std::string(R"({"projectId":"p","queues":[],"sources":[]})"),
           std::string(R"(["p","3",[],[]])"),  // objects only
           description_text() + " x",
       }) {
    EXPECT_FALSE(written(text)) << text;
  }
}

TEST(Description, Calendars) {
  // The id and days are pasted in raw, so each case carries its own JSON quoting.
  const auto calendar = [](std::string_view id, std::string_view days) {
    return description_text(std::string(R"(,"calendars":[{"id":)") + std::string(id) +
                            R"(,"timezone":"Europe/Oslo","workingWeekdays":)" +
                            std::string(days) + R"(,"holidaySet":"no-such-set"}])");
  };
  struct Case {
    std::string id;
    std::string days;
    bool accepted;
  };
  for (const Case& c : {
           // The id must be 1 to 64 characters, start with a letter and be lowercase. Weekday
           // names are case-sensitive. A repeated day is refused even when not adjacent, as in
           // monday, friday, monday. A null list is refused.
           Case{R"("office-1")", R"(["friday","monday"])", true},
           Case{R"("office")", "[]", true},
           Case{"\"" + std::string(64, 'a') + "\"", "[]", true},
           Case{"\"" + std::string(65, 'a') + "\"", "[]", false},
           Case{R"("1office")", "[]", false},
           Case{R"("Office")", "[]", false},
           Case{R"("")", "[]", false},
           Case{R"("office")", R"(["Monday"])", false},
           Case{R"("office")", R"(["monday","monday"])", false},
           Case{R"("office")", R"(["monday","friday","monday"])", false},
           Case{R"("office")", "null", false},
       }) {
    EXPECT_EQ(written(calendar(c.id, c.days)).has_value(), c.accepted) << c.id << c.days;
  }
  // Weekdays are written in the order received, sunday before monday, not sorted. The timezone and
  // holiday set pass through unchecked.
  EXPECT_NE(written(calendar(R"("a")", R"(["sunday","monday"])"))
                ->find(R"("calendars":[{"holidaySet":"no-such-set","id":"a",)"
                       R"("timezone":"Europe/Oslo","workingWeekdays":["sunday","monday"]}])"),
            std::string::npos);
  // Two calendars with one identifier are not refused.
  const auto twice = description_text(
      R"(,"calendars":[{"id":"a","timezone":"z","workingWeekdays":[],"holidaySet":"h"},)"
      R"({"id":"a","timezone":"z","workingWeekdays":[],"holidaySet":"h"}])");
  EXPECT_TRUE(written(twice));
  // deserialize_calendar_policy takes the bare calendars array, not a whole description.
  EXPECT_EQ(deserialize_calendar_policy(R"([{"id":"a","timezone":"z","workingWeekdays":[],)"
                                        R"("holidaySet":"h"}])")
                ->size(),
            1u);
}

// ---- clock definitions ---------------------------------------------------------------------

constexpr std::string_view kSubject =
    R"({"type":"subject","id":"decision","anchor":"first-submitted-at",)"
    R"("completeOn":"review-completed","after":{"elapsed":"P30D"},"pauseWhile":[]})";
// The two clock forms, told apart by "type". The tests edit copies of them rather than writing
// clocks from scratch.
constexpr std::string_view kActivity =
    R"({"type":"activity","id":"stage-due","anchor":"stage-entered-at","calendar":"office",)"
    R"("after":{"workingDays":5},"dueTime":"17:00"})";

// `clock` with `from` replaced by `to`.
std::string changed(std::string_view clock, std::string_view from, std::string_view to) {
  std::string text(clock);
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // Only the first occurrence of `from` is replaced.
  return text.replace(at, from.size(), to);
}

// `clock` with `members` added at its end.
std::string extended(std::string_view clock, std::string_view members) {
  // Drops the closing brace, so `members` must start with a comma.
  return std::string(clock.substr(0, clock.size() - 1)) + std::string(members) + "}";
}

std::optional<std::string> clocks_written(std::string_view clocks) {
  // Reads with clock_definitions_from_json rather than the description rules, so the text must
  // itself be the clocks array.
  const auto read = clock_definitions_from_json(clocks);
  if (!read) return std::nullopt;
  const auto value = value_json<ClockDefinitionList>(*read);
  EXPECT_TRUE(value);
  return compact_text(*value);
}

TEST(ClockDefinitions, WrittenForms) {
  const std::string both = "[" + std::string(kSubject) + "," + std::string(kActivity) + "]";
  // The type tag is written as an ordinary member in name order. The activity's calendar name is
  // written as given.
  EXPECT_EQ(clocks_written(both),
            R"([{"after":{"elapsed":"P30D"},"anchor":"first-submitted-at",)"
            R"("completeOn":"review-completed","id":"decision","pauseWhile":[],"type":"subject"},)"
            R"({"after":{"workingDays":5},"anchor":"stage-entered-at","calendar":"office",)"
            R"("dueTime":"17:00","id":"stage-due","type":"activity"}])");
  // Adds every optional member of the activity form, including two reminders that share the id
  // "r".
  const std::string full = changed(
      kActivity, R"("dueTime":"17:00")",
      R"("dueTime":"17:00","atRisk":{"workingDaysBefore":2},)"
      R"("reminders":[{"id":"r","workingDaysBefore":3},{"id":"r","workingDaysBefore":1}],)"
      R"("steps":[{"id":"s","because":"late","at":"due","action":{"reassign":{"queue":"x"}}}])");
  // Both reminders with one id are kept in their received order, and the step's nested action is
  // written as given.
  EXPECT_EQ(clocks_written("[" + full + "]"),
            R"([{"after":{"workingDays":5},"anchor":"stage-entered-at",)"
            R"("atRisk":{"workingDaysBefore":2},"calendar":"office","dueTime":"17:00",)"
            R"("id":"stage-due","reminders":[{"id":"r","workingDaysBefore":3},)"
            R"({"id":"r","workingDaysBefore":1}],"steps":[{"action":{"reassign":{"queue":"x"}},)"
            R"("at":"due","because":"late","id":"s"}],"type":"activity"}])");
  // Empty reminders and steps, and a null atRisk, are written as absent.
  EXPECT_EQ(clocks_written("[" +
                           changed(kActivity, R"("dueTime":"17:00")",
                                   R"("dueTime":"17:00","atRisk":null,"reminders":[],"steps":[])") +
                           "]"),
            clocks_written("[" + std::string(kActivity) + "]"));
}

TEST(ClockDefinitions, RepeatedNamesKeepTheLaterValue) {
  // Inside a clock, at any depth, and the tag itself.
  EXPECT_EQ(clocks_written("[" +
                           changed(kActivity, R"("calendar":"office")",
                                   R"("calendar":"first","calendar":"office")") +
                           "]"),
            clocks_written("[" + std::string(kActivity) + "]"));
  // On its own, a workingDays of 0 is refused (days("0") below). The match here therefore shows
  // that the first value is dropped, not merely accepted.
  EXPECT_EQ(clocks_written("[" +
                           changed(kActivity, R"({"workingDays":5})",
                                   R"({"workingDays":0,"workingDays":5})") +
                           "]"),
            clocks_written("[" + std::string(kActivity) + "]"));
  // A repeated tag keeps the later form, so the subject's members are judged against the subject
  // rules.
  EXPECT_EQ(clocks_written("[" + changed(kSubject, R"("type":"subject")",
                                          R"("type":"activity","type":"subject")") + "]"),
            clocks_written("[" + std::string(kSubject) + "]"));
  // Two clocks with one identifier.
  EXPECT_TRUE(clocks_written("[" + std::string(kSubject) + "," + std::string(kSubject) + "]"));
}

TEST(ClockDefinitions, AcceptedAndRefused) {
  struct Case {
    std::string clock;
    bool accepted;
  };
  // Rewrites only the activity clock's workingDays count, for example 5 to 3651.
  const auto days = [](std::string_view count) {
    return changed(kActivity, R"("workingDays":5)", "\"workingDays\":" + std::string(count));
  };
  for (const Case& c : {
           // The count must be an integer from 1 to 3650. 5.0, 5e0 and "5" are refused even though
           // they equal 5.
           Case{days("1"), true},
           Case{days("3650"), true},
           Case{days("0"), false},
           Case{days("3651"), false},
           Case{days("-1"), false},
           Case{days("5.0"), false},
           Case{days("5e0"), false},
           Case{days(R"("5")"), false},
           Case{changed(kSubject, "[]", R"(["awaiting-applicant"])"), true},
           Case{changed(kSubject, "[]", R"(["awaiting-applicant","awaiting-applicant"])"), false},
           Case{changed(kSubject, R"(,"pauseWhile":[])", ""), false},
           Case{changed(kSubject, "[]", R"(["paused"])"), false},
           Case{changed(kSubject, R"("first-submitted-at")", R"("stage-entered-at")"), false},
           Case{changed(kSubject, R"("review-completed")", "null"), false},
           Case{changed(kSubject, R"({"elapsed":"P30D"})", R"(["P30D"])"), true},  // its own table
           Case{changed(kActivity, R"(,"dueTime":"17:00")", ""), false},
           Case{extended(kActivity, R"(,"reminders":null)"), false},
           Case{extended(kActivity, R"(,"steps":null)"), false},
           Case{extended(kActivity, R"(,"reminders":[{"id":"r","workingDaysBefore":0}])"),
                false},
           Case{extended(kActivity, R"(,"atRisk":{"workingDaysBefore":3651})"), false},
           Case{extended(kActivity,
                        R"(,"steps":[{"id":"s","because":"b","at":"overdue",)"
                        R"("action":{"reassign":{"queue":"x"}}}])"),
                false},
           Case{extended(kActivity,
                        R"(,"steps":[{"id":"s","because":"b","at":"due","action":{}}])"),
                false},
           Case{extended(kActivity, R"(,"pauseWhile":[])"), false},  // the other form's
           Case{changed(kActivity, R"("id":"stage-due")", R"("id":"Stage")"), false},
           Case{changed(kSubject, R"("type":"subject",)", ""), false},
           Case{changed(kSubject, R"("type":"subject")", R"("type":1)"), false},
           Case{changed(kSubject, R"("type":"subject")", R"("type":"Subject")"), false},
           Case{changed(kSubject, R"("type":"subject")", R"("type":"deadline")"), false},
           Case{R"("subject")", false},
           Case{R"(["subject"])", false},
           Case{"null", false},
       }) {
    EXPECT_EQ(clocks_written("[" + c.clock + "]").has_value(), c.accepted) << c.clock;
  }
  // The clocks list itself must be an array. An empty one writes as [].
  EXPECT_FALSE(clocks_written("{}"));
  EXPECT_FALSE(clocks_written(std::string(kSubject)));
  EXPECT_EQ(clocks_written("[]"), "[]");
  // A description carries them, and takes none of them apart from the rest.
  EXPECT_TRUE(written(description_text(R"(,"clocks":[)" + std::string(kActivity) + "]")));
  // One refused clock refuses the whole description.
  EXPECT_FALSE(written(description_text(R"(,"clocks":[)" + days("0") + "]")));
}

}  // namespace
}  // namespace tabulon::casework
