// The kept lifecycle document: written for an action the record offers, read back from the
// caller's bytes, and recovered against the authority selected now. Each table starts from one
// valid document and changes one member at a time.
#include "vorn/prepared_lifecycle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/compact_json.h"
#include "vorn/prepared_documents.h"
#include "vorn/strict_json.h"
#include "vorn/testing/json_edit_test_support.h"
#include "vorn/testing/lifecycle_test_support.h"

namespace tabulon::vorn {
namespace {

using namespace testing_json;
using namespace lifecycle_testing;
using Op = LifecycleOperation;

// Builds one entry of the record's "actions" array as JSON text. The ifMatch value is a quoted
// tag, so its quotes are escaped inside the JSON string. `extra` is spliced in raw just before the
// closing brace, so anything passed must start with a comma. For example, link("revise-request",
// "revise", R"(,"rebase":true)") ends with ...vorn-action-revise\"","rebase":true}.
std::string link(std::string_view operation, std::string_view step, std::string_view extra) {
  return R"({"operation":")" + std::string(operation) + R"(","method":"POST","href":")" +
         href(step) + R"(","ifMatch":"\"vorn-action-)" + std::string(step) + R"(\"")" +
         std::string(extra) + "}";
}

// Revision 7 of a record offering all four actions under "clerk": submit without a version,
// revise with rebase, cancel and apply with version 3 and the digest.
RecordEnvelope record(std::string_view revision = "7") {
  // Starts with a comma because link appends it directly after the ifMatch member. Cancel and
  // apply share it, so both carry version 3 and the digest.
  const std::string versioned = R"(,"proposalVersion":3,"effectDigest":")" + kDigest + "\"";
  const std::string text =
      R"({"data":{"recordIdentifier":")" + std::string(kRecordId) +
      R"(","revisionIdentifier":")" + std::string(revision) +
      R"(","domainData":{"title":"x"},"request":{)"
      R"("vornState":"submitted","proposalVersion":3,"editable":false,"effectDigest":")" +
      kDigest + R"(","actions":[)" + link("submit-request", "submit", "") + "," +
      link("revise-request", "revise", R"(,"rebase":true)") + "," +
      link("cancel-request", "cancel", versioned) + "," +
      link("apply-request", "apply", versioned) +
      R"(]}},"meta":{"tabulonIdentifier":"records","datasetIdentifier":"main",)"
      R"("entityTypeIdentifier":"case"}})";
  // A fixture that fails to parse aborts the test binary at once, rather than letting each test
  // run on a missing record.
  auto read = parse_record_envelope(json(text), RecordFormat::Json);
  if (!read) std::abort();
  return std::move(*read);
}

// The tests index the result by position: 0 is submit, 1 revise, 2 cancel and 3 apply, the order
// record() lists them. Requiring exactly four entries keeps that indexing in range.
std::vector<VornLifecycleAction> offered(std::string_view revision = "7") {
  auto actions = derive_lifecycle_actions(kSource, authority(), record(revision));
  if (!actions || actions->size() != 4) std::abort();
  return std::move(*actions);
}

// The default reason holds a quote and a newline, so the written body must escape both. The
// expected text in WritesTheCompactDocumentInMemberOrder shows the result after two levels of
// escaping.
VornLifecycleAction apply_with_reason(std::string_view reason = "checked \"twice\"\n") {
  return *with_reason(offered()[3], reason);
}

// "k-1" is the key that every recovery in these tests expects to get back.
IdempotencyKey key(std::string_view text = "k-1") { return *make_idempotency_key(text); }

// On failure it records a failed expectation and returns an empty string, so later comparisons
// fail visibly instead of dereferencing an empty result.
std::string prepared(const VornLifecycleAction& action, std::string_view revision = "7") {
  auto document = prepare_lifecycle_document(kSource, authority(), record(revision), action, key());
  EXPECT_TRUE(document.has_value());
  return document ? std::string(document->view()) : std::string();
}

// Renders text as a compact JSON string literal. The tables use it to place a document inside
// "body", or a quoted value inside an edit.
std::string json_string(std::string_view text) {
  SecretBytes out;
  append_compact_json_string(text, out);
  return std::string(out.view());
}

// The document with the edits applied, written back compactly (members in byte order).
std::string changed(const std::string& document, const std::vector<Edit>& edits) {
  // With an empty edit list, the result is the same document with its members reordered. FormTable
  // uses this to show that member order does not matter on reading.
  SecretBytes out;
  EXPECT_TRUE(append_mutation_json(edited(document, edits), out));
  return std::string(out.view());
}

// Plain failure is not enough here: every refusal these tests expect must be the invalid-request
// error carrying kPreparedOperationInvalid.
bool is_prepared_refusal(const EngineClientError& error) {
  const auto* invalid = error.as_invalid_request();
  return invalid != nullptr && invalid->message == kPreparedOperationInvalid;
}

// The fixture authority and source are defaults, so each case passes only the argument it varies.
// The document comes first, unlike recover_lifecycle_document.
std::expected<RecoveredLifecycle, EngineClientError> recover(
    std::string_view document, const VornLifecycleAuthority& bound = authority(),
    std::string_view client_source = kSource) {
  return recover_lifecycle_document(client_source, bound, document);
}

TEST(LifecycleEvidence, WritesTheCompactDocumentInMemberOrder) {
  // The top-level members appear in write order, while the action's members are in byte order.
  // recordRevision is written as the number 7, though record() gives the revision as the text "7".
  // The body is a JSON string holding compact JSON, so the reason's quote appears as \\\" and its
  // newline as \\n.
  EXPECT_EQ(
      prepared(apply_with_reason()),
      R"({"version":2,"source":"http://127.0.0.1:8080/engine/","authority":{"dataset":"main",)"
      R"("entity":"case","profile":"clerk","revision":"rev-1","tabulon":"records"},"action":)"
      R"({"effectDigest":")" + kDigest + R"(","href":")" + href("apply") +
          R"(","ifMatch":"\"vorn-action-apply\"","operation":"apply-request",)"
          R"("proposalVersion":3,"recordIdentifier":")" + std::string(kRecordId) +
          R"(","recordRevision":7},"body":"{\"effectDigest\":\")" + kDigest +
          R"(\",\"proposalVersion\":3,\"reason\":\"checked \\\"twice\\\"\\n\"}",)"
          R"("idempotency_key":"k-1"})");
  // A revise action carries its rebase flag; no action carries a reason member.
  const std::string revise = prepared(offered()[1]);
  // For revise there is no proposalVersion or effectDigest, so "rebase" sits directly before
  // "recordIdentifier". This single search checks both that the flag is present and that it is in
  // position.
  EXPECT_NE(revise.find(R"("rebase":true,"recordIdentifier")"), std::string::npos);
  EXPECT_NE(revise.find(R"("body":"{\"rebase\":true}")"), std::string::npos);
}

TEST(LifecycleEvidence, EveryOfferedActionRoundTrips) {
  // Six actions are checked: the four offered ones, an apply with the escaped reason, and an apply
  // with an empty reason. Each must read back byte for byte and recover to an equal action under
  // "k-1".
  std::vector<VornLifecycleAction> actions = offered();
  actions.push_back(apply_with_reason());
  actions.push_back(apply_with_reason(""));
  for (const VornLifecycleAction& action : actions) {
    const std::string document = prepared(action);
    const auto read = prepared_lifecycle_from_bytes(document);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->view(), document);
    const auto recovered = recover(document);
    ASSERT_TRUE(recovered.has_value()) << document;
    EXPECT_EQ(recovered->action, action) << document;
    EXPECT_EQ(recovered->key.view(), "k-1");
  }
}

TEST(LifecycleEvidence, PrepareRefusesWhatTheRecordDoesNotOfferNow) {
  // Requires the specific prepared refusal, so a failure of any other kind does not count as a
  // pass.
  const auto refused = [](const VornLifecycleAction& action, const RecordEnvelope& at,
                          const VornLifecycleAuthority& bound = authority(),
                          std::string_view source = kSource) {
    const auto result = prepare_lifecycle_document(source, bound, at, action, key());
    return !result && is_prepared_refusal(result.error());
  };
  const VornLifecycleAction submit = offered()[0];
  EXPECT_TRUE(refused(submit, record("8")));  // derived from an older revision
  auto other_tag = submit;
  other_tag.if_match = "\"vorn-action-other\"";
  EXPECT_TRUE(refused(other_tag, record()));
  auto other_version = offered()[3];
  // The record offers apply at proposal version 3, so an action claiming version 2 matches nothing
  // offered now.
  other_version.proposal_version = 2;
  EXPECT_TRUE(refused(other_version, record()));
  auto odd_reason = submit;  // a reason only an apply action can carry
  odd_reason.reason = "x";
  EXPECT_TRUE(refused(odd_reason, record()));
  auto long_reason = offered()[3];
  // 4097 single-byte characters are one over the limit. RecoveryTable shows 4096 code points are
  // accepted even at over 10,000 bytes, so the limit counts characters, not bytes.
  long_reason.reason = std::string(4097, 'r');
  EXPECT_TRUE(refused(long_reason, record()));
  // Derivation refusals: another client's authority, a record that does not fit it.
  EXPECT_TRUE(refused(submit, record(), authority(), "http://127.0.0.1:9090/engine/"));
  EXPECT_TRUE(refused(submit, record(), authority("auditor")));
  // The revision text "07" is refused at derivation rather than being read as revision 7.
  EXPECT_TRUE(refused(submit, record("07")));
}

TEST(LifecycleEvidence, FormTable) {
  const std::string document = prepared(offered()[0]);
  // after_version begins with the comma before "source", so each case below can replace just the
  // version value. Dropping that comma with substr(1) yields a document with no version at all.
  const std::string after_version = document.substr(std::string_view(R"({"version":2)").size());
  const struct {
    std::string text;
    bool read;
  } cases[] = {
      {document, true},
      {" \n" + document + "\t\r\n ", true},
      {changed(document, {}), true},  // members in another order
      {R"({"version":1)" + after_version, false},
      {R"({"version":2.0)" + after_version, false},
      {R"({"version":2e0)" + after_version, false},
      {R"({"version":"2")" + after_version, false},
      {R"({"version":-2)" + after_version, false},
      {"{" + after_version.substr(1), false},  // version missing
      {R"({"version":2,"version":2)" + after_version, false},
      {changed(document, {{"extra", "1"}}), false},
      {changed(document, {{"body", std::nullopt}}), false},
      {changed(document, {{"source", "1"}}), false},
      {changed(document, {{"body", "{}"}}), false},
      {changed(document, {{"idempotency_key", "null"}}), false},
      {changed(document, {{"authority", "1"}, {"action", "[]"}}), true},  // judged at recovery
      {document + "x", false},
      {document + document, false},
      {"", false},
  };
  // The version must be the exact integer 2, with no duplicate or extra member and no trailing
  // bytes. Surrounding whitespace is allowed.
  for (const auto& c : cases) {
    EXPECT_EQ(prepared_lifecycle_from_bytes(c.text).has_value(), c.read) << c.text;
  }
  // The six values as an array are refused.
  const JsonValue members = json(document);
  // The same six values in an array are refused, because the form requires an object with named
  // members.
  JsonArray values;
  for (const char* name : {"version", "source", "authority", "action", "body", "idempotency_key"})
    values.push_back(*members.find(name));
  SecretBytes array;
  ASSERT_TRUE(append_mutation_json(JsonValue::array(std::move(values)), array));
  EXPECT_FALSE(prepared_lifecycle_from_bytes(array.view()).has_value());
  // The bound: 16,777,216 bytes read, one more refused before parsing.
  std::string padded = document + std::string(kMaxPreparedDocumentBytes - document.size(), ' ');
  EXPECT_TRUE(prepared_lifecycle_from_bytes(padded).has_value());
  padded.push_back(' ');
  EXPECT_FALSE(prepared_lifecycle_from_bytes(padded).has_value());
}

TEST(LifecycleEvidence, RecoveryTable) {
  const std::string submit = prepared(offered()[0]);
  const std::string revise = prepared(offered()[1]);
  const std::string apply = prepared(apply_with_reason("ok"));
  const std::string apply_body =
      R"({"effectDigest":")" + kDigest + R"(","proposalVersion":3,"reason":"ok"})";
  // The widths cycle through 1, 2, 3 and 4 bytes. 4096 code points are therefore 1024 of each, or
  // 10,240 bytes, which sits exactly at the reason limit. Appending one "a" makes 4097 code points
  // and is refused.
  std::string mixed;  // 4096 code points of one to four bytes
  const char* widths[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  for (int i = 0; i < 4096; ++i) mixed += widths[i % 4];
  // The reason is JSON-escaped once inside the body, then the whole body is escaped again to
  // become the string value of "body".
  const auto reasoned = [&](std::string_view reason) {
    return json_string(R"({"effectDigest":")" + kDigest + R"(","proposalVersion":3,"reason":)" +
                  json_string(reason) + "}");
  };
  // Edit paths name a member, or a member of "authority" or "action". std::nullopt removes the
  // member. Several cases pin exact bounds. recordRevision 18446744073709551614 passes but
  // 18446744073709551615 fails, since its successor would overflow. proposalVersion 4294967295
  // passes but 4294967296 fails. An empty tag after "vorn-action-" passes, but a space there
  // fails. The body must match the rebuilt decision byte for byte, so reordered members or an
  // added space are refused.
  const struct {
    const std::string& document;
    std::vector<Edit> edits;
    bool recovered;
  } cases[] = {
      {submit, {}, true},
      {revise, {}, true},
      {apply, {}, true},
      // members of the action document
      {submit, {{"action/reason", "\"x\""}}, false},
      {apply, {{"action/reason", "\"ok\""}}, false},
      {submit, {{"action/extra", "1"}}, false},
      {submit, {{"action/href", std::nullopt}}, false},
      {submit, {{"action/operation", "\"submit\""}}, false},
      {submit, {{"action/operation", "\"cancel-request\""}}, false},  // href of another route
      {submit, {{"action/href", json_string(href("submit", "clerk&x=1"))}}, false},
      {submit, {{"action/href", json_string(href("submit", "%63lerk"))}}, false},  // spelled apart
      {submit, {{"action/href", json_string(href("submit", "Clerk"))}}, false},
      {submit, {{"action/ifMatch", "\"\\\"vorn-action- \\\"\""}}, false},
      {submit, {{"action/ifMatch", "\"\\\"vorn-action-\\\"\""}}, true},
      {submit, {{"action/recordIdentifier", json_string("0190C0DE-7D4E-7ABC-8DEF-0123456789AB")}},
       false},
      {submit, {{"action/recordRevision", "0"}}, false},
      {submit, {{"action/recordRevision", "-1"}}, false},
      {submit, {{"action/recordRevision", "7.0"}}, false},
      {submit, {{"action/recordRevision", "\"7\""}}, false},
      {submit, {{"action/recordRevision", "1"}}, true},
      {submit, {{"action/recordRevision", "18446744073709551614"}}, true},
      {submit, {{"action/recordRevision", "18446744073709551615"}}, false},
      {submit, {{"action/proposalVersion", "null"}}, false},
      {submit, {{"action/proposalVersion", "0"}}, false},
      {submit, {{"action/proposalVersion", "4294967296"}}, false},
      {submit, {{"action/proposalVersion", "4294967295"}}, true},
      {submit, {{"action/effectDigest", "null"}}, true},  // null or absent: no digest
      {submit, {{"action/effectDigest", std::nullopt}}, true},
      {submit, {{"action/effectDigest", "\"sha256:AA\""}}, false},
      {apply, {{"action/effectDigest", std::nullopt}}, false},
      {revise, {{"action/rebase", std::nullopt}}, false},
      {revise, {{"action/rebase", "null"}}, false},
      {revise, {{"action/rebase", "false"}, {"body", json_string(R"({"rebase":false})")}}, true},
      {revise, {{"action/rebase", "false"}}, false},  // the body no longer matches
      {submit, {{"action/rebase", "false"}}, false},
      {apply, {{"action/rebase", "false"}}, false},
      // the body: exactly what the writer writes for the rebuilt decision
      {submit, {{"body", json_string("{ }")}}, false},
      {submit, {{"body", json_string("{\"reason\":\"x\"}")}}, false},
      {submit, {{"body", json_string("[]")}}, false},
      {submit, {{"body", json_string("{}x")}}, false},
      {apply, {{"body", json_string(apply_body)}}, true},
      {apply, {{"body", reasoned(mixed)}}, true},
      {apply, {{"body", reasoned(mixed + "a")}}, false},
      {apply, {{"body", reasoned(std::string("a\0b", 3))}}, false},
      {apply, {{"body", json_string(R"({"proposalVersion":3,"effectDigest":")" + kDigest +
                               R"(","reason":"ok"})")}},
       false},  // the same values in another order
      {apply, {{"body", json_string(R"({"effectDigest":")" + kDigest +
                               R"(", "proposalVersion":3,"reason":"ok"})")}},
       false},
      {apply, {{"body", json_string(R"({"effectDigest":")" + kDigest +
                               R"(","proposalVersion":2,"reason":"ok"})")}},
       false},
      {apply, {{"body", json_string(R"({"effectDigest":")" + kDigest +
                               R"(","proposalVersion":3,"reason":1})")}},
       false},
      // source, authority and key
      {submit, {{"source", json_string("http://127.0.0.1:9090/engine/")}}, false},
      {submit, {{"authority/profile", "\"auditor\""}}, false},
      {submit, {{"authority/revision", "\"rev-2\""}}, false},
      {submit, {{"authority/entity", "\"person\""}}, false},
      {submit, {{"authority/routes", "[]"}}, false},
      {submit, {{"authority/tabulon", std::nullopt}}, false},
      {submit, {{"idempotency_key", "\"a b\""}}, false},
      {submit, {{"idempotency_key", "\"\""}}, false},
      {submit, {{"idempotency_key", json_string(std::string(256, 'k'))}}, true},
      {submit, {{"idempotency_key", json_string(std::string(257, 'k'))}}, false},
  };
  // Each case re-serializes through changed() even when there are no edits, so recovery never
  // depends on member order. describe() labels whichever case fails.
  for (const auto& c : cases) {
    const std::string text = changed(c.document, c.edits);
    const auto result = recover(text);
    EXPECT_EQ(result.has_value(), c.recovered) << describe(c.edits);
    if (!result) {
      EXPECT_TRUE(is_prepared_refusal(result.error())) << describe(c.edits);
    }
  }
  // The largest record revision expects its successor, the largest unsigned 64-bit value.
  EXPECT_EQ(recover(changed(submit, {{"action/recordRevision", "18446744073709551614"}}))
                ->action.expected_revision,
            18446744073709551615u);
}

TEST(LifecycleEvidence, RecoveryAgainstTheAuthorityOfNow) {
  const std::string document = prepared(offered()[0]);
  EXPECT_TRUE(recover(document).has_value());
  // The authority member records the revision, so the same profile at "rev-2" no longer matches.
  EXPECT_FALSE(recover(document, authority("clerk", "rev-2")).has_value());
  EXPECT_FALSE(recover(document, authority("auditor")).has_value());
  // Another client: the document's source is neither the client's nor the authority's.
  const std::string other = "http://127.0.0.1:9090/engine/";
  // Moving both the client and the authority to another source still fails, because the document
  // keeps the source it was prepared under.
  EXPECT_FALSE(recover(document, authority("clerk", "rev-1", other), other).has_value());
  EXPECT_FALSE(recover(document, authority(), other).has_value());
  EXPECT_FALSE(recover(document, authority("clerk", "rev-1", other)).has_value());
  // An authority without the operation's route, or with it twice.
  auto partial = authority();
  // routes[0] is the submit route, as the moved case below relies on. Without it, the submit href
  // cannot be rebuilt.
  partial.routes.erase(partial.routes.begin());
  EXPECT_FALSE(recover(document, partial).has_value());
  auto doubled = authority();
  // A second submit route makes the operation's route ambiguous, and recovery refuses it rather
  // than picking one.
  doubled.routes.push_back({route("submit"), Op::SubmitRequest});
  EXPECT_FALSE(recover(document, doubled).has_value());
  // Routes are not part of the authority document: another submit route moves the href.
  auto moved = authority();
  // The authority document stays identical, but the expanded href changes, so the stored href no
  // longer matches.
  moved.routes[0].path = "/v2/records/case/{record_id}/actions/submit";
  EXPECT_FALSE(recover(document, moved).has_value());
}

TEST(LifecycleEvidence, EveryPrefixAndChangedByteEndCleanly) {
  const std::string document = prepared(apply_with_reason("ok"));
  // Every strict prefix, from the empty string up to the last byte removed, must fail both reading
  // and recovery.
  for (std::size_t end = 0; end < document.size(); ++end) {
    EXPECT_FALSE(prepared_lifecycle_from_bytes(document.substr(0, end)).has_value()) << end;
    EXPECT_FALSE(recover(document.substr(0, end)).has_value()) << end;
  }
  // A changed letter of the reason, of the tag after "vorn-action-" or of the key makes another
  // valid document, which the caller could have prepared directly; every other change is
  // refused.
  std::vector<bool> editable(document.size(), false);
  // The three spans are the reason inside the body, the end of the apply tag with its escaped
  // closing quote, and the key with its quotes. The first occurrence of each is the one inside the
  // document.
  for (std::string_view text : {R"(\"ok\")", "apply\\\"\"", "\"k-1\""}) {
    const std::size_t start = document.find(text);
    ASSERT_NE(start, std::string::npos) << text;
    for (std::size_t i = start; i < start + text.size(); ++i) editable[i] = true;
  }
  for (std::size_t at = 0; at < document.size(); ++at) {
    std::string flipped = document;
    // A space becomes '!' rather than a NUL byte, and any other byte toggles 0x20, which swaps the
    // case of a letter. Only flips that still recover are checked, and a flip inside the editable
    // spans may still be refused.
    flipped[at] = static_cast<char>(flipped[at] ^ (flipped[at] == ' ' ? 0x01 : 0x20));
    if (recover(flipped)) {
      EXPECT_TRUE(editable[at]) << at << " " << flipped;
    }
  }
}

}  // namespace
}  // namespace tabulon::vorn
