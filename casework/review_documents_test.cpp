/*
 * Tests the review document readers and writers against hand-built JSON. Tables of cases pair a
 * text or member set with whether it must read. Round trips then check that each written form
 * reads back equal. Builders from the testing answers header (result_members, view_members,
 * accepted_members and the digest and id constants) supply a valid document, and most cases change
 * it in one place, so a refusal points at that member. Create requests are read both from text by
 * the table and from a parsed value by the public reader.
 */
#include "casework/review_documents.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "casework/testing/review_answers.h"

namespace tabulon::casework {
namespace {

using namespace testing;

// The subject binding as object text in the member order the create body writes it, so create_text
// output can be compared byte for byte with review_create_request_body.
const std::string kSubjectText =
    R"({"source":"records","type":"case","id":"c-1","version":"7","digest":")" +
    std::string(kSubjectDigest) + "\"}";

// A create request's members around `extra` (member texts).
std::string create_text(std::string_view extra,
                        std::string_view context = R"({"strategy":"submitted","snapshot":{}})") {
  // Members follow the declaration order of kReviewCreateRequest with the optional ones left out,
  // which is the order the body writer uses; the null-members check below relies on it.
  std::string text = R"({"kind":"peer-review","subject":)" + kSubjectText +
                     R"(,"requesterReference":"ref-1","context":)" + std::string(context);
  // Extra member texts go after context, so a repeated name such as kind stands as a second
  // occurrence after the first.
  if (!extra.empty()) text.append(",").append(extra);
  return text + "}";
}

TEST(ReviewCreateRequestReader, Table) {
  struct Case {
    std::string_view name;
    std::string text;
    bool reads;
  };
  // Context cases follow ReviewContextForm: strategy may stand anywhere, submitted needs a
  // snapshot and no binding, and source needs a binding and no snapshot. Only the lowercase
  // strategy names read. A snapshot may be any JSON value, and a null snapshot is held as the
  // value null, so it counts as present and reads. The whole request has no positional form.
  const Case cases[] = {
      {"bare", create_text(""), true},
      {"optional members null", create_text(R"("initiator":null,"resultConstraints":null)"), true},
      {"initiator and constraints",
       create_text(R"("initiator":{"issuer":"i","subject":"s"},"resultConstraints":[1])"), true},
      {"undeclared member", create_text(R"("extra":1)"), false},
      {"kind twice", create_text(R"("kind":"again")"), false},
      {"kind null", edited(create_text(""), R"("peer-review")", "null"), false},
      {"subject digest upper case", edited(create_text(""), "sha256:1", "sha256:A"), false},
      {"initiator as an array", create_text(R"("initiator":["i","s"])"), false},
      {"initiator with an extra member",
       create_text(R"("initiator":{"issuer":"i","subject":"s","x":"y"})"), false},
      {"source context, strategy first",
       create_text("", R"({"strategy":"source","binding":{"reference":"r"}})"), true},
      {"source context, strategy last",
       create_text("", R"({"binding":{"reference":"r"},"strategy":"source"})"), true},
      {"source context with a snapshot",
       create_text("", R"({"strategy":"source","binding":{"reference":"r"},"snapshot":{}})"),
       false},
      {"source context without binding", create_text("", R"({"strategy":"source"})"), false},
      {"submitted context with a binding",
       create_text("", R"({"strategy":"submitted","snapshot":{},"binding":{"reference":"r"}})"),
       false},
      {"submitted context without snapshot", create_text("", R"({"strategy":"submitted"})"),
       false},
      {"submitted snapshot an array", create_text("", R"({"strategy":"submitted","snapshot":[]})"),
       true},
      {"submitted snapshot null", create_text("", R"({"strategy":"submitted","snapshot":null})"),
       true},
      {"strategy with a capital", create_text("", R"({"strategy":"Source","binding":{"reference":"r"}})"),
       false},
      {"strategy missing", create_text("", R"({"binding":{"reference":"r"}})"), false},
      {"strategy not a string", create_text("", R"({"strategy":1,"snapshot":{}})"), false},
      {"strategy as an object", create_text("", R"({"strategy":{"source":null},"binding":{"reference":"r"}})"),
       false},
      {"context an array", create_text("", R"(["source",{"reference":"r"}])"), false},
      {"positional request", "[\"peer-review\"]", false},
  };
  // Each case must give the same answer from text through the table and from a parsed value
  // through read_review_create_request.
  for (const Case& c : cases) {
    EXPECT_EQ(read_document_text(c.text, kReviewCreateRequest).has_value(), c.reads) << c.name;
    // The repeated kind is checked through the text reader only; every other case also runs
    // through the value path.
    if (c.name != "kind twice") {
      const auto value = read_json_document(c.text);
      // A text that does not parse into a value skips the value path, and only the text reader's
      // answer is checked for it.
      if (value) {
        EXPECT_EQ(read_review_create_request(*value).has_value(), c.reads) << c.name;
      }
    }
  }
  // Absent and null optional members read alike, and neither is written.
  const auto bare = read_document_text(create_text(""), kReviewCreateRequest);
  // Null optional members read as absent, so the two requests compare equal.
  const auto nulls = read_document_text(
      create_text(R"("initiator":null,"resultConstraints":null)"), kReviewCreateRequest);
  ASSERT_TRUE(bare && nulls);
  EXPECT_EQ(*bare, *nulls);
  // The body of the null version is exactly the bare text: absent members are not written, and the
  // remaining ones come out in create_text's order.
  EXPECT_EQ(review_create_request_body(*nulls), create_text(""));
}

// Pins the exact request body bytes, including JSON values held inside context and
// resultConstraints. It then checks the source variant and a read-back.
TEST(ReviewCreateRequestBody, ExactBytes) {
  ReviewCreateRequest request = create_request();
  request.initiator = HumanIdentity{"idp", "u\"1"};
  request.context = SubmittedContext{json_of(R"({"z":1.0,"a":[2,-3,1e300,"\u00e9\n"]})")};
  // 10.50 is written as 10.5 and b before max. The top-level members keep declaration order, with
  // initiator between requesterReference and context and the quote in u"1 escaped.
  request.result_constraints = json_of(R"({"max":10.50,"b":true})");
  EXPECT_EQ(review_create_request_body(request),
            R"({"kind":"peer-review","subject":{"source":"records","type":"case","id":"c-1",)"
            R"("version":"7","digest":")" + std::string(kSubjectDigest) +
                R"("},"requesterReference":"ref-1","initiator":{"issuer":"idp","subject":"u\"1"},)"
                R"("context":{"strategy":"submitted","snapshot":{"a":[2,-3,1e+300,"é\n"],"z":1.0}},)"
                R"("resultConstraints":{"b":true,"max":10.5}})");
  // A source context with both optional members cleared leaves only the required members, with
  // strategy written before binding.
  request.context = SourceContext{{"rec/1"}};
  request.initiator.reset();
  request.result_constraints.reset();
  EXPECT_EQ(review_create_request_body(request),
            R"({"kind":"peer-review","subject":{"source":"records","type":"case","id":"c-1",)"
            R"("version":"7","digest":")" + std::string(kSubjectDigest) +
                R"("},"requesterReference":"ref-1",)"
                R"("context":{"strategy":"source","binding":{"reference":"rec/1"}}})");
  // The body reads back as the request.
  const auto back = read_document_text(*review_create_request_body(request), kReviewCreateRequest);
  // The exact body reads back into an equal request, so writer and reader agree on the source
  // variant too.
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, request);
}

TEST(ReviewRequestAcceptedReader, Table) {
  struct Case {
    std::string_view name;
    Members members;
    bool reads;
  };
  // UUIDs read in upper case, braced or nil form. The subject binding, unlike the accepted
  // document itself, still reads from its positional array. Digests must be lowercase and full
  // length, and null, missing or undeclared members are refused.
  const Case cases[] = {
      {"valid", accepted_members(), true},
      {"request id upper case",
       accepted_members().set_text("requestId", "5F0C6A52-8A4D-4C1E-9A57-3B1C2D4E5F60"), true},
      {"request id braced",
       accepted_members().set_text("requestId", "{5f0c6a52-8a4d-4c1e-9a57-3b1c2d4e5f60}"), true},
      {"nil request id",
       accepted_members().set_text("requestId", "00000000-0000-0000-0000-000000000000"), true},
      {"request id not a UUID", accepted_members().set_text("requestId", "r-1"), false},
      {"submission digest upper case",
       accepted_members().set_text("submissionDigest", "sha256:" + std::string(63, 'a') + "A"),
       false},
      {"submission digest null", accepted_members().set("submissionDigest", "null"), false},
      {"policy digest short",
       accepted_members().set("policy", R"({"id":"p","version":"1","digest":"sha256:ab"})"),
       false},
      {"positional subject",
       accepted_members().set("subject", R"(["records","case","c-1","7",")" +
                                             std::string(kSubjectDigest) + "\"]"),
       true},
      {"subject with an extra member",
       accepted_members().set("subject", kSubjectText.substr(0, kSubjectText.size() - 1) +
                                             R"(,"x":"y"})"),
       false},
      {"policy missing", accepted_members().erase("policy"), false},
      {"undeclared member", accepted_members().set("extra", "1"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(review_request_accepted_from_json(json_of(c.members.json())).has_value(), c.reads)
        << c.name;
  }
  // A braced upper-case id reads to the same Uuid as review_request_id(), so case and braces do
  // not survive reading.
  const auto accepted = review_request_accepted_from_json(
      json_of(accepted_members().set_text("requestId", "{5F0C6A52-8A4D-4C1E-9A57-3B1C2D4E5F60}").json()));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->request_id, review_request_id());
  EXPECT_EQ(accepted->subject, review_subject());
  EXPECT_EQ(accepted->policy, review_policy());
  EXPECT_EQ(accepted->submission_digest, kSubmissionDigest);
  // The accepted document has no positional form, so even an empty array is refused.
  EXPECT_FALSE(review_request_accepted_from_json(json_of("[]")));
}

TEST(ReviewRequestViewReader, Table) {
  struct Case {
    std::string_view name;
    Members members;
    bool reads;
  };
  // activeStage is optional and may be null. Timestamps need a capital T, a Z or numeric offset,
  // and no space. A second of 60 reads only at 23:59, as in the leap-second case, and is refused
  // at noon.
  const Case cases[] = {
      {"valid", view_members(), true},
      {"without active stage", view_members().erase("activeStage"), true},
      {"active stage null", view_members().set("activeStage", "null"), true},
      {"without createdAt", view_members().erase("createdAt"), false},
      {"lifecycle in capitals", view_members().set_text("lifecycle", "Reviewing"), false},
      {"lifecycle with an underscore",
       view_members().set_text("lifecycle", "changes_requested"), false},
      {"lifecycle changes-requested",
       view_members().set_text("lifecycle", "changes-requested"), true},
      {"lifecycle as an object", view_members().set("lifecycle", R"({"reviewing":null})"), false},
      {"createdAt without an offset",
       view_members().set_text("createdAt", "2026-01-01T00:00:00"), false},
      {"createdAt with a lower-case t",
       view_members().set_text("createdAt", "2026-01-01t00:00:00Z"), false},
      {"createdAt with a space", view_members().set_text("createdAt", "2026-01-01 00:00:00Z"),
       false},
      {"createdAt in UTC", view_members().set_text("createdAt", "2026-01-01T00:00:00UTC"), false},
      {"updatedAt a leap second", view_members().set_text("updatedAt", "2026-12-31T23:59:60Z"),
       true},
      {"updatedAt a second 60 at noon",
       view_members().set_text("updatedAt", "2026-12-31T12:00:60Z"), false},
      {"requesterReference a number", view_members().set("requesterReference", "1"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_review_request_view(json_of(c.members.json())).has_value(), c.reads)
        << c.name;
  }
  // Worked offset: 02:00:00.123456789+02:00 is held as 00:00:00.123456789Z on the same day, with
  // the nine-digit fraction kept.
  const auto view = read_review_request_view(json_of(
      view_members().set_text("createdAt", "2026-03-01T02:00:00.123456789+02:00").json()));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->created_at, *parse_date_time("2026-03-01T00:00:00.123456789Z"));
  // The untouched members keep the builder's values: updatedAt, lifecycle reviewing, activeStage
  // first and requesterReference ref-1.
  EXPECT_EQ(view->updated_at, *parse_date_time("2026-01-01T22:00:00.5Z"));
  EXPECT_EQ(view->lifecycle, ReviewRequestLifecycle::Reviewing);
  EXPECT_EQ(view->active_stage, "first");
  EXPECT_EQ(view->requester_reference, "ref-1");
  // An absent and a null activeStage read to equal views, both with no stage.
  const auto without = read_review_request_view(json_of(view_members().erase("activeStage").json()));
  const auto with_null =
      read_review_request_view(json_of(view_members().set("activeStage", "null").json()));
  ASSERT_TRUE(without && with_null);
  EXPECT_EQ(*without, *with_null);
  EXPECT_FALSE(without->active_stage);
}

TEST(ReviewResultReader, Table) {
  struct Case {
    std::string_view name;
    Members members;
    bool reads;
  };
  // result may be any JSON value, not only an object. The submission digest is sha256: plus 64
  // lowercase hex digits, 7 + 64 = 71 characters, so 70 and 72 are refused. An upper-case
  // hyphenless resultId still reads.
  const Case cases[] = {
      {"approved", result_members(), true},
      {"outcome and result null",
       result_members().set("outcome", "null").set("result", "null"), true},
      {"a result array", result_members().set("result", "[1]"), true},
      {"a result string", result_members().set("result", "\"x\""), true},
      {"an eleventh member", result_members().set("note", "\"x\""), false},
      {"status with a capital", result_members().set_text("status", "Approved"), false},
      {"status with an underscore",
       result_members().set_text("status", "changes_requested"), false},
      {"status as an object", result_members().set("status", R"({"approved":null})"), false},
      {"submission digest of 70 characters",
       result_members().set_text("submissionDigest", std::string(kSubmissionDigest).substr(0, 70)),
       false},
      {"submission digest of 72 characters",
       result_members().set_text("submissionDigest", std::string(kSubmissionDigest) + "3"), false},
      {"completedAt with a space",
       result_members().set_text("completedAt", "2026-01-03 00:00:00Z"), false},
      {"completedAt null", result_members().set("completedAt", "null"), false},
      {"resultId hyphenless",
       result_members().set_text("resultId", "0B1C2D3E4F504A6B8C7D9E0F1A2B3C4D"), true},
      {"without availableUntil", result_members().erase("availableUntil"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_review_result(json_of(c.members.json())).has_value(), c.reads) << c.name;
  }
  // The result has no positional form either.
  EXPECT_FALSE(read_review_result(json_of("[]")));
  const auto bare = read_review_result(json_of(result_members().json()));
  const auto nulls = read_review_result(
      json_of(result_members().set("outcome", "null").set("result", "null").json()));
  ASSERT_TRUE(bare && nulls);
  EXPECT_EQ(*bare, *nulls);
}

TEST(ReviewResultWriter, FormsAndRoundTrips) {
  struct Case {
    std::string_view completed;
    std::string_view written;
  };
  // Each completedAt is read and then written. .5 at +02:00 becomes 00:00:00.500Z two hours
  // earlier with three fraction digits. Six- and nine-digit fractions stay as they are, and a zero
  // fraction .000 is dropped.
  for (const Case& c : {Case{"2026-01-03T02:00:00.5+02:00", "2026-01-03T00:00:00.500Z"},
                        Case{"2026-01-03T00:00:00.000001Z", "2026-01-03T00:00:00.000001Z"},
                        Case{"2026-01-03T00:00:00.000000001Z", "2026-01-03T00:00:00.000000001Z"},
                        Case{"2026-01-03T00:00:00.000Z", "2026-01-03T00:00:00Z"}}) {
    // Braced and hyphenless ids are read here so the written text shows them in the lowercase
    // hyphenated form of kResultId and kRequestId.
    const auto result = read_review_result(json_of(
        result_members()
            .set_text("resultId", "{0B1C2D3E-4F50-4A6B-8C7D-9E0F1A2B3C4D}")
            .set_text("requestId", "5F0C6A528A4D4C1E9A573B1C2D4E5F60")
            .set_text("completedAt", c.completed)
            .json()));
    ASSERT_TRUE(result) << c.completed;
    const auto written = serialize_review_result(*result);
    ASSERT_TRUE(written) << c.completed;
    // Every member, nested subject and policy included, is written in name order. outcome and
    // result are left out because the builder's result holds neither.
    EXPECT_EQ(compact_text(*written),
              R"({"availableUntil":"2026-02-03T00:00:00Z","completedAt":")" +
                  std::string(c.written) + R"(","policy":{"digest":")" +
                  std::string(kPolicyDigest) + R"(","id":"peer-review","version":"v3"},)" +
                  R"("requestId":")" + std::string(kRequestId) + R"(","resultId":")" +
                  std::string(kResultId) + R"(","status":"approved","subject":{"digest":")" +
                  std::string(kSubjectDigest) +
                  R"(","id":"c-1","source":"records","type":"case","version":"7"},)" +
                  R"("submissionDigest":")" + std::string(kSubmissionDigest) + "\"}")
        << c.completed;
    // Reading the written value back gives an equal result, so the shorter instant forms lose
    // nothing.
    const auto again = read_review_result(*written);
    ASSERT_TRUE(again) << c.completed;
    EXPECT_EQ(*again, *result) << c.completed;
  }
  // An outcome and a result are written when held.
  const auto answered = read_review_result(json_of(result_members()
                                                       .set_text("status", "answered")
                                                       .set_text("outcome", "ok")
                                                       .set("result", R"({"score":1.0})")
                                                       .json()));
  ASSERT_TRUE(answered);
  const auto written = serialize_review_result(*answered);
  ASSERT_TRUE(written);
  // Held members are placed by name: outcome just before policy, and result just before resultId,
  // with its 1.0 keeping the fraction.
  EXPECT_NE(compact_text(*written).find(R"("outcome":"ok","policy")"), std::string::npos);
  EXPECT_NE(compact_text(*written).find(R"("result":{"score":1.0},"resultId")"),
            std::string::npos);
  // An offset can move an instant past the writable years: read, but never written.
  const auto far = read_review_result(json_of(
      result_members().set_text("availableUntil", "9999-12-31T23:30:00-01:00").json()));
  // Worked: 9999-12-31T23:30:00-01:00 is 10000-01-01T00:30:00Z, past year 9999, so it reads but
  // serialize_review_result refuses it.
  ASSERT_TRUE(far);
  EXPECT_FALSE(serialize_review_result(*far));
}

TEST(ReviewResultFeedPageReader, Table) {
  struct Case {
    std::string_view name;
    std::string text;
    bool reads;
  };
  const std::string entry = feed_entry_text(1);
  // Empty pages read with or without a null cursor. Entries are objects of exactly four required
  // members, the cursor must be a UUID, and the page takes no other member.
  const Case cases[] = {
      {"empty, no cursor", R"({"items":[]})", true},
      {"empty, null cursor", R"({"items":[],"nextCursor":null})", true},
      {"two entries and a cursor",
       feed_page_text(2, "\"7d9e2f4a-1b3c-4d5e-8f60-718293040002\""), true},
      {"an entry without completedAt",
       R"({"items":[)" + edited(entry, R"(,"completedAt":"2026-01-03T00:00:00Z")", "") + "]}",
       false},
      {"an entry with a fifth member",
       R"({"items":[)" + edited(entry, "{", R"({"note":"x",)") + "]}", false},
      {"an entry as an array", R"({"items":[["a","b","c","d"]]})", false},
      {"items missing", R"({"nextCursor":null})", false},
      {"cursor not a UUID", R"({"items":[],"nextCursor":"c2"})", false},
      {"an unknown member", R"({"items":[],"total":0})", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_review_result_feed_page(json_of(c.text)).has_value(), c.reads) << c.name;
  }
  // An absent and a null nextCursor give equal pages, both marking the last page.
  EXPECT_EQ(*read_review_result_feed_page(json_of(R"({"items":[]})")),
            *read_review_result_feed_page(json_of(R"({"items":[],"nextCursor":null})")));
}

TEST(ReviewCancelDocuments, ReadAndWritten) {
  const std::string result = result_members().json();
  struct Case {
    std::string_view name;
    std::string text;
    bool reads;
  };
  // outcome may stand before or after result, but must be lowercase and appear once. A third
  // member or the array form is refused.
  const Case cases[] = {
      {"outcome first", R"({"outcome":"cancelled","result":)" + result + "}", true},
      {"outcome after result", R"({"result":)" + result + R"(,"outcome":"already-terminal"})",
       true},
      {"without outcome", R"({"result":)" + result + "}", false},
      {"outcome with a capital", R"({"outcome":"Cancelled","result":)" + result + "}", false},
      {"a third member", R"({"outcome":"cancelled","result":)" + result + R"(,"note":1})",
       false},
      {"outcome twice",
       R"({"outcome":"cancelled","result":)" + result + R"(,"outcome":"cancelled"})", false},
      {"as an array", R"(["cancelled",)" + result + "]", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_document_text(c.text, kReviewCancelResponse).has_value(), c.reads) << c.name;
  }
  // Read with outcome last, then written: outcome comes first by name order, and the nested result
  // is written exactly as serialize_review_result writes it alone.
  const auto response = read_cancel_response(
      json_of(R"({"result":)" + result + R"(,"outcome":"already-terminal"})"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->outcome, ReviewCancelOutcome::AlreadyTerminal);
  const auto written = serialize_cancel_response(*response);
  ASSERT_TRUE(written);
  EXPECT_EQ(compact_text(*written), R"({"outcome":"already-terminal","result":)" +
                                        compact_text(*serialize_review_result(response->result)) +
                                        "}");
  // The cancel body keeps declaration order, subject before reason, with the subject in its own
  // declaration order and the quotes in the reason escaped.
  EXPECT_EQ(review_cancel_request_body(ReviewCancelRequest{review_subject(), "no \"longer\""}),
            R"({"subject":{"source":"records","type":"case","id":"c-1","version":"7","digest":")" +
                std::string(kSubjectDigest) + R"("},"reason":"no \"longer\""})");
}

}  // namespace
}  // namespace tabulon::casework
