// The lifecycle section reader and its request history, rule by rule on one full section.
#include "vorn/request_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "vorn/record_envelope.h"
#include "vorn/testing/json_edit_test_support.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn {
namespace {

using namespace testing_json;

// Every generated proposal names this record in "requestId", and DecodeFromARecord builds its
// record with the same id, so the history identity check in decode_request_history passes.
constexpr std::string_view kRecordId = "0190c0de-7d4e-7abc-8def-0123456789ab";
// Serves as the application identifier and as every review identifier. SectionRules swaps it with
// kRecordId in places to break agreement between parts of the section.
constexpr std::string_view kApplicationId = "11111111-2222-4333-8444-555555555555";
// A digest of 64 lower-case hex characters after the prefix; SectionRules shows that the same
// digest in upper case is refused.
const std::string kDigest = "sha256:" + std::string(64, 'a');

// Builds one retained proposal as JSON text. "links" sets both resultLinkCount and the number of
// resultLinks entries, so the two agree unless a case edits one of them. applicationId is
// kApplicationId when applied and null otherwise. Each link uses targetRevision 9007199254740991
// (2^53 - 1), the largest revision the header allows, so adding one in SectionRules crosses the
// bound.
std::string proposal(int version, bool current, std::string_view state, bool applied,
                     int links = 0) {
  std::string result_links;
  for (int i = 0; i < links; ++i) {
    // A comma goes before every link but the first, so the array stays valid JSON for any count,
    // including zero.
    if (i) result_links += ",";
    result_links += R"({"targetEntityId":"person","targetRecordId":")" + std::string(kRecordId) +
                    R"(","targetRevision":9007199254740991})";
  }
  // requestId is always kRecordId, which keeps every proposal tied to the same record for the
  // identity checks.
  return R"({"requestEntityId":"person","requestId":")" + std::string(kRecordId) +
         R"(","proposalVersion":)" + std::to_string(version) + R"(,"vornState":")" +
         std::string(state) + R"(","current":)" + (current ? "true" : "false") +
         R"(,"contractFingerprint":"fp-1","detailErased":false,"applicationId":)" +
         (applied ? "\"" + std::string(kApplicationId) + "\"" : "null") +
         R"(,"resultLinkCount":)" + std::to_string(links) + R"(,"resultLinks":[)" + result_links +
         "]}";
}

// A section that uses every member.
std::string full_section() {
  // The section is "applied" at proposal version 2, and its parts agree with that. The
  // apply-request link carries version 2 and the section digest. The application names
  // kApplicationId at version 2. In the history, version 2 is the current proposal, applied with
  // that application and two result links, while version 1 is a non-current cancelled proposal.
  // Because of this agreement, many SectionRules cases need two or three edits to stay valid. The
  // apply-request ifMatch has nothing after "vorn-action-", and its href has a percent-encoded
  // accessProfile value; both are accepted.
  return R"({"vornState":"applied","proposalVersion":2,"editable":false,"effectDigest":")" +
         kDigest + R"(","proposal":{"review":{"type":"required","authority":"board","policyId":"p-1"}},)"
         R"("actions":[{"operation":"revise-request","method":"POST","href":"/v1/records/person/x/actions/revise?accessProfile=ops","ifMatch":"\"vorn-action-1\"","rebase":true},)"
         R"({"operation":"apply-request","method":"POST","href":"/a?accessProfile=o%20p","ifMatch":"\"vorn-action-\"","proposalVersion":2,"effectDigest":")" +
         kDigest + R"("}],)"
         R"("application":{"applicationId":")" + std::string(kApplicationId) +
         R"(","proposalVersion":2,"appliedAt":"2024-05-01T10:00:00+01:00","reasonPresent":true,"reason":"ok"},)"
         R"("review":{"submission":{"state":"accepted","authority":"board","requestId":")" +
         std::string(kApplicationId) + R"(","submissionDigest":")" + kDigest +
         R"(","recoveryDeadline":"2024-05-01T10:00:00Z","policy":{"id":"p","version":"1","digest":")" +
         kDigest + R"("}},)"
         R"("result":{"state":"approved","resultId":")" + std::string(kApplicationId) +
         R"(","completedAt":"2024-05-01T10:00:00Z","availableUntil":"2024-06-01T10:00:00Z"},)"
         R"("delivery":{"state":"received","eventId":")" + std::string(kApplicationId) +
         R"(","receivedAt":"2024-05-01T10:00:00Z"},)"
         R"("application":{"mode":"automatic","state":"applied","executor":"exec","applicationId":")" +
         std::string(kApplicationId) + R"(","attempts":1000,"receiptRecovered":true},)"
         R"("recovery":{"state":"operatorAttention","code":"c-1"}},)"
         R"("submitterReference":"alice","applierReference":"bob",)"
         R"("history":{"proposals":[)" + proposal(1, false, "cancelled", false) + "," +
         proposal(2, true, "applied", true, 2) + R"(],"nextAfterProposalVersion":2}})";
}

// Parses a fresh copy of the full section on each call, so no edits leak between cases. The edits
// are applied in order: a value sets the member at its slash-separated path (array steps are
// indexes) and may add it, while no value removes it. Only acceptance is reported, not the parsed
// result.
bool accepted(const std::vector<Edit>& edits, bool erasure_allowed = false) {
  JsonValue section = json(full_section());
  for (const Edit& e : edits) edit(section, e.path, e.value ? std::optional(json(*e.value)) : std::nullopt);
  return parse_record_lifecycle(section, erasure_allowed).has_value();
}

// Spot-checks one value from each part of the section, including the last action's digest and a
// result-link revision at 2^53 - 1, which must come back as that exact unsigned integer.
TEST(RequestHistoryTest, TheFullSectionIsRead) {
  const auto section = parse_record_lifecycle(json(full_section()), false);
  ASSERT_TRUE(section.has_value());
  EXPECT_EQ(section->vorn_state, LifecycleState::Applied);
  EXPECT_EQ(section->proposal_version, 2u);
  ASSERT_EQ(section->actions.size(), 2u);
  EXPECT_EQ(section->actions[1].operation, LifecycleOperation::ApplyRequest);
  EXPECT_EQ(section->actions[1].effect_digest, kDigest);
  ASSERT_TRUE(section->review.has_value());
  EXPECT_TRUE(section->review->application.receipt_recovered);
  ASSERT_TRUE(section->history.has_value());
  ASSERT_EQ(section->history->proposals.size(), 2u);
  EXPECT_EQ(uuid_text(section->history->proposals[1].request_id), kRecordId);
  EXPECT_EQ(section->history->proposals[1].result_links[0].target_revision, 9007199254740991u);
  EXPECT_EQ(section->history->next_after_proposal_version, 2u);
}

// Each case edits the full section and says whether it must still be read. The first case, which
// has no edits, proves the unedited section passes, so every refusal that follows comes from its
// own edits.
TEST(RequestHistoryTest, SectionRules) {
  const std::string ok = "\"x\"";
  // Builds two action arrays. One holds 64 submit-request links, which fail on the
  // duplicate-operation rule even though 64 is within the count limit. The other adds a
  // cancel-request link to make 65, one past the limit of 64.
  std::string sixty_four = "[", sixty_five;
  for (int i = 0; i < 64; ++i) {
    sixty_four += std::string(i ? "," : "") +
                  R"({"operation":"submit-request","method":"POST","href":"/a?accessProfile=p","ifMatch":"\"vorn-action-1\""})";
  }
  sixty_five = sixty_four + R"(,{"operation":"cancel-request","method":"POST","href":"/a?accessProfile=p","ifMatch":"\"vorn-action-1\""}])";
  sixty_four += "]";
  // Several cases combine edits because a single change would also break a second rule. For
  // example, dropping "application" is only accepted once applierReference is removed and the
  // current history proposal is marked non-current. For the ifMatch bounds, 242 letters give 1 +
  // 12 + 242 + 1 = 256 bytes, which is accepted, and 243 letters give 257, which is refused.
  const struct {
    std::vector<Edit> edits;
    bool accepted;
  } cases[] = {
      {{}, true},
      {{{"unknown", "1"}}, false},
      {{{"vornState", std::nullopt}}, false},
      {{{"vornState", "\"Applied\""}}, false},
      {{{"proposalVersion", "null"}}, false},
      {{{"proposalVersion", "0"}}, false},
      {{{"proposalVersion", "2.0"}}, false},
      {{{"editable", "\"false\""}}, false},
      {{{"effectDigest", "null"}, {"actions/1/effectDigest", "null"}, {"actions/1/proposalVersion", "null"}},
       false},  // apply-request needs both in the link
      {{{"effectDigest", "null"}}, true},
      {{{"effectDigest", "\"sha256:" + std::string(64, 'A') + "\""}}, false},
      {{{"proposal", "null"}}, true},
      {{{"proposal", std::nullopt}}, true},
      {{{"proposal", R"({"review":{"type":"none"}})"}}, true},
      {{{"proposal", R"({"review":{"type":"none","authority":"a"}})"}}, false},
      {{{"proposal", R"({"review":{"type":"optional"}})"}}, false},
      {{{"proposal/review/authority", "\"has space\""}}, false},
      {{{"proposal/review/authority", "\"" + std::string(513, 'a') + "\""}}, false},
      {{{"proposal/review/authority", "\"" + std::string(512, 'a') + "\""}}, true},
      {{{"proposal/review/authority", "\"a\\u00a0b\""}}, false},
      {{{"proposal/review/authority", "\"a\\u0085b\""}}, false},
      {{{"review", "null"}}, false},
      {{{"actions", "null"}}, false},
      {{{"actions", "[]"}}, true},
      {{{"actions", sixty_four}}, false},  // submit-request 64 times: a duplicate operation
      {{{"actions", sixty_five}}, false},
      {{{"actions/0/operation", "\"apply-request\""}}, false},  // twice, and rebase
      {{{"actions/0/method", "\"post\""}}, false},
      {{{"actions/0/rebase", std::nullopt}}, false},
      {{{"actions/0/operation", "\"submit-request\""}}, false},  // submit with rebase
      {{{"actions/0/operation", "\"submit-request\""}, {"actions/0/rebase", std::nullopt}}, true},
      {{{"actions/1/effectDigest", std::nullopt}}, false},
      {{{"actions/0/proposalVersion", "2"}}, false},  // without effectDigest
      {{{"actions/0/ifMatch", "\"\\\"vorn-action- x\\\"\""}}, false},
      {{{"actions/0/ifMatch", "\"\\\"vorn-action-" + std::string(242, 'a') + "\\\"\""}}, true},
      {{{"actions/0/ifMatch", "\"\\\"vorn-action-" + std::string(243, 'a') + "\\\"\""}}, false},
      {{{"actions/0/ifMatch", "\"\\\"vorn-5f1c\\\"\""}}, false},
      {{{"actions/0/href", "\"/a?accessProfile=p&accessProfile=q\""}}, false},
      {{{"actions/0/href", "\"/a?accessProfile=\""}}, false},
      {{{"actions/0/href", "\"/a?accessProfile=p#frag\""}}, false},
      {{{"actions/0/href", "\"/\\\\evil.example/a?accessProfile=p\""}}, false},
      // a backslash anywhere, whatever a URL parser would make of it
      {{{"actions/0/href", "\"/a\\\\b?accessProfile=p\""}}, false},
      {{{"actions/0/href", "\"/a?accessProfile=p\\\\q\""}}, false},
      {{{"actions/0/href", "\"//evil.example/a?accessProfile=p\""}}, false},
      {{{"actions/0/href", "\"a?accessProfile=p\""}}, false},
      {{{"actions/0/href", "\"/a\""}}, false},
      {{{"actions/0/href", "\"/a?profile=p\""}}, false},
      {{{"actions/0/href", "\"/a?accessProfile=p&\""}}, true},
      {{{"actions/0/href", "\"/a?accessProfile=a+b\""}}, true},
      {{{"actions/0/href", "\"/a\\tb?accessProfile=p\""}}, false},
      {{{"application", "null"}, {"applierReference", std::nullopt}, {"history/proposals/1/current", "false"}},
       true},
      {{{"application", "null"}}, false},  // applierReference without application
      {{{"application/appliedAt", std::nullopt}}, false},
      {{{"application/appliedAt", "\"2024-05-01\""}}, false},
      {{{"application/reasonPresent", "false"}}, false},
      {{{"application/reason", std::nullopt}}, true},
      {{{"application/reason", "\"" + std::string(4096, 'r') + "\""}}, true},
      {{{"application/reason", "\"" + std::string(4097, 'r') + "\""}}, false},
      {{{"application/reason", "\"a\\u0000b\""}}, false},
      {{{"application/reasonPresent", "null"}}, false},
      // the current proposal must agree with the section
      {{{"history/proposals/1/proposalVersion", "3"}, {"history/nextAfterProposalVersion", "3"}},
       false},
      {{{"application/applicationId", "\"" + std::string(kRecordId) + "\""}}, false},
      {{{"vornState", "\"submitted\""}}, false},
      // review documents
      {{{"review/submission/requestId", std::nullopt}}, false},
      {{{"review/submission/state", "\"cancelled\""}}, true},
      {{{"review/submission/state", "\"cancelled\""}, {"review/submission/requestId", std::nullopt},
        {"review/submission/submissionDigest", std::nullopt}, {"review/submission/policy", std::nullopt}},
       true},
      {{{"review/submission/state", "\"pending\""}}, false},
      {{{"review/submission/submissionDigest", "null"}}, false},  // the three go together
      {{{"review/submission/recoveryDeadline", "\"2024-05-01T10:00:00+01:00\""}}, false},
      {{{"review/submission/recoveryDeadline", "null"}}, false},
      {{{"review/result/availableUntil", std::nullopt}}, false},
      {{{"review/result", R"({"state":"pending"})"}}, true},
      {{{"review/result", R"({"state":"pending","resultId":"11111111-2222-4333-8444-555555555555"})"}},
       false},
      {{{"review/delivery", R"({"state":"polling"})"}}, true},
      {{{"review/delivery/eventId", std::nullopt}}, false},
      {{{"review/application", R"({"mode":"manual","state":"ready","executor":"e"})"}}, false},
      {{{"review/application", R"({"mode":"manual","state":"ready"})"}}, true},
      {{{"review/application", R"({"mode":"manual","state":"ready","attempts":1})"}}, false},
      {{{"review/application", R"({"mode":"automatic","state":"ready","executor":"e","attempts":1,"nextAttemptAt":"2024-05-01T10:00:00Z"})"}},
       false},
      {{{"review/application", R"({"mode":"automatic","state":"queued","executor":"e","attempts":1,"nextAttemptAt":"2024-05-01T10:00:00Z"})"}},
       true},
      {{{"review/application", R"({"mode":"automatic","state":"queued","executor":"e","nextAttemptAt":"2024-05-01T10:00:00Z"})"}},
       false},
      {{{"review/application/attempts", "1001"}}, false},
      {{{"review/application/receiptRecovered", "false"}}, false},
      {{{"review/application/state", "\"blocked\""}}, false},  // applicationId only when applied
      {{{"review/recovery", R"({"state":"none","code":"c"})"}}, false},
      {{{"review/recovery", R"({"state":"none"})"}}, true},
      {{{"review/extra", "{}"}}, false},
      // history pages and proposals
      {{{"history", "null"}}, true},
      {{{"history", R"({"proposals":[],"nextAfterProposalVersion":null})"}}, true},
      {{{"history", R"({"proposals":[],"nextAfterProposalVersion":1})"}}, false},
      {{{"history/nextAfterProposalVersion", std::nullopt}}, false},
      {{{"history/nextAfterProposalVersion", "null"}}, true},
      {{{"history/nextAfterProposalVersion", "1"}}, false},
      {{{"history/proposals/0/proposalVersion", "2"}}, false},
      {{{"history/proposals/0/proposalVersion", "3"}}, false},
      {{{"history/proposals/0/current", "true"}}, false},
      {{{"history/proposals/0/requestId", "\"" + std::string(kApplicationId) + "\""}}, false},
      {{{"history/proposals/0/requestEntityId", "\"case\""}}, false},
      {{{"history/proposals/1/resultLinkCount", "1"}}, false},
      {{{"history/proposals/1/resultLinkCount", "17"}}, false},
      {{{"history/proposals/0/resultLinkCount", "1"}, {"history/proposals/0/resultLinks",
                                                       R"([{"targetEntityId":"p","targetRecordId":"0190c0de-7d4e-7abc-8def-0123456789ab","targetRevision":1}])"}},
       false},  // no application
      {{{"history/proposals/0/applicationId", "\"" + std::string(kApplicationId) + "\""}}, false},
      {{{"history/proposals/0/applicationId", std::nullopt}}, false},
      {{{"history/proposals/0/effectDigest", "null"}}, true},
      {{{"history/proposals/0/effectDigest", "\"" + kDigest + "\""}}, true},
      {{{"history/proposals/1/resultLinks/0/targetRevision", "9007199254740992"}}, false},
      {{{"history/proposals/1/resultLinks/0/targetRevision", "0"}}, false},
      {{{"history/proposals/1/resultLinks/0/extra", "0"}}, false},
      {{{"submitterReference", "null"}}, false},
      {{{"detailErased", "false"}}, false},
  };
  // Every case is checked, even after one fails, because EXPECT_EQ does not stop the loop.
  for (const auto& c : cases) {
    std::string what;
    // Labels each failure with its edits, using "<removed>" for removals and cutting values to 40
    // characters so the 4096-byte reason cases stay readable.
    for (const Edit& e : c.edits) what += e.path + "=" + e.value.value_or("<removed>").substr(0, 40) + " ";
    EXPECT_EQ(accepted(c.edits), c.accepted) << what;
  }
}

// page_of(count) builds proposal versions 1 to count, none current and all submitted, with
// nextAfterProposalVersion equal to count.
TEST(RequestHistoryTest, PageBounds) {
  const auto page_of = [](int count) {
    std::string proposals;
    for (int v = 1; v <= count; ++v) proposals += (v > 1 ? "," : "") + proposal(v, false, "submitted", false);
    return json(R"({"proposals":[)" + proposals + R"(],"nextAfterProposalVersion":)" +
                std::to_string(count) + "}");
  };
  // 50 proposals, the most a page may hold, parse in full; 51 are refused.
  EXPECT_EQ(parse_request_history_page(page_of(50))->proposals.size(), 50u);
  EXPECT_FALSE(parse_request_history_page(page_of(51)).has_value());
  // A current proposal naming an application while the section has none.
  EXPECT_FALSE(accepted({{"application", "null"}, {"applierReference", std::nullopt}}));
}

// The erased form sets detailErased, removes actions and review, and cuts the application down to
// its identifier and proposal version. It must be read only when erasure is allowed.
TEST(RequestHistoryTest, ErasedDetail) {
  const std::vector<Edit> erased = {{"detailErased", "true"},
                                    {"actions", std::nullopt},
                                    {"review", std::nullopt},
                                    {"application", R"({"applicationId":")" +
                                                        std::string(kApplicationId) +
                                                        R"(","proposalVersion":2})"}};
  // The same edits pass with erasure_allowed set, so the refusal below comes only from the flag.
  EXPECT_TRUE(accepted(erased, true));
  EXPECT_FALSE(accepted(erased, false));  // the record still has domain data
  // Adds one edit to the erased set and parses with erasure allowed, so each check below isolates
  // a single member.
  auto with = [&](Edit extra) {
    auto edits = erased;
    edits.push_back(std::move(extra));
    return accepted(edits, true);
  };
  // An empty actions list is still accepted on an erased section, but an editable section, any
  // review, or an appliedAt in the erased application is refused.
  EXPECT_TRUE(with({"actions", "[]"}));
  EXPECT_FALSE(with({"editable", "true"}));
  EXPECT_FALSE(with({"review", R"({"submission":{}})"}));
  EXPECT_FALSE(with({"application/appliedAt", "\"2024-05-01T10:00:00Z\""}));
}

TEST(RequestHistoryTest, DecodeFromARecord) {
  // Every record gets one domain data member, so decode_request_history never allows erasure here.
  // When request text is given, it becomes the record's "request" extension.
  const auto record_of = [](std::optional<std::string> request, std::string id) {
    RecordProjection record{std::move(id), "7", {}, {}};
    record.domain_data.push_back({"name", JsonValue::string("Ada")});
    if (request) record.extensions.push_back({"request", json(*request)});
    return record;
  };
  // A record without "request" yields success holding no section, which is distinct from a
  // refusal.
  const auto none = decode_request_history(record_of(std::nullopt, std::string(kRecordId)));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // The full section decodes because every history proposal names kRecordId, the record's own id.
  const auto decoded = decode_request_history(record_of(full_section(), std::string(kRecordId)));
  ASSERT_TRUE(decoded.has_value());
  ASSERT_TRUE(decoded->has_value());
  EXPECT_EQ((*decoded)->history->proposals.size(), 2u);
  // Every proposal must name this record.
  EXPECT_FALSE(decode_request_history(
                   record_of(full_section(), "0190c0de-7d4e-7abc-8def-0123456789ac"))
                   .has_value());
  // A present "request" must be a full section: an empty object lacks the required members and
  // null is not an object, so both are refusals rather than no section.
  EXPECT_FALSE(decode_request_history(record_of("{}", std::string(kRecordId))).has_value());
  EXPECT_FALSE(decode_request_history(record_of("null", std::string(kRecordId))).has_value());
}

}  // namespace
}  // namespace tabulon::vorn
