// Action requests and the two answer readers.
#include "vorn/actions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorn/strict_json.h"

namespace tabulon::vorn {
namespace {

using E = ActionError;

// Parses strictly. On bad text it records a test failure and returns a default JsonValue, so the
// test goes on running instead of aborting.
JsonValue json(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value) ADD_FAILURE() << "not JSON: " << text;
  return value ? std::move(*value) : JsonValue();
}

// kClaim and kOther differ only in their last character. kOther also serves as the payee and as
// the default application id.
constexpr const char* kClaim = "0190c0de-7d4e-7abc-8def-0123456789ab";
constexpr const char* kOther = "0190c0de-7d4e-7abc-8def-0123456789ac";

// Condition keys "claim" and "payee", results "paid" (claim) and "notified" (person).
VornImmediateActionBinding pay_action() {
  // Both condition keys are references, and the two result effects point at different entities.
  // This lets the tests check entity matching per effect.
  VornImmediateActionBinding binding;
  binding.action_identifier = "pay";
  binding.contract_revision = "rev-1";
  binding.access_profile = "clerk";
  binding.invoke_path = "/v1/actions/pay";
  binding.contract_fingerprint = "sha256:00";
  binding.source = "http://127.0.0.1:1/engine/";
  // The third field is the required flag, as the later inputs[2].required shows. Amount, claim and
  // payee are required and note is optional; index 2 is payee.
  binding.inputs = {
      {"amount", json(R"({"type":"decimal","precision":10,"scale":2})"), true, false},
      {"claim", json(R"({"type":"reference","target":"claim"})"), true, false},
      {"payee", json(R"({"type":"reference","target":"person"})"), true, false},
      {"note", json(R"({"type":"text","maximumLength":100})"), false, false},
  };
  binding.reference_inputs = {{"claim", "claim", "claim"}, {"payee", "payee", "person"}};
  // The keys are ascending, as collect_condition_inputs and the binary search in
  // parse_action_preconditions both need.
  binding.required_condition_keys = {"claim", "payee"};
  binding.target_conditions_path = "/v1/actions/pay/target-conditions";
  // The effects are ascending by effect name, as the lower_bound in parse_action_response needs.
  binding.result_effects = {{"notified", "person"}, {"paid", "claim"}};
  // Large enough for every body these tests build; the ByteBound test lowers it.
  binding.maximum_snapshot_bytes = 65536;
  return binding;
}

// Members are written compact and in ascending key order. This string therefore equals the
// writer's output, and tests can compare bodies as plain text.
std::string targets(const char* claim = kClaim) {
  return std::string(R"({"claim":")") + claim + R"(","payee":")" + kOther + R"("})";
}

// Also ascending by key (amount, claim, note, payee), so "{"input":" + all_inputs() + "}" is
// exactly the expected action body.
std::string all_inputs(const char* claim = kClaim, const char* note = "ok") {
  return std::string(R"({"amount":"12.50","claim":")") + claim + R"(","note":")" + note +
         R"(","payee":")" + kOther + R"("})";
}

// Builds the condition request for the given claim and reads a fixed answer with tags "c1" and
// "vorn-p7". The returned conditions hold that request's body and identity.
ActionTargetConditions conditions_for(const VornImmediateActionBinding& binding,
                                      const char* claim = kClaim) {
  auto request = build_target_condition_request(binding, json(targets(claim)));
  EXPECT_TRUE(request);
  auto conditions = parse_action_preconditions(
      std::string_view(R"({"preconditions":{"claim":{"ifMatch":"\"c1\""},"payee":{"ifMatch":"\"vorn-p7\""}}})"),
      binding, *request);
  EXPECT_TRUE(conditions);
  return *conditions;
}

TEST(ActionRequests, TargetConditionBodyIsExactlyTheConditionInputs) {
  const auto binding = pay_action();
  auto request = build_target_condition_request(binding, json(targets()));
  ASSERT_TRUE(request);
  // The condition body contains exactly the condition inputs, wrapped in "input", with no
  // preconditions member.
  EXPECT_EQ(request->body, std::string(R"({"input":)") + targets() + "}");
  EXPECT_EQ(request->binding, action_request_binding_of(binding));

  auto no_route = binding;
  no_route.target_conditions_path.reset();
  EXPECT_EQ(build_target_condition_request(no_route, json(targets())).error(),
            E::NoTargetConditionExchange);
  // Under the condition scope, amount and note are not allowed, so the full input object is
  // refused.
  EXPECT_EQ(build_target_condition_request(binding, json(all_inputs())).error(),
            E::UnknownInputMember);
}

TEST(ActionRequests, BodyCarriesThePreconditionsOfTheConditions) {
  const auto binding = pay_action();
  const auto conditions = conditions_for(binding);
  // Uses the same claim that the conditions were read with, so the rewritten condition body
  // matches.
  auto request = build_action_request(binding, json(all_inputs()), &conditions);
  ASSERT_TRUE(request);
  // The preconditions follow the input, keyed in ascending order, with each tag's quotes escaped
  // inside its JSON string.
  EXPECT_EQ(request->body,
            std::string(R"({"input":)") + all_inputs() +
                R"(,"preconditions":{"claim":{"ifMatch":"\"c1\""},"payee":{"ifMatch":"\"vorn-p7\""}}})");
}

TEST(ActionRequests, WithoutConditionKeysTheBodyHoldsOnlyTheInput) {
  auto binding = pay_action();
  // With no condition keys, a null conditions pointer is accepted, and the route no longer matters
  // for the action body.
  binding.required_condition_keys.clear();
  binding.reference_inputs.clear();
  binding.target_conditions_path.reset();
  auto request = build_action_request(binding, json(all_inputs()), nullptr);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->body, std::string(R"({"input":)") + all_inputs() + "}");
}

TEST(ActionRequests, ConditionRules) {
  const auto binding = pay_action();
  const auto conditions = conditions_for(binding);
  // Keys declared but no conditions.
  EXPECT_EQ(build_action_request(binding, json(all_inputs()), nullptr).error(),
            E::ForeignTargetConditions);
  // Conditions read for another identity (each member once).
  for (auto ActionRequestBinding::*member :
       {&ActionRequestBinding::source_binding, &ActionRequestBinding::tabulon_revision,
        &ActionRequestBinding::action_identifier, &ActionRequestBinding::access_profile,
        &ActionRequestBinding::contract_fingerprint}) {
    // Appending "x" to each identity field in turn, through a pointer to member, shows that every
    // one of the five fields takes part in the comparison.
    auto foreign = conditions;
    foreign.binding.*member += "x";
    EXPECT_EQ(build_action_request(binding, json(all_inputs()), &foreign).error(),
              E::ForeignTargetConditions);
  }
  // Another value for a condition input.
  EXPECT_EQ(build_action_request(binding, json(all_inputs(kOther)), &conditions).error(),
            E::TargetInputsMismatch);
  // Other non-condition inputs are free.
  EXPECT_TRUE(build_action_request(binding, json(all_inputs(kClaim, "changed")), &conditions));
  // A condition key that is optional in the whole object and left out.
  auto optional_payee = binding;
  // Payee becomes optional for the whole object, and conditions2 is still read with a payee. The
  // object below omits payee, so collecting the condition inputs fails.
  optional_payee.inputs[2].required = false;
  const auto conditions2 = conditions_for(optional_payee);
  EXPECT_EQ(build_action_request(optional_payee,
                                 json(std::string(R"({"amount":"1.00","claim":")") + kClaim + R"("})"),
                                 &conditions2)
                .error(),
            E::TargetInputsMismatch);
  // Input errors come first.
  EXPECT_EQ(build_action_request(binding, json(R"({"zzz":1})"), nullptr).error(),
            E::UnknownInputMember);
}

TEST(ActionRequests, ByteBound) {
  auto binding = pay_action();
  // Clearing the condition keys lets the body be built without conditions, so only the input size
  // counts toward the bound.
  binding.required_condition_keys.clear();
  binding.reference_inputs.clear();
  const std::string inputs = all_inputs(kClaim, "abcdefghij");
  // The 9 bytes of {"input": plus the inputs plus the closing brace. Setting the bound to exactly
  // this size passes, and one less is refused.
  const std::size_t size = std::string(R"({"input":)").size() + inputs.size() + 1;
  binding.maximum_snapshot_bytes = size;
  EXPECT_TRUE(build_action_request(binding, json(inputs), nullptr));
  binding.maximum_snapshot_bytes = size - 1;
  EXPECT_EQ(build_action_request(binding, json(inputs), nullptr).error(), E::BodyOverByteBound);
  binding = pay_action();
  binding.maximum_snapshot_bytes = 10;
  // Even the short condition body is longer than 10 bytes, which shows that the bound also applies
  // to target-condition requests.
  EXPECT_EQ(build_target_condition_request(binding, json(targets())).error(), E::BodyOverByteBound);
}

// ---- the target-condition answer

TEST(ActionPreconditionsAnswer, Rules) {
  const auto binding = pay_action();
  const auto request = *build_target_condition_request(binding, json(targets()));
  const std::string payee = R"("payee":{"ifMatch":"\"vorn-p7\""})";
  // Splices raw JSON text in as the claim's ifMatch value, while payee keeps a valid tag. This
  // lets each case vary only the claim tag.
  const auto with_claim_tag = [&](std::string tag) {
    return R"({"preconditions":{"claim":{"ifMatch":)" + tag + "}," + payee + "}}";
  };
  // Each case is an answer text and whether it should be read. The 256-byte case has 254 inner
  // bytes plus its two quotes.
  struct Case {
    std::string answer;
    bool accepted;
  } cases[] = {
      {with_claim_tag(R"("\"c1\"")"), true},
      {with_claim_tag(R"("\"a\"")"), true},  // 3 bytes
      {with_claim_tag(R"("\"!#~\"")"), true},
      {with_claim_tag(R"("c1")"), false},     // unquoted
      {with_claim_tag(R"("W/\"c1\"")"), false},
      {with_claim_tag(R"("\"\"")"), false},  // empty
      {with_claim_tag(R"("\"a b\"")"), false},
      {with_claim_tag(R"("\"a\\\"b\"")"), false},
      {with_claim_tag("\"\\\"" + std::string(254, 'a') + "\\\"\""), true},   // 256 bytes
      {with_claim_tag("\"\\\"" + std::string(255, 'a') + "\\\"\""), false},  // 257 bytes
      {with_claim_tag("7"), false},
      {R"({"preconditions":{"claim":{"ifMatch":"\"c1\"","x":1},)" + payee + "}}", false},
      {R"({"preconditions":{"claim":{},)" + payee + "}}", false},
      {R"({"preconditions":{)" + payee + "}}", false},  // a key missing
      {R"({"preconditions":{"claim":{"ifMatch":"\"c\""},"other":{"ifMatch":"\"c\""},)" + payee + "}}", false},
      {R"({"preconditions":{"claim":{"ifMatch":"\"c\""},"other":{"ifMatch":"\"c\""}}})", false},
      {with_claim_tag(R"("\"c1\"")").insert(1, R"("extra":1,)"), false},
      {R"({"preconditions":[]})", false},
      {"[]", false},
      {with_claim_tag(R"("\"c1\"")") + "x", false},
  };
  // Every case goes through the text overload, so malformed JSON and trailing bytes are also
  // covered.
  for (const auto& c : cases) {
    auto read = parse_action_preconditions(std::string_view(c.answer), binding, request);
    EXPECT_EQ(read.has_value(), c.accepted) << c.answer;
    if (!read) {
      // Every refusal, whatever its cause, must be ResponseMismatch.
      EXPECT_EQ(read.error(), E::ResponseMismatch);
    }
  }
  auto read = parse_action_preconditions(std::string_view(with_claim_tag(R"("\"c1\"")")), binding, request);
  ASSERT_TRUE(read);
  // The request body and identity come from the request, not from the answer.
  EXPECT_EQ(read->request_body, request.body);
  EXPECT_EQ(read->binding, request.binding);
  // The tags keep their quotes and come out in ascending key order.
  EXPECT_EQ(read->preconditions,
            (std::vector<std::pair<std::string, std::string>>{{"claim", "\"c1\""}, {"payee", "\"vorn-p7\""}}));
}

// ---- the action answer

std::string item(const char* entity, const char* record = kClaim, const char* revision = "2") {
  // The revision is spliced in as raw JSON text. Callers can therefore pass a decimal, a quoted
  // string or an out-of-range number.
  return std::string(R"({"entity":")") + entity + R"(","recordId":")" + record +
         R"(","revision":)" + revision + "}";
}

// The defaults give a well-formed answer for "pay", with kOther as the application id.
std::string action_answer(std::string results, const char* action = "pay",
                          const char* application = kOther) {
  return std::string(R"({"action":")") + action + R"(","applicationId":")" + application +
         R"(","results":)" + results + "}";
}

TEST(ActionResponseAnswer, Rules) {
  const auto binding = pay_action();
  // The same binding with handler mode on, which accepts any subset of the declared effects.
  auto handler = binding;
  handler.handler_mode = true;
  // Both declared effects appear, each with its correct entity.
  const std::string both = R"({"notified":)" + item("person") + R"(,"paid":)" + item("claim") + "}";
  const std::string paid_only = R"({"paid":)" + item("claim") + "}";
  // Each case records whether it is accepted without handler mode and whether it is accepted with
  // it.
  struct Case {
    std::string answer;
    bool fixed;    // accepted without handler mode
    bool handled;  // accepted in handler mode
  } cases[] = {
      {action_answer(both), true, true},
      {action_answer(paid_only), false, true},
      {action_answer("{}"), false, true},
      {action_answer("[]"), false, false},
      {action_answer(R"({"paid":)" + item("claim") + R"(,"notified":)" + item("person") +
                     R"(,"other":)" + item("claim") + "}"),
       false, false},
      {action_answer(R"({"other":)" + item("claim") + "}"), false, false},
      {action_answer(R"({"notified":)" + item("person") + R"(,"paid":)" + item("person") + "}"), false, false},
      {action_answer(R"({"notified":)" + item("person") + R"(,"paid":)" + item("claim", kClaim, "0") + "}"), false, false},
      {action_answer(R"({"notified":)" + item("person") + R"(,"paid":)" + item("claim", kClaim, "1.0") + "}"), false, false},
      {action_answer(R"({"notified":)" + item("person") + R"(,"paid":)" + item("claim", kClaim, "\"2\"") + "}"), false, false},
      {action_answer(R"({"notified":)" + item("person") + R"(,"paid":)" + item("claim", kClaim, "9223372036854775807") + "}"), true, true},
      {action_answer(R"({"notified":)" + item("person") + R"(,"paid":)" + item("claim", kClaim, "9223372036854775808") + "}"), false, false},
      {action_answer(R"({"notified":)" + item("person") + R"(,"paid":)" + item("claim", "0190C0DE-7D4E-7ABC-8DEF-0123456789AB") + "}"), false, false},
      {action_answer(R"({"notified":)" + item("person") + R"(,"paid":{"entity":"claim","recordId":")" + kClaim + R"(","revision":2,"x":0}})"), false, false},
      {action_answer(both, "refund"), false, false},
      {action_answer(both, "pay", "0190C0DE-7D4E-7ABC-8DEF-0123456789AB"), false, false},
      {action_answer(both, "pay", "not-a-uuid"), false, false},
      {action_answer(both).insert(1, R"("extra":1,)"), false, false},
      {R"({"action":"pay","results":{}})", false, false},
      {"{", false, false},
  };
  // Each answer is read under both bindings. Only the results count rule differs between them.
  for (const auto& c : cases) {
    EXPECT_EQ(parse_action_response(std::string_view(c.answer), binding).has_value(), c.fixed) << c.answer;
    EXPECT_EQ(parse_action_response(std::string_view(c.answer), handler).has_value(), c.handled) << c.answer;
  }
  // The answer with both effects is read again so its fields can be checked.
  auto read = parse_action_response(std::string_view(action_answer(both)), binding);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->action, "pay");
  // Formatting the parsed application id gives back the same lowercase text.
  EXPECT_EQ(format_uuid(read->application_id), kOther);
  ASSERT_EQ(read->results.size(), 2u);
  // The items follow the order of the answer's members, and here notified comes first.
  EXPECT_EQ(read->results[0].effect, "notified");
  EXPECT_EQ(read->results[1].entity, "claim");
  // The revision arrives as a signed 64-bit value, here 2.
  EXPECT_EQ(read->results[1].revision, 2);
}

}  // namespace
}  // namespace tabulon::vorn
