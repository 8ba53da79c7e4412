// The prepared action document (writer and strict reader) and recovery against the action
// selected now, the caller's inputs and key.
#include "vorn/prepared_action.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn/prepared_documents.h"
#include "vorn/strict_json.h"
#include "vorn/testing/json_edit_test_support.h"
#include "vorn/testing/prepared_action_test_support.h"
#include "vorn/testing/test_answers.h"

namespace tabulon::vorn {
namespace {

// kOther differs from kClaim in one character and is used as another target.
constexpr const char* kClaim = "0190c0de-7d4e-7abc-8def-0123456789ab";
constexpr const char* kOther = "0190c0de-7d4e-7abc-8def-0123456789ac";
constexpr std::string_view kTag = R"(\"vorn-c1\")";  // as it stands inside a JSON string

// Records a test failure on bad JSON but returns an empty value, so the calling test can go on.
JsonValue json(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) ADD_FAILURE() << "not JSON: " << text;
  return value ? std::move(*value) : JsonValue();
}

// Built once and shared; only its source takes part in the identity checks, since nothing here
// sends a request.
const EngineClient& client() {
  static const EngineClient engine = testing::make_client("http://127.0.0.1:1/engine/");
  return engine;
}

VornImmediateActionBinding approve() {
  return testing_actions::approve_action(client().source());
}

// The same action without condition keys (and, unless asked, without a condition route).
VornImmediateActionBinding unconditioned(bool route = false) {
  // The condition keys are cleared, and the condition route is dropped as well unless route is
  // true.
  auto binding = approve();
  binding.required_condition_keys.clear();
  if (!route) binding.target_conditions_path.reset();
  return binding;
}

// Members are in sorted order, which is also the order they take in the built body. The note
// carries escaped quotes to test double escaping.
std::string inputs_text(std::string_view count = "7", const char* claim = kClaim) {
  return std::string(R"({"amount":"12.50","claim":")") + claim + R"(","count":)" +
         std::string(count) + R"(,"note":"say \"hi\""})";
}

// Conditions built the way an engine answer gives them: an ifMatch of kTag for the claim target.
ActionTargetConditions conditions_for(const VornImmediateActionBinding& binding) {
  const auto request = build_target_condition_request(
      binding, json(std::string(R"({"claim":")") + kClaim + R"("})"));
  EXPECT_TRUE(request);
  auto conditions = parse_action_preconditions(
      std::string_view(std::string(R"({"preconditions":{"claim":{"ifMatch":")") +
                       std::string(kTag) + R"("}}})"),
      binding, *request);
  EXPECT_TRUE(conditions);
  return *conditions;
}

// Dereferenced unchecked, so the key text must be one that make_idempotency_key accepts.
IdempotencyKey key(std::string_view text = "k-1") { return *make_idempotency_key(text); }

struct Prepared {
  ActionRequest request;
  std::string document;
};

// Conditions are used only when the binding requires keys, the same rule rebuild_action_request
// follows when no preconditions are kept.
Prepared prepare(const VornImmediateActionBinding& binding = approve(),
                 const std::string& inputs = inputs_text()) {
  std::optional<ActionTargetConditions> conditions;
  if (!binding.required_condition_keys.empty()) conditions = conditions_for(binding);
  auto request = build_action_request(binding, json(inputs), conditions ? &*conditions : nullptr);
  EXPECT_TRUE(request);
  auto document = prepare_action_document(client(), binding, *request, key());
  EXPECT_TRUE(document);
  // An empty document on failure; the expectations above have already recorded why.
  return {*request, document ? std::string(document->view()) : std::string()};
}

// Judges the form only: no identity, key or body check.
bool reads(std::string_view text) { return prepared_action_from_bytes(text).has_value(); }

// The defaults match prepare's defaults, so recover(document) alone is expected to succeed.
std::expected<ActionRequest, EngineClientError> recover(
    std::string_view document, const std::string& inputs = inputs_text(),
    std::string_view key_text = "k-1", const VornImmediateActionBinding& binding = approve()) {
  return recover_action_document(client(), binding, document, json(inputs), key(key_text));
}

const EngineClientError kMismatch = EngineClientError::invalid_request(kPreparedActionMismatch);
const EngineClientError kForeign = EngineClientError::invalid_request(kActionRequestForeign);

using testing_json::replaced;

// The body appears as an escaped JSON string, so the note's \"hi\" is escaped twice in the
// document. The read-back must give the same identity, body and key.
TEST(ActionRecoveryEvidence, WritesTheCompactDocumentInMemberOrder) {
  const Prepared prepared = prepare();
  EXPECT_EQ(prepared.document,
            std::string(R"({"version":1,"binding":{"source_binding":")") + client().source() +
                R"(","tabulon_revision":"rev-1","action_identifier":"approve",)"
                R"("access_profile":"clerk","contract_fingerprint":"sha256:00"},)"
                R"("body":"{\"input\":{\"amount\":\"12.50\",\"claim\":\")" +
                kClaim + R"(\",\"count\":7,\"note\":\"say \\\"hi\\\"\"},)"
                R"(\"preconditions\":{\"claim\":{\"ifMatch\":\"\\\"vorn-c1\\\"\"}}}",)"
                R"("idempotency_key":"k-1"})");
  const auto document = read_prepared_document(prepared.document);
  ASSERT_TRUE(document);
  const auto members = read_action_recovery_evidence(document->get());
  ASSERT_TRUE(members);
  EXPECT_EQ(members->binding, action_request_binding_of(approve()));
  EXPECT_EQ(*members->body, prepared.request.body);
  EXPECT_EQ(*members->idempotency_key, "k-1");
}

// Single edits of a real document: the form alone is judged here.
TEST(ActionRecoveryEvidence, TamperTable) {
  // Single edits of a real document: each row is readable or not by form alone, before any
  // recovery.
  const std::string base = prepare().document;
  const auto edit = [&](std::string_view from, std::string_view to) {
    return replaced(base, from, to);
  };
  // Moves version from the front to just before the closing brace; this stays readable because
  // members may come in any order.
  std::string reordered = edit(R"({"version":1,"binding")", R"({"binding")");
  reordered.insert(reordered.size() - 1, R"(,"version":1)");
  const struct {
    std::string text;
    bool readable;
  } cases[] = {
      {base, true},
      {" \t\r\n" + base + " \n", true},
      {reordered, true},
      {edit(R"({"version":1,)", R"({ "version" : 1 ,)"), true},
      {edit(R"("access_profile":"clerk",)", ""), false},  // binding member removed
      {edit(R"("access_profile")", R"("extra":"x","access_profile")"), false},
      {edit(R"("access_profile":"clerk")", R"("access_profile":1)"), false},
      {edit(R"("access_profile":"clerk")", R"("profile":"clerk")"), false},
      {edit(R"(,"idempotency_key":"k-1")", ""), false},
      {edit(R"({"version":1,)", R"({"version":1,"extra":0,)"), false},
      {edit(R"({"version":1,)", R"({"version":1,"version":1,)"), false},
      {base + "x", false},
      {base + base, false},
      {edit(R"("version":1)", R"("version":2)"), false},
      {edit(R"("version":1)", R"("version":0)"), false},
      {edit(R"("version":1)", R"("version":1.0)"), false},
      {edit(R"("version":1)", R"("version":"1")"), false},
      {edit(R"("idempotency_key":"k-1")", R"("idempotency_key":1)"), false},
      {edit(R"("idempotency_key":"k-1")", R"("idempotency_key":"")"), true},  // judged at recovery
      {edit(R"("body":"{)", R"("body":{"x":1},"y":"{)"), false},
      {R"([1,{},"b","k"])", false},  // the array form is the create document's alone
      {R"("text")", false},
      {"", false},
  };
  // The text is streamed so a failing row shows its document.
  for (const auto& c : cases) EXPECT_EQ(reads(c.text), c.readable) << c.text;
}

// The bound counts raw bytes, whitespace included: padding to exactly kMaxPreparedDocumentBytes
// reads, and one more space is refused as a mismatch.
TEST(ActionRecoveryEvidence, BoundIsAppliedBeforeReading) {
  std::string text = prepare().document;
  text.append(kMaxPreparedDocumentBytes - text.size(), ' ');
  EXPECT_TRUE(reads(text));
  text.push_back(' ');
  EXPECT_EQ(prepared_action_from_bytes(text).error(), kMismatch);
}

// Lookups by exact name: an unknown name gives nullopt, and an object with only input and
// preconditions has no other member.
TEST(ActionRecoveryEvidence, FieldVisitors) {
  EXPECT_EQ(visit_action_recovery_field("idempotency_key"), ActionRecoveryField::IdempotencyKey);
  EXPECT_EQ(visit_action_recovery_field("version"), ActionRecoveryField::Version);
  EXPECT_FALSE(visit_action_recovery_field("format"));
  EXPECT_EQ(visit_action_request_binding_field("contract_fingerprint"),
            ActionRequestBindingField::ContractFingerprint);
  EXPECT_FALSE(visit_action_request_binding_field("source"));
  EXPECT_FALSE(
      has_member_other_than_input_and_preconditions(json(R"({"input":{},"preconditions":null})")));
  EXPECT_TRUE(has_member_other_than_input_and_preconditions(json(R"({"input":{},"x":0})")));
}

TEST(PrepareAction, RefusesAnotherIdentityAndAnOversizedDocument) {
  const Prepared prepared = prepare();
  auto elsewhere = approve();
  // A binding from another source no longer matches the request's identity, so the request is
  // refused as foreign.
  elsewhere.source = "http://127.0.0.1:2/engine/";
  EXPECT_EQ(prepare_action_document(client(), elsewhere, prepared.request, key()).error(),
            kForeign);
  auto renewed = approve();
  // The request was built under rev-1, so a binding at rev-2 refuses it as foreign.
  renewed.contract_revision = "rev-2";
  EXPECT_EQ(prepare_action_document(client(), renewed, prepared.request, key()).error(), kForeign);

  // A body within its own bound whose document passes 16,777,216 bytes.
  auto roomy = unconditioned();
  // The snapshot bound is doubled and the fourth declared input's maximum length raised, so the
  // builder accepts a very large body.
  roomy.maximum_snapshot_bytes = 2 * kMaxPreparedDocumentBytes;
  roomy.inputs[3].field_type = json(R"({"type":"text","maximumLength":100000000})");
  const std::string note(kMaxPreparedDocumentBytes - 64, 'x');
  const std::string inputs =
      std::string(R"({"amount":"1.00","claim":")") + kClaim + R"(","note":")" + note + R"("})";
  auto request = build_action_request(roomy, json(inputs), nullptr);
  // The request builds, so the refusal below comes from the document bound and not from the body's
  // own bounds.
  ASSERT_TRUE(request);
  EXPECT_EQ(prepare_action_document(client(), roomy, *request, key()).error(), kMismatch);
}

// Recovery with the same inputs and key gives back the identical body and binding.
TEST(RecoverAction, RebuildsTheIdenticalRequest) {
  const Prepared prepared = prepare();
  auto recovered = recover(prepared.document);
  ASSERT_TRUE(recovered) << recovered.error();
  EXPECT_EQ(recovered->body, prepared.request.body);
  EXPECT_EQ(recovered->binding, prepared.request.binding);

  // Without condition keys and without a kept "preconditions": no conditions.
  const Prepared plain = prepare(unconditioned());
  // No keys and no kept preconditions, so rebuild_action_request passes no conditions.
  auto rebuilt = recover(plain.document, inputs_text(), "k-1", unconditioned());
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->body, plain.request.body);
}

// A document as prepare writes it, but holding `body` in place of the built body.
std::string document_with_body(std::string body) {
  // Written with approve's identity and key k-1, so only the body differs from a prepared
  // document.
  SecretBytes out;
  write_action_recovery_evidence(
      out, ActionRequest{std::move(body), action_request_binding_of(approve())}, key());
  return std::string(out.view());
}

// Every row's document has a valid form (asserted below), so each refusal comes from recovery:
// kMismatch for key, input or body, and kForeign for any identity member.
TEST(RecoverAction, MismatchTable) {
  const Prepared prepared = prepare();
  const std::string& base = prepared.document;
  const std::string& body = prepared.request.body;
  // For a body "{A,P}", split is the index of ",P". substr(1, split-1) gives A and substr(split+1,
  // size-split-2) gives P, with the comma and the closing brace removed.
  const std::size_t split = body.find(R"(,"preconditions")");
  const std::string input_member = body.substr(1, split - 1);                // "input":{...}
  const std::string kept = body.substr(split + 1, body.size() - split - 2);  // "preconditions":…
  const auto edited = [&](std::string_view from, std::string_view to) {
    // The edited body is written as a document under the same identity and key.
    return document_with_body(replaced(body, from, to));
  };
  const struct {
    const char* what;
    std::string document;
    std::string inputs;
    std::string key;
    std::optional<EngineClientError> refusal;
  } cases[] = {
      {"as prepared", base, inputs_text(), "k-1", std::nullopt},
      {"body written again", document_with_body(body), inputs_text(), "k-1", std::nullopt},
      {"inputs in another order", base,
       R"({"note":"say \"hi\"","count":7,"claim":")" + std::string(kClaim) +
           R"(","amount":"12.50"})",
       "k-1", std::nullopt},
      {"another key", base, inputs_text(), "k-2", kMismatch},
      {"another count", base, inputs_text("8"), "k-1", kMismatch},
      {"1.0 for 1", prepare(approve(), inputs_text("1")).document, inputs_text("1.0"), "k-1",
       kMismatch},
      {"another target", base, inputs_text("7", kOther), "k-1", kMismatch},
      {"an added input", base, replaced(inputs_text(), R"("amount")", R"("zzz":1,"amount")"),
       "k-1", kMismatch},
      {"a spaced body", edited(R"({"input":{)", R"({"input": {)"), inputs_text(), "k-1", kMismatch},
      {"a reordered body", document_with_body("{" + kept + "," + input_member + "}"),
       inputs_text(), "k-1", kMismatch},
      {"an extra body member", edited(R"({"input")", R"({"x":0,"input")"), inputs_text(), "k-1",
       kMismatch},
      {"a body that is an array", document_with_body("[" + body + "]"), inputs_text(), "k-1",
       kMismatch},
      {"a body without input", document_with_body("{" + kept + "}"), inputs_text(), "k-1",
       kMismatch},
      {"preconditions removed", document_with_body("{" + input_member + "}"), inputs_text(), "k-1",
       kMismatch},
      {"preconditions null", edited(R"("preconditions":{"claim":{"ifMatch":"\"vorn-c1\""}})",
                                    R"("preconditions":null)"),
       inputs_text(), "k-1", kMismatch},
      {"a weak tag kept", edited(R"(\"vorn-c1\")", R"(W/\"vorn-c1\")"), inputs_text(), "k-1",
       kMismatch},
      {"another revision", replaced(base, R"("rev-1")", R"("rev-2")"), inputs_text(), "k-1",
       kForeign},
      {"another profile", replaced(base, R"("clerk")", R"("admin")"), inputs_text(), "k-1",
       kForeign},
      {"another action", replaced(base, R"("approve")", R"("reject")"), inputs_text(), "k-1",
       kForeign},
      {"another fingerprint", replaced(base, R"("sha256:00")", R"("sha256:01")"), inputs_text(),
       "k-1", kForeign},
      {"another source", replaced(base, "127.0.0.1:1", "127.0.0.1:2"), inputs_text(), "k-1",
       kForeign},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The form must pass first, so a refusal cannot come from the reader.
    ASSERT_TRUE(reads(c.document));
    const auto recovered = recover(c.document, c.inputs, c.key);
    if (!c.refusal) {
      ASSERT_TRUE(recovered) << recovered.error();
      // On success the rebuilt body must equal the body string held in that very document.
      EXPECT_EQ(recovered->body, json(c.document).find("body")->as_string());
    } else {
      ASSERT_FALSE(recovered);
      EXPECT_EQ(recovered.error(), *c.refusal);
    }
  }
}

TEST(RecoverAction, KeptPreconditionsOnAnActionWithoutConditionKeys) {
  // {} kept for an action with a condition route but no keys: rebuilt as given.
  const auto routed = unconditioned(true);
  // Conditions parsed from an empty preconditions object on the routed action.
  const ActionTargetConditions empty = [&] {
    auto request = build_target_condition_request(routed, json("{}"));
    EXPECT_TRUE(request);
    return *parse_action_preconditions(std::string_view(R"({"preconditions":{}})"), routed,
                                       *request);
  }();
  auto request = build_action_request(routed, json(inputs_text()), &empty);
  ASSERT_TRUE(request);
  const auto document = prepare_action_document(client(), routed, *request, key());
  ASSERT_TRUE(document);
  auto recovered = recover(document->view(), inputs_text(), "k-1", routed);
  ASSERT_TRUE(recovered);
  EXPECT_EQ(recovered->body, request->body);
  // Without a route the kept preconditions cannot be rebuilt.
  auto unrouted = routed;
  unrouted.target_conditions_path.reset();
  unrouted.source = routed.source;
  // Kept preconditions are present, so kept_conditions runs, cannot rebuild them without a route,
  // and the result is the mismatch.
  auto refused = recover(document->view(), inputs_text(), "k-1", unrouted);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kMismatch);
}

// No prefix shorter than the whole document recovers, and every prefix is refused with kMismatch.
TEST(RecoverAction, EveryPrefixAndEveryChangedByteEndsCleanly) {
  const std::string base = prepare().document;
  for (std::size_t n = 0; n < base.size(); ++n) {
    const auto recovered = recover(base.substr(0, n));
    ASSERT_FALSE(recovered) << n;
    EXPECT_EQ(recovered.error(), kMismatch) << n;
  }
  // The seven characters of vorn-c1 are the only bytes whose change may still recover.
  const std::size_t tag = base.find("vorn-c1");
  for (std::size_t i = 0; i < base.size(); ++i) {
    std::string text = base;
    // Flips the lowest bit of one byte.
    text[i] = static_cast<char>(text[i] ^ 0x01);
    const auto recovered = recover(text);
    // A changed letter of the kept tag gives another valid request (the engine judges the
    // tag); any other change is refused.
    if (recovered) {
      // A recovered document must have been changed inside the tag's seven characters.
      EXPECT_TRUE(i >= tag && i < tag + 7) << i;
    } else {
      // A changed identity byte gives kForeign, and any other change gives kMismatch.
      EXPECT_TRUE(recovered.error() == kMismatch || recovered.error() == kForeign) << i;
    }
  }
}

}  // namespace
}  // namespace tabulon::vorn
