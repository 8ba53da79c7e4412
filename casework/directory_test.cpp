/*
 * Tests the directory documents and the targets query through round trips. Each text is read under
 * a document's rules and written back, so an accepted case pins both the reader and the writer,
 * while a refused case must fail at reading. Output comes from the JSON value form, so object
 * members appear ordered by name and absent optional members are dropped. The selector cases check
 * which queue and person fields each target purpose demands or forbids, including length and
 * control-character limits.
 */
#include "casework/directory.h"

#include <gtest/gtest.h>

#include <string>

#include "casework/testing/test_answers.h"

namespace tabulon::casework {
namespace {

using testing::compact_text;
using testing::json_of;

// A team in object form whose three members differ: one has a display name, one has a null display
// name, and one has none, with issuer and subject swapped. All three must read and write back the
// same way.
constexpr std::string_view kTeam =
    R"({"id":"t1","members":[{"issuer":"i","subject":"a","displayName":"A"},)"
    R"({"issuer":"i","subject":"b","displayName":null},{"subject":"c","issuer":"i"}],)"
    R"("supervisors":[],"servedQueues":["intake"],"revision":4})";

// Null when the text is refused; otherwise the document rewritten as compact text, so an equal
// result means the round trip kept every member.
std::optional<std::string> directory_written(std::string_view text) {
  const auto read = read_document_text(text, kDirectoryResponse);
  if (!read) return std::nullopt;
  return compact_text(*document_json_value(*read, kDirectoryResponse));
}

TEST(DirectoryDocuments, Response) {
  // The top-level revision may be negative. The third member comes back with issuer before
  // subject, and the null display name is left out.
  EXPECT_EQ(directory_written(R"({"teams":[)" + std::string(kTeam) + R"(],"revision":-1})"),
            R"({"revision":-1,"teams":[{"id":"t1","members":[{"displayName":"A","issuer":"i",)"
            R"("subject":"a"},{"issuer":"i","subject":"b"},{"issuer":"i","subject":"c"}],)"
            R"("revision":4,"servedQueues":["intake"],"supervisors":[]}]})");
  // The largest signed 64-bit value is kept exactly, while one more, in the list below, must be
  // refused.
  EXPECT_EQ(directory_written(R"({"revision":9223372036854775807,"teams":[]})"),
            R"({"revision":9223372036854775807,"teams":[]})");
  const std::string team(kTeam);
  // Each text breaks one rule: revision overflow, a fractional revision, a duplicate name, an
  // unknown name, missing teams, the array form, an unknown team member (the team's closing brace
  // is cut off to add it), a team without its revision, a member without subject, a positional
  // member, and a non-text queue.
  for (const std::string& text : {
           std::string(R"({"revision":9223372036854775808,"teams":[]})"),
           std::string(R"({"revision":1.0,"teams":[]})"),
           std::string(R"({"revision":1,"teams":[],"revision":1})"),
           std::string(R"({"revision":1,"teams":[],"x":1})"),
           std::string(R"({"revision":1})"),
           std::string(R"([1,[]])"),
           R"({"revision":1,"teams":[)" + team.substr(0, team.size() - 1) + R"(,"x":1}]})",
           R"({"revision":1,"teams":[)" +
               team.substr(0, team.find(R"(,"revision")")) + "}]}",
           std::string(R"({"revision":1,"teams":[{"id":"t","members":[{"issuer":"i"}],)"
                       R"("supervisors":[],"servedQueues":[],"revision":1}]})"),
           std::string(R"({"revision":1,"teams":[{"id":"t","members":[["i","s"]],)"
                       R"("supervisors":[],"servedQueues":[],"revision":1}]})"),
           std::string(R"({"revision":1,"teams":[{"id":"t","members":[],)"
                       R"("supervisors":[],"servedQueues":[1],"revision":1}]})"),
       }) {
    EXPECT_FALSE(directory_written(text)) << text;
  }
}

TEST(DirectoryDocuments, TargetsPage) {
  // The null next cursor is dropped on writing, and the status name survives the round trip.
  const auto page = read_document_text(
      R"({"items":[{"issuer":"i","subject":"s"}],"nextCursor":null,"status":"budget-exhausted"})",
      kDirectoryTargetsPage);
  ASSERT_TRUE(page);
  EXPECT_EQ(compact_text(*document_json_value(*page, kDirectoryTargetsPage)),
            R"({"items":[{"issuer":"i","subject":"s"}],"status":"budget-exhausted"})");
  // Refused: an unknown member, a missing status, missing items, and a status name outside the
  // known set.
  for (const std::string_view text : {
           R"({"items":[],"status":"complete","other":1})",
           R"({"items":[]})",
           R"({"status":"complete"})",
           R"({"items":[],"status":"done"})",
       }) {
    EXPECT_FALSE(read_document_text(text, kDirectoryTargetsPage)) << text;
  }
}

TEST(DirectoryTargets, Query) {
  // A null cursor reads as absent, and an omitted queue stays absent too.
  const auto query = read_directory_targets_query(
      json_of(R"({"purpose":"absence-cover","personIssuer":"i","personSubject":"s",)"
              R"("cursor":null,"limit":50})"));
  ASSERT_TRUE(query);
  EXPECT_EQ(query->purpose, DirectoryTargetPurpose::AbsenceCover);
  EXPECT_EQ(query->limit, 50u);
  EXPECT_FALSE(query->cursor || query->queue);
  // Refused: no purpose, a purpose in another case, a member name in another case, a negative,
  // fractional or boolean limit, the array form, and a numeric queue.
  for (const std::string_view text : {
           R"({})", R"({"purpose":"Assignment"})", R"({"purpose":"assignment","Queue":"q"})",
           R"({"purpose":"assignment","limit":-1})", R"({"purpose":"assignment","limit":1.5})",
           R"({"purpose":"assignment","limit":true})", R"(["assignment"])",
           R"({"purpose":"assignment","queue":1})",
       }) {
    EXPECT_FALSE(read_directory_targets_query(json_of(text))) << text;
  }
}

TEST(DirectoryTargets, Selectors) {
  using P = DirectoryTargetPurpose;
  using Text = std::optional<std::string>;
  struct Case {
    P purpose;
    Text queue, issuer, subject;
    bool accepted;
  };
  const Text none;
  const Text empty = "";
  // 2048 characters are accepted for issuer and subject, and 2049 (long_text + "x") are refused.
  const std::string long_text(2048, 'x');
  // Texts holding a tab, U+0085 or 0x7F are refused, while U+00A0 is accepted.
  for (const Case& c : {
           // Assignment needs a non-empty queue and no person; absence-person needs none of the
           // three; absence-cover needs issuer and subject and no queue.
           Case{P::Assignment, "q", none, none, true},
           Case{P::Assignment, empty, none, none, false},
           Case{P::Assignment, none, none, none, false},
           Case{P::Assignment, "q", "i", none, false},
           Case{P::Assignment, "q", none, empty, false},
           Case{P::Assignment, "q", "i", "s", false},
           Case{P::AbsencePerson, none, none, none, true},
           Case{P::AbsencePerson, empty, none, none, false},
           Case{P::AbsencePerson, none, empty, none, false},
           Case{P::AbsencePerson, none, none, "s", false},
           Case{P::AbsenceCover, none, "i", "s", true},
           Case{P::AbsenceCover, none, long_text, long_text, true},
           Case{P::AbsenceCover, none, long_text + "x", "s", false},
           Case{P::AbsenceCover, none, "i", long_text + "x", false},
           Case{P::AbsenceCover, none, "i", "a\u0085b", false},
           Case{P::AbsenceCover, none, "i", "a\tb", false},
           Case{P::AbsenceCover, none, "a\x7f", "s", false},
           Case{P::AbsenceCover, none, "i", "\u00a0", true},  // C2 A0: not a control character
           Case{P::AbsenceCover, none, empty, "s", false},
           Case{P::AbsenceCover, none, "i", none, false},
           Case{P::AbsenceCover, none, none, "s", false},
           Case{P::AbsenceCover, "q", "i", "s", false},
           Case{P::AbsenceCover, empty, "i", "s", false},
       }) {
    // Cursor and limit stay empty, so only the purpose and the three selector fields decide the
    // result.
    DirectoryTargetsQuery query{.purpose = c.purpose, .queue = c.queue,
                                .person_issuer = c.issuer, .person_subject = c.subject,
                                .cursor = {}, .limit = {}};
    // The message prints the lengths of issuer and subject rather than their text, since some hold
    // 2049 characters.
    EXPECT_EQ(check_target_selector(query), c.accepted)
        << static_cast<int>(c.purpose) << " " << c.queue.value_or("-") << " "
        << c.issuer.value_or("-").size() << " " << c.subject.value_or("-").size();
  }
}

}  // namespace
}  // namespace tabulon::casework
