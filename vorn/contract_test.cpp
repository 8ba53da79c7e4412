// The contract document reader: the minimal contract, single-member changes with their exact
// codes, the bounds at their limits, and what the model keeps.
#include "vorn/contract.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/cpp/test_paths.h"
#include "vorn/testing/contract_test_support.h"

namespace tabulon::vorn {
namespace {

using namespace testing;
using E = ContractReadError;

// The expected outcome for a row that must read: no error code, which compares equal to what
// `outcome` and `edited_outcome` return on success.
constexpr std::optional<E> kAccepted = std::nullopt;

// Reduces a parse to the single thing the tables compare: no value when the document reads,
// otherwise its ContractReadError. Because the result has the same type as a row's `expected`,
// EXPECT_EQ can compare the two directly.
std::optional<E> outcome(const JsonValue& document) {
  auto read = parse_contract_document(text_of(document));
  if (read) return std::nullopt;
  return read.error();
}

using Case = EditCase;

// Each row's edits go through `edited_outcome` and the result is compared with the row's expected
// code. EXPECT rather than ASSERT lets every row run after a failure, and the row name is streamed
// so the failing row can be found.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(edited_outcome(c.edits), c.expected) << c.name;
}

// A 128-byte id that starts with a lower-case letter, so the id rows test only the length.
// Appending "c" gives the 129-byte case.
const std::string k128 = "a" + std::string(127, 'b');

// Builds a path into the first field of the operation. For example, field({"label"}) is the
// operation path followed by "fields", 0, "label".
Path field(std::initializer_list<Step> rest) {
  Path path = operation({"fields", std::size_t{0}});
  path.insert(path.end(), rest);
  return path;
}

// Wraps the text in quotes without escaping. It is only used on text with no quote or backslash,
// so the result is a valid JSON string.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }

TEST(ContractDocument, MinimalContractIsReadIntoTheModel) {
  auto read = parse_contract_document(text_of(minimal_contract()));
  // If the read fails, the error code is printed as a number so the failure says why.
  ASSERT_TRUE(read.has_value()) << static_cast<int>(read.error());
  EXPECT_EQ(read->id, "records");
  EXPECT_EQ(read->version, "2024.1");
  EXPECT_EQ(read->revision, kRevision);
  ASSERT_EQ(read->entities.size(), 1u);
  const ContractEntity& person = read->entities[0];
  EXPECT_EQ(person.route, "persons");
  ASSERT_EQ(person.operations.size(), 1u);
  EXPECT_EQ(person.operations[0].operation.known(), ContractOperationKind::Known::Create);
  // The minimal entity declares no change request, so the model leaves the optional empty rather
  // than holding an empty capability.
  EXPECT_FALSE(person.change_request.has_value());
  ASSERT_EQ(read->operations.size(), 1u);
  const ContractOperation& create = read->operations[0];
  EXPECT_EQ(create.method, "POST");
  EXPECT_EQ(create.kind.name(), "create");
  ASSERT_EQ(create.fields.size(), 1u);
  // The field schema is kept as a JSON value and compared structurally with the parsed literal,
  // not as text.
  EXPECT_EQ(create.fields[0].schema, json(R"({"type":"string"})"));
  EXPECT_TRUE(create.request.query_parameters.empty());
  EXPECT_FALSE(create.request.body.has_value());
  EXPECT_FALSE(create.query.has_value());
  // Optional top-level arrays that the document leaves out stay empty optionals.
  EXPECT_FALSE(read->actions.has_value());
  EXPECT_FALSE(read->statistical_datasets.has_value());
}

TEST(ContractDocument, TopLevelMembers) {
  // Rows whose name ends in "missing" pass empty text for the member. metadataVersion must be the
  // string "1": a number is a Shape fault, while "2" and "1.0" are UnsupportedVersion. Ids run
  // from one to 128 bytes and start with a lower-case letter. Revisions need 64 lower-case hex
  // digits after the "sha256:" prefix. Unknown members are ignored. A repeated entity route,
  // entity id or operation id is Duplicate.
  run_cases({
      {"metadataVersion a number", {{{"metadataVersion"}, "1"}}, E::Shape},
      {"metadataVersion 2", {{{"metadataVersion"}, R"("2")"}}, E::UnsupportedVersion},
      {"metadataVersion 1.0", {{{"metadataVersion"}, R"("1.0")"}}, E::UnsupportedVersion},
      {"metadataVersion missing", {{{"metadataVersion"}, ""}}, E::Shape},
      {"id upper case", {{{"id"}, R"("Records")"}}, E::InvalidValue},
      {"id digit first", {{{"id"}, R"("1abc")"}}, E::InvalidValue},
      {"id one letter", {{{"id"}, R"("a")"}}, kAccepted},
      {"id 128 bytes", {{{"id"}, quoted(k128)}}, kAccepted},
      {"id 129 bytes", {{{"id"}, quoted(k128 + "c")}}, E::InvalidValue},
      {"id missing", {{{"id"}, ""}}, E::Shape},
      {"version 128 bytes", {{{"version"}, quoted(std::string(128, 'v'))}}, kAccepted},
      {"version 129 bytes", {{{"version"}, quoted(std::string(129, 'v'))}}, E::InvalidValue},
      {"version empty", {{{"version"}, R"("")"}}, E::InvalidValue},
      {"revision upper-case hex",
       {{{"revision"}, quoted("sha256:" + std::string(64, 'A'))}},
       E::InvalidDigest},
      {"revision 63 digits", {{{"revision"}, quoted("sha256:" + std::string(63, 'a'))}},
       E::InvalidDigest},
      {"revision a number", {{{"revision"}, "5"}}, E::Shape},
      {"unknown member", {{{"comment"}, R"({"anything":[1,2]})"}}, kAccepted},
      {"entities an object", {{{"entities"}, "{}"}}, E::Shape},
      {"operations missing", {{{"operations"}, ""}}, E::Shape},
      {"actions an object", {{{"actions"}, R"({"x":1})"}}, E::Shape},
      {"an action element with only an id", {{{"actions"}, R"([{"id":"a"}])"}}, kAccepted},
      {"statisticalDatasets kept", {{{"statisticalDatasets"}, "[]"}}, kAccepted},
      {"second entity, same route",
       {{{"entities"}, "[" + minimal_entity_text() + "," +
                           R"({"id":"team","datasetIdentifier":"people","route":"persons",)"
                           R"("schema":"/v1/schemas/team","operations":[],"readableFields":[]}])"}},
       E::Duplicate},
      {"second entity, same id",
       {{{"entities"}, "[" + minimal_entity_text() + "," + minimal_entity_text() + "]"}},
       E::Duplicate},
      {"second operation, same id",
       {{{"operations"}, "[" + minimal_operation_text() + "," + minimal_operation_text() + "]"}},
       E::Duplicate},
  });
}

TEST(ContractDocument, BodyRefusalsBeforeMembers) {
  const std::string good = text_of(minimal_contract());
  // A body that is valid JSON but not an object is a Shape fault, not InvalidJson.
  EXPECT_EQ(parse_contract_document("[]").error(), E::Shape);
  // Text after the complete value makes the body invalid JSON, even though the value before it is
  // the whole minimal contract.
  EXPECT_EQ(parse_contract_document(good + " x").error(), E::InvalidJson);
  EXPECT_EQ(parse_contract_document("{\"id\":\"a\",\"id\":\"b\"}").error(), E::DuplicateMember);
  // A member named twice refuses the document before any member rule runs.
  std::string twice = good;
  // The repeat goes right after the opening brace. Its value "Records" would break the id rule,
  // yet DuplicateMember is what is reported.
  twice.insert(1, "\"id\":\"Records\",");
  EXPECT_EQ(parse_contract_document(twice).error(), E::DuplicateMember);
  // A number that does not read back exactly, in an ignored member.
  std::string inexact = good;
  // The fault is found even though "comment" is a member that is otherwise ignored.
  inexact.insert(1, "\"comment\":0.3000000000000000444,");
  EXPECT_EQ(parse_contract_document(inexact).error(), E::InvalidJson);
  // An empty body is InvalidJson, not a Shape fault.
  EXPECT_EQ(parse_contract_document("").error(), E::InvalidJson);
  // A number fault comes after the reading and the bounds walk: a later repeated member, an
  // oversized nesting or trailing text is what the document is refused for.
  std::string then_twice = inexact;
  // The insert goes just before the closing brace, so the second "comment" comes after the inexact
  // number in the text. The repeat still outranks the number fault.
  then_twice.insert(then_twice.size() - 1, ",\"comment\":1");
  EXPECT_EQ(parse_contract_document(then_twice).error(), E::DuplicateMember);
  std::string then_deep = inexact;
  // Thirty-three nested arrays under a top-level member reach depth 33, one past the bound that
  // DepthAndCountBounds shows. The bound refusal outranks the inexact number.
  then_deep.insert(then_deep.size() - 1, ",\"deep\":" + std::string(33, '[') + std::string(33, ']'));
  EXPECT_EQ(parse_contract_document(then_deep).error(), E::ResourceBound);
  // Trailing text also yields InvalidJson, so the inexact number does not hide it.
  EXPECT_EQ(parse_contract_document(inexact + "x").error(), E::InvalidJson);
}

TEST(ContractDocument, BodySizeBound) {
  // The padding is whitespace, so the JSON value stays the minimal contract. The body reaches
  // exactly kMaxContractBytes, which the subtraction requires to be no smaller than the minimal
  // text.
  std::string body = text_of(minimal_contract());
  body.append(kMaxContractBytes - body.size(), ' ');
  EXPECT_TRUE(parse_contract_document(body).has_value());
  // One byte over the bound is refused as BodyTooLarge, a size check that does not depend on the
  // content.
  body.push_back(' ');
  EXPECT_EQ(parse_contract_document(body).error(), E::BodyTooLarge);
}

// Nested empty arrays of the given depth. For example, depth 3 gives "[[[]]]".
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ContractDocument, DepthAndCountBounds) {
  // The "comment" member sits at depth 1, so arrays nested n deep in it reach depth n.
  for (const auto& [depth, expected] :
       {std::pair{std::size_t{32}, kAccepted}, std::pair{std::size_t{33}, std::optional(E::ResourceBound)}}) {
    JsonValue document = minimal_contract();
    // Replaces the document's "comment" member with the nested arrays, so the only thing that
    // varies is the depth.
    at(document, {"comment"}) = json(nested_arrays(depth));
    EXPECT_EQ(outcome(document), expected) << depth;
  }

  JsonValue document = minimal_contract();
  std::size_t values = 0;
  // Counts the values the minimal contract already holds, starting at depth 0. The count fixes how
  // much room the padding can take.
  ASSERT_TRUE(check_json_bounds(document, 0, values).has_value());
  // A "comment" array of arrays that brings the count to exactly 524,288 values.
  const std::size_t room = kMaxContractValues - values;  // the comment array and its content
  std::string pad = "[";
  std::size_t left = room - 1;
  while (left > 0) {
    // Each inner array costs one value plus its zeros, hence left - 1. A chunk is capped at 16,000
    // elements so no inner array reaches the 16,384-element container bound. When left is 1, the
    // chunk is an empty inner array.
    const std::size_t chunk = std::min<std::size_t>(left - 1, 16000);
    // A comma goes before every inner array except the first. pad.size() > 1 means something
    // already follows the outer "[".
    pad += (pad.size() > 1 ? ",[" : "[") ;
    for (std::size_t i = 0; i < chunk; ++i) pad += i ? ",0" : "0";
    pad += "]";
    left -= chunk + 1;
  }
  pad += "]";
  std::string body = text_of(document);
  std::string exact = body;
  // The padded "comment" becomes a new member right after the opening brace of a document that has
  // no "comment" yet.
  exact.insert(1, "\"comment\":" + pad + ",");
  EXPECT_TRUE(parse_contract_document(exact).has_value());
  std::string over = body;
  // Dropping the first "[" of pad and prefixing "[0," puts one extra element, 0, in the outer
  // array. That adds exactly one value past the bound.
  over.insert(1, "\"comment\":[0," + pad.substr(1) + ",");
  EXPECT_EQ(parse_contract_document(over).error(), E::ResourceBound);
}

TEST(ContractDocument, StringAndContainerBounds) {
  const std::string body = text_of(minimal_contract());
  const auto with_comment = [&](const std::string& comment) {
    std::string text = body;
    // The comment is placed as the first member, so each case varies only that one value.
    text.insert(1, "\"comment\":" + comment + ",");
    return parse_contract_document(text);
  };
  // Strings are bounded at 65,536 bytes: that length reads and one byte more is ResourceBound.
  EXPECT_TRUE(with_comment(quoted(std::string(65536, 's'))).has_value());
  EXPECT_EQ(with_comment(quoted(std::string(65537, 's'))).error(), E::ResourceBound);
  std::string elements = "[0";
  // "[0" plus 16,383 more ",0" gives 16,384 elements, the largest array allowed. One more element
  // is refused.
  for (int i = 1; i < 16384; ++i) elements += ",0";
  EXPECT_TRUE(with_comment(elements + "]").has_value());
  EXPECT_EQ(with_comment(elements + ",0]").error(), E::ResourceBound);
}

// The largest lists the bounds allow, pointing at each other: twenty fields whose references
// name 16,000 label fields of an operation with as many readable fields. Scanning the readable
// list for each label would take billions of comparisons; the read takes a moment.
TEST(ContractDocument, CrossReferencesOverLongListsStayLinear) {
  // 16,000 ids plus "name" keeps the readable list and each label list at 16,001 entries, under
  // the 16,384-element container bound.
  constexpr int kFields = 16000;
  constexpr int kReferences = 20;
  // Builds and reads a whole document whose label lists end with last_label. The ASSERTs inside
  // return only from this lambda.
  const auto read = [&](const std::string& last_label) {
    // The fields list starts with a copy of the "name" field, so "name" stays a real field id.
    std::string ids, labels, fields = R"({"id":"name","apiName":"name","schema":{"type":"string"},)"
                                      R"("required":true,"nullable":false,"readOnly":false,)"
                                      R"("removable":false,"label":"Name"})";
    // ids gets ",\"f0\"...,\"f15999\"" in readable order. labels is built by prepending, so it
    // runs from f15999 down to f0.
    for (int i = 0; i < kFields; ++i) {
      const std::string id = "\"f" + std::to_string(i) + "\"";
      ids += "," + id;
      labels = id + (labels.empty() ? "" : "," + labels);  // the readable order reversed
    }
    // The last label decides the outcome: "name" is readable, and any other value is not.
    labels += ",\"" + last_label + "\"";
    for (int i = 0; i < kFields; ++i) {
      const std::string id = "\"f" + std::to_string(i) + "\"";
      fields += R"(,{"id":)" + id + R"(,"apiName":)" + id +
                R"(,"schema":{},"required":false,"nullable":false,"readOnly":false,)"
                R"("removable":false,"label":"x")";
      // Only the first twenty fields carry a reference, but each one lists all 16,001 labels.
      if (i < kReferences) {
        fields += R"(,"reference":{"manualEntry":false,"operations":[{"operationId":"person-create",)"
                  R"("accessProfile":"writer","labelFields":[)" + labels + "]}]}";
      }
      fields += "}";
    }
    // Edits the operation text in place. A pattern that is not found fails the test through
    // ASSERT_NE rather than editing the wrong place.
    std::string operation = minimal_operation_text();
    const auto replace = [&](std::string_view from, const std::string& to) {
      const auto at = operation.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      operation.replace(at, from.size(), to);
    };
    // The readable list becomes "name" followed by the 16,000 generated ids, which is what every
    // label other than the last one names.
    replace(R"("readableFields":["name"])", R"("readableFields":["name")" + ids + "]");
    // The offset 10 is the length of "fields":[, so fields_at points at the first field. The
    // replace swaps everything up to ],"readableFields" for the generated fields, which needs the
    // fields list to come right before readableFields in the minimal operation.
    const auto fields_at = operation.find(R"("fields":[)") + 10;
    operation.replace(fields_at, operation.find(R"(],"readableFields")") - fields_at, fields);
    const std::string body = R"({"metadataVersion":"1","id":"records","version":"1","revision":")" +
                             kRevision + R"(","entities":[)" + minimal_entity_text() +
                             R"(],"operations":[)" + operation + "]}";
    // Keeps the body within the byte bound, so a refusal can only come from the cross-reference
    // check and not from BodyTooLarge.
    ASSERT_LE(body.size(), kMaxContractBytes);
    auto contract = parse_contract_document(body);
    if (last_label == "name") {
      EXPECT_TRUE(contract.has_value()) << static_cast<int>(contract.error());
    } else {
      ASSERT_FALSE(contract.has_value());
      EXPECT_EQ(contract.error(), E::Inconsistent);
    }
  };
  read("name");
  read("unknown");  // the last label of each reference is not readable on the operation
}

TEST(ContractEntity, Members) {
  // The smallest change request the "declarative change request" row accepts: a declarative
  // planner, no effects, no review and manual approval.
  const std::string change_request_base =
      R"({"planner":{"kind":"declarative"},"effects":[],"review":{"type":"none"},)"
      R"("onApproved":{"mode":"manual"},"application":{}})";
  // The schema must be the path of the entity's own id: another id or a trailing slash is
  // Inconsistent, and a query is a Shape fault. An unknown planner kind does not lift the need for
  // effects. A review of type none ignores extra members. Manual approval refuses an executor, but
  // a malformed executor is InvalidValue, so the executor's syntax is checked before its presence
  // is refused. Automatic approval requires one.
  run_cases({
      {"schema of another id", {{entity({"schema"}), R"("/v1/schemas/team")"}}, E::Inconsistent},
      {"schema with trailing slash", {{entity({"schema"}), R"("/v1/schemas/person/")"}},
       E::Inconsistent},
      {"schema with a query", {{entity({"schema"}), R"("/v1/schemas/person?x")"}}, E::Shape},
      {"route upper case", {{entity({"route"}), R"("Persons")"}}, E::InvalidValue},
      {"datasetIdentifier missing", {{entity({"datasetIdentifier"}), ""}}, E::Shape},
      {"operation and profile twice",
       {{entity({"operations"}),
         R"([{"operation":"get","accessProfile":"r"},{"operation":"get","accessProfile":"r"}])"}},
       E::Duplicate},
      {"get under two profiles",
       {{entity({"operations"}),
         R"([{"operation":"get","accessProfile":"r"},{"operation":"get","accessProfile":"s"}])"}},
       E::Inconsistent},  // read; no operation answers the second profile
      {"unknown operation name",
       {{entity({"operations"}), R"([{"operation":"archive","accessProfile":"r"}])"}},
       E::Inconsistent},  // read; no operation of that kind answers for the entity
      {"operation not an object", {{entity({"operations"}), R"(["get"])"}}, E::Shape},
      {"empty operations and readable fields",
       {{entity({"operations"}), "[]"}, {entity({"readableFields"}), "[]"}},
       kAccepted},
      {"readableFields missing", {{entity({"readableFields"}), ""}}, E::Shape},
      {"readableFields repeated", {{entity({"readableFields"}), R"(["a","a"])"}}, E::Duplicate},
      {"changeControl null", {{entity({"changeControl"}), "null"}}, E::Shape},
      {"changeControl well formed",
       {{entity({"changeControl"}),
         R"({"controlledOperations":["patch"],"eligibleRequestTypes":[{"id":"t1","primaryDataset":"p","route":"r"}]})"}},
       kAccepted},
      {"eligible request type id twice",
       {{entity({"changeControl"}),
         R"({"controlledOperations":[],"eligibleRequestTypes":[{"id":"t1","primaryDataset":"p","route":"r"},{"id":"t1","primaryDataset":"q","route":"s"}]})"}},
       E::Duplicate},
      {"changeRequest null", {{entity({"changeRequest"}), "null"}}, E::Shape},
      {"declarative change request", {{entity({"changeRequest"}), change_request_base}},
       kAccepted},
      {"unknown planner kind, effects missing",
       {{entity({"changeRequest"}), change_request_base},
        {entity({"changeRequest", "planner", "kind"}), R"("lua")"},
        {entity({"changeRequest", "effects"}), ""}},
       E::Shape},
      {"review required without policyId",
       {{entity({"changeRequest"}), change_request_base},
        {entity({"changeRequest", "review"}), R"({"type":"required","authority":"a"})"}},
       E::Shape},
      {"review none with extra members",
       {{entity({"changeRequest"}), change_request_base},
        {entity({"changeRequest", "review"}), R"({"type":"none","authority":7})"}},
       kAccepted},
      {"manual approval with an executor",
       {{entity({"changeRequest"}), change_request_base},
        {entity({"changeRequest", "onApproved"}), R"({"mode":"manual","executor":"x"})"}},
       E::Shape},
      {"manual approval with a bad executor",
       {{entity({"changeRequest"}), change_request_base},
        {entity({"changeRequest", "onApproved"}), R"({"mode":"manual","executor":"X"})"}},
       E::InvalidValue},
      {"automatic approval without an executor",
       {{entity({"changeRequest"}), change_request_base},
        {entity({"changeRequest", "onApproved"}), R"({"mode":"automatic"})"}},
       E::Shape},
      {"preconditions null",
       {{entity({"changeRequest"}), change_request_base},
        {entity({"changeRequest", "application", "preconditions"}), "null"}},
       E::Shape},
  });
}

// Builds rhai planner text with every limit at 1 except maximumModules at 0, which the rows show
// is the only accepted value. count, operations and writes are pasted in as raw JSON text, so
// callers can supply malformed values.
std::string rhai_planner(const std::string& count, const std::string& operations,
                         const std::string& writes, const std::string& abi = "tabulon.change-request-plan/v1") {
  return R"({"kind":"rhai","abi":")" + abi +
         R"(","limits":{"maximumTargets":1,"maximumFieldMutations":1,"maximumSnapshotBytes":1,)"
         R"("maximumSourceBytes":1,"maximumOperations":1,"maximumCallDepth":1,)"
         R"("maximumExpressionDepth":1,"maximumStringBytes":1,"maximumArrayItems":1,)"
         R"("maximumMapEntries":1,"maximumModules":0},"possibleWriteCount":)" +
         count + R"(,"possibleWriteOperations":)" + operations + R"(,"writes":)" + writes + "}";
}

// A rhai planner whose limit `name` is `value` (JSON text), or left out when `value` is empty.
std::string with_limit(std::string_view name, const std::string& value) {
  // The base planner is one that reads and is kept: a count of 1, patch as the only write
  // operation and no writes.
  JsonValue planner = json(rhai_planner("1", R"(["patch"])", "[]"));
  if (value.empty()) {
    erase(planner, {"limits", name});
  } else {
    at(planner, {"limits", name}) = json(value);
  }
  return text_of(planner);
}

// The entity's change request after the reader, or the failure.
std::expected<std::optional<ChangeRequestCapability>, E> change_request_of(
    const std::vector<Edit>& edits) {
  // Starts from the minimal contract with the base change request, so an edit such as a planner
  // path replaces just that part.
  JsonValue document = minimal_contract();
  at(document, entity({"changeRequest"})) =
      json(R"({"planner":{"kind":"declarative"},"effects":[],"review":{"type":"none"},)"
           R"("onApproved":{"mode":"manual"},"application":{}})");
  // Edits are applied in order, so a later edit can overwrite a member an earlier one set.
  for (const Edit& edit : edits) apply(document, edit);
  auto read = parse_contract_document(text_of(document));
  if (!read) return std::unexpected(read.error());
  // The outer expected carries a refusal. An empty inner optional means the document read but the
  // change request was dropped.
  return read->entities[0].change_request;
}

TEST(ContractEntity, ChangeRequestsKeptDroppedOrRefused) {
  const Path planner = entity({"changeRequest", "planner"});
  const Path effects = entity({"changeRequest", "effects"});
  const std::string write = R"({"target":{"entity":"person"},"operation":"patch","fields":["name"]})";
  struct Row {
    const char* name;
    std::vector<Edit> edits;
    // With no failure the row must read, and kept tells whether the change request survives in the
    // model.
    std::optional<E> failure;  // none: read
    bool kept = false;
  };
  // Rows that read but drop the capability: an abi other than the expected one, tombstone among
  // the write operations or the effects, and an unknown planner kind, review type or approval
  // mode. For the count, count 2 over three write operations and count 1 over two writes are
  // refused, while count 3 over create and patch is kept, so the count may not fall below either
  // list.
  const std::vector<Row> rows = {
      {"declarative", {}, std::nullopt, true},
      {"rhai", {{planner, rhai_planner("2", R"(["create","patch"])", "[" + write + "]")}},
       std::nullopt, true},
      {"rhai, abi one byte off",
       {{planner, rhai_planner("1", R"(["create"])", "[]", "tabulon.change-request-plan/v2")}},
       std::nullopt, false},
      {"rhai, tombstone among the write operations",
       {{planner, rhai_planner("2", R"(["create","tombstone"])", "[]")}}, std::nullopt, false},
      {"planner kind unknown", {{planner, R"({"kind":"lua","abi":5})"}}, std::nullopt, false},
      {"review type unknown",
       {{entity({"changeRequest", "review"}), R"({"type":"committee"})"}}, std::nullopt, false},
      {"approval mode unknown",
       {{entity({"changeRequest", "onApproved"}), R"({"mode":"later","executor":5})"}},
       std::nullopt, false},
      {"effect operation tombstone",
       {{effects, R"([{"id":"e1","operation":"tombstone","target":{"entity":"person"},"set":[],"clear":[]}])"}},
       std::nullopt, false},
      {"count 2, three operations",
       {{planner, rhai_planner("2", R"(["create","patch","get"])", "[]")}}, E::Shape},
      {"count 0", {{planner, rhai_planner("0", R"(["create"])", "[]")}}, E::Shape},
      {"no write operations", {{planner, rhai_planner("1", "[]", "[]")}}, E::Shape},
      {"create twice", {{planner, rhai_planner("2", R"(["create","create"])", "[]")}},
       E::Duplicate},
      {"count 1, two writes",
       {{planner, rhai_planner("1", R"(["patch"])", "[" + write + "," + write + "]")}}, E::Shape},
      {"planner write from an effect",
       {{planner, rhai_planner("1", R"(["patch"])",
                               R"([{"target":{"entity":"person","fromEffect":"e"},"operation":"patch","fields":[]}])")}},
       E::Shape},
      {"planner write fields repeated",
       {{planner, rhai_planner("1", R"(["patch"])",
                               R"([{"target":{"entity":"person"},"operation":"patch","fields":["a","a"]}])")}},
       E::Duplicate},
      {"limits maximumModules 1", {{planner, with_limit("maximumModules", "1")}}, E::Shape},
      {"limits maximumModules absent", {{planner, with_limit("maximumModules", "")}}, E::Shape},
      {"limits maximumCallDepth 0", {{planner, with_limit("maximumCallDepth", "0")}}, E::Shape},
      {"limits maximumTargets 2^53",
       {{planner, with_limit("maximumTargets", "9007199254740992")}}, E::Shape},
      {"effect target with both sources",
       {{effects, R"([{"id":"e1","operation":"patch","target":{"entity":"person","fromField":"a","fromEffect":"e1"},"set":[],"clear":[]}])"}},
       E::Shape},
      {"effect target fromField null",
       {{effects, R"([{"id":"e1","operation":"patch","target":{"entity":"person","fromField":null},"set":[],"clear":[]}])"}},
       E::Shape},
      {"effect from an effect of the list",
       {{effects, R"([{"id":"e1","operation":"create","target":{"entity":"person"},"set":[],"clear":[]},)"
                  R"({"id":"e2","operation":"patch","target":{"entity":"person","fromEffect":"e1"},"set":[{"field":"name","fromEffect":"e1"}],"clear":[]}])"}},
       std::nullopt, true},
      {"effect from an unknown effect",
       {{effects, R"([{"id":"e2","operation":"patch","target":{"entity":"person","fromEffect":"e1"},"set":[],"clear":[]}])"}},
       E::Inconsistent},
      {"set entry from an unknown effect",
       {{effects, R"([{"id":"e2","operation":"patch","target":{"entity":"person"},"set":[{"field":"a","fromEffect":"zz"}],"clear":[]}])"}},
       E::Inconsistent},
      {"two effects with one id",
       {{effects, R"([{"id":"e1","operation":"patch","target":{"entity":"person"},"set":[],"clear":[]},)"
                  R"({"id":"e1","operation":"patch","target":{"entity":"team"},"set":[],"clear":[]}])"}},
       E::Duplicate},
      {"clear names a set field",
       {{effects, R"([{"id":"e1","operation":"patch","target":{"entity":"person"},"set":[{"field":"a"}],"clear":["a"]}])"}},
       E::Duplicate},
      {"two set entries for one field",
       {{effects, R"([{"id":"e1","operation":"patch","target":{"entity":"person"},"set":[{"field":"a"},{"field":"a","fromField":"b"}],"clear":[]}])"}},
       E::Duplicate},
  };
  for (const Row& row : rows) {
    auto read = change_request_of(row.edits);
    // For refusal rows, a successful read turns into no value and so fails the comparison, with
    // the row named in the message.
    if (row.failure) {
      EXPECT_EQ(read.has_value() ? std::nullopt : std::optional(read.error()), row.failure)
          << row.name;
      continue;
    }
    ASSERT_TRUE(read.has_value()) << row.name << " " << static_cast<int>(read.error());
    // The row read, so what is left to check is whether the capability was kept or dropped.
    EXPECT_EQ(read->has_value(), row.kept) << row.name;
  }
}

TEST(ContractEntity, KeptChangeRequestHoldsItsParts) {
  // Every part of the change request is replaced, so each stored value below can be traced back to
  // one edit.
  auto read = change_request_of(
      {{entity({"changeRequest", "planner"}),
        rhai_planner("3", R"(["create","patch"])",
                     R"([{"target":{"entity":"person","fromField":"name"},"operation":"create","fields":["name"]}])")},
       {entity({"changeRequest", "review"}),
        R"({"type":"required","authority":"board","policyId":"p-1"})"},
       {entity({"changeRequest", "onApproved"}), R"({"mode":"automatic","executor":"runner"})"},
       {entity({"changeRequest", "application"}), R"({"preconditions":{"state":"open"}})"}});
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->has_value());
  const ChangeRequestCapability& capability = **read;
  // The planner is a variant, and this rhai planner must be held as the RhaiPlanner alternative.
  const auto* rhai = std::get_if<RhaiPlanner>(&capability.planner);
  ASSERT_NE(rhai, nullptr);
  EXPECT_EQ(rhai->possible_write_count, 3u);
  // The zero comes from rhai_planner's fixed maximumModules value.
  EXPECT_EQ(rhai->limits.maximum_modules, 0u);
  ASSERT_EQ(rhai->writes.size(), 1u);
  // A target with fromField is stored as a FromField source that keeps the field name.
  EXPECT_EQ(rhai->writes[0].target.source.kind, WriteSource::Kind::FromField);
  EXPECT_EQ(rhai->writes[0].target.source.name, "name");
  EXPECT_TRUE(capability.review.required);
  EXPECT_EQ(capability.review.policy_id, "p-1");
  EXPECT_EQ(capability.on_approved.executor, "runner");
  // Preconditions are kept as the JSON value found in the application object.
  EXPECT_EQ(capability.preconditions, json(R"({"state":"open"})"));
}

TEST(ContractField, Members) {
  const std::string attachment_schema = R"({"x-tabulon-fieldKind":"attachment"})";
  // An attachment field that is read-only and not required. Only the apiName and nullable vary
  // between rows.
  const auto attachment = [&](const std::string& api, bool nullable) {
    return R"({"id":"photo","apiName":")" + api + R"(","schema":)" + attachment_schema +
           R"(,"required":false,"nullable":)" + (nullable ? "true" : "false") +
           R"(,"readOnly":true,"removable":false,"label":"Photo"})";
  };
  const Path fields = operation({"fields"});
  // Cuts the "name" field object out of the minimal operation text, from its opening brace to the
  // brace just before ],"readableFields". The + 1 keeps that closing brace, and the cut assumes
  // "name" is the last field.
  const std::string name_field = minimal_operation_text().substr(
      minimal_operation_text().find(R"({"id":"name")"),
      minimal_operation_text().find(R"(}],"readableFields")") + 1 -
          minimal_operation_text().find(R"({"id":"name")"));
  // An attachment must be nullable and its apiName must equal its id. "Photo" is both upper case
  // and different from the id, yet it gives InvalidValue, so the syntax is checked first. An
  // ordinary apiName allows letters, digits and underscores but no hyphen and no leading digit. A
  // label refuses control characters, including U+0085. A reference may not list one operation
  // twice, even under different profiles, and needs manualEntry.
  run_cases({
      {"schema a string", {{field({"schema"}), R"("text")"}}, kAccepted},
      {"attachment field", {{fields, "[" + name_field + "," + attachment("photo", true) + "]"}},
       kAccepted},
      {"attachment field not nullable",
       {{fields, "[" + name_field + "," + attachment("photo", false) + "]"}}, E::Shape},
      {"attachment apiName upper case",
       {{fields, "[" + name_field + "," + attachment("Photo", true) + "]"}}, E::InvalidValue},
      {"attachment apiName other than id",
       {{fields, "[" + name_field + "," + attachment("picture", true) + "]"}}, E::Shape},
      {"apiName digit first", {{field({"apiName"}), R"("1name")"}}, E::InvalidValue},
      {"apiName letters digits underscores", {{field({"apiName"}), R"("Name_2")"}}, kAccepted},
      {"apiName with a hyphen", {{field({"apiName"}), R"("full-name")"}}, E::InvalidValue},
      {"required a string", {{field({"required"}), R"("true")"}}, E::Shape},
      {"label missing", {{field({"label"}), ""}}, E::Shape},
      {"label with a tab", {{field({"label"}), R"("a\tb")"}}, E::InvalidValue},
      {"label with U+0085", {{field({"label"}), R"("a\u0085b")"}}, E::InvalidValue},
      {"codeLabels empty", {{field({"codeLabels"}), "{}"}}, kAccepted},
      {"codeLabels null", {{field({"codeLabels"}), "null"}}, E::Shape},
      {"code of 129 bytes", {{field({"codeLabels"}), "{" + quoted(std::string(129, 'c')) + ":\"x\"}"}},
       E::InvalidValue},
      {"code label a number", {{field({"codeLabels"}), R"({"a":1})"}}, E::Shape},
      {"storageValidation", {{field({"storageValidation"}), R"({"kind":"regex","pattern":"^a$"})"}},
       kAccepted},
      {"storageValidation without pattern", {{field({"storageValidation"}), R"({"kind":"regex"})"}},
       E::Shape},
      {"reference with two entries for one operation",
       {{field({"reference"}),
         R"({"manualEntry":true,"operations":[{"operationId":"a","accessProfile":"r","labelFields":[]},{"operationId":"a","accessProfile":"s","labelFields":[]}]})"}},
       E::Duplicate},
      {"reference label field twice",
       {{field({"reference"}),
         R"({"manualEntry":true,"operations":[{"operationId":"a","accessProfile":"r","labelFields":["x","x"]}]})"}},
       E::Duplicate},
      {"reference without operations entries",
       {{field({"reference"}), R"({"manualEntry":false,"targetEntity":"person","operations":[]})"}},
       kAccepted},
      {"reference without manualEntry", {{field({"reference"}), R"({"operations":[]})"}}, E::Shape},
      {"reference target null",
       {{field({"reference"}), R"({"manualEntry":false,"targetEntity":null,"operations":[]})"}},
       E::Shape},
  });
}

TEST(ContractOperation, Members) {
  // A selector whose values come from the request, with one required field that requestFields
  // lists. The selector rows start from it and change one part.
  const std::string selector =
      R"({"id":"by-email","label":"By e-mail","valueOrigin":"request","fields":[)"
      R"({"id":"email","apiName":"email","label":"E-mail","schema":{},"required":true}],)"
      R"("requestFields":["email"]})";
  // An unknown operation name reads when the entity lists it, unlike the entity rows where no
  // operation answers. A method is 1 to 16 upper-case letters. An emptied fields list leaves the
  // minimal title field naming nothing. Lists are checked for repeats before their ids are looked
  // up. Lists name field ids, not apiNames. A dropped selector's id still counts against repeats.
  // Every field of a request selector must be in requestFields. maximumItems is an integer from 1
  // to 2^53 - 1.
  run_cases({
      {"operation upper case", {{operation({"operation"}), R"("Create")"}}, E::InvalidValue},
      {"operation unknown", {{operation({"operation"}), R"("archive")"},
                             {entity({"operations"}), R"([{"operation":"archive","accessProfile":"writer"}])"}},
       kAccepted},
      {"method lower case", {{operation({"method"}), R"("Post")"}}, E::Shape},
      {"method with a digit", {{operation({"method"}), R"("POST2")"}}, E::Shape},
      {"method of 17 letters", {{operation({"method"}), quoted(std::string(17, 'P'))}}, E::Shape},
      {"method of 16 letters", {{operation({"method"}), quoted(std::string(16, 'P'))}}, kAccepted},
      {"path with a template", {{operation({"path"}), R"("/v1/records/{record_id}")"}}, kAccepted},
      {"path with ..", {{operation({"path"}), R"("/v1/../x")"}}, E::Shape},
      {"path with //", {{operation({"path"}), R"("//v1")"}}, E::Shape},
      {"path with ?", {{operation({"path"}), R"("/v1?x")"}}, E::Shape},
      {"path with #", {{operation({"path"}), R"("/v1#x")"}}, E::Shape},
      {"path with a space", {{operation({"path"}), R"("/v1 x")"}}, E::Shape},
      {"path empty", {{operation({"path"}), R"("")"}}, E::Shape},
      {"path with .", {{operation({"path"}), R"("/v1/./x")"}}, kAccepted},
      {"capability twice", {{operation({"requiredCapabilities"}), R"(["a","a"])"}}, E::Duplicate},
      {"two fields with one id",
       {{operation({"fields"}),
         R"([{"id":"a","apiName":"a","schema":{},"required":false,"nullable":false,"readOnly":false,"removable":false,"label":"A"},)"
         R"({"id":"a","apiName":"b","schema":{},"required":false,"nullable":false,"readOnly":false,"removable":false,"label":"B"}])"},
        {operation({"readableFields"}), "[]"},
        {operation({"createWritableFields"}), "[]"},
        {operation({"titleFields"}), "[]"}},
       E::Duplicate},
      {"no fields, a title field",
       {{operation({"fields"}), "[]"},
        {operation({"readableFields"}), "[]"},
        {operation({"createWritableFields"}), "[]"}},
       E::Inconsistent},
      {"no fields, no lists",
       {{operation({"fields"}), "[]"},
        {operation({"readableFields"}), "[]"},
        {operation({"createWritableFields"}), "[]"},
        {operation({"titleFields"}), "[]"},
        {entity({"readableFields"}), "[]"}},
       kAccepted},
      {"patchWritableFields repeats an unknown id",
       {{operation({"patchWritableFields"}), R"(["zz","zz"])"}}, E::Duplicate},
      {"readable field that is an API name, not an id",
       {{field({"apiName"}), R"("fullname")"}, {operation({"readableFields"}), R"(["fullname"])"}},
       E::Inconsistent},
      {"attachment field create-writable",
       {{field({"schema"}), R"({"x-tabulon-fieldKind":"attachment"})"},
        {field({"required"}), "false"},
        {field({"nullable"}), "true"},
        {field({"readOnly"}), "true"}},
       E::Shape},
      {"attachment field readable and a title",
       {{field({"schema"}), R"({"x-tabulon-fieldKind":"attachment"})"},
        {field({"required"}), "false"},
        {field({"nullable"}), "true"},
        {field({"readOnly"}), "true"},
        {operation({"createWritableFields"}), "[]"}},
       kAccepted},
      {"identifier with another member",
       {{operation({"identifier"}), R"({"apiName":"id","location":"envelope","x":1})"}}, kAccepted},
      {"identifier apiName ID", {{operation({"identifier"}), R"({"apiName":"ID","location":"envelope"})"}},
       E::Shape},
      {"identifier missing", {{operation({"identifier"}), ""}}, E::Shape},
      {"query missing", {{operation({"query"}), ""}}, E::Shape},
      {"request missing", {{operation({"request"}), ""}}, E::Shape},
      {"idempotencyKeyRequired null", {{operation({"request", "idempotencyKeyRequired"}), "null"}},
       E::Shape},
      {"request schema null", {{operation({"request", "schema"}), "null"}}, kAccepted},
      {"request body a number", {{operation({"request", "body"}), "1"}}, E::Shape},
      {"queryParameters with a tab", {{operation({"request", "queryParameters"}), R"(["a\tb"])"}},
       E::InvalidValue},
      {"maximumItems 0", {{operation({"request", "maximumItems"}), "0"}}, E::Shape},
      {"maximumItems 1.5", {{operation({"request", "maximumItems"}), "1.5"}}, E::Shape},
      {"maximumItems 2^53", {{operation({"request", "maximumItems"}), "9007199254740992"}},
       E::Shape},
      {"maximumItems 2^53-1", {{operation({"request", "maximumItems"}), "9007199254740991"}},
       kAccepted},
      {"readableRequestFields twice",
       {{operation({"readableRequestFields"}), R"(["reason","reason"])"}}, E::Duplicate},
      {"readableRequestFields other", {{operation({"readableRequestFields"}), R"(["notes"])"}},
       E::Shape},
      {"entityLabel empty", {{operation({"entityLabel"}), R"("")"}}, E::InvalidValue},
      // Selectors and read paths.
      {"selectors an object", {{operation({"selectors"}), "{}"}}, E::Shape},
      {"a request selector", {{operation({"selectors"}), "[" + selector + "]"}}, kAccepted},
      {"two selectors with one id",
       {{operation({"selectors"}), "[" + selector + "," + selector + "]"}}, E::Duplicate},
      {"dropped selector's id reused",
       {{operation({"selectors"}),
         R"([{"id":"by-email","label":"L","valueOrigin":"other","fields":[],"requestFields":[]},)" +
             selector + "]"}},
       E::Duplicate},
      {"request selector with a missing request field",
       {{operation({"selectors"}), "[" + selector + "]"},
        {operation({"selectors", std::size_t{0}, "fields"}),
         R"([{"id":"email","apiName":"email","label":"E","schema":{},"required":true},)"
         R"({"id":"phone","apiName":"phone","label":"P","schema":{},"required":false}])"}},
       E::Shape},
      {"claim selector with request fields",
       {{operation({"selectors"}), "[" + selector + "]"},
        {operation({"selectors", std::size_t{0}, "valueOrigin"}), R"("verified-claim")"}},
       E::Shape},
      {"selector field without schema",
       {{operation({"selectors"}), "[" + selector + "]"},
        {operation({"selectors", std::size_t{0}, "fields", std::size_t{0}, "schema"}), ""}},
       E::Shape},
      {"two selector fields with one apiName",
       {{operation({"selectors"}), "[" + selector + "]"},
        {operation({"selectors", std::size_t{0}, "fields"}),
         R"([{"id":"email","apiName":"email","label":"E","schema":{},"required":true},)"
         R"({"id":"mail","apiName":"email","label":"P","schema":{},"required":false}])"}},
       E::Duplicate},
      {"request field naming no field",
       {{operation({"selectors"}), "[" + selector + "]"},
        {operation({"selectors", std::size_t{0}, "requestFields"}), R"(["phone"])"}},
       E::Inconsistent},
      {"readPath null", {{operation({"readPath"}), "null"}}, E::Shape},
      {"readPath without label", {{operation({"readPath"}), R"({"id":"by-id"})"}}, E::Shape},
      {"readPath", {{operation({"readPath"}), R"({"id":"by-id","label":"By id"})"}}, kAccepted},
  });
}

// A full list-query descriptor that reads as it stands. Its temporal member is null rather than
// absent, and its bbox has an integral longitude span and a fractional latitude span.
std::string query_text() {
  return R"({"kind":"list","selectableFields":[{"id":"name","apiName":"name"}],)"
         R"("filterableFields":[{"id":"name","apiName":"name","operators":["eq","in"]}],)"
         R"("sortableFields":[{"id":"name","apiName":"name","directions":["asc"]}],)"
         R"("allowCount":true,"defaultPageSize":50,"maximumPageSize":500,)"
         R"("maximumFilterClauses":8,"maximumInValues":100,)"
         R"("pagination":{"parameter":"cursor","responsePath":"/next","exclusive":true},)"
         R"("temporal":null,"spatialQueries":{"bbox":{"geometryProperty":"location",)"
         R"("maximumLongitudeSpanDegrees":10,"maximumLatitudeSpanDegrees":5.5,)"
         R"("coordinateReferenceSystem":"CRS84","semantics":"inclusive_2d_non_crossing"}}})";
}

// Builds a path under the operation's query, as field does for the first field.
Path query(std::initializer_list<Step> rest) {
  Path path = operation({"query"});
  path.insert(path.end(), rest);
  return path;
}

TEST(ContractQuery, ValidatingAndTypedReaders) {
  const Edit with_query{operation({"query"}), query_text()};
  const auto cases = [&](std::vector<Case> rows) {
    // The descriptor edit is put first, so each row's edits change the descriptor instead of being
    // overwritten by it.
    for (Case& row : rows) row.edits.insert(row.edits.begin(), with_query);
    run_cases(rows);
  };
  // temporal must be present but may be null. An unknown mode reads whatever it carries. An as-of
  // schema may be an object or true, but not a string. validAt may be left out but not set to
  // null. A default page size above the maximum is not refused. Only __request_proposal_version is
  // accepted among __request_ ids. Longitude spans must be above 0 and at most 360, and 181 is
  // refused for latitude.
  cases({
      {"descriptor", {}, kAccepted},
      {"temporal absent", {{query({"temporal"}), ""}}, E::Shape},
      {"other temporal mode", {{query({"temporal"}), R"({"mode":"window","x":[1]})"}}, kAccepted},
      {"as-of schema a string",
       {{query({"temporal"}), R"({"mode":"as-of","parameter":"at","required":false,"schema":"s"})"}},
       E::Shape},
      {"as-of schema true",
       {{query({"temporal"}), R"({"mode":"as-of","parameter":"at","required":false,"schema":true})"}},
       kAccepted},
      {"snapshot without validAt",
       {{query({"temporal"}),
         R"({"mode":"snapshot","snapshot":{"parameter":"s","required":true,"schema":{}}})"}},
       kAccepted},
      {"snapshot with validAt null",
       {{query({"temporal"}),
         R"({"mode":"snapshot","snapshot":{"parameter":"s","required":true,"schema":{}},"validAt":null})"}},
       E::Shape},
      {"defaultPageSize 0", {{query({"defaultPageSize"}), "0"}}, E::Shape},
      {"default above maximum", {{query({"defaultPageSize"}), "900"}}, kAccepted},
      {"filterable without operators",
       {{query({"filterableFields"}), R"([{"id":"name","apiName":"name"}])"}}, E::Shape},
      {"selectable with operators",
       {{query({"selectableFields"}), R"([{"id":"name","apiName":"name","operators":["eq"]}])"}},
       kAccepted},
      {"selectable with operators a string",
       {{query({"selectableFields"}), R"([{"id":"name","apiName":"name","operators":"eq"}])"}},
       E::Shape},
      {"sortable id twice",
       {{query({"sortableFields"}),
         R"([{"id":"name","apiName":"name","directions":[]},{"id":"name","apiName":"other","directions":[]}])"}},
       E::Duplicate},
      {"operators repeated",
       {{query({"filterableFields"}), R"([{"id":"name","apiName":"name","operators":["eq","eq"]}])"}},
       E::Duplicate},
      {"reserved id",
       {{query({"selectableFields"}), R"([{"id":"__request_proposal_version","apiName":"proposalVersion"}])"}},
       kAccepted},
      {"unreserved __request_ id",
       {{query({"selectableFields"}), R"([{"id":"__request_other","apiName":"x"}])"}},
       E::InvalidValue},
      {"id with a hyphen as apiName",
       {{query({"selectableFields"}), R"([{"id":"full-name","apiName":"full-name"}])"}},
       E::InvalidValue},
      {"longitude span 360", {{query({"spatialQueries", "bbox", "maximumLongitudeSpanDegrees"}), "360"}},
       kAccepted},
      {"longitude span 360.5",
       {{query({"spatialQueries", "bbox", "maximumLongitudeSpanDegrees"}), "360.5"}}, E::Shape},
      {"longitude span 0", {{query({"spatialQueries", "bbox", "maximumLongitudeSpanDegrees"}), "0"}},
       E::Shape},
      {"latitude span 181", {{query({"spatialQueries", "bbox", "maximumLatitudeSpanDegrees"}), "181"}},
       E::Shape},
      {"spatialQueries null", {{query({"spatialQueries"}), "null"}}, E::Shape},
      {"spatialQueries without bbox", {{query({"spatialQueries"}), "{}"}}, E::Shape},
      {"kind upper case", {{query({"kind"}), R"("List")"}}, E::InvalidValue},
      {"pagination exclusive missing", {{query({"pagination", "exclusive"}), ""}}, E::Shape},
  });
}

// The test builder writes canonical JSON, where 2.0 is 2; these edits go into the text itself.
TEST(ContractQuery, IntegersWrittenWithAFractionAreRefused) {
  JsonValue document = minimal_contract();
  at(document, operation({"query"})) = json(query_text());
  // The document is written out once. Each loop pass then rewrites one integer in a copy of the
  // text.
  const std::string body = text_of(document);
  for (const auto& [integer, fraction] :
       {std::pair{R"("defaultPageSize":50)", R"("defaultPageSize":50.0)"},
        std::pair{R"("maximumInValues":100)", R"("maximumInValues":1e2)"}}) {
    std::string text = body;
    // Replacing the exact member text keeps everything else the same. An integer that is not found
    // fails the test here rather than parsing an unchanged body.
    const std::size_t at_ = text.find(integer);
    ASSERT_NE(at_, std::string::npos);
    // 50.0 and 1e2 both equal whole numbers, but a count written with a fraction or an exponent is
    // refused as Shape.
    text.replace(at_, std::string_view(integer).size(), fraction);
    EXPECT_EQ(parse_contract_document(text).error(), E::Shape) << fraction;
  }
}

TEST(ContractQuery, AttachmentFieldsKeepTheirIdAsApiName) {
  // Turns "name" into an attachment. Create-writable fields are cleared because the operation rows
  // refuse an attachment there. The query's selectable "name" keeps apiName "name", which equals
  // the id.
  std::vector<Edit> attachment = {
      {operation({"query"}), query_text()},
      {field({"schema"}), R"({"x-tabulon-fieldKind":"attachment"})"},
      {field({"required"}), "false"},
      {field({"nullable"}), "true"},
      {field({"readOnly"}), "true"},
      {operation({"createWritableFields"}), "[]"},
  };
  run_cases({{"attachment id as apiName", attachment, kAccepted}});
  // Appended last, this edit replaces the selectable list after the descriptor is set, giving the
  // attachment an apiName other than its id.
  attachment.push_back({query({"selectableFields"}), R"([{"id":"name","apiName":"photo"}])"});
  run_cases({{"attachment with another apiName", attachment, E::Shape}});
}

TEST(ContractQuery, StoredDescriptor) {
  JsonValue document = minimal_contract();
  at(document, operation({"query"})) = json(query_text());
  auto read = parse_contract_document(text_of(document));
  ASSERT_TRUE(read.has_value());
  const auto& q = read->operations[0].query;
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->kind, "list");
  EXPECT_EQ(q->default_page_size, 50u);
  // Operators that a selectable field leaves out stay an empty optional, not an empty list.
  EXPECT_FALSE(q->selectable_fields[0].operators.has_value());
  EXPECT_EQ(q->filterable_fields[0].operators, (std::vector<std::string>{"eq", "in"}));
  EXPECT_FALSE(q->temporal.has_value());
  ASSERT_TRUE(q->spatial_queries && q->spatial_queries->bbox);
  // Spans are kept as JSON numbers in the kind they were written: 10 as an unsigned integer and
  // 5.5 as a number.
  EXPECT_EQ(q->spatial_queries->bbox->maximum_longitude_span_degrees, JsonValue::uint(10));
  EXPECT_EQ(q->spatial_queries->bbox->maximum_latitude_span_degrees, JsonValue::number(5.5));

  // An unsupported spatial declaration is checked, then left out.
  at(document, operation({"query", "spatialQueries", "bbox", "semantics"})) =
      JsonValue::string("inclusive_2d_non_crossinG");
  read = parse_contract_document(text_of(document));
  ASSERT_TRUE(read.has_value());
  // The read still succeeds, but the whole spatialQueries member is left out of the model.
  EXPECT_FALSE(read->operations[0].query->spatial_queries.has_value());
}

TEST(ContractResponse, RefusalBecomesABodyProtocolFailureWithItsCode) {
  // The body holds nothing but a version of "2", yet the error is UnsupportedVersion rather than a
  // Shape fault for the missing members.
  auto read = read_contract_response("http://127.0.0.1:1/engine/", R"({"metadataVersion":"2"})",
                                     "0123456789abcdef0123456789abcdef", std::nullopt);
  ASSERT_FALSE(read.has_value());
  // A refusal becomes a body protocol failure with status 200 and the given trace id. The
  // ContractReadError value is carried as its one-byte code.
  EXPECT_EQ(read.error(),
            EngineClientError::protocol(200, ProtocolFailureKind::Body,
                                        "0123456789abcdef0123456789abcdef",
                                        static_cast<std::uint8_t>(E::UnsupportedVersion)));
  auto good = read_contract_response("http://127.0.0.1:1/engine/", text_of(minimal_contract()),
                                     "0123456789abcdef0123456789abcdef", "\"vorn-abcdefgh\"");
  ASSERT_TRUE(good.has_value());
  // The source and the trace id are copied from the call's arguments into the read contract.
  EXPECT_EQ(good->source, "http://127.0.0.1:1/engine/");
  EXPECT_EQ(good->trace_id, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(good->entity_tag, "\"vorn-abcdefgh\"");
}

}  // namespace
}  // namespace tabulon::vorn

namespace tabulon::vorn {
namespace {

// The realistic contract the fake engine serves, as the module tests see it.
TEST(ContractDocument, ReadsTheFakeEnginesContract) {
  const std::string text =
      testkit::read_file(testkit::source_path("tests/support/records_contract.json"));
  // An empty read fails the test here, before the parse could report a misleading error.
  ASSERT_FALSE(text.empty());
  auto read = parse_contract_document(text);
  // On failure the error is printed by name, not as the numeric code the other tests print.
  ASSERT_TRUE(read.has_value()) << contract_read_error_name(read.error());
  EXPECT_EQ(read->entities.size(), 2u);
  // The counts pin the served contract's size, so entities or operations dropped during the read
  // would show up here.
  EXPECT_EQ(read->operations.size(), 12u);
  // The first entity's change request must survive the read, which the rules above only allow for
  // a supported planner, review and approval.
  ASSERT_TRUE(read->entities[0].change_request.has_value());
  EXPECT_TRUE(read->actions.has_value());
  ASSERT_TRUE(read->statistical_datasets.has_value());
}

}  // namespace
}  // namespace tabulon::vorn
