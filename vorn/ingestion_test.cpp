// Run requests, run/page/receipt readers, the list query and the chunk item checks.
#include "vorn/ingestion.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/canonical_json.h"
#include "platform/running_sha256.h"
#include "vorn/internal/ingestion_internal.h"
#include "vorn/strict_json.h"

namespace tabulon::vorn {
namespace {

using E = IngestionError;

// One lowercase, hyphenated UUID text serves as the run id, the page cursor and the patch record
// id. Its uppercase, braced, unhyphenated and urn forms are each refused below.
constexpr std::string_view kRunId = "0190c0de-7d4e-7abc-8def-0123456789ab";
// 64 lowercase hex characters, the only digest form the checks accept. 64 'A', 63 or 65 characters
// and a non-hex 'g' are refused.
const std::string kDigest(64, 'a');
// 2^53 = 9007199254740992. The run reader accepts counts up to 2^53 - 1 and refuses 2^53.
// exact_as_double shows where doubles stop holding every integer.
constexpr std::uint64_t k2p53 = std::uint64_t{1} << 53;

// A text that fails to parse is recorded as a test failure naming the text. A default JsonValue is
// returned so the test goes on and fails at its own checks.
JsonValue parse(std::string_view text) {
  auto value = parse_strict_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : JsonValue();
}

JsonValue text(std::string_view s) { return JsonValue::string(std::string(s)); }

// Sets (or with nullopt removes) one member of an object.
JsonValue with(JsonValue object, std::string_view name, std::optional<JsonValue> value) {
  // Works on a copy of the members, so the caller's object is left as it was.
  JsonObject members = object.as_object();
  // Removes every member of that name, so a replaced member never ends up duplicated.
  std::erase_if(members, [&](const JsonMember& m) { return m.name == name; });
  // The new member goes to the end, out of order, so the object must be rebuilt through
  // object_from_unsorted. For example, with(run, "blockedReason", nullopt) leaves healthy_run's 22
  // members at 21.
  if (value) members.push_back({std::string(name), std::move(*value)});
  JsonValue out;
  // A rebuild that fails counts as a test failure, and `out` stays a default JsonValue.
  EXPECT_TRUE(JsonValue::object_from_unsorted(std::move(members), out));
  return out;
}

// A self-consistent run: status open with a null blockedReason and complete false, nextChunkIndex
// 1 within chunkCount 2, and committedItems 5 within itemCount 10. It has exactly 22 members,
// which the "a 23rd member" row relies on.
JsonValue healthy_run() {
  return parse(R"({"runId":"0190c0de-7d4e-7abc-8def-0123456789ab","status":"open",
    "blockedReason":null,"entityId":"person","operation":"create","profileId":"clerk",
    "packageRevision":"pkg-7","schemaFingerprint":"fp 1","inputDigest":")" + kDigest + R"(",
    "inputLength":120,"itemCount":10,"chunkCount":2,
    "chunkAlgorithmVersion":"greedy-canonical-http-batch-v1","maximumItems":100,
    "maximumBytes":2098176,"nextChunkIndex":1,"committedItems":5,
    "committedPrefixDigest":")" + std::string(64, 'b') + R"(",
    "lastAttempt":{"outcome":"committed","chunkIndex":0},
    "createdAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:06.5+01:00",
    "complete":false})");
}

TEST(IngestionRunRequest, BuildsTheBodyInMemberOrder) {
  IngestionRunRequestBuilder builder;
  builder.set_operation(IngestionOperation::Patch);
  ASSERT_TRUE(builder.set_profile_id("clerk"));
  ASSERT_TRUE(builder.set_package_revision("pkg \"7\""));
  ASSERT_TRUE(builder.set_schema_fingerprint("fp\xC3\xA9"));
  ASSERT_TRUE(builder.set_input_digest(kDigest));
  // 2^64 - 1 is written out in full in the body. The request side has no 2^53 bound, unlike the
  // run reader; only 0 is refused, and only when building.
  builder.set_input_length(18446744073709551615u);
  ASSERT_TRUE(builder.set_item_count(3));
  ASSERT_TRUE(builder.set_chunk_count(1));
  ASSERT_TRUE(builder.set_chunk_algorithm_version(std::string(kChunkAlgorithmVersion)));
  auto request = build_ingestion_run_request(std::move(builder));
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->body,
            R"({"operation":"patch","profileId":"clerk","packageRevision":"pkg \"7\"",)"
            R"("schemaFingerprint":"fp)" "\xC3\xA9" R"(","inputDigest":")" + kDigest +
                R"(","inputLength":18446744073709551615,"itemCount":3,"chunkCount":1,)"
                R"("chunkAlgorithmVersion":"greedy-canonical-http-batch-v1"})");
  EXPECT_EQ(request->profile_id, "clerk");
}

// Each setter checks its value at once. Only completeness and a zero input length wait until
// build_ingestion_run_request.
TEST(IngestionRunRequest, MemberChecks) {
  IngestionRunRequestBuilder b;
  // 256 bytes is the upper length bound. Spaces and multi-byte UTF-8 characters are allowed.
  for (const std::string& good : {std::string(256, 'x'), std::string("a b"), std::string("\xE2\x82\xAC")})
    EXPECT_TRUE(b.set_profile_id(good)) << good;
  for (const std::string& bad :
       {std::string(), std::string(257, 'x'), std::string("a\tb"), std::string("a\xC2\x85"),
        std::string("a\x7F"), std::string("\xC3"), std::string("\xED\xA0\x80")}) {
    // The three text setters share one rule. They refuse empty text, 257 bytes, a tab, C1, DEL,
    // and ill-formed UTF-8 byte sequences, all as InvalidRunBinding.
    EXPECT_EQ(b.set_profile_id(bad).error(), E::InvalidRunBinding) << bad;
    EXPECT_EQ(b.set_package_revision(bad).error(), E::InvalidRunBinding) << bad;
    EXPECT_EQ(b.set_schema_fingerprint(bad).error(), E::InvalidRunBinding) << bad;
  }
  for (const std::string& bad :
       {std::string(64, 'A'), std::string(63, 'a'), std::string(65, 'a'), std::string(64, 'g')})
    EXPECT_EQ(b.set_input_digest(bad).error(), E::InvalidDigest);
  // Zero item and chunk counts are refused by the setters themselves, while a zero input length is
  // only refused at build.
  EXPECT_EQ(b.set_item_count(0).error(), E::InvalidRunBinding);
  EXPECT_EQ(b.set_chunk_count(0).error(), E::InvalidRunBinding);
  // The algorithm version must equal kChunkAlgorithmVersion byte for byte. A case change, a
  // trailing space or empty text gives UnsupportedChunkAlgorithm.
  for (const char* bad : {"greedy-canonical-http-batch-V1", "greedy-canonical-http-batch-v1 ", ""})
    EXPECT_EQ(b.set_chunk_algorithm_version(bad).error(), E::UnsupportedChunkAlgorithm);

  // A missing member, or an input length of 0, is refused when building.
  const auto complete = [] {
    IngestionRunRequestBuilder full;
    full.set_operation(IngestionOperation::Create);
    (void)full.set_profile_id("p");
    (void)full.set_package_revision("r");
    (void)full.set_schema_fingerprint("f");
    (void)full.set_input_digest(kDigest);
    full.set_input_length(1);
    (void)full.set_item_count(1);
    (void)full.set_chunk_count(1);
    (void)full.set_chunk_algorithm_version(std::string(kChunkAlgorithmVersion));
    return full;
  };
  // A builder with every member set to its smallest valid value is accepted; the two cases below
  // each start from it.
  EXPECT_TRUE(build_ingestion_run_request(complete()));
  // The builder is copied, so `complete()` can seed several variants.
  IngestionRunRequestBuilder zero = complete();
  zero.set_input_length(0);
  EXPECT_EQ(build_ingestion_run_request(std::move(zero)).error(), E::InvalidRunBinding);
  IngestionRunRequestBuilder missing;
  // A default builder with nothing set is refused as InvalidRunBinding, the same code as for bad
  // values.
  EXPECT_EQ(build_ingestion_run_request(std::move(missing)).error(), E::InvalidRunBinding);
}

TEST(IngestionRun, ReadsAHealthyRunAndWritesItBack) {
  auto run = parse_ingestion_run(healthy_run());
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(format_uuid(run->run_id), kRunId);
  EXPECT_EQ(run->status, IngestionRunStatus::Open);
  EXPECT_EQ(run->committed_items, 5u);
  // lastAttempt is read into a ChunkAttempt holding the outcome and the chunk index.
  EXPECT_EQ(run->last_attempt, (ChunkAttempt{ChunkAttemptOutcome::Committed, 0}));
  EXPECT_EQ(run->updated_at, "2026-01-02T03:04:06.5+01:00");
  // Writing the parsed run back gives a JsonValue equal to the input. The updatedAt text, with its
  // fraction and offset, is kept verbatim rather than normalised.
  EXPECT_EQ(ingestion_run_to_json(*run), healthy_run());
}

TEST(IngestionRun, EachMemberBrokenOnce) {
  using Edit = std::function<JsonValue(JsonValue)>;
  // The returned Edit captures the name and value by copy, so the rows outlive the lambdas'
  // arguments.
  const auto set = [](std::string name, JsonValue value) -> Edit {
    return [=](JsonValue run) { return with(std::move(run), name, value); };
  };
  const auto drop = [](std::string name) -> Edit {
    return [=](JsonValue run) { return with(std::move(run), name, std::nullopt); };
  };
  // Applies `a` first, then `b`. This lets a row change two coupled members, such as status and
  // blockedReason, at once.
  const auto both = [](Edit a, Edit b) -> Edit { return [=](JsonValue run) { return b(a(std::move(run))); }; };
  struct Row {
    const char* name;
    Edit edit;
    bool accepted;
  };
  // Each row breaks one rule of a healthy run. The rows show which members are coupled: blocked
  // needs a reason, open forbids one, and complete needs the flag true. They also show the bounds:
  // nextChunkIndex may equal chunkCount and committedItems may equal itemCount. Unlike the request
  // builder, the reader takes any algorithm text and an inputLength of 0.
  const std::vector<Row> rows = {
      {"a 23rd member", set("extra", JsonValue::null()), false},
      {"blockedReason missing instead of null", drop("blockedReason"), false},
      {"runId uppercase", set("runId", text("0190C0DE-7D4E-7ABC-8DEF-0123456789AB")), false},
      {"runId braced", set("runId", text("{0190c0de-7d4e-7abc-8def-0123456789ab}")), false},
      {"runId without hyphens", set("runId", text("0190c0de7d4e7abc8def0123456789ab")), false},
      {"runId urn", set("runId", text("urn:uuid:0190c0de-7d4e-7abc-8def-0123456789ab")), false},
      {"status unknown", set("status", text("Open")), false},
      {"blocked without reason", set("status", text("blocked")), false},
      {"blocked with reason",
       both(set("status", text("blocked")), set("blockedReason", text("activePackageChanged"))),
       true},
      {"open with a reason", set("blockedReason", text("importAuthorityClosed")), false},
      {"complete but flag false", set("status", text("complete")), false},
      {"complete with flag",
       both(set("status", text("complete")), set("complete", JsonValue::boolean(true))), true},
      {"open with flag true", set("complete", JsonValue::boolean(true)), false},
      {"entityId not a route", set("entityId", text("Person")), false},
      {"operation unknown", set("operation", text("delete")), false},
      {"profileId 256 bytes", set("profileId", text(std::string(256, 'p'))), true},
      {"profileId 257 bytes", set("profileId", text(std::string(257, 'p'))), false},
      {"profileId with C1", set("profileId", text("p\xC2\x85")), false},
      {"any algorithm text", set("chunkAlgorithmVersion", text("other-v9")), true},
      {"inputDigest uppercase", set("inputDigest", text(std::string(64, 'A'))), false},
      {"prefix digest of 63", set("committedPrefixDigest", text(std::string(63, 'a'))), false},
      {"inputLength 0", set("inputLength", JsonValue::uint(0)), true},
      {"inputLength 2^53-1", set("inputLength", JsonValue::uint(k2p53 - 1)), true},
      {"inputLength 2^53", set("inputLength", JsonValue::uint(k2p53)), false},
      {"inputLength 5.0", set("inputLength", JsonValue::number(5.0)), false},
      {"inputLength -1", set("inputLength", JsonValue::integer(-1)), false},
      {"itemCount 0", set("itemCount", JsonValue::uint(0)), false},
      {"chunkCount 0", set("chunkCount", JsonValue::uint(0)), false},
      {"maximumItems 0", set("maximumItems", JsonValue::uint(0)), false},
      {"maximumBytes 0", set("maximumBytes", JsonValue::uint(0)), false},
      {"nextChunkIndex = chunkCount", set("nextChunkIndex", JsonValue::uint(2)), true},
      {"nextChunkIndex > chunkCount", set("nextChunkIndex", JsonValue::uint(3)), false},
      {"committedItems = itemCount", set("committedItems", JsonValue::uint(10)), true},
      {"committedItems > itemCount", set("committedItems", JsonValue::uint(11)), false},
      {"lastAttempt null", set("lastAttempt", JsonValue::null()), true},
      {"lastAttempt runNotOpen, no index",
       set("lastAttempt", parse(R"({"outcome":"runNotOpen","chunkIndex":null})")), true},
      {"lastAttempt third member",
       set("lastAttempt", parse(R"({"outcome":"committed","chunkIndex":0,"x":1})")), false},
      {"lastAttempt outcome case",
       set("lastAttempt", parse(R"({"outcome":"Committed","chunkIndex":0})")), false},
      {"lastAttempt index 2^53",
       set("lastAttempt", parse(R"({"outcome":"refused","chunkIndex":9007199254740992})")), false},
      {"createdAt of 129 bytes",
       set("createdAt", text("2026-01-02T03:04:05." + std::string(108, '0') + "Z")), false},
      {"createdAt not a date-time", set("createdAt", text("2026-01-02")), false},
      {"updatedAt not a string", set("updatedAt", JsonValue::uint(1)), false},
      {"complete not a boolean", set("complete", JsonValue::uint(0)), false},
  };
  for (const Row& row : rows) {
    auto run = parse_ingestion_run(row.edit(healthy_run()));
    EXPECT_EQ(run.has_value(), row.accepted) << row.name;
    // Every refusal by the run reader is reported as ResponseMismatch. The error is only read when
    // the run was both expected to be refused and refused.
    if (!row.accepted && !run) {
      EXPECT_EQ(run.error(), E::ResponseMismatch) << row.name;
    }
  }
  // A value that is not an object is refused outright.
  EXPECT_FALSE(parse_ingestion_run(text("run")));
}

TEST(IngestionRunPage, PagesAndCursors) {
  const auto page = [](JsonValue runs, JsonValue has_more, JsonValue next) {
    // The names are listed already in byte order (hasMore, nextAfter, runs), as object_from_sorted
    // takes them.
    return JsonValue::object_from_sorted({{"hasMore", std::move(has_more)},
                                          {"nextAfter", std::move(next)},
                                          {"runs", std::move(runs)}});
  };
  // Two copies of the same run, so the page reader does not refuse repeated run ids.
  JsonArray two{healthy_run(), healthy_run()};
  auto read = parse_ingestion_run_list(
      page(JsonValue::array(two), JsonValue::boolean(true), text(kRunId)));
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->runs.size(), 2u);
  EXPECT_EQ(read->next_after, std::string(kRunId));
  // An empty last page has hasMore false and a null cursor.
  EXPECT_TRUE(parse_ingestion_run_list(page(JsonValue::array(), JsonValue::boolean(false), JsonValue::null())));
  struct Row {
    const char* name;
    JsonValue document;
  };
  // hasMore and nextAfter must agree: true with a cursor, false with null. One broken run, or runs
  // that are not an array, refuses the whole page.
  const std::vector<Row> refused = {
      {"hasMore without cursor", page(JsonValue::array(), JsonValue::boolean(true), JsonValue::null())},
      {"cursor without hasMore", page(JsonValue::array(), JsonValue::boolean(false), text(kRunId))},
      {"uppercase cursor",
       page(JsonValue::array(), JsonValue::boolean(true), text("0190C0DE-7D4E-7ABC-8DEF-0123456789AB"))},
      {"a fourth member",
       with(page(JsonValue::array(), JsonValue::boolean(false), JsonValue::null()), "more", JsonValue::null())},
      {"a broken run", page(JsonValue::array({with(healthy_run(), "status", text("x"))}),
                            JsonValue::boolean(false), JsonValue::null())},
      {"runs not an array", page(JsonValue::object_from_sorted({}), JsonValue::boolean(false), JsonValue::null())},
  };
  for (const Row& row : refused)
    EXPECT_EQ(parse_ingestion_run_list(row.document).error(), E::ResponseMismatch) << row.name;
  // The page writer reproduces the document it was read from.
  EXPECT_EQ(ingestion_run_page_to_json(*read),
            page(JsonValue::array(two), JsonValue::boolean(true), text(kRunId)));
}

TEST(RunListQuery, ChecksInOrderAndWritesPairsInOrder) {
  // An empty query yields no pairs; unset fields are left out rather than written empty.
  EXPECT_TRUE(build_run_list_query({}).empty());
  // The positional fields are accessProfile, limit, after, status and inputDigest, and the pairs
  // come out in that same order. The limit is written in decimal.
  const RunListQuery two{std::nullopt, 50, std::nullopt, "open", std::nullopt};
  EXPECT_EQ(build_run_list_query(two),
            (std::vector<QueryPair>{{"limit", "50"}, {"status", "open"}}));
  // The access profile may hold spaces and capitals, unlike the cursor, status and digest.
  const RunListQuery all{"Clerk Profile", 100, std::string(kRunId), "blocked", kDigest};
  ASSERT_TRUE(check_run_list_query(all));
  EXPECT_EQ(build_run_list_query(all),
            (std::vector<QueryPair>{{"accessProfile", "Clerk Profile"},
                                    {"limit", "100"},
                                    {"after", std::string(kRunId)},
                                    {"status", "blocked"},
                                    {"inputDigest", kDigest}}));
  struct Row {
    RunListQuery query;
    std::string_view message;
  };
  // Each row breaks several fields, and the expected message is that of the first check to fail.
  // This proves the check order: access profile (empty refused), then limit (0 and 101 refused, so
  // 1 to 100), cursor, status (case-sensitive, with its own message text), and digest.
  const std::vector<Row> rows = {
      {{"", 0, "x", "X", "x"}, ingestion_error_text(E::InvalidRunBinding)},
      {{std::nullopt, 0, "x", "X", "x"}, ingestion_error_text(E::InvalidPageLimit)},
      {{std::nullopt, 101, std::nullopt, std::nullopt, std::nullopt},
       ingestion_error_text(E::InvalidPageLimit)},
      {{std::nullopt, 1, "{0190c0de-7d4e-7abc-8def-0123456789ab}", "X", "x"},
       ingestion_error_text(E::InvalidPageCursor)},
      {{std::nullopt, std::nullopt, std::nullopt, "Open", "x"}, kRunListStatusUnsupported},
      {{std::nullopt, std::nullopt, std::nullopt, "open", std::string(64, 'A')},
       ingestion_error_text(E::InvalidDigest)},
  };
  // check_run_list_query reports errors as text, compared with ingestion_error_text of the code.
  for (const Row& row : rows) EXPECT_EQ(check_run_list_query(row.query).error(), row.message);
}

// ---- chunk items

JsonValue create_item(std::string data = R"({"name":"Ada"})") {
  // Builds the item by concatenation, so `data` must itself be valid JSON text.
  return parse(R"({"operation":"create","data":)" + data + "}");
}

// The default tag is a JSON string whose content is "vorn-3f2a" with its quotes, the form of
// If-Match tag that check_chunk_item accepts.
JsonValue patch_item(std::string_view record = kRunId, std::string_view tag = R"("\"vorn-3f2a\"")",
                     std::string patch = R"([{"op":"replace","path":"/name","value":"Bo"}])") {
  return parse(R"({"operation":"patch","recordId":")" + std::string(record) + R"(","ifMatch":)" +
               std::string(tag) + R"(,"patch":)" + patch + "}");
}

std::string operations(std::size_t count) {
  std::string out = "[";
  // A comma goes before every element but the first. For example, operations(2) gives
  // [{...},{...}] with two identical remove operations.
  for (std::size_t i = 0; i < count; ++i) out += std::string(i ? "," : "") + R"({"op":"remove","path":"/a"})";
  return out + "]";
}

// The rows fix the patch form. There must be 1 to 128 operations, and the tag must be quoted,
// start with "vorn-" and have text after it. remove forbids a value, replace needs one, add
// accepts null, move is refused, and path must be a string. A create item has exactly two members,
// with object data.
TEST(ChunkItem, BatchItemForms) {
  struct Row {
    const char* name;
    JsonValue item;
    bool valid;
  };
  const std::vector<Row> rows = {
      {"create", create_item(), true},
      {"create with a third member", parse(R"({"operation":"create","data":{},"x":1})"), false},
      {"create with array data", create_item("[]"), false},
      {"patch", patch_item(), true},
      {"patch record uppercase", patch_item("0190C0DE-7D4E-7ABC-8DEF-0123456789AB"), false},
      {"patch tag without prefix", patch_item(kRunId, R"("\"abc-3f2a\"")"), false},
      {"patch tag without closing quote", patch_item(kRunId, R"("\"vorn-3f2a")"), false},
      {"patch tag too short", patch_item(kRunId, R"("\"vorn-\"")"), false},
      {"128 operations", patch_item(kRunId, R"("\"vorn-3f2a\"")", operations(128)), true},
      {"129 operations", patch_item(kRunId, R"("\"vorn-3f2a\"")", operations(129)), false},
      {"no operation", patch_item(kRunId, R"("\"vorn-3f2a\"")", "[]"), false},
      {"remove with value",
       patch_item(kRunId, R"("\"vorn-3f2a\"")", R"([{"op":"remove","path":"/a","value":1}])"), false},
      {"replace without value",
       patch_item(kRunId, R"("\"vorn-3f2a\"")", R"([{"op":"replace","path":"/a"}])"), false},
      {"add of null", patch_item(kRunId, R"("\"vorn-3f2a\"")", R"([{"op":"add","path":"/a","value":null}])"),
       true},
      {"move", patch_item(kRunId, R"("\"vorn-3f2a\"")", R"([{"op":"move","path":"/a","from":"/b"}])"),
       false},
      {"path not a string", patch_item(kRunId, R"("\"vorn-3f2a\"")", R"([{"op":"remove","path":1}])"),
       false},
      {"delete operation", parse(R"({"operation":"delete","data":{}})"), false},
      {"operation not a string", parse(R"({"operation":1,"data":{}})"), false},
      {"not an object", parse("[]"), false},
  };
  for (const Row& row : rows) EXPECT_EQ(check_chunk_item(row.item), row.valid) << row.name;
}

// An object nested so that its innermost container sits at `level` (the item at level 2).
std::string nested_data(std::size_t level) {
  // The item is at level 2 and data at level 3, and each loop pass adds one wrapper. For example,
  // nested_data(4) = {"v":{}} with {} at level 4, and nested_data(5) = {"v":{"a":{}}}.
  std::string open, close;
  for (std::size_t l = 4; l < level; ++l) {
    open += R"({"a":)";
    close += "}";
  }
  return "{\"v\":" + open + "{}" + close + "}";
}

TEST(ChunkItem, NestingAndNumbers) {
  // data is level 3; nested_data(n) puts an empty object at level n.
  EXPECT_TRUE(check_chunk_values(create_item(nested_data(124)), 2));
  // The second argument is the item's level. An empty object at level 124 passes and one at level
  // 125 is refused.
  EXPECT_FALSE(check_chunk_values(create_item(nested_data(125)), 2));
  // 2^53 is exact. Above it doubles are spaced by 2, so 2^53 + 2 is exact and 2^53 + 1 is not.
  EXPECT_TRUE(exact_as_double(k2p53));
  EXPECT_TRUE(exact_as_double(k2p53 + 2));
  EXPECT_FALSE(exact_as_double(k2p53 + 1));
  EXPECT_TRUE(exact_as_double(std::uint64_t{1} << 60));
  // 2^64 - 2^11 is the largest double below 2^64. 2^64 - 1 would round up to 2^64, out of uint64
  // range.
  EXPECT_TRUE(exact_as_double(18446744073709549568u));   // 2^64 - 2^11
  EXPECT_FALSE(exact_as_double(18446744073709551615u));  // 2^64 - 1
  // An integer in the data that a double cannot hold exactly is refused. -2^53 passes, while
  // -(2^53 + 1) does not.
  EXPECT_FALSE(check_chunk_values(create_item(R"({"n":9007199254740993})"), 2));
  EXPECT_TRUE(check_chunk_values(create_item(R"({"n":-9007199254740992})"), 2));
  EXPECT_FALSE(check_chunk_values(create_item(R"({"n":-9007199254740993})"), 2));
  // JSON text cannot express infinity, so the value is built directly and then refused.
  JsonValue infinite = with(create_item(), "data", JsonValue::object_from_sorted(
                                                       {{"x", JsonValue::number(1.0 / 0.0)}}));
  EXPECT_FALSE(check_chunk_values(infinite, 2));
}

// The digest is taken over the canonical encoding of {"items":[...]} alone. Member order inside an
// item does not change it (a and b match), but item order does.
TEST(ChunkDigest, CanonicalFormOfTheItemsOnly) {
  const JsonValue a = create_item(R"({"b":1,"a":[1.5,"\u20ac"]})");
  const JsonValue b = create_item(R"({"a":[1.5,"\u20ac"],"b":1})");
  const JsonValue items[] = {a, patch_item()};
  const JsonValue reordered[] = {patch_item(), a};
  auto digest = compute_chunk_digest(items);
  ASSERT_TRUE(digest.has_value());
  const JsonValue wrapped = JsonValue::object_from_sorted(
      {{"items", JsonValue::array({a, patch_item()})}});
  EXPECT_EQ(*digest, sha256_hex(canonical_json_encode_value(wrapped).value()));
  const JsonValue same[] = {b, patch_item()};
  EXPECT_EQ(compute_chunk_digest(same).value(), *digest);
  EXPECT_NE(compute_chunk_digest(reordered).value(), *digest);
  const JsonValue inexact[] = {create_item(R"({"n":9007199254740993})")};
  // An item whose number is not exact makes the digest fail with InvalidChunkItem rather than hash
  // a rounded value.
  EXPECT_EQ(compute_chunk_digest(inexact).error(), E::InvalidChunkItem);
}

TEST(ChunkEncoding, BodyInMemberOrderAndChecksInOrder) {
  const JsonValue items[] = {create_item(R"({"b":1.0,"a":"\u00e9"})")};
  const std::string prefix(64, 'c');
  auto chunk = encode_ingestion_chunk(3, items, prefix);
  ASSERT_TRUE(chunk.has_value());
  const std::string digest = sha256_hex(R"({"items":[{"data":{"a":")" "\xC3\xA9" R"(","b":1},"operation":"create"}]})");
  EXPECT_EQ((*chunk)->digest, digest);
  // The body lists chunkIndex, items, digest and prefixDigest in that order, and keeps the number
  // as 1.0. So the body differs from the hashed text while the digest is over the canonical form.
  EXPECT_EQ((*chunk)->body.view(),
            R"({"chunkIndex":3,"items":[{"data":{"a":")" "\xC3\xA9" R"(","b":1.0},"operation":"create"}],)"
            R"("digest":")" + digest + R"(","prefixDigest":")" + prefix + R"("})");
  EXPECT_EQ((*chunk)->item_count, 1u);

  // No items gives EmptyChunk. 101 items give ChunkItemCeiling and exactly 100 pass.
  EXPECT_EQ(encode_ingestion_chunk(0, {}, prefix).error(), E::EmptyChunk);
  const std::vector<JsonValue> many(101, create_item());
  EXPECT_EQ(encode_ingestion_chunk(0, many, prefix).error(), E::ChunkItemCeiling);
  EXPECT_TRUE(encode_ingestion_chunk(0, std::span(many).first(100), prefix));
  const JsonValue bad[] = {create_item(R"({"n":9007199254740993})")};
  // The prefix "X" is also invalid, but InvalidChunkItem wins, so items are checked before the
  // prefix digest.
  EXPECT_EQ(encode_ingestion_chunk(0, bad, "X").error(), E::InvalidChunkItem);
  // The prefix digest must be lowercase hex, like every digest here.
  EXPECT_EQ(encode_ingestion_chunk(0, items, std::string(64, 'C')).error(), E::InvalidDigest);

  // The body bound: exactly 2,098,176 bytes pass, one more fails.
  const std::vector<JsonValue> empty_text{create_item(R"({"s":""})")};
  // frame is the body size with an empty string value. Each 'x' adds exactly one byte, since it
  // needs no escaping, so sized(n) yields a body of exactly n bytes.
  const std::size_t frame = (*encode_ingestion_chunk(0, empty_text, prefix))->body.size();
  const auto sized = [&](std::size_t total) {
    return std::vector{create_item(R"({"s":")" + std::string(total - frame, 'x') + R"("})")};
  };
  // kMaxChunkBodyBytes, 2,098,176, is the same figure as maximumBytes in healthy_run.
  EXPECT_EQ((*encode_ingestion_chunk(0, sized(kMaxChunkBodyBytes), prefix))->body.size(),
            kMaxChunkBodyBytes);
  EXPECT_EQ(encode_ingestion_chunk(0, sized(kMaxChunkBodyBytes + 1), prefix).error(),
            E::BodyByteCeiling);
}

// ---- receipts

JsonValue healthy_receipt(bool erased = false) {
  // A receipt has five members: chunkIndex, digest, replayed, erased and batch, where batch holds
  // a snapshot and results.
  return parse(R"({"chunkIndex":3,"digest":")" + kDigest + R"(","replayed":true,"erased":)" +
               (erased ? "true" : "false") +
               R"(,"batch":{"snapshot":"vorn1_0190c0de-7d4e-7abc-8def-0123456789ab","results":[{"x":1}]}})");
}

TEST(ChunkReceipt, ReadsAndRefuses) {
  auto receipt = parse_chunk_receipt(healthy_receipt());
  ASSERT_TRUE(receipt.has_value());
  EXPECT_EQ(receipt->chunk_index, 3u);
  EXPECT_TRUE(receipt->replayed);
  // Writing the receipt back reproduces the parsed document.
  EXPECT_EQ(write_chunk_receipt(*receipt), healthy_receipt());

  // A receipt marked erased is refused with its own code, ErasedReceiptBody, not ResponseMismatch.
  EXPECT_EQ(parse_chunk_receipt(healthy_receipt(true)).error(), E::ErasedReceiptBody);
  const auto batch = [](std::string snapshot, std::string results = "[]") {
    return with(healthy_receipt(), "batch",
                parse(R"({"snapshot":")" + snapshot + R"(","results":)" + results + "}"));
  };
  EXPECT_TRUE(parse_chunk_receipt(batch("vorn1_0190c0de-7d4e-7abc-8def-0123456789ab")));
  struct Row {
    const char* name;
    JsonValue receipt;
  };
  // "vorn1_" plus 4091 bytes is 4097 bytes, one past 4096. Every row here is refused as
  // ResponseMismatch.
  const std::vector<Row> rows = {
      {"a sixth member", with(healthy_receipt(), "extra", JsonValue::null())},
      {"a digest of 63", with(healthy_receipt(), "digest", text(std::string(63, 'a')))},
      {"index 2^53", with(healthy_receipt(), "chunkIndex", JsonValue::uint(k2p53))},
      {"replayed missing", with(healthy_receipt(), "replayed", std::nullopt)},
      {"uppercase snapshot", batch("vorn1_0190C0DE-7D4E-7ABC-8DEF-0123456789AB")},
      {"snapshot without hyphens", batch("vorn1_0190c0de7d4e7abc8def0123456789ab")},
      {"snapshot without prefix", batch("0190c0de-7d4e-7abc-8def-0123456789ab")},
      {"snapshot past 4096 bytes", batch("vorn1_" + std::string(4091, 'a'))},
      {"results not an array", batch("vorn1_0190c0de-7d4e-7abc-8def-0123456789ab", "{}")},
  };
  for (const Row& row : rows)
    EXPECT_EQ(parse_chunk_receipt(row.receipt).error(), E::ResponseMismatch) << row.name;

  // A submit response holds exactly a receipt and a run.
  const JsonValue answer = JsonValue::object_from_sorted(
      {{"receipt", healthy_receipt()}, {"run", healthy_run()}});
  EXPECT_TRUE(parse_chunk_submit_response(answer));
  // An extra member is refused as ResponseMismatch, while an erased receipt inside passes up
  // ErasedReceiptBody unchanged.
  EXPECT_EQ(parse_chunk_submit_response(with(answer, "x", JsonValue::null())).error(),
            E::ResponseMismatch);
  EXPECT_EQ(parse_chunk_submit_response(with(answer, "receipt", healthy_receipt(true))).error(),
            E::ErasedReceiptBody);
}

}  // namespace
}  // namespace tabulon::vorn
