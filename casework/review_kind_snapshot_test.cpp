/*
 * Tests the policy digest, snapshot verification and display projection against fixtures and
 * hand-built cases. base() reads the approval snapshot fixture, stated() writes the correct digest
 * into a copy, and sized() pads a display schema until the snapshot reaches a chosen canonical
 * size. The cases pin the exact hashed text and the order of failing steps: size before
 * validation, and validation before the digest. They also cover which empty or absent members hash
 * alike, and how display findings are located and escaped.
 */
#include "casework/review_kind_snapshot.h"

#include <gtest/gtest.h>

#include <string>

#include "casework/testing/review_kind_policies.h"
#include "platform/canonical_json.h"

namespace tabulon::casework {
namespace {

using testing::json_of;

ReviewKindPolicySnapshot base() {
  auto read = deserialize_review_kind_policy_snapshot_text(testing::kApprovalSnapshot);
  // EXPECT rather than ASSERT lets the helper return an empty snapshot, so a broken fixture fails
  // the tests that use it without dereferencing an empty result.
  EXPECT_TRUE(read);
  return read ? std::move(*read) : ReviewKindPolicySnapshot{};
}

// `snapshot` with the digest of its policy stated in its identity.
ReviewKindPolicySnapshot stated(ReviewKindPolicySnapshot snapshot) {
  // An invalid policy yields no digest, so the identity then states an empty one.
  snapshot.identity.digest = snapshot_review_kind_policy(snapshot).value_or("");
  return snapshot;
}

// Every fixture case must digest to its own stated digest and verify as Valid.
TEST(ReviewKindSnapshot, DigestsOfTheFixtures) {
  const JsonValue all = testing::review_kind_fixtures();
  const JsonValue* cases = all.find("cases");
  ASSERT_TRUE(cases && cases->is_array() && !cases->as_array().empty());
  for (const JsonValue& c : cases->as_array()) {
    const std::string& name = c.find("name")->as_string();
    const auto snapshot = deserialize_review_kind_policy_snapshot(*c.find("snapshot"));
    ASSERT_TRUE(snapshot) << name;
    EXPECT_EQ(snapshot_review_kind_policy(*snapshot), snapshot->identity.digest) << name;
    EXPECT_EQ(verify_review_kind_snapshot(*snapshot), ReviewKindCheck::Valid) << name;
    // Member order as received changes nothing: the snapshot written back, read again.
    const auto again = deserialize_review_kind_policy_snapshot(serialize_review_kind_policy(*snapshot));
    EXPECT_EQ(verify_review_kind_snapshot(*again), ReviewKindCheck::Valid) << name;
  }
}

TEST(ReviewKindSnapshot, HashedTextAndPresenceRules) {
  ReviewKindPolicySnapshot snapshot = base();
  // With both lists emptied, neither "clocks" nor "outcomes" may appear in the expected text
  // below.
  snapshot.clocks.clear();
  snapshot.outcomes.clear();
  JsonObject document;
  document.push_back({"policy", review_kind_policy_object(snapshot)});
  document.push_back({"schema", JsonValue::string("tabulon-casework-review-kind-policy/v1")});
  const auto text = canonical_json_encode_value(JsonValue::object_from_sorted(std::move(document)));
  ASSERT_TRUE(text);
  // Members are sorted by name at every level, id and version sit at the policy's top level with
  // no identity member, and no white space appears anywhere.
  EXPECT_EQ(*text,
            R"({"policy":{"contextStrategy":"submitted","displaySchema":{"additionalProperties":)"
            R"(false,"properties":{"title":{"type":"string"}},"type":"object"},"id":"first-review",)"
            R"("purpose":"approval","retention":{"accountabilityDays":365,"terminalDays":30},)"
            R"("stages":[{"decidingProfiles":["supervisor"],"excludeInitiator":false,)"
            R"("excludePreviousStageReviewers":false,"id":"first","queue":"reviewers",)"
            R"("requiredApprovals":1}],"version":"1"},)"
            R"("schema":"tabulon-casework-review-kind-policy/v1"})");
  EXPECT_EQ(snapshot_review_kind_policy(snapshot), sha256_digest_text(*text));

  // The stated digest is no part of the hashed text: only the right one verifies.
  const ReviewKindPolicySnapshot right = stated(base());
  ReviewKindPolicySnapshot wrong = right;
  // The digest starts with the 7 bytes "sha256:", so index 10 is a hex digit; swapping it between
  // 'a' and 'b' always changes it and keeps it hex.
  wrong.identity.digest[10] = wrong.identity.digest[10] == 'a' ? 'b' : 'a';
  // The stated digest is not hashed, so both copies give the same computed digest.
  EXPECT_EQ(snapshot_review_kind_policy(wrong), snapshot_review_kind_policy(right));
  EXPECT_EQ(verify_review_kind_snapshot(right), ReviewKindCheck::Valid);
  EXPECT_EQ(verify_review_kind_snapshot(wrong), ReviewKindCheck::DigestMismatch);
  // The identity's version is part of it.
  ReviewKindPolicySnapshot other_version = right;
  // A different version changes the hashed text, so the digest stated for version "1" no longer
  // matches.
  other_version.identity.version = "2";
  EXPECT_EQ(verify_review_kind_snapshot(other_version), ReviewKindCheck::DigestMismatch);
}

TEST(ReviewKindSnapshot, FirstFailingStepGivesTheResult) {
  // A stage finding beats a wrong digest.
  ReviewKindPolicySnapshot stage_finding = base();
  // Copying stage 0 repeats its id, a Stage finding that stops the process before any digest
  // comparison.
  stage_finding.stages.push_back(stage_finding.stages[0]);
  EXPECT_EQ(snapshot_review_kind_policy(stage_finding), std::unexpected(ReviewKindCheck::Stage));
  EXPECT_EQ(verify_review_kind_snapshot(stage_finding), ReviewKindCheck::Stage);

  // The section of the first finding in report order.
  ReviewKindPolicySnapshot two = base();
  // This snapshot has both an identity finding and a clock finding; Identity wins because it comes
  // first in report order.
  two.identity.id = "Review";
  two.clocks = {"Due"};
  EXPECT_EQ(verify_review_kind_snapshot(two), ReviewKindCheck::Identity);

  // A schema integer with no exact double: the schema check files it before encoding.
  ReviewKindPolicySnapshot inexact = base();
  // 9007199254740993 is 2^53 + 1, which no double holds exactly. verify encodes the whole snapshot
  // first and so reports NotEncodable, while the digest path validates first and reports Schemas.
  inexact.result_schema = json_of(R"({"type":"object","additionalProperties":false,)"
                                  R"("const":9007199254740993})");
  EXPECT_EQ(verify_review_kind_snapshot(inexact), ReviewKindCheck::NotEncodable);
  EXPECT_EQ(snapshot_review_kind_policy(inexact), std::unexpected(ReviewKindCheck::Schemas));
}

// The base snapshot padded (inside its display schema) to exactly `bytes` canonical bytes.
ReviewKindPolicySnapshot sized(std::size_t bytes) {
  ReviewKindPolicySnapshot snapshot = base();
  // Replaces the display schema's "description" member with a string of `length` 'x' bytes.
  const auto with_description = [&](std::size_t length) {
    snapshot.display_schema = testing::edited(std::move(snapshot.display_schema), {"description"},
                                              '"' + std::string(length, 'x') + '"');
  };
  // The empty description is added first so that measuring counts its fixed bytes; each 'x' then
  // adds exactly one canonical byte. For example, if the snapshot measures 1,000 bytes, the second
  // call adds bytes − 1,000 of them. `bytes` must be at least that measured size.
  with_description(0);
  with_description(bytes - canonical_json_encode_value(serialize_review_kind_policy(snapshot))->size());
  return snapshot;
}

TEST(ReviewKindSnapshot, SizeBound) {
  const ReviewKindPolicySnapshot at_bound = sized(kMaxSnapshotBytes);
  EXPECT_EQ(canonical_json_encode_value(serialize_review_kind_policy(at_bound))->size(),
            kMaxSnapshotBytes);
  // It passes the size step; its display schema is then too large for the validator.
  EXPECT_EQ(verify_review_kind_snapshot(at_bound), ReviewKindCheck::Schemas);
  EXPECT_EQ(verify_review_kind_snapshot(sized(kMaxSnapshotBytes + 1)), ReviewKindCheck::TooLarge);
  // An invalid policy makes no difference to the bound.
  ReviewKindPolicySnapshot over = sized(kMaxSnapshotBytes + 1);
  // An identity finding would come from this id, but the size step runs first and decides the
  // result.
  over.identity.id = "First-Review";
  EXPECT_EQ(verify_review_kind_snapshot(over), ReviewKindCheck::TooLarge);
}

TEST(ReviewKindSnapshot, EmptyAndAbsentMembersHashAlike) {
  const ReviewKindPolicySnapshot with_lists = base();
  ReviewKindPolicySnapshot without = with_lists;
  without.clocks.clear();
  ReviewKindPolicySnapshot rejected = base();
  // A false resultRequired is left out of the policy object, so the digest is the same as the base
  // digest.
  rejected.outcomes[0].result_required = false;
  EXPECT_EQ(snapshot_review_kind_policy(rejected), snapshot_review_kind_policy(with_lists));
  // The fixture has a clock, so clearing the list changes the hashed text.
  EXPECT_NE(snapshot_review_kind_policy(without), snapshot_review_kind_policy(with_lists));
  // Parses snapshot text and digests it; the parse is assumed to succeed.
  const auto read = [](std::string_view text) {
    return snapshot_review_kind_policy(*deserialize_review_kind_policy_snapshot_text(text));
  };
  const std::string text(testing::kApprovalSnapshot);
  // Replaces only the first occurrence of `from`.
  const auto replaced = [&](std::string_view from, std::string_view to) {
    std::string copy = text;
    copy.replace(copy.find(from), from.size(), to);
    return copy;
  };
  EXPECT_EQ(read(replaced(R"("clocks":["decision-due"],)", "")),
            read(replaced(R"("clocks":["decision-due"],)", R"("clocks":[],)")));
  // Runs from the "outcomes" member to the end of the text, so it includes the closing brace;
  // replacing it with "}" removes the member.
  const std::string outcomes_part = text.substr(text.find(R"(,"outcomes")"));
  EXPECT_EQ(read(replaced(outcomes_part, "}")), read(replaced(outcomes_part, R"(,"outcomes":[]})")));
  // An explicit false hashes the same as an absent resultRequired.
  EXPECT_EQ(read(text), read(replaced(R"("reasonRequired":false)",
                                      R"("reasonRequired":false,"resultRequired":false)")));
  // A null resultSchema hashes the same as an absent one.
  EXPECT_EQ(read(text), read(replaced(R"(,"outcomes")", R"(,"resultSchema":null,"outcomes")")));
}

TEST(ReviewKindSnapshot, ProjectDisplay) {
  const JsonValue schema = json_of(
      R"({"type":"object","additionalProperties":false,"properties":{)"
      R"("title":{"type":"string"},"a/b":{"type":"integer"},"x y":{"type":"object",)"
      R"("properties":{"n":{"type":"integer"}}},"t~":{"type":"array","items":{"type":"string"}}}})");
  const auto finding = [](std::string location, ValidationReason reason) {
    return std::optional<DisplayFinding>(DisplayFinding{std::move(location), reason});
  };
  std::string deep = "1";
  for (int i = 0; i < 16; ++i) deep = R"({"a":)" + deep + "}";  // 17 levels
  const std::string head = R"({"title":")";
  // The 10-byte head, the x's and the 2 closing bytes add up to 16,385 bytes for `big` and exactly
  // 16,384 for `fits`, and the canonical text equals the literal.
  const std::string big = head + std::string(kMaxDisplayBytes + 1 - head.size() - 2, 'x') + "\"}";
  const std::string fits = head + std::string(kMaxDisplayBytes - head.size() - 2, 'x') + "\"}";
  struct Case {
    std::string display;
    std::optional<DisplayFinding> expected;
    const JsonValue* schema = nullptr;
  };
  const JsonValue broken = json_of(R"({"type":"strin"})");
  const JsonValue two_members = json_of(R"({"type":"object","minProperties":2})");
  // "a/b" escapes to "~1" and "t~" to "~0". "other" fails because of additionalProperties false.
  // The minProperties case fails at the root, so its pointer is empty. The "x y" space is not an
  // allowed location byte, and "strin" is a type that does not compile.
  const Case cases[] = {
      {R"({"title":"t"})", std::nullopt},
      {"[]", finding("$.display", ValidationReason::ObjectRequired)},
      {R"("text")", finding("$.display", ValidationReason::ObjectRequired)},
      {deep, finding("$.display", ValidationReason::MaximumDepthExceeded)},
      {big, finding("$.display", ValidationReason::MaximumBytesExceeded)},
      {fits, std::nullopt},
      {R"({"a/b":"x"})", finding("$.display/a~1b", ValidationReason::SchemaMismatch)},
      {R"({"t~":[1]})", finding("$.display/t~0/0", ValidationReason::SchemaMismatch)},
      {R"({"other":1})", finding("$.display/other", ValidationReason::SchemaMismatch)},
      {R"({"title":"t"})", finding("$.display", ValidationReason::SchemaMismatch), &two_members},
      {R"({"x y":{"n":"1"}})", finding("$.display", ValidationReason::SchemaMismatch)},
      {R"({"title":"t"})", finding("$.display", ValidationReason::SchemaMismatch), &broken},
  };
  for (const Case& c : cases) {
    // A case without its own schema uses the shared one.
    EXPECT_EQ(project_display(c.schema ? *c.schema : schema, json_of(c.display)), c.expected)
        << c.display.substr(0, 80);
  }
  // A location over 256 bytes is "$.display" alone.
  const std::string long_name(247, 'n');
  const JsonValue long_schema = json_of(
      R"({"type":"object","properties":{")" + long_name + R"(":{"type":"integer"}}})");
  EXPECT_EQ(project_display(long_schema, json_of(R"({")" + long_name + R"(":"x"})")),
            finding("$.display", ValidationReason::SchemaMismatch));
  const std::string fitting_name(246, 'n');  // "$.display/" and 246 bytes: 256
  const JsonValue fitting_schema = json_of(
      R"({"type":"object","properties":{")" + fitting_name + R"(":{"type":"integer"}}})");
  EXPECT_EQ(project_display(fitting_schema, json_of(R"({")" + fitting_name + R"(":"x"})")),
            finding("$.display/" + fitting_name, ValidationReason::SchemaMismatch));
}

}  // namespace
}  // namespace tabulon::casework
