/*
 * Tests the review-kind snapshot reader and writer by editing the approval fixture one member at a
 * time. `with` builds each edited text, `refusal` reads it both from text and from a parsed JSON
 * tree and requires the two readers to agree on acceptance, and `written` turns a snapshot back
 * into compact text. The tests pin the exact written form, round trips, indifference to member
 * order, how null, absent and default members read and write, the refusal kind for each table
 * rule, repeated names and the refusal messages.
 */
#include "casework/review_kind_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "casework/testing/review_kind_policies.h"

namespace tabulon::casework {
namespace {

using Kind = DocumentReadError::Kind;
using testing::compact_text;
using testing::edited;
using testing::json_of;
using testing::kApprovalSnapshot;
using testing::Step;

// The refusal of the snapshot `text`, read from the text and from its JSON value alike.
std::optional<Kind> refusal(const std::string& text) {
  // The text reader's result is the one reported; the tree reader is only checked against it, and
  // only for acceptance, not for the kind of refusal.
  const auto direct = deserialize_review_kind_policy_snapshot_text(text);
  // Texts that are not JSON at all, such as the empty text, yield no tree, so only the text reader
  // judges them.
  const auto tree = read_json_document(text);
  if (tree) {
    EXPECT_EQ(deserialize_review_kind_policy_snapshot(*tree).has_value(), direct.has_value())
        << text;
  }
  // No value means accepted, which is why a case expecting acceptance states std::nullopt as its
  // refusal.
  if (direct) return std::nullopt;
  return direct.error().kind;
}

// The approval snapshot with one member set (or removed), as text.
std::string with(std::initializer_list<Step> path, std::optional<std::string_view> text) {
  // The fixture is parsed, the member at `path` is replaced by the parsed `text` or removed when
  // `text` is none, and the result is written compactly; e.g. {"stages", 0, "requiredApprovals"}
  // with "33" sets the first stage's count to 33.
  return compact_text(edited(json_of(kApprovalSnapshot), path, text));
}

// The snapshot read from `text`, or nothing when it is refused.
std::optional<ReviewKindPolicySnapshot> read(std::string_view text) {
  // Two refused texts both give nothing and so compare equal; a comparison of two reads therefore
  // needs the first read asserted.
  auto snapshot = deserialize_review_kind_policy_snapshot_text(text);
  if (!snapshot) return std::nullopt;
  return std::move(*snapshot);
}

// Compact text of the writer's object, whose members come in byte order of their names, so
// expected texts can be matched as whole strings.
std::string written(const ReviewKindPolicySnapshot& snapshot) {
  return compact_text(serialize_review_kind_policy(snapshot));
}

TEST(ReviewKindPolicy, ReadsAndWritesTheSnapshot) {
  const auto read = deserialize_review_kind_policy_snapshot_text(kApprovalSnapshot);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->identity.id, "first-review");
  EXPECT_EQ(read->purpose, ReviewKindPurpose::Approval);
  ASSERT_EQ(read->stages.size(), 1u);
  EXPECT_EQ(read->stages[0].required_approvals, 1);
  // The fixture gives neither exclusion flag, so both read as false.
  EXPECT_FALSE(read->stages[0].exclude_initiator || read->stages[0].exclude_previous_stage_reviewers);
  EXPECT_EQ(read->retention, (ReviewRetentionPolicy{30, 365}));
  EXPECT_FALSE(read->result_schema);
  // The fixture's outcome has no resultRequired, which reads as false and is therefore left out of
  // the written text below, while the absent exclusion flags are written as false.
  EXPECT_FALSE(read->outcomes.at(0).result_required);
  // Members in byte order of their names, every default written as the reader gives it back.
  EXPECT_EQ(written(*read),
            R"({"clocks":["decision-due"],"contextStrategy":"submitted",)"
            R"("displaySchema":{"additionalProperties":false,)"
            R"("properties":{"title":{"type":"string"}},"type":"object"},)"
            R"("identity":{"digest":"sha256:0000000000000000000000000000000000000000000000000000000000000000",)"
            R"("id":"first-review","version":"1"},)"
            R"("outcomes":[{"id":"approved","label":"Approved","reasonRequired":false,)"
            R"("settlement":"changes-requested"}],"purpose":"approval",)"
            R"("retention":{"accountabilityDays":365,"terminalDays":30},)"
            R"("stages":[{"decidingProfiles":["supervisor"],"excludeInitiator":false,)"
            R"("excludePreviousStageReviewers":false,"id":"first","queue":"reviewers",)"
            R"("requiredApprovals":1}]})");
}

// Each variant must survive reading, writing to a JSON value and reading that value back as an
// equal snapshot, including a null displaySchema, an empty stage list and a resultSchema holding a
// fraction and a null.
TEST(ReviewKindPolicy, RoundTrips) {
  const std::string texts[] = {
      std::string(kApprovalSnapshot),
      with({"clocks"}, std::nullopt),
      with({"outcomes"}, std::nullopt),
      with({"resultSchema"}, R"({"type":"object","x":[1,2.5,null]})"),
      with({"displaySchema"}, "null"),
      with({"stages", 0, "excludeInitiator"}, "true"),
      with({"outcomes", 0, "resultRequired"}, "true"),
      with({"stages"}, "[]"),
  };
  for (const std::string& text : texts) {
    const auto read = deserialize_review_kind_policy_snapshot_text(text);
    ASSERT_TRUE(read) << text;
    const auto again = deserialize_review_kind_policy_snapshot(serialize_review_kind_policy(*read));
    ASSERT_TRUE(again) << text;
    EXPECT_EQ(*again, *read) << text;
  }
}

TEST(ReviewKindPolicy, MemberOrderDoesNotMatter) {
  const std::string reordered =
      R"({"outcomes":[{"reasonRequired":false,"settlement":"changes-requested","label":"Approved",)"
      R"("id":"approved"}],"displaySchema":{"properties":{"title":{"type":"string"}},)"
      R"("additionalProperties":false,"type":"object"},)"
      R"("retention":{"accountabilityDays":365,"terminalDays":30},"clocks":["decision-due"],)"
      R"("stages":[{"requiredApprovals":1,"decidingProfiles":["supervisor"],"queue":"reviewers",)"
      R"("id":"first"}],"contextStrategy":"submitted","purpose":"approval",)"
      R"("identity":{"version":"1","id":"first-review",)"
      R"("digest":"sha256:0000000000000000000000000000000000000000000000000000000000000000"}})";
  ASSERT_TRUE(read(reordered));
  EXPECT_EQ(read(reordered), read(kApprovalSnapshot));
}

TEST(ReviewKindPolicy, NullAbsentAndDefaults) {
  const auto no_result = deserialize_review_kind_policy_snapshot_text(with({"resultSchema"}, "null"));
  ASSERT_TRUE(no_result);
  EXPECT_FALSE(no_result->result_schema);
  // A null resultSchema reads as none, exactly like an absent one, and none is not written back.
  EXPECT_EQ(written(*no_result).find("resultSchema"), std::string::npos);

  const auto null_display =
      deserialize_review_kind_policy_snapshot_text(with({"displaySchema"}, "null"));
  ASSERT_TRUE(null_display);
  // displaySchema, unlike resultSchema, keeps null as a value and writes it back as null.
  EXPECT_TRUE(null_display->display_schema.is_null());
  EXPECT_NE(written(*null_display).find(R"("displaySchema":null)"), std::string::npos);

  const auto empty_clocks = deserialize_review_kind_policy_snapshot_text(with({"clocks"}, "[]"));
  ASSERT_TRUE(empty_clocks);
  EXPECT_TRUE(empty_clocks->clocks.empty());
  EXPECT_EQ(written(*empty_clocks).find("clocks"), std::string::npos);
  // An empty clocks list and a removed clocks member read to the same snapshot, and neither is
  // written.
  EXPECT_EQ(*empty_clocks, read(with({"clocks"}, {})));

  const auto no_outcomes = deserialize_review_kind_policy_snapshot_text(with({"outcomes"}, {}));
  ASSERT_TRUE(no_outcomes);
  EXPECT_EQ(written(*no_outcomes).find("outcomes"), std::string::npos);

  const auto result_required =
      deserialize_review_kind_policy_snapshot_text(with({"outcomes", 0, "resultRequired"}, "true"));
  ASSERT_TRUE(result_required);
  EXPECT_NE(written(*result_required).find(R"("resultRequired":true)"), std::string::npos);
  // An explicit false resultRequired reads equal to an absent one.
  EXPECT_EQ(read(with({"outcomes", 0, "resultRequired"}, "false")), read(kApprovalSnapshot));
}

TEST(ReviewKindPolicy, RefusesWhatTheTablesDoNotAllow) {
  // 65 letters in quotes, as a JSON string; used as an outcome id too long to be a local
  // identifier.
  const std::string long_id = '"' + std::string(65, 'a') + '"';
  // Each Case holds a string_view, so the characters must live in `long_id` for the whole loop.
  const std::string_view kLongId = long_id;
  struct Case {
    std::initializer_list<Step> path;
    std::optional<std::string_view> value;  // none: the member removed
    std::optional<Kind> refused;
  };
  // 32 and 3650 are the largest counts accepted; 0, 33 and 3651 are OutOfRange; 2.0, 1e1 and a
  // quoted number are WrongType although their values are whole; 4294967296, one past the largest
  // std::uint32_t, is OutOfRange rather than wrapped. Identity ids are plain text, so empty and
  // spaced ids read, while a digest with an upper-case hex digit or with 63 or 65 digits is
  // InvalidValue. Enumeration names must match exactly.
  const Case cases[] = {
      // Required members and nulls.
      {{"identity"}, {}, Kind::MissingMember},
      {{"displaySchema"}, {}, Kind::MissingMember},
      {{"stages"}, {}, Kind::MissingMember},
      {{"retention"}, {}, Kind::MissingMember},
      {{"clocks"}, "null", Kind::WrongType},
      {{"outcomes"}, "null", Kind::WrongType},
      {{"stages", 0, "excludeInitiator"}, "null", Kind::WrongType},
      {{"outcomes", 0, "reasonRequired"}, {}, Kind::MissingMember},
      {{"outcomes", 0, "resultRequired"}, "null", Kind::WrongType},
      {{"stages", 0, "excludeInitiator"}, "1", Kind::WrongType},
      {{"identity", "version"}, "1", Kind::WrongType},
      // requiredApprovals.
      {{"stages", 0, "requiredApprovals"}, "32", std::nullopt},
      {{"stages", 0, "requiredApprovals"}, "0", Kind::OutOfRange},
      {{"stages", 0, "requiredApprovals"}, "33", Kind::OutOfRange},
      {{"stages", 0, "requiredApprovals"}, "-1", Kind::OutOfRange},
      {{"stages", 0, "requiredApprovals"}, "2.0", Kind::WrongType},
      {{"stages", 0, "requiredApprovals"}, "1e1", Kind::WrongType},
      {{"stages", 0, "requiredApprovals"}, R"("2")", Kind::WrongType},
      // Retention days.
      {{"retention", "terminalDays"}, "3650", std::nullopt},
      {{"retention", "terminalDays"}, "0", Kind::OutOfRange},
      {{"retention", "terminalDays"}, "3651", Kind::OutOfRange},
      {{"retention", "terminalDays"}, "4294967296", Kind::OutOfRange},
      {{"retention", "accountabilityDays"}, "3650", std::nullopt},
      {{"retention", "accountabilityDays"}, "0", Kind::OutOfRange},
      {{"retention", "accountabilityDays"}, "3651", Kind::OutOfRange},
      {{"retention", "accountabilityDays"}, "4294967296", Kind::OutOfRange},
      // Identifiers and digests.
      {{"stages", 0, "id"}, R"("First")", Kind::InvalidValue},
      {{"outcomes", 0, "id"}, kLongId, Kind::InvalidValue},
      {{"identity", "id"}, R"("")", std::nullopt},
      {{"identity", "id"}, R"("First Review")", std::nullopt},
      {{"identity", "digest"},
       R"("sha256:000000000000000000000000000000000000000000000000000000000000000A")",
       Kind::InvalidValue},
      {{"identity", "digest"},
       R"("sha256:000000000000000000000000000000000000000000000000000000000000000")",
       Kind::InvalidValue},
      {{"identity", "digest"},
       R"("sha256:00000000000000000000000000000000000000000000000000000000000000000")",
       Kind::InvalidValue},
      // Enumeration texts, exactly.
      {{"outcomes", 0, "settlement"}, R"("Rejected")", Kind::InvalidValue},
      {{"purpose"}, R"("Approval")", Kind::InvalidValue},
      {{"contextStrategy"}, R"("sources")", Kind::InvalidValue},
      {{"contextStrategy"}, R"("source")", std::nullopt},
      {{"purpose"}, R"({"answer":null})", Kind::WrongType},
      // Unknown members at every level.
      {{"extra"}, "1", Kind::UnknownMember},
      {{"identity", "extra"}, "1", Kind::UnknownMember},
      {{"stages", 0, "extra"}, "1", Kind::UnknownMember},
      {{"outcomes", 0, "extra"}, "1", Kind::UnknownMember},
      {{"retention", "extra"}, "1", Kind::UnknownMember},
      // Only objects; the array form is refused.
      {{"retention"}, "[30,365]", Kind::WrongType},
      {{"stages", 0}, R"(["a","q",["p"],1])", Kind::WrongType},
      // What the validator judges is read.
      {{"stages"}, "[]", std::nullopt},
      {{"outcomes", 0, "label"}, R"("")", std::nullopt},
      {{"clocks"}, R"(["a","a"])", std::nullopt},
  };
  // Each case edits one member of the fixture, so any refusal comes from that member alone.
  for (const Case& c : cases) {
    const std::string text = with(c.path, c.value);
    EXPECT_EQ(refusal(text), c.refused) << text;
  }
  // A top-level array, a lone string after white space and an empty text are all WrongType.
  EXPECT_EQ(refusal("[]"), Kind::WrongType);
  EXPECT_EQ(refusal(" \"approval\""), Kind::WrongType);
  EXPECT_EQ(refusal(""), Kind::WrongType);
}

TEST(ReviewKindPolicy, RepeatedNames) {
  const std::string text(kApprovalSnapshot);
  // Works on the raw text so that a name can appear twice; `extra` goes right after the first
  // occurrence of `anchor`.
  const auto insert_after = [&](std::string_view anchor, std::string_view extra) {
    std::string copy = text;
    copy.insert(copy.find(anchor) + anchor.size(), extra);
    return copy;
  };
  // A declared member twice is refused, equal values or not, at the top and nested.
  EXPECT_EQ(refusal(insert_after(R"("purpose":"approval",)", R"("purpose":"approval",)")),
            Kind::RepeatedMember);
  // A second stages member with a different value is refused just the same.
  EXPECT_EQ(refusal(insert_after(R"("requiredApprovals":1}],)", R"("stages":[],)")),
            Kind::RepeatedMember);
  EXPECT_EQ(refusal(insert_after(R"("queue":"reviewers",)", R"("queue":"reviewers",)")),
            Kind::RepeatedMember);
  // Inside displaySchema the later value is kept.
  const auto kept = deserialize_review_kind_policy_snapshot_text(
      insert_after(R"("displaySchema":{)", R"("type":"array",)"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->display_schema, json_of(R"({"type":"object","additionalProperties":false,)"
                                          R"("properties":{"title":{"type":"string"}}})"));
}

TEST(ReviewKindPolicy, ReadMessages) {
  const auto message = [&](std::initializer_list<Step> path, std::string_view value) {
    const auto refused = deserialize_review_kind_policy_snapshot_text(with(path, value));
    // A text that reads successfully yields an empty message, so it fails the comparisons below.
    return refused ? std::string() : review_kind_read_message(refused.error());
  };
  // The refusal comes from inside a stage but is worded from the top-level member `stages`.
  EXPECT_EQ(message({"stages", 0, "requiredApprovals"}, "33"),
            "expected a whole number from 1 to 32");
  EXPECT_EQ(message({"retention", "terminalDays"}, "0"), "expected a whole number from 1 to 3650");
  // A digest with its prefix but no hex digits gives the digest form's own text.
  EXPECT_EQ(message({"identity", "digest"}, R"("sha256:")"), kDigestRefused);
  EXPECT_EQ(message({"stages", 0, "id"}, R"("A")"), kLocalIdentifierExpected);
  // An unknown member adds no member name, so the message is the document's name alone.
  EXPECT_EQ(message({"extra"}, "1"), "refused struct ReviewKindPolicySnapshot");
}

}  // namespace
}  // namespace tabulon::casework
