// Binding selection from the fake engine's contract, with single-member changes.
#include "vorn/selection.h"

#include <gtest/gtest.h>

#include "tests/support/cpp/test_paths.h"
#include "vorn/contract.h"
#include "vorn/internal/schema_shapes.h"
#include "vorn/testing/contract_test_support.h"

namespace tabulon::vorn {
namespace {

using namespace testing;
using S = SelectionError;

// Parses the fixture from disk on every call, so each test and each table row starts from an
// unmodified contract and no edit leaks into the next row.
JsonValue records_contract() {
  return json(testkit::read_file(testkit::source_path("tests/support/records_contract.json")));
}

// The index of the operation with that id in the fake engine's contract.
std::size_t operation_index(std::string_view id) {
  // Linear scan of the fixture's operations by their "id" member. An id that is absent adds a
  // non-fatal failure naming it and falls back to index 0, so the test keeps running but any edit
  // built from it lands on the first operation.
  const JsonValue contract = records_contract();
  const auto& ops = contract.find("operations")->as_array();
  for (std::size_t i = 0; i < ops.size(); ++i)
    if (ops[i].find("id")->as_string() == id) return i;
  ADD_FAILURE() << id;
  return 0;
}

// Locating the operation by id rather than by a fixed index keeps the edit tables valid when the
// fixture's operations are reordered; the rest steps descend from that operation.
Path op(std::string_view id, std::initializer_list<Step> rest) {
  return path_in("operations", operation_index(id), rest);
}

// Structured edits are applied in order, then the document is serialized and may get one textual
// substitution, then it is read as a real response. A failed read adds a failure and yields a
// default VornMetadata, so the row still reports its own mismatch.
VornMetadata metadata_of(const std::vector<Edit>& edits, std::string_view text_edit_from = {},
                         std::string_view text_edit_to = {}) {
  JsonValue document = records_contract();
  for (const Edit& edit : edits) apply(document, edit);
  std::string text = text_of(document);
  // The text edit handles changes the structured edits cannot express, such as a number's
  // representation. Only the first occurrence is replaced, and a missing pattern is reported
  // rather than ignored.
  if (!text_edit_from.empty()) {
    const std::size_t at_ = text.find(text_edit_from);
    EXPECT_NE(at_, std::string::npos) << text_edit_from;
    text.replace(at_, text_edit_from.size(), text_edit_to);
  }
  // Reading through the client fills metadata.source from the first argument. That is why bindings
  // carry it as core.source and why clearing it later yields UnboundSource.
  auto read = read_contract_response("https://engine.example/v1base/", text,
                                     "0af7651916cd43dd8448eb211c80319c", std::nullopt);
  EXPECT_TRUE(read.has_value()) << (read ? "" : client_error_message(read.error()));
  return read ? std::move(*read) : VornMetadata{};
}

// Maps a selection result to its error, or to nullopt on success, so every table row can state
// success and refusal in one expected column.
template <class T>
std::optional<S> error_of(const std::expected<T, S>& result) {
  return result ? std::nullopt : std::optional(result.error());
}

// Rows expecting a successful selection use this, because error_of returns nullopt for any result
// that has a value.
constexpr std::optional<S> kSelected = std::nullopt;
const std::string kClerk = "clerk";

TEST(WriteBindingSelection, CreateAndPatchFromTheContract) {
  const VornMetadata metadata = metadata_of({});
  auto create = select_write_binding(metadata, "records.person.create", kClerk);
  ASSERT_TRUE(create.has_value()) << selection_error_name(create.error());
  const auto& c = std::get<VornCreateBinding>(*create);
  EXPECT_EQ(c.core.source, "https://engine.example/v1base/");
  EXPECT_EQ(c.core.record_path, "/v1/records/person");
  EXPECT_EQ(c.core.dataset_identifier, "people");
  // Field lists come back in ascending byte order, so "birthDate" sorts before "email" whatever
  // the contract's order.
  EXPECT_EQ(c.writable_fields,
            (std::vector<std::string>{"birthDate", "email", "name", "status", "team"}));
  // Only the required members of createWritableFields are listed here, through
  // required_create_field_names.
  EXPECT_EQ(c.required_fields, (std::vector<std::string>{"name", "status"}));
  EXPECT_TRUE(c.core.request_schema.has_value());

  auto patch = select_write_binding(metadata, "records.person.patch", kClerk);
  ASSERT_TRUE(patch.has_value());
  const auto& p = std::get<VornPatchBinding>(*patch);
  EXPECT_EQ(p.writable_fields, (std::vector<std::string>{"email", "name", "status"}));
  EXPECT_EQ(p.removable_fields, std::vector<std::string>{"email"});
  // The patch binding reads more fields than it may write: six readable against three writable.
  EXPECT_EQ(p.readable_fields.size(), 6u);

  // Only the source is cleared. The contract stays intact, so UnboundSource is the one reason for
  // the refusal.
  VornMetadata unbound = metadata;
  unbound.source.clear();
  EXPECT_EQ(error_of(select_write_binding(unbound, "records.person.create", kClerk)),
            S::UnboundSource);
}

// Each row changes one member of an otherwise valid operation and names the single error it must
// cause. Selection compares whole shapes, so a change that looks harmless is refused all the same.
TEST(WriteBindingSelection, Refusals) {
  const std::string create = "records.person.create";
  const std::string patch = "records.person.patch";
  struct Row {
    const char* name;
    std::string operation;
    std::string profile;
    std::vector<Edit> edits;
    std::optional<S> expected;
  };
  const std::vector<Row> rows = {
      {"unknown operation", "records.person.nothing", kClerk, {}, S::NotFound},
      {"profile in other case", create, "Clerk", {}, S::ProfileMismatch},
      {"a get", "records.person.get", kClerk, {}, S::UnsupportedOperation},
      {"a capability", create, kClerk,
       {{op(create, {"requiredCapabilities"}), R"(["bulk"])"}}, S::RequiredCapability},
      {"ifMatchRequired false", create, kClerk,
       {{op(create, {"request", "ifMatchRequired"}), "false"}}, S::ContractMismatch},
      {"no schema", create, kClerk, {{op(create, {"request", "schema"}), ""}}, S::ContractMismatch},
      {"query parameters", create, kClerk,
       {{op(create, {"request", "queryParameters"}), R"(["x"])"}}, S::ContractMismatch},
      {"empty query parameters", create, kClerk,
       {{op(create, {"request", "queryParameters"}), "[]"}}, kSelected},
      {"other id", "person.create", kClerk, {{op(create, {"id"}), R"("person.create")"}}, S::ContractMismatch},
      {"create with patch fields", create, kClerk,
       {{op(create, {"patchWritableFields"}), R"(["name"])"}}, S::ContractMismatch},
      {"patch operations reordered", patch, kClerk,
       {{op(patch, {"request", "patchOperations"}), R"(["add","remove","replace","test"])"}},
       S::ContractMismatch},
      {"patch without prefix", patch, kClerk,
       {{op(patch, {"request", "patchPathPrefix"}), ""}}, S::ContractMismatch},
      {"patch content type", patch, kClerk,
       {{op(patch, {"request", "contentType"}), R"("application/json")"}}, S::ContractMismatch},
  };
  // metadata_of re-reads the fixture for each row, so the edits of one row never reach the next.
  for (const Row& row : rows) {
    const VornMetadata metadata = metadata_of(row.edits);
    EXPECT_EQ(error_of(select_write_binding(metadata, row.operation, row.profile)), row.expected)
        << row.name;
  }
}

TEST(BatchAndTombstoneSelection, ShapesAndProfiles) {
  const std::string batch = "records.person.batch";
  const std::string tombstone = "records.person.tombstone";
  const VornMetadata metadata = metadata_of({});
  auto selected = select_batch_binding(metadata, "person", kClerk);
  ASSERT_TRUE(selected.has_value()) << selection_error_name(selected.error());
  // In the fixture the batch allows both kinds of item, so its body schema carries both a create
  // and a patch alternative.
  EXPECT_TRUE(selected->allow_create && selected->allow_patch);
  EXPECT_EQ(selected->maximum_items, 100u);
  EXPECT_EQ(selected->create_required_fields, (std::vector<std::string>{"name", "status"}));
  EXPECT_EQ(selected->patch_removable_fields, std::vector<std::string>{"email"});
  auto tomb = select_tombstone_binding(metadata, "person", kClerk);
  ASSERT_TRUE(tomb.has_value());
  // A tombstone sends no request body, so its binding holds no request schema at all.
  EXPECT_FALSE(tomb->core.request_schema.has_value());

  // items is the batch body's array schema. Its maxItems must equal the operation's maximumItems,
  // so boundary rows edit both together.
  const Path items = op(batch, {"request", "schema", "properties", "items"});
  Path max_items = items;
  max_items.push_back(std::string_view("maxItems"));
  struct Row {
    const char* name;
    std::vector<Edit> edits;
    std::optional<S> expected;
  };
  // 65,535 is the largest count accepted and 65,536 the first refused, with both members edited
  // alike. Changing only the schema's maxItems to 101 against the contract's 100 is refused as
  // well.
  const std::vector<Row> batch_rows = {
      {"65,535 items", {{op(batch, {"request", "maximumItems"}), "65535"}, {max_items, "65535"}},
       kSelected},
      {"65,536 items", {{op(batch, {"request", "maximumItems"}), "65536"}, {max_items, "65536"}},
       S::ContractMismatch},
      {"schema maxItems off by one", {{max_items, "101"}}, S::ContractMismatch},
      {"both flags false",
       {{op(batch, {"request", "allowCreate"}), "false"}, {op(batch, {"request", "allowPatch"}), "false"}},
       S::ContractMismatch},
      {"create only, schema offers patch too", {{op(batch, {"request", "allowPatch"}), "false"}},
       S::ContractMismatch},
      {"only under another profile", {{op(batch, {"accessProfile"}), R"("internal")"},
                                      {{"entities", std::size_t{0}, "operations"},
                                       R"([{"operation":"batch","accessProfile":"internal"}])"}},
       S::ProfileMismatch},
      {"no batch at all", {{op(batch, {"operation"}), R"("list")"},
                           {{"entities", std::size_t{0}, "operations"}, "[]"}},
       S::NotFound},
      {"responds with another entity",
       {{op(batch, {"responseEntity"}), R"("team")"}, {op(batch, {"readableFields"}), R"(["name"])"},
        {{"entities", std::size_t{0}, "operations"}, "[]"},
        {{"entities", std::size_t{1}, "operations"}, "[]"}},
       S::ContractMismatch},
  };
  // The entity identifier "person" stays fixed while the contract changes, so each refusal comes
  // from the edit alone.
  for (const Row& row : batch_rows)
    EXPECT_EQ(error_of(select_batch_binding(metadata_of(row.edits), "person", kClerk)), row.expected)
        << row.name;
  // An entity identifier with no entity behind it is NotFound rather than a mismatch.
  EXPECT_EQ(error_of(select_batch_binding(metadata, "nobody", kClerk)), S::NotFound);
  // The tombstone refuses "application/json" as its content type, just as the patch does in the
  // write refusals.
  EXPECT_EQ(error_of(select_tombstone_binding(
                metadata_of({{op(tombstone, {"request", "contentType"}), R"("application/json")"}}),
                "person", kClerk)),
            S::ContractMismatch);
  // A batch and a tombstone that exist but are offered under another profile fail with
  // ProfileMismatch. A batch that is absent under every profile is NotFound, as the batch rows
  // show.
  EXPECT_EQ(error_of(select_tombstone_binding(metadata, "person", "reader")), S::ProfileMismatch);
}

TEST(LifecycleSelection, AuthoritiesAndTheirRefusals) {
  const VornMetadata metadata = metadata_of({});
  auto authority = select_lifecycle_authority(metadata, "person", kClerk);
  ASSERT_TRUE(authority.has_value()) << selection_error_name(authority.error());
  // The fixture offers all four lifecycle steps. The apply route comes last, with the record id
  // placeholder before "/actions/apply".
  ASSERT_EQ(authority->routes.size(), 4u);
  EXPECT_EQ(authority->routes[3].path, "/v1/records/person/{record_id}/actions/apply");
  EXPECT_EQ(authority->routes[3].operation, LifecycleOperation::ApplyRequest);
  EXPECT_EQ(authority->access_profile, kClerk);

  const std::string revise = "records.person.request.revise";
  const std::string apply = "records.person.request.apply";
  const Path apply_properties = op(apply, {"request", "schema", "properties"});
  Path with_title = apply_properties;
  with_title.push_back(std::string_view("title"));
  Path reason = apply_properties;
  reason.push_back(std::string_view("reason"));

  struct Row {
    const char* name;
    std::vector<Edit> edits;
    std::optional<S> expected;
  };
  // Request schemas are matched with schema_includes. Extra properties are allowed, but a missing
  // property or a required list in another order is refused, because arrays compare in order.
  // Lifecycle steps need exactly "change_request_lifecycle", so emptying the capabilities of all
  // four gives RequiredCapability.
  const std::vector<Row> rows = {
      {"an extra property", {{with_title, R"({"type":"string"})"}}, kSelected},
      {"without reason", {{reason, ""}}, S::ContractMismatch},
      {"revise with rebase optional", {{op(revise, {"request", "schema", "required"}), ""}},
       S::ContractMismatch},
      {"required in another order",
       {{op(apply, {"request", "schema", "required"}), R"(["effectDigest","proposalVersion"])"}},
       S::ContractMismatch},
      {"no capability", {{op(revise, {"requiredCapabilities"}), "[]"},
                         {op(apply, {"requiredCapabilities"}), "[]"},
                         {op("records.person.request.submit", {"requiredCapabilities"}), "[]"},
                         {op("records.person.request.cancel", {"requiredCapabilities"}), "[]"}},
       S::RequiredCapability},
      {"a step under another path", {{op(apply, {"path"}), R"("/v1/records/person/{record_id}/apply")"}},
       S::ContractMismatch},
  };
  // Each row re-reads the contract with its edits before the authority is selected again.
  for (const Row& row : rows)
    EXPECT_EQ(error_of(select_lifecycle_authority(metadata_of(row.edits), "person", kClerk)),
              row.expected)
        << row.name;
  // "team" exists in the fixture, since batch rows edit its entity operations, yet it offers no
  // lifecycle, so the result is NotFound.
  EXPECT_EQ(error_of(select_lifecycle_authority(metadata, "person", "reader")), S::ProfileMismatch);
  EXPECT_EQ(error_of(select_lifecycle_authority(metadata, "team", kClerk)), S::NotFound);

  // 4294967295.0 is a double: not the integer the client expects.
  const VornMetadata as_double = metadata_of({}, R"("maximum":4294967295)", R"("maximum":4294967295.0)");
  // The substitution leaves the value unchanged and alters only its representation. Because
  // schema_includes demands the same representation, the otherwise identical schema no longer
  // matches.
  EXPECT_EQ(error_of(select_lifecycle_authority(as_double, "person", kClerk)), S::ContractMismatch);

  // Two submit steps that both pass: the authority refuses a step twice.
  JsonValue document = records_contract();
  // A copy of the submit operation is appended and its id set back to the submit id. The whole
  // read then fails, so the duplicate never reaches selection.
  auto& ops = at(document, {"operations"}).as_array();
  ops.push_back(ops[operation_index("records.person.request.submit")]);
  at(document, {"operations", ops.size() - 1, "id"}) = JsonValue::string("records.person.request.submit");
  // (same id: refused by the reader; give the copy its own id and it no longer has the shape)
  auto read = read_contract_response("https://e.example/", text_of(document), "t", std::nullopt);
  EXPECT_FALSE(read.has_value());
}

// Both the operations and the entity's references to them are removed, so the contract stays
// readable and the steps are simply not offered.
TEST(LifecycleSelection, TwoRoutesWhenOnlySubmitAndCancelAreOffered) {
  JsonValue document = records_contract();
  auto& ops = at(document, {"operations"}).as_array();
  std::erase_if(ops, [](const JsonValue& o) {
    const std::string& id = o.find("id")->as_string();
    return id == "records.person.request.revise" || id == "records.person.request.apply";
  });
  auto& refs = at(document, {"entities", std::size_t{0}, "operations"}).as_array();
  std::erase_if(refs, [](const JsonValue& r) {
    const std::string& kind = r.find("operation")->as_string();
    return kind == "revise-request" || kind == "apply-request";
  });
  auto read = read_contract_response("https://e.example/", text_of(document), "t", std::nullopt);
  ASSERT_TRUE(read.has_value());
  auto authority = select_lifecycle_authority(*read, "person", kClerk);
  ASSERT_TRUE(authority.has_value());
  // With only submit and cancel offered, the authority holds two routes and cancel comes second.
  ASSERT_EQ(authority->routes.size(), 2u);
  EXPECT_EQ(authority->routes[1].operation, LifecycleOperation::CancelRequest);
}

TEST(LifecycleSelection, ResolveLifecycleRoute) {
  // Only success or refusal is checked. The route list is the variable input, and the profile
  // defaults to the fixture's profile.
  const auto resolve = [](std::vector<LifecycleRoute> routes, std::string profile = "clerk") {
    return resolve_lifecycle_route("records", "people", "sha256:x", "person", profile,
                                   "https://e.example/", std::move(routes))
        .has_value();
  };
  const LifecycleRoute submit{"/v1/records/person/{record_id}/actions/submit",
                              LifecycleOperation::SubmitRequest};
  // A lone submit route is enough to resolve, while an empty route list is refused.
  EXPECT_TRUE(resolve({submit}));
  EXPECT_FALSE(resolve({}));
  // The same route twice is refused. So is a route whose path suffix belongs to another step, and
  // so is a path without exactly one record id placeholder.
  EXPECT_FALSE(resolve({submit, submit}));
  EXPECT_FALSE(resolve({{"/v1/records/person/{record_id}/actions/apply", LifecycleOperation::SubmitRequest}}));
  EXPECT_FALSE(resolve({{"/v1/records/person/actions/submit", LifecycleOperation::SubmitRequest}}));
  // Empty segments ("//") and ".." segments are refused even where the suffix and placeholder are
  // correct.
  EXPECT_FALSE(resolve({{"//v1/{record_id}/actions/submit", LifecycleOperation::SubmitRequest}}));
  EXPECT_FALSE(resolve({{"/v1/../{record_id}/actions/submit", LifecycleOperation::SubmitRequest}}));
  EXPECT_FALSE(resolve({{"/v1/{record_id}/{record_id}/actions/submit", LifecycleOperation::SubmitRequest}}));
  // The profile must be non-empty and free of spaces and of the trailing non-ASCII bytes; a
  // leading underscore is accepted.
  EXPECT_FALSE(resolve({submit}, "cl erk"));
  EXPECT_FALSE(resolve({submit}, "clerk\xc2\xa0"));
  EXPECT_FALSE(resolve({submit}, ""));
  EXPECT_TRUE(resolve({submit}, "_audit"));
  // "/actions/submit" is the submit suffix only; "?", "#" and a fifth route are refused, and so
  // is an operation twice.
  const auto at = [](std::string path, LifecycleOperation op) { return LifecycleRoute{std::move(path), op}; };
  // The "/actions/submit" suffix is accepted only for SubmitRequest. A "?" or "#" anywhere, or a
  // control byte in a segment, refuses the path.
  EXPECT_FALSE(resolve({at("/v1/records/person/{record_id}/actions/submit", LifecycleOperation::ReviseRequest)}));
  EXPECT_FALSE(resolve({at("/v1/records/person/{record_id}?x/actions/submit", LifecycleOperation::SubmitRequest)}));
  EXPECT_FALSE(resolve({at("/v1/records/person/{record_id}#x/actions/submit", LifecycleOperation::SubmitRequest)}));
  EXPECT_FALSE(resolve({at("/v1/records/\x01/{record_id}/actions/submit", LifecycleOperation::SubmitRequest)}));
  const LifecycleRoute revise = at("/v1/records/person/{record_id}/actions/revise", LifecycleOperation::ReviseRequest);
  const LifecycleRoute cancel = at("/v1/records/person/{record_id}/actions/cancel", LifecycleOperation::CancelRequest);
  const LifecycleRoute apply = at("/v1/records/person/{record_id}/actions/apply", LifecycleOperation::ApplyRequest);
  // One route per step, at most four. A fifth route, or any operation given twice, is refused even
  // when every path is valid.
  EXPECT_TRUE(resolve({submit, revise, cancel, apply}));
  EXPECT_FALSE(resolve({submit, revise, cancel, apply, cancel}));
  EXPECT_FALSE(resolve({cancel, cancel}));
  // The 2048 bound covers the whole path: "/" is 1 byte and "{record_id}/actions/submit" is 26, so
  // 1 + 2021 + 26 = 2048 is accepted. The next call builds 2049 bytes and is refused.
  EXPECT_TRUE(resolve({at("/" + std::string(2048 - 27, 'a') + "{record_id}/actions/submit",
                          LifecycleOperation::SubmitRequest)}));
  EXPECT_FALSE(resolve({at("/" + std::string(2049 - 27, 'a') + "{record_id}/actions/submit",
                           LifecycleOperation::SubmitRequest)}));
}

TEST(AttachmentSelection, SlotsAndTheirRefusals) {
  const VornMetadata metadata = metadata_of({});
  auto slots = select_attachment_slots(metadata, "person", kClerk);
  ASSERT_TRUE(slots.has_value()) << selection_error_name(slots.error());
  // The person entity has a single attachment slot. With several, they would come back in
  // ascending byte order of the slot identifiers.
  ASSERT_EQ(slots->size(), 1u);
  const VornAttachmentSlot& photo = slots->front();
  EXPECT_EQ(photo.slot_identifier, "photo");
  // 5242880 is 5 × 1048576 bytes, and the content types keep the contract's order rather than
  // being sorted.
  EXPECT_EQ(photo.maximum_bytes, 5242880u);
  EXPECT_EQ(photo.content_types, (std::vector<std::string>{"image/png", "image/jpeg"}));
  EXPECT_EQ(photo.classification, AttachmentClassification::Restricted);
  EXPECT_TRUE(photo.can_download && photo.can_upload && photo.can_remove);
  EXPECT_EQ(photo.record_path, "/v1/records/person");

  // The photo field is the last field of every person operation.
  const auto policy_edit = [](std::string_view member, std::string value) {
    std::vector<Edit> edits;
    const JsonValue contract = records_contract();
    const auto& ops = contract.find("operations")->as_array();
    for (std::size_t i = 0; i < ops.size(); ++i) {
      if (ops[i].find("sourceEntity")->as_string() != "person") continue;
      edits.push_back({Path{std::string_view("operations"), i, std::string_view("fields"),
                            std::size_t{5}, std::string_view("schema"),
                            std::string_view("x-tabulon-attachment"), member},
                       value});
    }
    return edits;
  };
  struct Row {
    const char* name;
    std::vector<Edit> edits;
    std::optional<S> expected;
  };
  // Builds a JSON array of seventeen distinct strings, "image/x0" through "image/x16", one more
  // than the accepted count of content types.
  std::string seventeen = "[";
  for (int i = 0; i < 17; ++i) seventeen += (i ? ",\"image/x" : "\"image/x") + std::to_string(i) + "\"";
  seventeen += "]";
  // 16,777,216 bytes is accepted and one byte more is refused, as is zero. Content types must be
  // distinct and lower case. Removing remove while upload remains is refused, but removing both
  // leaves a download-only slot that passes. Verification members must keep the contract's exact
  // order.
  const std::vector<Row> rows = {
      {"maximumBytes 16,777,216", policy_edit("maximumBytes", "16777216"), kSelected},
      {"maximumBytes 16,777,217", policy_edit("maximumBytes", "16777217"), S::ContractMismatch},
      {"maximumBytes 0", policy_edit("maximumBytes", "0"), S::ContractMismatch},
      {"content type twice", policy_edit("contentTypes", R"(["image/png","image/png"])"),
       S::ContractMismatch},
      {"content type upper case", policy_edit("contentTypes", R"(["Image/PNG"])"), S::ContractMismatch},
      {"17 content types", policy_edit("contentTypes", seventeen), S::ContractMismatch},
      {"upload without remove", policy_edit("remove", ""), S::ContractMismatch},
      {"download only",
       [&] {
         auto e = policy_edit("remove", "");
         auto u = policy_edit("upload", "");
         e.insert(e.end(), u.begin(), u.end());
         return e;
       }(),
       kSelected},
      {"classification unknown", policy_edit("classification", R"("secret")"), S::ContractMismatch},
      {"verification reordered",
       policy_edit("verification",
                   R"({"statusField":"verificationStatus","allowedStatuses":["approved","notRequired"],"pendingOrRejectedBlocks":["download","submit"]})"),
       S::ContractMismatch},
  };
  // Each policy row re-reads the contract; a profile or entity that does not fit is checked
  // separately afterwards.
  for (const Row& row : rows)
    EXPECT_EQ(error_of(select_attachment_slots(metadata_of(row.edits), "person", kClerk)),
              row.expected)
        << row.name;
  EXPECT_EQ(error_of(select_attachment_slots(metadata, "person", "reader")), S::ProfileMismatch);
  EXPECT_EQ(error_of(select_attachment_slots(metadata, "team", kClerk)), S::NotFound);
}

TEST(ActionSelection, BindingAndRefusals) {
  const VornMetadata metadata = metadata_of({});
  auto binding = select_immediate_action_binding(metadata, "close-case", kClerk);
  ASSERT_TRUE(binding.has_value()) << selection_error_name(binding.error());
  // The fixture's close-case action takes handler input. Its binding records the contract
  // revision, the single required condition key "target" and one result effect pairing "closed"
  // with "person".
  EXPECT_TRUE(binding->handler_mode);
  EXPECT_EQ(binding->contract_revision, metadata.contract.revision);
  EXPECT_EQ(binding->required_condition_keys, std::vector<std::string>{"target"});
  ASSERT_EQ(binding->result_effects.size(), 1u);
  EXPECT_EQ(binding->result_effects[0], (std::pair<std::string, std::string>{"closed", "person"}));
  EXPECT_TRUE(binding->inputs[1].nullable);

  // Every action edit targets the first entry of the actions array, which in the fixture is
  // close-case.
  const auto action = [](std::initializer_list<Step> rest) { return path_in("actions", 0, rest); };
  struct Row {
    const char* name;
    std::vector<Edit> edits;
    std::optional<S> expected;
  };
  // 17 targets and a text length of 10,000,001 break the supported bounds, the latter being the
  // same limit check_declared_field_type enforces. A non-empty capability list gives
  // RequiredCapability. A fixed mode with the fixture's string-bound input, a missing mode, a
  // handler input made non-nullable, a tombstone effect and a reference to another entity are each
  // refused as mismatches.
  const std::vector<Row> rows = {
      {"17 targets", {{action({"bounds", "maximumTargets"}), "17"}}, S::ContractMismatch},
      {"a text of 10,000,001", {{action({"inputs", std::size_t{1}, "fieldType", "maximumLength"}), "10000001"}},
       S::ContractMismatch},
      {"a capability", {{action({"requiredCapabilities"}), R"(["x"])"}}, S::RequiredCapability},
      {"fixed mode with a string bound", {{action({"inputMode"}), R"("fixed")"}}, S::ContractMismatch},
      {"no mode", {{action({"inputMode"}), ""}}, S::ContractMismatch},
      {"handler input nullable like required",
       {{action({"inputs", std::size_t{1}, "nullable"}), "false"}}, S::ContractMismatch},
      {"tombstone effect", {{action({"resultEffects", std::size_t{0}, "operation"}), R"("tombstone")"}},
       S::ContractMismatch},
      {"reference to another entity",
       {{action({"inputs", std::size_t{0}, "fieldType", "target"}), R"("team")"}}, S::ContractMismatch},
  };
  // Each row re-reads the contract with its edits before the action is selected again.
  for (const Row& row : rows)
    EXPECT_EQ(error_of(select_immediate_action_binding(metadata_of(row.edits), "close-case", kClerk)),
              row.expected)
        << row.name;
  EXPECT_EQ(error_of(select_immediate_action_binding(metadata, "close-case", "reader")),
            S::ProfileMismatch);
  // An action identifier with no action behind it is NotFound.
  EXPECT_EQ(error_of(select_immediate_action_binding(metadata, "open-case", kClerk)), S::NotFound);
}

TEST(DeclaredFieldTypes, SupportedOrNot) {
  // Each case hands one "fieldType" object to check_declared_field_type and expects support or
  // refusal.
  const auto supported = [](const char* text) { return check_declared_field_type(json(text)); };
  // The type name is matched exactly, including case, and must sit under "type". Text allows up to
  // 10,000,000 characters. A string needs its minimumLength no greater than its maximumLength.
  EXPECT_TRUE(supported(R"({"type":"date"})"));
  EXPECT_FALSE(supported(R"({"type":"Date"})"));
  EXPECT_FALSE(supported(R"({"kind":"date"})"));
  EXPECT_TRUE(supported(R"({"type":"text","maximumLength":10000000})"));
  EXPECT_FALSE(supported(R"({"type":"text","maximumLength":10000001})"));
  EXPECT_TRUE(supported(R"({"type":"string","minimumLength":0,"maximumLength":4})"));
  EXPECT_FALSE(supported(R"({"type":"string","minimumLength":5,"maximumLength":4})"));
  // A decimal bound must show exactly "scale" fraction digits without a leading zero and fit the
  // precision: with precision 5 and scale 2, 999.99 fits but 1000.00 needs six digits. The minimum
  // may not exceed the maximum. Precision 2 with scale 2 leaves no integer digits, so 0.99 passes
  // and 1.99 does not.
  EXPECT_FALSE(supported(R"({"type":"decimal","precision":39,"scale":0})"));
  EXPECT_TRUE(supported(R"({"type":"decimal","precision":5,"scale":2,"minimum":"-999.99","maximum":"999.99"})"));
  EXPECT_FALSE(supported(R"({"type":"decimal","precision":5,"scale":2,"minimum":"1000.00"})"));
  EXPECT_FALSE(supported(R"({"type":"decimal","precision":5,"scale":2,"minimum":"01.00"})"));
  EXPECT_FALSE(supported(R"({"type":"decimal","precision":5,"scale":2,"maximum":"1.0"})"));
  EXPECT_FALSE(supported(R"({"type":"decimal","precision":5,"scale":2,"minimum":"2.00","maximum":"1.00"})"));
  EXPECT_TRUE(supported(R"({"type":"decimal","precision":5,"scale":2,"minimum":"-2.00","maximum":"-1.00"})"));
  EXPECT_TRUE(supported(R"({"type":"decimal","precision":2,"scale":2,"maximum":"0.99"})"));
  EXPECT_FALSE(supported(R"({"type":"decimal","precision":2,"scale":2,"maximum":"1.99"})"));
  // References are accepted with onDelete "restrict" and refused with "cascade". Points allow up
  // to 9 digits of precision, and a bbox whose west exceeds its east is refused.
  EXPECT_TRUE(supported(R"({"type":"reference","target":"person","onDelete":"restrict"})"));
  EXPECT_FALSE(supported(R"({"type":"reference","target":"person","onDelete":"cascade"})"));
  EXPECT_TRUE(supported(R"({"type":"crs84-point","precision":9})"));
  EXPECT_FALSE(supported(R"({"type":"crs84-point","precision":10})"));
  EXPECT_FALSE(supported(R"({"type":"crs84-point","precision":3,"bbox":{"west":"10","south":"0","east":"-10","north":"1"}})"));
  // Vocabulary values must be non-empty and distinct. A structured field's maximumBytes may not
  // reach 1048577.
  EXPECT_TRUE(supported(R"({"type":"vocabulary-code","vocabulary":"v","values":["a","b"]})"));
  EXPECT_FALSE(supported(R"({"type":"vocabulary-code","vocabulary":"v","values":[]})"));
  EXPECT_FALSE(supported(R"({"type":"vocabulary-code","vocabulary":"v","values":["a","a"]})"));
  EXPECT_TRUE(supported(R"({"type":"structured","maximumBytes":1024,"schema":{"type":"object","additionalProperties":false}})"));
  EXPECT_FALSE(supported(R"({"type":"structured","maximumBytes":1048577,"schema":{"type":"object","additionalProperties":false}})"));
}

TEST(SchemaShapes, StructuredFieldSchemas) {
  const auto accepted = [](const std::string& text) { return check_structured_field_schema(json(text)); };
  // Objects must set additionalProperties to false at every level, including nested properties.
  // Arrays need an items schema given as an object, not as a boolean.
  EXPECT_TRUE(accepted(R"({"type":"object","additionalProperties":false})"));
  EXPECT_FALSE(accepted(R"({"type":"object","additionalProperties":true})"));
  EXPECT_FALSE(accepted(R"({"type":"object"})"));
  EXPECT_TRUE(accepted(R"({"type":["object","null"],"additionalProperties":false,"properties":{}})"));
  EXPECT_TRUE(accepted(R"({"type":"array","items":{"type":"string"}})"));
  EXPECT_FALSE(accepted(R"({"type":"array"})"));
  EXPECT_FALSE(accepted(R"({"type":"array","items":true})"));
  EXPECT_FALSE(accepted(R"({"type":"object","additionalProperties":false,"properties":{"a":{"type":"object"}}})"));
  // "$ref" is accepted only as a string pointing into the schema's own "$defs". An external file
  // or a non-string "$ref" is refused.
  EXPECT_TRUE(accepted(R"({"type":"object","additionalProperties":false,"$defs":{"a":{"type":"string"}},"properties":{"x":{"$ref":"#/$defs/a"}}})"));
  EXPECT_FALSE(accepted(R"({"type":"object","additionalProperties":false,"properties":{"x":{"$ref":"other.json"}}})"));
  EXPECT_FALSE(accepted(R"({"type":"object","additionalProperties":false,"properties":{"x":{"$ref":5}}})"));
  EXPECT_FALSE(accepted(R"({"type":"object","additionalProperties":false,"const":18014398509481985})"));
  // A "$schema" member does not prevent acceptance, but a keyword with a value of the wrong type,
  // such as a text minProperties, is refused.
  EXPECT_TRUE(accepted(R"({"$schema":"http://json-schema.org/draft-07/schema#","type":"object","additionalProperties":false})"));
  EXPECT_FALSE(accepted(R"({"type":"object","additionalProperties":false,"minProperties":"x"})"));
  // The canonical text at 65,536 bytes passes that step; one byte more does not.
  const std::string frame = R"({"additionalProperties":false,"description":"","type":"object"})";
  const std::string fits(65536 - frame.size(), 'd');
  EXPECT_TRUE(accepted(R"({"type":"object","additionalProperties":false,"description":")" + fits + "\"}"));
  EXPECT_FALSE(accepted(R"({"type":"object","additionalProperties":false,"description":")" + fits + "d\"}"));
}

TEST(SchemaShapes, BatchBodiesAndDiscriminators) {
  // Builds a batch body whose items array holds between 1 and max items, each item one of the
  // given alternatives.
  const auto schema = [](const std::string& alternatives, int max = 10) {
    return json(R"({"properties":{"items":{"minItems":1,"maxItems":)" + std::to_string(max) +
                R"(,"items":{"oneOf":[)" + alternatives + "]}}}}");
  };
  const std::string create = R"({"properties":{"operation":{"const":"create"}}})";
  const std::string patch = R"({"properties":{"operation":{"const":"patch"}}})";
  // The alternatives must match the allowed item kinds exactly, each once. With only create
  // allowed, an extra patch alternative, a lone patch or a duplicated create are all refused, as
  // is a maxItems of 11 against a maximum of 10.
  EXPECT_TRUE(check_batch_body_schema(schema(create), 10, true, false));
  EXPECT_FALSE(check_batch_body_schema(schema(create + "," + patch), 10, true, false));
  EXPECT_FALSE(check_batch_body_schema(schema(patch), 10, true, false));
  EXPECT_TRUE(check_batch_body_schema(schema(create + "," + patch), 10, true, true));
  EXPECT_FALSE(check_batch_body_schema(schema(create + "," + create), 10, true, false));
  EXPECT_FALSE(check_batch_body_schema(schema(create, 11), 10, true, false));
  // operation_discriminators keeps string "const" values of the "operation" property, each once.
  // It passes over a numeric const and an alternative without that property, so the list becomes
  // just "create".
  const JsonValue alternatives = json(R"([{"properties":{"operation":{"const":1}}},{"type":"x"},)" + create + "," + create + "]");
  EXPECT_EQ(operation_discriminators(alternatives.as_array()), std::vector<std::string>{"create"});
}

}  // namespace
}  // namespace tabulon::vorn
