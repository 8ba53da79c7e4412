// Batches: the change context, the answer reader, and the exchange over loopback (binding
// checks before anything is sent, resends, the answer read against its request).
#include "vorn/batch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "vorn/loopback_fixture.h"
#include "vorn/strict_json.h"
#include "vorn/test_answers.h"

namespace tabulon::vorn {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// The snapshot text of a healthy answer. The reader tests expect it back unchanged in
// BatchResult::snapshot, and the mismatch cases build their bad snapshots from its form:
// upper-case, another prefix, braces.
constexpr std::string_view kSnapshot = "vorn1_0190c0de-7d4e-7abc-8def-0123456789ab";
// The id every ResultText writes unless a case replaces it. Lowercase and hyphenated, it passes
// the reader's id rule, while the upper-case and unhyphenated variants further down must be
// refused.
constexpr std::string_view kRecordId = "0190c0de-7d4e-7abc-8def-0123456789ac";

// A binding with both operations permitted, up to 100 items and 1,048,576 body bytes. Each field
// set is listed in ascending order, which check_batch_create_fields needs because std::includes
// only works on sorted ranges. Tests copy this binding and change one member to reach each
// refusal.
VornBatchBinding person_batch_binding(std::string source) {
  VornBatchBinding b;
  // The source comes from the caller so the exchange tests can bind to the loopback server's base
  // URL, which check_batch_request_binding compares with the client's. The record path here is
  // what the batch target extends with ":batch".
  b.core = {std::move(source), "records", "people", "sha256:1f", "records.person.batch", "clerk",
            "person", "/v1/records/person", std::nullopt};
  b.allow_create = true;
  b.allow_patch = true;
  b.maximum_items = 100;
  b.maximum_body_bytes = 1048576;
  // The answer reader refuses result data holding any member outside this set (the birthDate
  // case), and a patch test operation on a field outside it is refused as well.
  b.readable_fields = {"email", "name", "status"};
  b.create_writable_fields = {"email", "name", "status"};
  // Only "name" is required, so a create holding just "email" is an ItemMismatch even though
  // "email" is writable.
  b.create_required_fields = {"name"};
  b.patch_writable_fields = {"name", "status"};
  // Only "email" may be removed, so a patch removing "name" is refused although "name" is
  // patch-writable.
  b.patch_removable_fields = {"email"};
  return b;
}

// A request of one create and one patch (its body is not read by the answer reader).
BatchRequest two_item_request(std::string source = "http://127.0.0.1/") {
  // The answer reader never looks at this body. The operations list alone fixes how many results
  // an answer must hold and which operation each must name, so every answer in these tests needs
  // exactly one create result followed by one patch result.
  return BatchRequest{SecretBytes(R"({"items":[]})"),
                      {BatchOperation::Create, BatchOperation::Patch},
                      person_batch_binding(std::move(source))};
}

// One result element; each member's JSON text can be replaced, or left out with "".
struct ResultText {
  // Each member is held as raw JSON text rather than a value, so a case can put in text of the
  // wrong type (a number for the operation, a string for the revision) or text no JsonValue could
  // express.
  std::string operation = R"("create")";
  std::string id = "\"" + std::string(kRecordId) + "\"";
  std::string revision = "1";
  // The JSON string's content carries escaped quotes, so the tag the reader decodes is quoted, in
  // the strong form it accepts.
  std::string etag = R"("\"vorn-r1-0190c0de\"")";
  std::string data = R"({"name":"Ada"})";
  // Written verbatim after the five members with a leading comma, so a case can add an unexpected
  // member.
  std::string extra;  // a sixth member, e.g. "\"x\":1"

  // With every default the result is
  // {"operation":"create","id":"<kRecordId>","revision":1,"etag":"\"vorn-r1-0190c0de\"","data":{"name":"Ada"}},
  // members in this fixed order.
  std::string json() const {
    std::string out = "{";
    const auto member = [&](std::string_view name, const std::string& value) {
      // An empty text leaves the member out completely, which is how the "no data" and "data
      // instead of etag" cases remove members.
      if (value.empty()) return;
      // Only "{" in the output means no member has been written yet, so a comma goes only between
      // members, even when earlier members were left out.
      if (out.size() > 1) out += ",";
      out += "\"" + std::string(name) + "\":" + value;
    };
    member("operation", operation);
    member("id", id);
    member("revision", revision);
    member("etag", etag);
    member("data", data);
    if (!extra.empty()) out += "," + extra;
    return out + "}";
  }
};

// A healthy patch result at revision 4. Its data holds all three readable members, one of them
// null, and the healthy-answer test counts those three.
ResultText patch_result() {
  ResultText r;
  r.operation = R"("patch")";
  r.revision = "4";
  r.data = R"({"email":null,"name":"Ada L","status":"active"})";
  return r;
}

// The snapshot is raw JSON text, defaulting to the quoted kSnapshot, so cases can pass a number or
// a changed string. The extra text becomes a further top-level member after "results".
std::string answer_text(const std::vector<ResultText>& results,
                        std::string snapshot = "\"" + std::string(kSnapshot) + "\"",
                        std::string extra = "") {
  std::string out = R"({"snapshot":)" + snapshot + R"(,"results":[)";
  // Two results give {"snapshot":"...","results":[{...},{...}]}: a comma goes before every element
  // except the first.
  for (std::size_t i = 0; i < results.size(); ++i) out += (i ? "," : "") + results[i].json();
  out += "]";
  if (!extra.empty()) out += "," + extra;
  return out + "}";
}

// The answer that matches two_item_request: one create result, then one patch result, both with
// default fields.
std::string healthy_batch_answer() { return answer_text({ResultText{}, patch_result()}); }

// ---- names, messages, change context -------------------------------------------------------

TEST(BatchOperationName, OnlyTheExactLowerCaseNames) {
  // Only these two exact texts are read. The loop shows that changes of case, a trailing space,
  // the empty text and other verbs are all refused.
  EXPECT_EQ(read_batch_operation_name("create"), BatchOperation::Create);
  EXPECT_EQ(read_batch_operation_name("patch"), BatchOperation::Patch);
  for (std::string_view text : {"Create", "PATCH", "", "create ", "remove", "tombstone"})
    EXPECT_FALSE(read_batch_operation_name(text)) << text;
  EXPECT_EQ(batch_operation_name(BatchOperation::Patch), "patch");
}

TEST(BatchChangeContext, LengthBounds) {
  // 64 bytes is the largest accepted reason code. The loop tries 0 and 65, one past each end of
  // the range.
  EXPECT_TRUE(correction_context(std::string(64, 'c')));
  for (std::size_t n : {0u, 65u})
    EXPECT_EQ(correction_context(std::string(n, 'c')).error(),
              BatchError::InvalidCorrectionReasonCode);

  // The same boundary test for the reason text: 4096 bytes pass, and 0 and 4097 fail.
  EXPECT_EQ(set_change_reason_text(change_context(), std::string(4096, 'r'))->reason_text,
            std::string(4096, 'r'));
  for (std::size_t n : {0u, 4097u})
    EXPECT_EQ(set_change_reason_text(change_context(), std::string(n, 'r')).error(),
              BatchError::InvalidReasonText);
  // A later text replaces the earlier one.
  auto replaced_text = set_change_reason_text(*set_change_reason_text(change_context(), "a"), "b");
  EXPECT_EQ(replaced_text->reason_text, "b");
}

TEST(BatchChangeContext, SourceReferences) {
  // The first two calls get a copy of the empty context, so their refusals leave `context`
  // unchanged. The loop then moves it in and takes each result back.
  ChangeContext context = change_context();
  auto refused = add_change_source_reference(context, "");
  EXPECT_EQ(refused.error(), BatchError::InvalidSourceReference);
  EXPECT_EQ(add_change_source_reference(context, std::string(257, 's')).error(),
            BatchError::InvalidSourceReference);
  // Sixteen additions fill the list. The first is exactly 256 bytes, the largest length accepted,
  // and the rest are short digit texts. Order is kept, so index 1 holds "1".
  for (int i = 0; i < 16; ++i) {
    auto added = add_change_source_reference(std::move(context), i == 0 ? std::string(256, 's')
                                                                        : std::to_string(i));
    ASSERT_TRUE(added) << i;
    context = std::move(*added);
  }
  EXPECT_EQ(context.source_references.size(), 16u);
  EXPECT_EQ(context.source_references[1], "1");
  // The 17th is refused for its count, before its length is looked at.
  EXPECT_EQ(add_change_source_reference(context, "").error(), BatchError::TooManySourceReferences);
  // Even a reference of valid length is refused once 16 are held, with the count error rather than
  // a length error.
  EXPECT_EQ(add_change_source_reference(context, "x").error(), BatchError::TooManySourceReferences);
}

// Walks every enumerator by its integer value, from 0 to BatchResponseMismatch. This relies on the
// enumerators running from 0 without gaps and on BatchResponseMismatch staying last. A value added
// after it would not be checked unless the bound moves.
TEST(BatchError, EveryValueHasItsOwnMessage) {
  std::vector<std::string_view> seen;
  for (int i = 0; i <= static_cast<int>(BatchError::BatchResponseMismatch); ++i) {
    const std::string_view message = batch_error_message(static_cast<BatchError>(i));
    EXPECT_TRUE(message.starts_with("the Base Tabulon Engine ")) << message;
    // Uniqueness is checked by counting the new message among those already seen, so any two
    // values sharing a message fail here.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), message), 0) << message;
    seen.push_back(message);
  }
  EXPECT_EQ(batch_error_message(BatchError::BatchResponseMismatch),
            "the Base Tabulon Engine batch response does not match the selected operation");
}

// ---- items and the body ------------------------------------------------------------------

JsonValue object_of(std::initializer_list<std::pair<const char*, JsonValue>> members) {
  // Members may be given in any order and go to object_from_unsorted as listed. A refusal aborts,
  // so a broken fixture fails at once instead of yielding an empty value.
  JsonObject sorted;
  for (const auto& [name, value] : members) sorted.push_back({name, value});
  JsonValue out;
  if (!JsonValue::object_from_unsorted(std::move(sorted), out)) std::abort();
  return out;
}

// Builds the create body before any batch check and aborts if that fails. The item tests therefore
// see only refusals made by check_batch_create_item itself.
RecordCreateRequest create_of(JsonValue data) {
  auto built = build_create_body(std::move(data));
  if (!built) std::abort();
  return std::move(*built);
}

// Each operation other than remove gets the string "v" as its value, and a remove gets none. That
// is why the exact-bytes test expects "value":"v" on the replace and no value on the remove.
RecordPatchRequest patch_of(std::initializer_list<std::pair<PatchOp, const char*>> operations) {
  JsonPatchBuilder builder;
  for (const auto& [op, field] : operations) {
    std::optional<JsonValue> value;
    if (op != PatchOp::Remove) value = JsonValue::string("v");
    if (!push_patch_operation(builder, op, field, std::move(value))) std::abort();
  }
  auto built = build_json_patch(std::move(builder));
  if (!built) std::abort();
  return std::move(*built);
}

constexpr Uuid kUuid{0x01, 0x90, 0xc0, 0xde, 0x7d, 0x4e, 0x7a, 0xbc,
                     0x8d, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xac};
// A quoted strong tag. The body writes it as "ifMatch" with its quotes escaped as \".
constexpr std::string_view kItemEtag = "\"vorn-r3-0190c0de\"";

// One create of {"name": "Ada"}, one patch replacing the name and removing the e-mail.
std::expected<BatchBuilder, BatchError> two_items(const VornBatchBinding& binding) {
  // The builder passes through both checks by value. A refused create returns early, so the patch
  // check only runs on a builder that already holds the create.
  auto builder = check_batch_create_item(
      BatchBuilder(binding), create_of(object_of({{"name", JsonValue::string("Ada")}})));
  if (!builder) return builder;
  return check_batch_patch_item(std::move(*builder), kUuid, std::string(kItemEtag),
                                patch_of({{PatchOp::Replace, "name"}, {PatchOp::Remove, "email"}}));
}

// Turns an error into "error " plus its message, so a failed build shows up as readable text in a
// string comparison instead of an empty body.
std::string body_of(std::expected<BatchRequest, BatchError> request) {
  if (!request) return "error " + std::string(batch_error_message(request.error()));
  return std::string(request->body.view());
}

TEST(BatchBody, TheExactBytes) {
  const VornBatchBinding binding = person_batch_binding("http://127.0.0.1/");
  auto builder = two_items(binding);
  ASSERT_TRUE(builder);
  // Each step moves the previous context into the next call. The expected body shows the member
  // order kind, reasonCode, reasonText, sourceReferences, with the quote and newline of the reason
  // written as \" and \n.
  auto context = correction_context("typo");
  context = set_change_reason_text(std::move(*context), "a \"quoted\" reason\n");
  context = add_change_source_reference(std::move(*context), "ticket-1");
  context = add_change_source_reference(std::move(*context), "ticket-2");
  // The context is set after both items were pushed; build_batch_body writes it after the items
  // array.
  builder->change_context = std::move(*context);
  auto request = build_batch_body(std::move(*builder));
  ASSERT_TRUE(request);
  // A create item holds "operation" and "data". A patch item holds "operation", "recordId",
  // "ifMatch" and "patch", and each path is "/data/" followed by the field name.
  EXPECT_EQ(request->body.view(),
            R"({"items":[{"operation":"create","data":{"name":"Ada"}},)"
            R"({"operation":"patch","recordId":"0190c0de-7d4e-7abc-8def-0123456789ac",)"
            R"("ifMatch":"\"vorn-r3-0190c0de\"","patch":[{"op":"replace","path":"/data/name",)"
            R"("value":"v"},{"op":"remove","path":"/data/email"}]}],)"
            R"("changeContext":{"kind":"correction","reasonCode":"typo",)"
            R"("reasonText":"a \"quoted\" reason\n","sourceReferences":["ticket-1","ticket-2"]}})");
  EXPECT_EQ(request->operations,
            (std::vector<BatchOperation>{BatchOperation::Create, BatchOperation::Patch}));
  // The request holds a copy of the binding equal in every member, which
  // check_batch_request_binding later compares with the selected binding.
  EXPECT_EQ(request->binding, binding);
  // The body is what the engine reads: strict JSON.
  EXPECT_TRUE(parse_strict_json(request->body.view()));

  // An ordinary change without optional members; an empty reference list writes nothing.
  auto plain = two_items(binding);
  // A plain change with no optional members writes only "kind":"change". A builder with no context
  // at all writes no changeContext member, so its body ends right after the items array with
  // "]}]}".
  plain->change_context = change_context();
  EXPECT_TRUE(body_of(build_batch_body(std::move(*plain)))
                  .ends_with(R"(]}],"changeContext":{"kind":"change"}})"));
  auto none = two_items(binding);
  EXPECT_TRUE(body_of(build_batch_body(std::move(*none))).ends_with("]}]}"));
}

TEST(BatchBody, ItemChecks) {
  VornBatchBinding binding = person_batch_binding("http://127.0.0.1/");
  // Each call starts from a fresh builder, so every refusal is caused by that one item alone.
  const auto create = [&](const VornBatchBinding& b, JsonValue data) {
    return check_batch_create_item(BatchBuilder(b), create_of(std::move(data)));
  };
  const auto patch = [&](const VornBatchBinding& b, RecordPatchRequest request) {
    return check_batch_patch_item(BatchBuilder(b), kUuid, std::string(kItemEtag),
                                  std::move(request));
  };
  const JsonValue ada = object_of({{"name", JsonValue::string("Ada")}});

  // A null value for the writable "email" still passes: the create checks look only at which field
  // names are present.
  EXPECT_TRUE(create(binding, object_of({{"name", JsonValue::string("Ada")},
                                         {"email", JsonValue::null()}})));
  EXPECT_EQ(create(binding, object_of({{"email", JsonValue::null()}})).error(),
            BatchError::ItemMismatch) << "a required field left out";
  EXPECT_EQ(create(binding, object_of({{"name", JsonValue::string("Ada")},
                                       {"birthDate", JsonValue::string("1815-12-10")}}))
                .error(),
            BatchError::ItemMismatch) << "a field outside the writable set";
  EXPECT_EQ(patch(binding, patch_of({{PatchOp::Remove, "name"}})).error(),
            BatchError::ItemMismatch) << "a field not removable";
  // The test operation comes first and names a field outside the readable set. The whole item is
  // refused even though the replace of "name" is allowed.
  EXPECT_EQ(patch(binding, patch_of({{PatchOp::Test, "birthDate"}, {PatchOp::Replace, "name"}}))
                .error(),
            BatchError::ItemMismatch) << "a test of a field not readable";

  // A create with recovery state attached is refused as ItemMismatch even though its fields would
  // pass the binding.
  auto recovered = create_of(ada);
  auto key = make_idempotency_key("k-1");
  recovered.recovery.emplace(
      CreateRecovery{VornCreateBinding{}, std::move(*key), RecordFormat::Json});
  EXPECT_EQ(check_batch_create_item(BatchBuilder(binding), std::move(recovered)).error(),
            BatchError::ItemMismatch) << "a recovered create";

  // Turning off either permission refuses that kind of item with OperationNotPermitted, while the
  // other kind is still allowed.
  VornBatchBinding patches_only = binding;
  patches_only.allow_create = false;
  EXPECT_EQ(create(patches_only, ada).error(), BatchError::OperationNotPermitted);
  VornBatchBinding creates_only = binding;
  creates_only.allow_patch = false;
  EXPECT_EQ(patch(creates_only, patch_of({{PatchOp::Replace, "name"}})).error(),
            BatchError::OperationNotPermitted);
}

TEST(BatchBody, ItemCountAndBodyBounds) {
  VornBatchBinding binding = person_batch_binding("http://127.0.0.1/");
  // An empty builder cannot be built at all; NoItems comes before any bound is checked.
  EXPECT_EQ(build_batch_body(BatchBuilder(binding)).error(), BatchError::NoItems);

  // With the maximum at 2, two_items fills the builder, so the third push fails with TooManyItems
  // instead of being accepted.
  binding.maximum_items = 2;
  auto full = two_items(binding);
  ASSERT_TRUE(full);
  auto third = check_batch_create_item(std::move(*full),
                                       create_of(object_of({{"name", JsonValue::string("B")}})));
  EXPECT_EQ(third.error(), BatchError::TooManyItems);

  // First measures the body under the roomy bound. A maximum equal to that size is accepted, so
  // the bound is inclusive; one byte less gives OversizedBatchBody.
  const std::size_t size = body_of(build_batch_body(*two_items(binding))).size();
  binding.maximum_body_bytes = size;
  EXPECT_EQ(body_of(build_batch_body(*two_items(binding))).size(), size);
  binding.maximum_body_bytes = size - 1;
  EXPECT_EQ(build_batch_body(*two_items(binding)).error(), BatchError::OversizedBatchBody);

  // The change context alone: 4096 control bytes are written as 24,576 bytes of escapes.
  binding.maximum_body_bytes = 1 << 20;
  auto escaped = two_items(binding);
  escaped->change_context =
      set_change_reason_text(change_context(), std::string(4096, '\x01')).value();
  EXPECT_EQ(build_batch_body(std::move(*escaped)).error(), BatchError::OversizedBatchBody);
  auto printable = two_items(binding);
  printable->change_context =
      set_change_reason_text(change_context(), std::string(4096, 'r')).value();
  EXPECT_TRUE(build_batch_body(std::move(*printable)));
}

// The deepest data a create item may hold (arrays down to level 124) goes out in a batch body
// and comes back, four containers deeper, in a batch answer the strict reader still reads.
TEST(BatchBody, TheDeepestDataRoundTrips) {
  const VornBatchBinding binding = person_batch_binding("http://127.0.0.1/");
  JsonValue deep = JsonValue::integer(0);
  // Wrapping from 124 down to 2 gives 123 nested arrays around the integer 0. The data object
  // itself is level 1, so the innermost array sits at level 124.
  for (int level = 124; level >= 2; --level) deep = JsonValue::array(JsonArray{std::move(deep)});
  JsonValue data = object_of({{"name", std::move(deep)}});
  auto builder = check_batch_create_item(BatchBuilder(binding), create_of(data));
  ASSERT_TRUE(builder);
  auto request = build_batch_body(std::move(*builder));
  ASSERT_TRUE(request);
  EXPECT_TRUE(parse_strict_json(request->body.view()));

  SecretBytes data_text;
  // The answer's data text is what the writer gives for the same value, so the reader must read
  // the full depth back to an equal value.
  ASSERT_TRUE(append_mutation_json(data, data_text));
  ResultText result;
  result.data = std::string(data_text.view());
  auto read = parse_batch_response(answer_text({result}), *request);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->results[0].data, data);

  // One level more is refused before any batch is built.
  JsonValue deeper = JsonValue::array(JsonArray{data.as_object()[0].value});
  EXPECT_FALSE(build_create_body(object_of({{"name", std::move(deeper)}})));
}

// ---- the answer reader ---------------------------------------------------------------------

// The read-back rule judged on a create's data text agrees with reading the whole body.
TEST(BatchBody, TheReadBackJudgedOnTheWrittenText) {
  // These texts cover plain and nested objects, members out of order, a repeated member,
  // non-objects, a long decimal, trailing whitespace, truncated text, and arrays 125 and 126 deep.
  for (const std::string& data : std::vector<std::string>{
           R"({})", R"({"a":1,"b":{"c":[1.5,"x"]}})", R"({"b":1,"a":2})", R"({"a":1,"a":2})",
        R"([])", R"("x")", R"({"a":0.10000000000000001})", R"({"a":1} )", R"({"a":)",
        std::string(R"({"a":)") + std::string(125, '[') + std::string(125, ']') + "}",
        std::string(R"({"a":)") + std::string(126, '[') + std::string(126, ']') + "}"}) {
    // The truth used for comparison: whether the strict reader accepts the whole create body and
    // finds an object under "data".
    const auto whole = parse_strict_json(R"({"data":)" + data + "}");
    const bool reads = whole && whole->find("data") != nullptr && whole->find("data")->is_object();
    // The agreement is one-way. A true from the walk must match the reader. A false may only hide
    // a readable body in the two cases named below: members out of order, and trailing whitespace.
    if (create_data_reads_back(data)) {
      EXPECT_TRUE(reads) << data;
    } else {
      // Only where the walk cannot tell may it decline a body that reads back.
      EXPECT_TRUE(!reads || data == R"({"b":1,"a":2})" || data == R"({"a":1} )") << data;
    }
  }
}

TEST(BatchAnswerReader, AHealthyAnswer) {
  const BatchRequest request = two_item_request();
  auto result = parse_batch_response(healthy_batch_answer(), request);
  ASSERT_TRUE(result) << static_cast<int>(result.error());
  EXPECT_EQ(result->snapshot, kSnapshot);
  ASSERT_EQ(result->results.size(), 2u);
  const BatchResultItem& created = result->results[0];
  EXPECT_EQ(created.operation, BatchOperation::Create);
  EXPECT_EQ(created.id, kRecordId);
  EXPECT_EQ(created.revision, 1u);
  EXPECT_EQ(created.etag, "\"vorn-r1-0190c0de\"");
  // The expected data is built already sorted, so the comparison checks the reader's value member
  // by member.
  EXPECT_EQ(created.data, JsonValue::object_from_sorted({{"name", JsonValue::string("Ada")}}));
  EXPECT_EQ(result->results[1].operation, BatchOperation::Patch);
  EXPECT_EQ(result->results[1].revision, 4u);
  // The patch data keeps the null "email" as a member: three members in total.
  EXPECT_EQ(result->results[1].data.as_object().size(), 3u);
}

TEST(BatchAnswerReader, EdgesThatPass) {
  const BatchRequest request = two_item_request();
  ResultText largest = patch_result();
  // 2^63 − 1 is the largest revision the reader accepts; the mismatch cases show 2^63 is refused.
  largest.revision = "9223372036854775807";
  ResultText empty = ResultText{};
  // An empty data object passes, since an object with no members has nothing outside the readable
  // set.
  empty.data = "{}";
  const std::vector<std::string> passing = {
      answer_text({empty, largest}),
      // Whitespace and member order are the writer's business, not the reader's.
      " \n" + answer_text({ResultText{}, patch_result()}) + "\t ",
      R"({"results":[)" + ResultText{}.json() + "," + patch_result().json() +
          R"(],"snapshot":")" + std::string(kSnapshot) + "\"}",
  };
  for (const std::string& text : passing) EXPECT_TRUE(parse_batch_response(text, request)) << text;
}

TEST(BatchAnswerReader, EveryBrokenRuleIsAMismatch) {
  const BatchRequest request = two_item_request();
  const ResultText create;
  const ResultText patch = patch_result();
  // Changes only the create result and keeps the patch result healthy, so each case breaks exactly
  // one rule.
  const auto with_create = [&](auto change) {
    ResultText r = create;
    change(r);
    return answer_text({r, patch});
  };
  const std::string snapshot_upper =
      "\"vorn1_0190C0DE-7D4E-7ABC-8DEF-0123456789AB\"";
  struct Case {
    const char* what;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{"},
      {"trailing text", healthy_batch_answer() + "x"},
      {"duplicate member", answer_text({create, patch}, "\"" + std::string(kSnapshot) + "\"",
                                       "\"snapshot\":\"x\"")},
      {"an array", "[" + healthy_batch_answer() + "]"},
      {"a third member", answer_text({create, patch}, "\"" + std::string(kSnapshot) + "\"",
                                     "\"count\":2")},
      {"no snapshot", R"({"results":[)" + create.json() + "," + patch.json() + "]}"},
      {"no results", "{\"snapshot\":\"" + std::string(kSnapshot) + "\"}"},
      {"snapshot upper-case", answer_text({create, patch}, snapshot_upper)},
      {"snapshot prefix",
       answer_text({create, patch}, "\"vorn2_0190c0de-7d4e-7abc-8def-0123456789ab\"")},
      {"snapshot braced",
       answer_text({create, patch}, "\"vorn1_{0190c0de-7d4e-7abc-8def-0123456789ab}\"")},
      {"snapshot not a string", answer_text({create, patch}, "1")},
      {"results short", answer_text({create})},
      {"results long", answer_text({create, patch, patch})},
      {"results not an array", "{\"snapshot\":\"" + std::string(kSnapshot) + "\",\"results\":{}}"},
      {"operation swapped", answer_text({patch_result(), patch})},
      {"operation upper-case", with_create([](ResultText& r) { r.operation = R"("CREATE")"; })},
      {"operation not a string", with_create([](ResultText& r) { r.operation = "1"; })},
      {"id upper-case", with_create([](ResultText& r) {
         r.id = R"("0190C0DE-7D4E-7ABC-8DEF-0123456789AC")"; })},
      {"id without hyphens", with_create([](ResultText& r) {
         r.id = R"("0190c0de7d4e7abc8def0123456789ac")"; })},
      {"revision 0", with_create([](ResultText& r) { r.revision = "0"; })},
      {"revision -1", with_create([](ResultText& r) { r.revision = "-1"; })},
      {"revision 1.0", with_create([](ResultText& r) { r.revision = "1.0"; })},
      {"revision 2^63", with_create([](ResultText& r) { r.revision = "9223372036854775808"; })},
      {"revision a string", with_create([](ResultText& r) { r.revision = R"("1")"; })},
      {"weak etag", with_create([](ResultText& r) { r.etag = R"("W/\"vorn-r1\"")"; })},
      {"etag without vorn-", with_create([](ResultText& r) { r.etag = R"("\"r1-0190c0de\"")"; })},
      {"no data", with_create([](ResultText& r) { r.data.clear(); })},
      {"data unreadable member",
       with_create([](ResultText& r) { r.data = R"({"birthDate":"x"})"; })},
      {"data an array", with_create([](ResultText& r) { r.data = "[]"; })},
      {"data null", with_create([](ResultText& r) { r.data = "null"; })},
      {"a sixth member", with_create([](ResultText& r) { r.extra = R"("trace":1)"; })},
      {"data instead of etag", with_create([](ResultText& r) {
         r.etag.clear();
         r.extra = R"("datum":{})"; })},
  };
  // ASSERT_FALSE stops at any case that passes unexpectedly, so error() is never read from a
  // result that holds a value.
  for (const Case& c : cases) {
    auto result = parse_batch_response(c.body, request);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), BatchError::BatchResponseMismatch) << c.what;
  }
}

// ---- the exchange --------------------------------------------------------------------------

IdempotencyKey key(std::string_view text) {
  // Aborts if the key text is refused, so every exchange test starts with a valid key.
  auto checked = make_idempotency_key(text);
  if (!checked) std::abort();
  return std::move(*checked);
}

// Records each delay the retry loop asks for instead of waiting, so the resend test can count
// waits and run without pausing.
struct NoSleep {
  std::vector<std::chrono::milliseconds>* waits;
  void operator()(std::chrono::milliseconds delay) const { waits->push_back(delay); }
};

// The batch tests serve the healthy answer with a vary header naming authorization and accept
// added.
Answer batch_answer(std::string_view body) {
  Answer a = healthy_answer(body);
  a.header("vary", "authorization, accept");
  return a;
}

// Writes one script rule answering `times` requests with the given answer; rule(a) gives
// {"times":1,"respond":...}.
std::string rule(const Answer& answer, int times = 1) {
  return R"({"times":)" + std::to_string(times) + R"(,"respond":)" + answer.respond_json() + "}";
}

class BatchExchangeTest : public LoopbackEngineTest {
 protected:
  // The counting token provider gives a new bearer token for each send: "tok-1" first, "tok-2" on
  // the resend.
  EngineClient client() {
    return make_client(base(), {.token_provider = std::make_shared<CountingTokenProvider>(),
                                .request_timeout = 2000ms});
  }
  // Bound to the loopback base. The body is a single create, but the operations still list two
  // items, so the answers must hold two results. The body is sent exactly as set here.
  BatchRequest request() {
    BatchRequest r = two_item_request(base());
    r.body = SecretBytes(R"({"items":[{"operation":"create","data":{"name":"Ada"}}]})");
    return r;
  }
  std::vector<std::chrono::milliseconds> waits;
  // The sleeper writes into this fixture's `waits`, so a test can read the delays after the
  // exchange.
  NoSleep sleeper() { return {&waits}; }
};

TEST_F(BatchExchangeTest, SendsTheBodyToTheBatchPathAndReadsTheAnswer) {
  server().script(R"({"rules":[)" + rule(batch_answer(healthy_batch_answer())) + "]}");
  const EngineClient engine = client();
  // A second request built the same way. execute_batch moves its own request's body into the
  // exchange, so this copy is what the sent body is compared against.
  const BatchRequest sent = request();
  auto answer =
      execute_batch(engine, person_batch_binding(base()), request(), key("k-4"), sleeper());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->trace_id, kTraceId);
  EXPECT_EQ(answer->result.snapshot, kSnapshot);
  EXPECT_EQ(answer->result.results.size(), 2u);

  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The target is the base path, then the binding's record path with ":batch", with the access
  // profile as a query parameter.
  EXPECT_EQ(requests[0].target, "/engine/v1/records/person:batch?accessProfile=clerk");
  EXPECT_EQ(requests[0].body, sent.body.view());
  EXPECT_EQ(requests[0].header("idempotency-key"), "k-4");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
}

TEST_F(BatchExchangeTest, ABindingDifferingInAnyMemberSendsNothing) {
  const EngineClient engine = client();
  using Edit = void (*)(VornBatchBinding&);
  // Each edit changes one binding member. The loop applies it first to the selected binding and
  // then to the request's copy, and either mismatch stops the batch before anything is sent.
  const std::vector<std::pair<const char*, Edit>> edits = {
      {"required set", [](VornBatchBinding& b) { b.create_required_fields = {"name", "status"}; }},
      {"readable set", [](VornBatchBinding& b) { b.readable_fields.pop_back(); }},
      {"removable set", [](VornBatchBinding& b) { b.patch_removable_fields.clear(); }},
      {"maximum items", [](VornBatchBinding& b) { b.maximum_items = 99; }},
      {"maximum body", [](VornBatchBinding& b) { b.maximum_body_bytes += 1; }},
      {"patch permission", [](VornBatchBinding& b) { b.allow_patch = false; }},
      {"operation",
       [](VornBatchBinding& b) { b.core.operation_identifier = "records.person.bulk"; }},
      {"schema",
       [](VornBatchBinding& b) { b.core.request_schema = JsonValue::object_from_sorted({}); }},
      {"profile", [](VornBatchBinding& b) { b.core.access_profile = "reader"; }},
      {"source", [](VornBatchBinding& b) { b.core.source = "http://127.0.0.1:1/engine/"; }},
  };
  for (const auto& [what, edit] : edits) {
    VornBatchBinding selected = person_batch_binding(base());
    edit(selected);
    // The selected binding differs from the copy the request was built with, so the error is
    // invalid-request with kBatchRequestForeign.
    auto refused = execute_batch(engine, selected, request(), key("k"), sleeper());
    ASSERT_FALSE(refused) << what;
    EXPECT_EQ(refused.error(), EngineClientError::invalid_request(kBatchRequestForeign)) << what;
    // The request's own copy is held to the client's source as well.
    BatchRequest foreign = request();
    edit(foreign.binding);
    EXPECT_FALSE(execute_batch(engine, person_batch_binding(base()), std::move(foreign), key("k"),
                               sleeper()))
        << what;
  }
  // A client of another base URL refuses a binding of this one.
  const EngineClient other = make_client(server().base_url() + "/other/");
  EXPECT_FALSE(execute_batch(other, person_batch_binding(base()), request(), key("k"), sleeper()));
  // After every refusal above, the server has still seen no request, showing each check runs
  // before anything is sent.
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(BatchExchangeTest, UnavailableThenSuccessResendsTheIdenticalRequest) {
  // The first rule answers once with 503 service unavailable, and the second with a healthy batch
  // answer, so the exchange needs one resend.
  Answer busy = problem_answer(503, registered_problem(EngineProblemCode::ServiceUnavailable));
  server().script(R"({"rules":[)" + rule(busy) + "," + rule(batch_answer(healthy_batch_answer())) +
                  "]}");
  const EngineClient engine = client();
  auto answer =
      execute_batch(engine, person_batch_binding(base()), request(), key("k-4"), sleeper());
  ASSERT_TRUE(answer) << answer.error();
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 2u);
  // The resend keeps the body, target and idempotency key; only the bearer token changes, from
  // "tok-1" to "tok-2".
  EXPECT_EQ(requests[1].body, requests[0].body);
  EXPECT_EQ(requests[1].target, requests[0].target);
  EXPECT_EQ(requests[0].header("idempotency-key"), "k-4");
  EXPECT_EQ(requests[1].header("idempotency-key"), "k-4");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer tok-2");
  // The loop waited exactly once, between the two sends.
  EXPECT_EQ(waits.size(), 1u);
}

TEST_F(BatchExchangeTest, AMismatchingAnswerIsABodyFailureWithOutcomeUnknown) {
  // The first result names a patch where the request's first item is a create, so the whole answer
  // is a mismatch.
  ResultText swapped = patch_result();
  server().script(R"({"rules":[)" + rule(batch_answer(answer_text({swapped, patch_result()}))) +
                  "]}");
  const EngineClient engine = client();
  auto answer = execute_batch(engine, person_batch_binding(base()), request(), key("k"), sleeper());
  ASSERT_FALSE(answer);
  // The answer had status 200 but its body fails the reader, so the error is a body protocol
  // failure carrying status 200 and the answer's trace.
  EXPECT_EQ(answer.error(), EngineClientError::protocol(200, ProtocolFailureKind::Body, kTrace));
  EXPECT_TRUE(outcome_unknown(answer.error()));
  // Read once: a broken answer is not resent by the loop.
  EXPECT_EQ(server().requests().size(), 1u);
}

TEST_F(BatchExchangeTest, AnAnswerWithAnEntityTagIsRefused) {
  Answer tagged = batch_answer(healthy_batch_answer());
  // A healthy batch body with an ETag header is refused as an entity-tag protocol failure before
  // the body is read.
  tagged.header("etag", kEtag);
  server().script(R"({"rules":[)" + rule(tagged) + "]}");
  const EngineClient engine = client();
  auto answer = execute_batch(engine, person_batch_binding(base()), request(), key("k"), sleeper());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(),
            EngineClientError::protocol(200, ProtocolFailureKind::EntityTag, kTrace));
}

}  // namespace
}  // namespace tabulon::vorn
