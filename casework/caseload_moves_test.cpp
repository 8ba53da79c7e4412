/*
 * Tests the caseload selection check's bounds and its rule on repeated ids. It also tests reading
 * and writing the movement and item-result documents, and the revision and identifier forms of the
 * holiday-set and clock-recompute documents.
 */
#include "casework/caseload_moves.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "casework/clock_recompute.h"
#include "casework/holiday_sets.h"
#include "casework/testing/test_answers.h"
#include "platform/json_document.h"

namespace tabulon::casework {
namespace {

using testing::compact_text;

// Each item's id is zero except its last two bytes, which hold i (high byte at 14, low at 15), so
// ids stay distinct up to 65536 items. For example, i = 300 gives byte 14 = 1 and byte 15 = 44.
std::vector<CaseloadItemSelection> selection(std::size_t count, std::int64_t revision = 1) {
  std::vector<CaseloadItemSelection> items(count);
  for (std::size_t i = 0; i < count; ++i) {
    items[i].item_id[15] = static_cast<std::uint8_t>(i);
    items[i].item_id[14] = static_cast<std::uint8_t>(i >> 8);
    items[i].expected_revision = revision;
  }
  return items;
}

// The table covers the bounds: 1 and 100 items pass, 0 and 101 fail, and revisions 0 and -1 fail.
TEST(CaseloadSelection, BoundsRevisionsAndDistinctIdentifiers) {
  EXPECT_TRUE(check_caseload_selection(selection(1)));
  EXPECT_TRUE(check_caseload_selection(selection(100)));
  EXPECT_FALSE(check_caseload_selection(selection(0)));
  EXPECT_FALSE(check_caseload_selection(selection(101)));
  EXPECT_FALSE(check_caseload_selection(selection(3, 0)));
  EXPECT_FALSE(check_caseload_selection(selection(3, -1)));
  // Copying item 0's id into item 2 with a different revision (9) is still refused, because only
  // ids are compared.
  auto repeated = selection(3);
  repeated[2].item_id = repeated[0].item_id;
  repeated[2].expected_revision = 9;
  EXPECT_FALSE(check_caseload_selection(repeated));
  // The caller's order is left as it is.
  auto reversed = selection(3);
  // After the swap, the check passes and item 0 still has last byte 2, showing the caller's order
  // is not changed.
  std::swap(reversed[0], reversed[2]);
  EXPECT_TRUE(check_caseload_selection(reversed));
  EXPECT_EQ(reversed[0].item_id[15], 2);
}

TEST(CaseloadDocuments, MovementAndResults) {
  // The members arrive out of order. `queueId` is null and `to` is the array form [issuer,
  // subject]. Both read, and on writing the null queue is left out and `to` becomes an object, in
  // the rules' order from, to, reason.
  const auto movement = read_caseload_move_request(*read_json_document(
      R"({"reason":"r","queueId":null,"to":["i","b"],"from":{"subject":"a","issuer":"i"}})"));
  ASSERT_TRUE(movement);
  EXPECT_EQ(*document_json_text(*movement, kCaseloadMoveRequest),
            R"({"from":{"issuer":"i","subject":"a"},"to":{"issuer":"i","subject":"b"},)"
            R"("reason":"r"})");
  // Refused: a movement without `reason`, the movement itself given as an array (it has no
  // positional form), and an unknown member `x`.
  for (const std::string_view json : {
           R"({"from":["i","a"],"to":["i","b"]})", R"(["i","a"])",
           R"({"from":["i","a"],"to":["i","b"],"reason":"r","x":1})",
       }) {
    EXPECT_FALSE(read_caseload_move_request(*read_json_document(json))) << json;
  }
  // An uppercase UUID without dashes is accepted and written lowercase with dashes. The null
  // revision reads as absent and is left out of the written result.
  const auto results = read_text_as<CaseloadItemResults>(
      R"([{"itemId":"6BA7B8109DAD11D180B400C04FD430C8","result":"conflict","revision":null}])",
      "answer");
  ASSERT_TRUE(results);
  EXPECT_EQ(compact_text(*value_json<CaseloadItemResults>(*results)),
            R"([{"itemId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","result":"conflict"}])");
  // Refused: a lone object where a list is expected, an outcome name outside the five ("gone"),
  // and a result with no `result`.
  for (const std::string_view text : {
           R"({"itemId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","result":"moved"})",
           R"([{"itemId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","result":"gone"}])",
           R"([{"itemId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"}])",
       }) {
    EXPECT_FALSE(read_text_as<CaseloadItemResults>(text, "answer")) << text;
  }
}

// The largest 64-bit unsigned revision, 18446744073709551615, reads and is written back unchanged.
// The dates keep their order and their repeat.
TEST(HolidayAndRecomputeDocuments, RevisionsAreUnsigned) {
  const auto input = read_holiday_set_revision_input(*read_json_document(
      R"({"document":{"dates":["b","a","a"],"revision":18446744073709551615,"holidaySet":"s"}})"));
  ASSERT_TRUE(input);
  EXPECT_EQ(*document_json_text(*input, kHolidaySetRevisionInput),
            R"({"document":{"holidaySet":"s","revision":18446744073709551615,)"
            R"("dates":["b","a","a"]}})");
  // Refused: a negative revision, a fraction, a boolean, 18446744073709551616 (one past the
  // largest), an extra member, and the array form.
  for (const std::string_view json : {
           R"({"document":{"dates":[],"revision":-1,"holidaySet":"s"}})",
           R"({"document":{"dates":[],"revision":1.0,"holidaySet":"s"}})",
           R"({"document":{"dates":[],"revision":true,"holidaySet":"s"}})",
           R"({"document":{"dates":[],"revision":18446744073709551616,"holidaySet":"s"}})",
           R"({"document":{"dates":[],"revision":1,"holidaySet":"s"},"x":1})",
           R"([{"dates":[],"revision":1,"holidaySet":"s"}])",
       }) {
    EXPECT_FALSE(read_holiday_set_revision_input(*read_json_document(json))) << json;
  }
  // A null `changes` in a recompute preview is refused.
  EXPECT_FALSE(read_document_text(R"({"clockId":"c","holidaySet":"s","holidayRevision":1,)"
                                  R"("previewId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8",)"
                                  R"("expiresAt":"2026-01-01T00:00:00Z","changes":null})",
                                  kClockRecomputePreview));
  // A urn:uuid: prefix in upper case is accepted, and the id is written as a plain lowercase UUID.
  const auto apply = read_clock_recompute_apply_request(
      *read_json_document(R"({"previewId":"urn:uuid:6BA7B810-9DAD-11D1-80B4-00C04FD430C8"})"));
  ASSERT_TRUE(apply);
  EXPECT_EQ(*document_json_text(*apply, kClockRecomputeApplyRequest),
            R"({"previewId":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})");
}

}  // namespace
}  // namespace tabulon::casework
