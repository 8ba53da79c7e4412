// The contract's immediate actions, statistical datasets and cross-reference check.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "vorn/contract.h"
#include "vorn/testing/contract_test_support.h"

namespace tabulon::vorn {
namespace {

using namespace testing;
using E = ContractReadError;
// The expected outcome of a case that reads without error; each other expectation names the error
// the read must give.
constexpr std::optional<E> kAccepted = std::nullopt;

// One immediate action whose parts agree: the invoke path equals `route`, the target-conditions
// path equals `conditionRoute`, the reference input names the input `target` by the same apiName,
// and the one condition key is an input's apiName. The fingerprint is "sha256:" and 64 characters,
// built in code so cases can change the case or the length of its digits. The extra `note` under
// `access` is part of the base case, so an unknown member there is read without error.
std::string action_text() {
  return R"({"id":"close","route":"/v1/actions/close","conditionRoute":"/v1/actions/close/target-conditions",)"
         R"("contractFingerprint":"sha256:)" + std::string(64, '0') + R"(",)"
         R"("inputMode":"handler","maximumInputStringBytes":16384,)"
         R"("inputs":[{"id":"target","apiName":"target","fieldType":{"type":"reference","target":"person","onDelete":"restrict"},)"
         R"("required":true,"nullable":false,"classification":"internal"},)"
         R"({"id":"note","apiName":"note","fieldType":{"type":"text","maximumLength":10},"required":false,"classification":"public"}],)"
         R"("referenceInputs":[{"input":"target","apiName":"target","targetEntity":"person"}],)"
         R"("requiredConditionKeys":["target"],)"
         R"("resultEffects":[{"effect":"closed","entity":"person","operation":"patch"}],)"
         R"("access":{"selectedProfile":"writer","note":1},)"
         R"("routes":{"invoke":{"method":"POST","operationId":"actions.close.invoke","requiresIdempotencyKey":true,)"
         R"("path":"/v1/actions/close","inputSchema":"action-close-invoke-input","responseSchema":"action-close-invoke-response"},)"
         R"("targetConditions":{"method":"POST","operationId":"actions.close.target-conditions","requiresIdempotencyKey":false,)"
         R"("path":"/v1/actions/close/target-conditions","inputSchema":"action-close-target-conditions-input",)"
         R"("responseSchema":"action-close-target-conditions-response"}},)"
         R"("bounds":{"maximumTargets":1,"maximumFieldMutations":4,"maximumSnapshotBytes":4096}})";
}

using Case = EditCase;
const auto outcome = edited_outcome;

// Every edit path in the cases below starts inside the first element of `actions`, where
// `with_action` puts this action.
Path action(std::initializer_list<Step> rest) { return path_in("actions", 0, rest); }

// Each case is a list of edits applied on top of the one-action document, and the expectation is
// what the read gives. Going by the case names, an empty text as an edit's value removes the
// member, while "null" sets it to null. The two are refused differently: absent target conditions
// are a Shape failure, while null ones next to a condition route are an Inconsistent one.
TEST(ContractActions, ReadOrRefused) {
  // Replaces the minimal contract's `actions` with an array holding the action above, so the cases
  // need edit only that element.
  const Edit with_action{{"actions"}, "[" + action_text() + "]"};
  // A few cases need a closer look. "skipped element, then the same id" shows that an element too
  // incomplete to read still counts toward duplicate ids. "without bounds" shows that an action
  // without `bounds` is skipped and its other members go unchecked, so the bad route is accepted.
  // "fingerprint 70 bytes" is "sha256:" (7) plus 63 digits, one short, and is refused as a digest,
  // not as a shape.
  const std::vector<Case> cases = {
      {"the action", {}, kAccepted},
      {"no actions", {{{"actions"}, "[]"}}, kAccepted},
      {"actions a string", {{{"actions"}, R"("x")"}}, E::Shape},
      {"an element a string", {{{"actions"}, R"(["x"])"}}, E::Shape},
      {"skipped element, then the same id",
       {{{"actions"}, R"([{"id":"close"},)" + action_text() + "]"}}, E::Duplicate},
      {"without bounds, malformed otherwise: skipped",
       {{action({"bounds"}), ""}, {action({"route"}), "5"}}, kAccepted},
      {"route malformed", {{action({"route"}), "5"}}, E::Shape},
      {"both condition routes null",
       {{action({"conditionRoute"}), "null"}, {action({"routes", "targetConditions"}), "null"},
        {action({"requiredConditionKeys"}), "[]"}},
       kAccepted},
      {"condition route without target conditions",
       {{action({"routes", "targetConditions"}), "null"}}, E::Inconsistent},
      {"target conditions path differs",
       {{action({"routes", "targetConditions", "path"}), R"("/v1/actions/close/other")"}},
       E::Inconsistent},
      {"target conditions absent", {{action({"routes", "targetConditions"}), ""}}, E::Shape},
      {"invoke without idempotency",
       {{action({"routes", "invoke", "requiresIdempotencyKey"}), "false"}}, E::Shape},
      {"invoke of another action",
       {{action({"routes", "invoke", "operationId"}), R"("actions.open.invoke")"}}, E::Shape},
      {"invoke path differs from route",
       {{action({"routes", "invoke", "path"}), R"("/v1/actions/other")"}}, E::Inconsistent},
      {"invoke method GET", {{action({"routes", "invoke", "method"}), R"("GET")"}}, E::Shape},
      {"fingerprint upper case", {{action({"contractFingerprint"}), "\"sha256:" + std::string(64, 'A') + "\""}},
       E::InvalidDigest},
      {"fingerprint 70 bytes", {{action({"contractFingerprint"}), "\"sha256:" + std::string(63, 'a') + "\""}},
       E::InvalidDigest},
      {"fingerprint a number", {{action({"contractFingerprint"}), "7"}}, E::Shape},
      {"maximum input bytes null", {{action({"maximumInputStringBytes"}), "null"}}, kAccepted},
      {"maximum input bytes 0", {{action({"maximumInputStringBytes"}), "0"}}, E::Shape},
      {"maximum input bytes 2^53", {{action({"maximumInputStringBytes"}), "9007199254740992"}},
       E::Shape},
      {"inputMode null", {{action({"inputMode"}), "null"}}, E::Shape},
      {"two inputs, one apiName",
       {{action({"inputs", std::size_t{1}, "apiName"}), R"("target")"}}, E::Duplicate},
      {"input nullable null", {{action({"inputs", std::size_t{1}, "nullable"}), "null"}}, E::Shape},
      {"reference input apiName differs",
       {{action({"referenceInputs", std::size_t{0}, "apiName"}), R"("note")"}}, E::Inconsistent},
      {"reference input twice",
       {{action({"referenceInputs"}),
         R"([{"input":"target","apiName":"target","targetEntity":"person"},{"input":"target","apiName":"target","targetEntity":"team"}])"}},
       E::Duplicate},
      {"condition key that is an id only",
       {{action({"inputs", std::size_t{1}, "apiName"}), R"("noteText")"},
        {action({"requiredConditionKeys"}), R"(["note"])"}},
       E::Inconsistent},
      {"condition key twice", {{action({"requiredConditionKeys"}), R"(["target","target"])"}},
       E::Duplicate},
      {"result effect twice",
       {{action({"resultEffects"}),
         R"([{"effect":"e","entity":"person","operation":"patch"},{"effect":"e","entity":"person","operation":"create"}])"}},
       E::Duplicate},
      {"capabilities repeated", {{action({"requiredCapabilities"}), R"(["a","a"])"}}, E::Duplicate},
      {"bounds zero", {{action({"bounds", "maximumTargets"}), "0"}}, E::Shape},
      {"access without profile", {{action({"access"}), "{}"}}, E::Shape},
  };
  // `with_action` comes first so that each case's edits land on the action it inserted; "no
  // actions" then replaces the whole array with [].
  for (const Case& c : cases) {
    std::vector<Edit> edits{with_action};
    edits.insert(edits.end(), c.edits.begin(), c.edits.end());
    EXPECT_EQ(outcome(edits), c.expected) << c.name;
  }
}

// The `actions` member is kept as written, extra members and all, while only elements complete
// enough to read become typed actions. Here the second element, {"id":"later"}, has no bounds, so
// the typed list holds just `close`.
TEST(ContractActions, KeptAsDocumentAndAsTypedActions) {
  JsonValue document = minimal_contract();
  at(document, {"actions"}) = json("[" + action_text() + R"(,{"id":"later"}])");
  auto read = parse_contract_document(text_of(document));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->actions, json("[" + action_text() + R"(,{"id":"later"}])"));
  ASSERT_EQ(read->immediate_actions.size(), 1u);
  const ContractAction& close = read->immediate_actions[0];
  // The profile comes from `access.selectedProfile`; the extra `note` member beside it is ignored.
  EXPECT_EQ(close.access_profile, "writer");
  EXPECT_EQ(close.invoke_path, "/v1/actions/close");
  EXPECT_EQ(close.target_conditions_path, "/v1/actions/close/target-conditions");
  // The first input states `nullable` as false, and the second has no `nullable` member, which
  // reads as nullopt rather than false.
  EXPECT_EQ(close.inputs[0].nullable, false);
  EXPECT_EQ(close.inputs[1].nullable, std::nullopt);
  EXPECT_EQ(close.result_effects[0].operation.name(), "patch");
  // The 16384 of `maximumInputStringBytes`; the cases above show that null is also accepted, while
  // 0 and 2^53 are refused.
  EXPECT_EQ(close.maximum_input_string_bytes, 16384u);
  // The action has no `requiredCapabilities` member, which reads as an empty list.
  EXPECT_TRUE(close.required_capabilities.empty());
}

// The text of one statistical dataset. With the defaults it is a supported one: a stock period,
// codes `_T` and `a`, and the single operation read-live. Each parameter lets a row change just
// one of these. The `extra` member is there to show that a kept dataset keeps members the reader
// does not know.
std::string dataset(const std::string& id, const std::string& granularity,
                    const std::string& first, const std::string& codes = R"(["_T","a"])",
                    const std::string& period_kind = "stock",
                    const std::string& operations = R"(["read-live"])") {
  return R"({"id":")" + id + R"(","unit":"persons","periodKind":")" + period_kind +
         R"(","granularity":")" + granularity + R"(","firstPeriod":")" + first +
         R"(","definitionDigest":"sha256:)" + std::string(64, 'b') +
         R"(","dimensions":[{"field":"status","vocabulary":"v","codes":)" + codes +
         R"(}],"operations":)" + operations + R"(,"extra":{"kept":true}})";
}

// The ids of the datasets kept, or the failure.
std::expected<std::vector<std::string>, E> kept(const std::string& datasets) {
  // Each call starts from a fresh minimal contract, so the rows do not affect one another.
  JsonValue document = minimal_contract();
  at(document, {"statisticalDatasets"}) = json(datasets);
  auto read = parse_contract_document(text_of(document));
  if (!read) return std::unexpected(read.error());
  std::vector<std::string> ids;
  // Going by the rows, `statistical_datasets` holds only the datasets that are supported. An empty
  // result therefore means every entry was read and then dropped, not that the read failed.
  for (const auto& d : read->statistical_datasets->as_array())
    ids.push_back(d.find("id")->as_string());
  return ids;
}

// A dataset is refused when it is malformed and dropped without error when it is well formed but
// unsupported. The dropped ones are a period kind in another case, an unknown granularity (whose
// first period is then not checked), a reserved code other than `_T` and `_U`, and an unknown
// operation. Ids are compared across both kinds, so a duplicate is refused even when the second
// copy would be dropped. For the first period, the rows refuse exactly the last period of year
// 9999 at each granularity: the year 9999, 9999-Q4, 9999-12 and 9999-12-31. The period just before
// it is accepted.
TEST(ContractDatasets, CheckedInFullSupportedOnesKept) {
  using Ids = std::vector<std::string>;
  struct Row {
    const char* name;
    std::string datasets;
    std::expected<Ids, E> expected;
  };
  // Builds the expected value for a row that must fail with `e`.
  const auto refused = [](E e) { return std::expected<Ids, E>(std::unexpected(e)); };
  const std::vector<Row> rows = {
      {"empty", "[]", Ids{}},
      {"an object", "{}", refused(E::Shape)},
      {"periodKind in other case",
       "[" + dataset("a", "year", "2020", R"(["_T"])", "Stock") + "," + dataset("b", "year", "2020") + "]",
       Ids{"b"}},
      {"same id, second unsupported",
       "[" + dataset("a", "year", "2020") + "," + dataset("a", "year", "2020", R"(["_T"])", "Stock") + "]",
       refused(E::Duplicate)},
      {"unknown granularity, any first period", "[" + dataset("a", "week", "whenever") + "]", Ids{}},
      {"year 9998", "[" + dataset("a", "year", "9998") + "]", Ids{"a"}},
      {"year 9999", "[" + dataset("a", "year", "9999") + "]", refused(E::Shape)},
      {"year 0", "[" + dataset("a", "year", "0000") + "]", refused(E::Shape)},
      {"five-digit year", "[" + dataset("a", "year", "10000") + "]", refused(E::Shape)},
      {"29 February of a leap year", "[" + dataset("a", "day", "2024-02-29") + "]", Ids{"a"}},
      {"29 February otherwise", "[" + dataset("a", "day", "2023-02-29") + "]", refused(E::Shape)},
      {"29 February 1900", "[" + dataset("a", "day", "1900-02-29") + "]", refused(E::Shape)},
      {"31 December 9999", "[" + dataset("a", "day", "9999-12-31") + "]", refused(E::Shape)},
      {"30 December 9999", "[" + dataset("a", "day", "9999-12-30") + "]", Ids{"a"}},
      {"quarter 5", "[" + dataset("a", "quarter", "2020-Q5") + "]", refused(E::Shape)},
      {"lower-case q", "[" + dataset("a", "quarter", "2020-q1") + "]", refused(E::Shape)},
      {"third quarter 9999", "[" + dataset("a", "quarter", "9999-Q3") + "]", Ids{"a"}},
      {"fourth quarter 9999", "[" + dataset("a", "quarter", "9999-Q4") + "]", refused(E::Shape)},
      {"a month for a quarterly dataset", "[" + dataset("a", "quarter", "2020-01") + "]",
       refused(E::Shape)},
      {"month 00", "[" + dataset("a", "month", "2020-00") + "]", refused(E::Shape)},
      {"month 13", "[" + dataset("a", "month", "2020-13") + "]", refused(E::Shape)},
      {"December 9999", "[" + dataset("a", "month", "9999-12") + "]", refused(E::Shape)},
      {"codes without _T", "[" + dataset("a", "year", "2020", R"(["a"])") + "]", refused(E::Shape)},
      {"codes empty", "[" + dataset("a", "year", "2020", "[]") + "]", refused(E::Shape)},
      {"code repeated", "[" + dataset("a", "year", "2020", R"(["_T","_T"])") + "]", refused(E::Duplicate)},
      {"another reserved code", "[" + dataset("a", "year", "2020", R"(["_T","_X"])") + "]", Ids{}},
      {"_T and _U", "[" + dataset("a", "year", "2020", R"(["_T","_U"])") + "]", Ids{"a"}},
      {"operations empty", "[" + dataset("a", "year", "2020", R"(["_T"])", "stock", "[]") + "]",
       refused(E::Shape)},
      {"operation twice",
       "[" + dataset("a", "year", "2020", R"(["_T"])", "stock", R"(["read-live","read-live"])") + "]",
       refused(E::Duplicate)},
      {"an unknown operation",
       "[" + dataset("a", "year", "2020", R"(["_T"])", "stock", R"(["read-live","export"])") + "]",
       Ids{}},
  };
  // The row's name is printed when its expectation fails, since all rows run in one test.
  for (const Row& row : rows) EXPECT_EQ(kept(row.datasets), row.expected) << row.name;

  // A kept dataset is stored as written, its `extra` member included, not rebuilt from the fields
  // that were read.
  JsonValue document = minimal_contract();
  at(document, {"statisticalDatasets"}) = json("[" + dataset("a", "year", "2020") + "]");
  auto read = parse_contract_document(text_of(document));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read->statistical_datasets, json("[" + dataset("a", "year", "2020") + "]"));

  // Duplicate dimension fields and a digest in capitals.
  std::string twice = dataset("a", "year", "2020");
  // 14 is the length of `"dimensions":[`, so the copy goes in as the first element. This leaves
  // two dimensions on the field `status`, which is refused as a duplicate.
  twice.replace(twice.find(R"("dimensions":[)") + 14, 0,
                R"({"field":"status","vocabulary":"v","codes":["_T"]},)");
  EXPECT_EQ(kept("[" + twice + "]"), refused(E::Duplicate));
  std::string upper = dataset("a", "year", "2020");
  // The only change is the digest's 64 characters, now in capitals, so the InvalidDigest here
  // comes from the case of the digits alone.
  upper.replace(upper.find(std::string(64, 'b')), 64, std::string(64, 'B'));
  EXPECT_EQ(kept("[" + upper + "]"), refused(E::InvalidDigest));
}


// These cases exercise check_contract_references through a full read. Going by the cases that are
// accepted, the minimal contract has an entity `person` and an operation `person-create` under
// profile `writer` that reads `name`. Entities without operations are accepted, but operations
// without entities are not. When a case must fail on one rule only, it also clears whatever would
// fail first. For example, "label fields on an operation reading nothing" also clears the entity's
// readable fields, since otherwise the entity check would refuse them first.
TEST(ContractReferences, EveryNameResolves) {
  // An entity that lists no operations and no readable fields. Adding it makes the name `team`
  // resolve without giving entities_resolve anything to refuse.
  const std::string team_entity =
      R"({"id":"team","datasetIdentifier":"people","route":"teams","schema":"/v1/schemas/team",)"
      R"("operations":[],"readableFields":[]})";
  // A change request with a declarative planner and no effects. The cases replace its `effects` to
  // test one write at a time.
  const std::string change_request =
      R"({"planner":{"kind":"declarative"},"effects":[],"review":{"type":"none"},)"
      R"("onApproved":{"mode":"manual"},"application":{}})";
  const std::vector<Case> cases = {
      {"response entity unknown", {{operation({"responseEntity"}), R"("team")"}}, E::Inconsistent},
      {"operations without entities",
       {{{"entities"}, "[]"}}, E::Inconsistent},
      {"entities without operations",
       {{{"operations"}, "[]"}, {entity({"operations"}), "[]"}, {entity({"readableFields"}), "[]"}},
       kAccepted},
      {"nothing at all", {{{"operations"}, "[]"}, {{"entities"}, "[]"}}, kAccepted},
      {"entity readable field no operation reads",
       {{entity({"readableFields"}), R"(["name","email"])"}}, E::Inconsistent},
      {"entity pair under another profile",
       {{entity({"operations"}), R"([{"operation":"create","accessProfile":"reader"}])"}},
       E::Inconsistent},
      {"reference to an operation under another profile",
       {{operation({"fields", std::size_t{0}, "reference"}),
         R"({"manualEntry":false,"operations":[{"operationId":"person-create","accessProfile":"reader","labelFields":[]}]})"}},
       E::Inconsistent},
      {"reference to the operation itself",
       {{operation({"fields", std::size_t{0}, "reference"}),
         R"({"manualEntry":false,"operations":[{"operationId":"person-create","accessProfile":"writer","labelFields":["name"]}]})"}},
       kAccepted},
      {"label field not readable",
       {{operation({"fields", std::size_t{0}, "reference"}),
         R"({"manualEntry":false,"operations":[{"operationId":"person-create","accessProfile":"writer","labelFields":["zz"]}]})"}},
       E::Inconsistent},
      {"label fields on an operation reading nothing",
       {{operation({"fields", std::size_t{0}, "reference"}),
         R"({"manualEntry":false,"operations":[{"operationId":"person-create","accessProfile":"writer","labelFields":["name"]}]})"},
        {operation({"readableFields"}), "[]"}, {entity({"readableFields"}), "[]"}},
       E::Inconsistent},
      {"no label fields on an operation reading nothing",
       {{operation({"fields", std::size_t{0}, "reference"}),
         R"({"manualEntry":false,"operations":[{"operationId":"person-create","accessProfile":"writer","labelFields":[]}]})"},
        {operation({"readableFields"}), "[]"}, {entity({"readableFields"}), "[]"}},
       kAccepted},
      {"reference target unknown",
       {{operation({"fields", std::size_t{0}, "reference"}),
         R"({"manualEntry":false,"targetEntity":"team","operations":[]})"}},
       E::Inconsistent},
      {"reference target known",
       {{operation({"fields", std::size_t{0}, "reference"}),
         R"({"manualEntry":false,"targetEntity":"team","operations":[]})"},
        {{"entities"}, "[" + minimal_entity_text() + "," + team_entity + "]"}},
       kAccepted},
      {"effect field not readable on its target",
       {{entity({"changeRequest"}), change_request},
        {entity({"changeRequest", "effects"}),
         R"([{"id":"e","operation":"patch","target":{"entity":"person"},"set":[],"clear":["email"]}])"}},
       E::Inconsistent},
      {"effect target unknown",
       {{entity({"changeRequest"}), change_request},
        {entity({"changeRequest", "effects"}),
         R"([{"id":"e","operation":"patch","target":{"entity":"team"},"set":[],"clear":[]}])"}},
       E::Inconsistent},
      {"effect from a field the owner does not read",
       {{entity({"changeRequest"}), change_request},
        {{"entities"}, "[" + minimal_entity_text() + "," + team_entity + "]"},
        {entity({"changeRequest"}), change_request},
        {entity({"changeRequest", "effects"}),
         R"([{"id":"e","operation":"patch","target":{"entity":"person"},"set":[{"field":"name","fromField":"email"}],"clear":[]}])"}},
       E::Inconsistent},
      {"dropped change request is not checked",
       {{entity({"changeRequest"}), change_request},
        {entity({"changeRequest", "review"}), R"({"type":"committee"})"},
        {entity({"changeRequest", "effects"}),
         R"([{"id":"e","operation":"patch","target":{"entity":"nowhere"},"set":[],"clear":["x"]}])"}},
       kAccepted},
  };
  // Unlike the action cases, each edit list here applies to the minimal contract on its own.
  // "dropped change request is not checked" relies on this: going by its name, the committee
  // review leaves the entity without a change request, so the effect aimed at `nowhere` is never
  // resolved.
  for (const Case& c : cases) EXPECT_EQ(outcome(c.edits), c.expected) << c.name;
}

}  // namespace
}  // namespace tabulon::vorn
