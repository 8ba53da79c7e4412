/*
 * Tests how absence documents and directory change bodies are read and written back. The records
 * accept lenient forms: a braced uppercase identifier, a space or a lowercase "t" before the time,
 * fractions, numeric offsets and a lowercase "z". When written back, the identifier becomes
 * lowercase and the times are moved to UTC with "Z". Inputs may be given as objects in any member
 * order or as positional arrays, and they are written in their declared member order. Each test
 * also lists the shapes that must be refused, and separates refusal on read from a value that is
 * read but cannot be written.
 */
#include "casework/absences.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "casework/directory_changes.h"
#include "casework/testing/test_answers.h"
#include "platform/json_document.h"

namespace tabulon::casework {
namespace {

using testing::compact_text;

// A record in deliberately non-canonical form: a braced uppercase identifier, a space separator, a
// half-second fraction with a +02:00 offset, a lowercase "t" and "z", and a negative revision. The
// read accepts all of these.
constexpr std::string_view kRecord =
    R"({"absenceId":"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}","person":{"issuer":"i","subject":"p"},)"
    R"("from":"2024-03-01 10:00:00.5+02:00","until":"2024-03-02t00:00:00z",)"
    R"("cover":{"issuer":"i","subject":"c"},"revision":-2})";

// Gives three outcomes that can be told apart: nullopt when the read refuses the text,
// "unwritable" when the read succeeds but the write-back fails, and otherwise the compact text.
std::optional<std::string> record_written(std::string_view text) {
  const auto read = read_document_text(text, kAbsenceRecord);
  if (!read) return std::nullopt;
  const auto value = document_json_value(*read, kAbsenceRecord);
  if (!value) return "unwritable";
  return compact_text(*value);
}

TEST(AbsenceDocuments, RecordReadAndWrittenInUtc) {
  // 10:00:00.5 at +02:00 becomes 08:00:00.500Z. The expected members are in alphabetical order, as
  // compact_text writes them.
  EXPECT_EQ(record_written(kRecord),
            R"({"absenceId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","cover":{"issuer":"i",)"
            R"("subject":"c"},"from":"2024-03-01T08:00:00.500Z","person":{"issuer":"i",)"
            R"("subject":"p"},"revision":-2,"until":"2024-03-02T00:00:00Z"})");
  const std::string record(kRecord);
  // Replaces the first occurrence of `from` in a copy of the record; each pattern used below
  // occurs in kRecord.
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string text = record;
    return text.replace(text.find(from), from.size(), to);
  };
  for (const std::string& text : {
           // Each entry must be refused: a null cover, an unknown member, a duplicated revision, a
           // missing revision, an offset without its colon, a space before the offset, a +24:00
           // offset, and the array form, which the record rules exclude.
           with(R"("cover":{"issuer":"i","subject":"c"})", R"("cover":null)"),
           with(R"("revision":-2)", R"("revision":-2,"x":1)"),
           with(R"("revision":-2)", R"("revision":-2,"revision":1)"),
           with(R"(,"revision":-2)", ""),
           with("+02:00", "+0200"),
           with("+02:00", " +02:00"),
           with("+02:00", "+24:00"),
           std::string("[]"),
       }) {
    EXPECT_FALSE(record_written(text)) << text;
  }
  // Read, but an offset moved it before the year 1: never written as malformed text.
  EXPECT_EQ(record_written(with("2024-03-01 10:00:00.5+02:00", "0001-01-01T00:30:00+01:00")),
            "unwritable");
}

TEST(AbsenceDocuments, ListPages) {
  const std::string item(kRecord);
  const auto page = [](const std::string& text) -> std::optional<std::string> {
    const auto read = read_document_text(text, kAbsenceList);
    if (!read) return std::nullopt;
    // The write result is dereferenced without a check because every page that reads successfully
    // here is expected to be writable.
    return compact_text(*document_json_value(*read, kAbsenceList));
  };
  // A null nextCursor reads like an absent one, so it is left out when the page is written.
  EXPECT_EQ(page(R"({"items":[],"directoryRevision":3,"nextCursor":null})"),
            R"({"directoryRevision":3,"items":[]})");
  EXPECT_EQ(page(R"({"nextCursor":"c","directoryRevision":3,"items":[]})"),
            R"({"directoryRevision":3,"items":[],"nextCursor":"c"})");
  EXPECT_TRUE(page(R"({"items":[)" + item + "," + item + R"(],"directoryRevision":0})"));
  for (const std::string& text : {
           // Each entry must be refused: a missing directoryRevision, missing items, an unknown
           // "status" member, items given as an object, and an item with an extra member.
           std::string(R"({"items":[]})"), std::string(R"({"directoryRevision":1})"),
           std::string(R"({"items":[],"directoryRevision":1,"status":"complete"})"),
           std::string(R"({"items":{},"directoryRevision":1})"),
           R"({"items":[)" + item.substr(0, item.size() - 1) + R"(,"x":1}],"directoryRevision":1})",
       }) {
    EXPECT_FALSE(page(text)) << text;
  }
}

// The same three outcomes as record_written, but for caller input: parse the JSON, read it as an
// AbsenceInput, then write the request body.
std::optional<std::string> input_body(std::string_view json) {
  const auto value = read_json_document(json);
  if (!value) return std::nullopt;
  const auto input = read_absence_input(*value);
  if (!input) return std::nullopt;
  const auto text = document_json_text(*input, kAbsenceInput);
  return text ? std::optional<std::string>(*text) : "unwritable";
}

TEST(AbsenceDocuments, InputFromCallers) {
  constexpr std::string_view kWritten =
      R"({"person":{"issuer":"i","subject":"p"},"from":"2024-03-01T08:00:00Z",)"
      R"("until":"2024-03-01T09:00:00Z","cover":{"issuer":"i","subject":"c"}})";
  // The members come in shuffled order, cover is given positionally and from carries an offset.
  // The body comes out in the declared order person, from, until, cover, with 10:00+02:00 turned
  // into 08:00Z.
  EXPECT_EQ(input_body(R"({"cover":["i","c"],"until":"2024-03-01T09:00:00Z",)"
                       R"("from":"2024-03-01T10:00:00+02:00","person":{"subject":"p","issuer":"i"}})"),
            kWritten);
  // The positional form of the same input; the "UTC" suffix is accepted as a zone and is written
  // as "Z".
  EXPECT_EQ(input_body(R"([["i","p"],"2024-03-01T08:00:00Z","2024-03-01T09:00:00UTC",["i","c"]])"),
            kWritten);
  // 23:30 at -01:00 on 9999-12-31 moves past the end of year 9999, so the input is read but cannot
  // be written.
  EXPECT_EQ(input_body(R"([["i","p"],"9999-12-31T23:30:00-01:00","2024-03-01T09:00:00Z",["i","c"]])"),
            "unwritable");
  for (const std::string_view json : {
           R"([["i","p"],"2024-03-01T08:00:00Z","2024-03-01T09:00:00Z"])",
           R"([["i","p"],"2024-03-01T08:00:00Z","2024-03-01T09:00:00Z",["i","c"],1])",
           R"({"person":["i","p"],"from":"2024-03-01T08:00:00Z","until":"2024-03-01T09:00:00Z"})",
           R"([["i","p"],"2024-03-01T08:00:00","2024-03-01T09:00:00Z",["i","c"]])",
           R"([["i","p"],"2024-03-01T08:00:00Z","2024-03-01T09:00:00Z",null])",
           R"([["i"],"2024-03-01T08:00:00Z","2024-03-01T09:00:00Z",["i","c"]])",
       }) {
    EXPECT_FALSE(input_body(json)) << json;
  }
}

TEST(DirectoryChangeDocuments, Bodies) {
  const auto bootstrap = read_bootstrap_directory_request(*read_json_document(
      R"({"queueId":"q","supervisors":[],"staff":[["i","a"],{"issuer":"i","subject":"b"}],)"
      R"("teamId":"t"})"));
  ASSERT_TRUE(bootstrap);
  EXPECT_EQ(*document_json_text(*bootstrap, kBootstrapDirectoryRequest),
            R"({"teamId":"t","staff":[{"issuer":"i","subject":"a"},{"issuer":"i","subject":"b"}],)"
            R"("supervisors":[],"queueId":"q"})");
  const auto update = read_directory_team_update_request(*read_json_document(
      R"({"servedQueues":["q1"],"supervisors":[{"subject":"s","issuer":"i","displayName":null}],)"
      R"("staff":[{"displayName":"A","subject":"a","issuer":"i"}]})"));
  ASSERT_TRUE(update);
  EXPECT_EQ(*document_json_text(*update, kDirectoryTeamUpdateRequest),
            R"({"staff":[{"issuer":"i","subject":"a","displayName":"A"}],)"
            R"("supervisors":[{"issuer":"i","subject":"s"}],"servedQueues":["q1"]})");
  for (const std::string_view json : {
           R"(["t",[],[],"q"])", R"({"teamId":"t","staff":[],"supervisors":[]})",
           R"({"teamId":"t","staff":[],"supervisors":[],"queueId":"q","x":1})",
           R"({"teamId":"t","staff":[{"issuer":"i","subject":"a","displayName":"A"}],)"
           R"("supervisors":[],"queueId":"q"})",
       }) {
    EXPECT_FALSE(read_bootstrap_directory_request(*read_json_document(json))) << json;
  }
  for (const std::string_view json : {
           R"([[],[],[]])", R"({"staff":[],"supervisors":[]})",
           R"({"staff":[["i","a"]],"supervisors":[],"servedQueues":[]})",
           R"({"staff":[{"issuer":"i","subject":"a","x":1}],"supervisors":[],"servedQueues":[]})",
           R"({"staff":[],"supervisors":[],"servedQueues":"q"})",
       }) {
    EXPECT_FALSE(read_directory_team_update_request(*read_json_document(json))) << json;
  }
}

}  // namespace
}  // namespace tabulon::casework
