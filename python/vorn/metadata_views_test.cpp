// The VornMetadata views of the fake engine's contract: keys, absent members, sources.
#include "python/vorn/metadata_views.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/cpp/test_paths.h"
#include "vorn/contract.h"

namespace tabulon::vorn_py {
namespace {

// Loads the fixture contract from the source tree. A parse failure aborts the whole test binary
// instead of failing a single test.
vorn::ContractDocument fake_engine_contract() {
  const std::string text =
      testkit::read_file(testkit::source_path("tests/support/records_contract.json"));
  auto read = vorn::parse_contract_document(text);
  if (!read) std::abort();
  return std::move(*read);
}

// Returns the member names in stored order, which is why the expected key lists below are written
// in byte order.
std::vector<std::string> keys(const JsonValue& object) {
  std::vector<std::string> out;
  for (const auto& member : object.as_object()) out.push_back(member.name);
  return out;
}

TEST(MetadataViews, OperationViewKeysAndQuery) {
  const auto contract = fake_engine_contract();
  const JsonValue views = operations_view(contract);
  ASSERT_EQ(views.as_array().size(), contract.operations.size());
  // Relies on the fixture's first operation being a create without a query and its third having a
  // spatial query.
  const JsonValue& create = views.as_array()[0];
  EXPECT_EQ(keys(create),
            (std::vector<std::string>{"access_profile", "create_writable_fields", "entity_label",
                                      "fields", "id", "kind", "method", "patch_writable_fields",
                                      "path", "query", "read_path", "readable_fields",
                                      "readable_request_fields", "request",
                                      "required_capabilities", "response_entity", "selectors",
                                      "source_entity", "title_fields"}));
  EXPECT_TRUE(create.find("query")->is_null());
  const JsonValue& list = views.as_array()[2];
  const JsonValue& query = *list.find("query");
  EXPECT_EQ(keys(query).front(), "allowCount");
  ASSERT_NE(query.find("spatialQueries"), nullptr);
  const JsonValue& sortable = query.find("sortableFields")->as_array()[0];
  // Shows omission: the sortable field carries directions, while the selectable field has neither
  // directions nor operators.
  EXPECT_EQ(keys(sortable), (std::vector<std::string>{"apiName", "directions", "id"}));
  const JsonValue& selectable = query.find("selectableFields")->as_array()[0];
  EXPECT_EQ(keys(selectable), (std::vector<std::string>{"apiName", "id"}));
}

TEST(MetadataViews, ChangeRequestAndActionViews) {
  const auto contract = fake_engine_contract();
  const JsonValue view = change_request_view(*contract.entities[0].change_request);
  const JsonValue& effects = *view.find("effects");
  // A target without a named source carries no source keys at all.
  EXPECT_EQ(keys(*effects.as_array()[0].find("target")), std::vector<std::string>{"entity"});
  EXPECT_EQ(*effects.as_array()[1].find("target")->find("from_effect"),
            JsonValue::string("relabel"));
  EXPECT_EQ(keys(effects.as_array()[1].find("set")->as_array()[0]),
            std::vector<std::string>{"field"});
  EXPECT_EQ(*view.find("review")->find("policy_id"), JsonValue::string("two-person"));

  const JsonValue actions = immediate_actions_view(contract);
  // The fixture declares exactly one immediate action.
  ASSERT_EQ(actions.as_array().size(), 1u);
  EXPECT_EQ(*actions.as_array()[0].find("invoke_path"), JsonValue::string("/v1/actions/close-case"));
}

}  // namespace
}  // namespace tabulon::vorn_py
