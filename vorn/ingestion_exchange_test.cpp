// The six ingestion exchanges over loopback: the bytes sent, what is refused before sending,
// and every answer check.
#include "vorn/ingestion.h"

#include <gtest/gtest.h>

#include "vorn/record_reads.h"
#include "vorn/testing/loopback_fixture.h"
#include "vorn/testing/test_answers.h"

namespace tabulon::vorn {
namespace {

using namespace testing;
using K = ProtocolFailureKind;

// The two run ids differ only in their last hex digit, so a swap tests the run comparison and not
// the id format.
constexpr std::string_view kRunText = "0190c0de-7d4e-7abc-8def-0123456789ab";
constexpr std::string_view kOtherRun = "0190c0de-7d4e-7abc-8def-0123456789ac";
const Uuid kRun = *tabulon::parse_canonical_uuid(kRunText);
// Both are 64 lowercase hex characters, which fits the digest form the parsers demand.
const std::string kDigest(64, 'd');
const std::string kPrefix(64, 'e');

// Only `runId` varies, so a caller can build an otherwise identical run answer about another run.
std::string run_json(std::string_view run_id = kRunText) {
  return R"({"runId":")" + std::string(run_id) + R"(","status":"open","blockedReason":null,)"
         R"("entityId":"person","operation":"create","profileId":"clerk","packageRevision":"p",)"
         R"("schemaFingerprint":"f","inputDigest":")" + kDigest + R"(","inputLength":10,)"
         R"("itemCount":2,"chunkCount":1,"chunkAlgorithmVersion":"greedy-canonical-http-batch-v1",)"
         R"("maximumItems":100,"maximumBytes":2098176,"nextChunkIndex":0,"committedItems":0,)"
         R"("committedPrefixDigest":")" + kDigest + R"(","lastAttempt":null,)"
         R"("createdAt":"2026-01-02T03:04:05Z","updatedAt":"2026-01-02T03:04:05Z","complete":false})";
}

// The defaults match chunk(): index 12 and kDigest. The default receipt therefore answers the
// default chunk, and each row changes one field away from it.
std::string receipt_json(std::uint64_t index = 12, const std::string& digest = kDigest,
                         bool replayed = false, bool erased = false) {
  return R"({"chunkIndex":)" + std::to_string(index) + R"(,"digest":")" + digest +
         R"(","replayed":)" + (replayed ? "true" : "false") + R"(,"erased":)" +
         (erased ? "true" : "false") +
         R"(,"batch":{"snapshot":"vorn1_0190c0de-7d4e-7abc-8def-0123456789ab","results":[]}})";
}

// A healthy answer to a POST: JSON, no-store, vary.
Answer post_answer(std::string_view body, int status) {
  // This starts from healthy_answer and adds a vary header. Create, cancel and submit answers are
  // built with it.
  Answer a = healthy_answer(body);
  a.header("vary", "authorization, accept");
  a.status = status;
  return a;
}

// set_profile_id must accept the profiles refused in a later test, because that refusal is
// expected from create_ingestion_run_request and not from the builder.
IngestionRunRequest run_request(std::string profile = "clerk") {
  IngestionRunRequestBuilder builder;
  builder.set_operation(IngestionOperation::Create);
  EXPECT_TRUE(builder.set_profile_id(std::move(profile)));
  EXPECT_TRUE(builder.set_package_revision("p"));
  EXPECT_TRUE(builder.set_schema_fingerprint("f"));
  EXPECT_TRUE(builder.set_input_digest(kDigest));
  builder.set_input_length(10);
  EXPECT_TRUE(builder.set_item_count(2));
  EXPECT_TRUE(builder.set_chunk_count(1));
  EXPECT_TRUE(builder.set_chunk_algorithm_version(std::string(kChunkAlgorithmVersion)));
  return build_ingestion_run_request(std::move(builder)).value();
}

// Fields are set by hand rather than through encode_ingestion_chunk, so the body is fixed text and
// the sent bytes can be compared with it directly.
IngestionChunk chunk(std::uint64_t index = 12) {
  IngestionChunk c;
  c.chunk_index = index;
  c.item_count = 1;
  c.digest = kDigest;
  c.prefix_digest = kPrefix;
  c.body = SecretBytes(R"({"chunkIndex":12,"items":[{"data":{},"operation":"create"}],"digest":")" +
                       kDigest + R"(","prefixDigest":")" + kPrefix + R"("})");
  return c;
}

// `runs` is the collection path shared by all six exchanges, and each target is built from it.
class IngestionExchangeTest : public LoopbackEngineTest {
 protected:
  EngineClient engine = make_client(base());
  std::string runs = "/engine/v1/records/person/ingestion-runs";
};

// The same request object is sent twice. Both requests must carry identical bytes and headers,
// with no idempotency-key header.
TEST_F(IngestionExchangeTest, CreateSendsTheBodyOnceOnAFreshConnection) {
  server().script(script_of(post_answer(R"({"run":)" + run_json() + "}", 201)));
  const IngestionRunRequest request = run_request();
  ASSERT_TRUE(create_ingestion_run_request(engine, "person", request));
  auto created = create_ingestion_run_request(engine, "person", request);
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(created->value.run_id, kRun);
  EXPECT_EQ(created->trace_id, kTraceId);
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& sent : requests) {
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.target, runs + "?accessProfile=clerk");
    EXPECT_EQ(sent.body, request.body);
    EXPECT_EQ(sent.header("content-type"), "application/json");
    EXPECT_EQ(sent.header("accept"), "application/json");
    EXPECT_EQ(sent.header("idempotency-key"), std::nullopt);
  }
  // Each create on a connection of its own, although the first one could have been kept.
  EXPECT_NE(requests[0].connection, requests[1].connection);
}

// The route cases cover one byte over 64, a leading digit, a leading underscore, an uppercase
// letter, a dot and the empty string. Each of the six calls must refuse every one of them.
TEST_F(IngestionExchangeTest, NothingIsSentForABadRouteOrProfile) {
  const IngestionRunRequest request = run_request();
  const IngestionChunk c = chunk();
  const auto route_refused = EngineClientError::invalid_request(kEntityRouteInvalid);
  const auto profile_refused = EngineClientError::invalid_request(kAccessProfileInvalid);
  for (const std::string& route : {std::string(65, 'a'), std::string("1person"),
                                   std::string("_person"), std::string("Person"),
                                   std::string("per.son"), std::string()}) {
    EXPECT_EQ(create_ingestion_run_request(engine, route, request).error(), route_refused);
    EXPECT_EQ(list_ingestion_runs_request(engine, route, {}).error(), route_refused);
    EXPECT_EQ(read_ingestion_run_request(engine, route, kRun, std::nullopt).error(), route_refused);
    EXPECT_EQ(cancel_ingestion_run_request(engine, route, kRun, std::nullopt).error(), route_refused);
    EXPECT_EQ(submit_ingestion_chunk_request(engine, route, kRun, c, "clerk").error(), route_refused);
    EXPECT_EQ(ingestion_chunk_receipt_request(engine, route, kRun, 0, "clerk").error(), route_refused);
  }
  // The list call is left out of the profile loop, since its query goes as given, as "Clerk Room"
  // shows in ListQueryGoesAsGiven. The profile cases cover a leading digit, an uppercase letter
  // and 129 bytes.
  for (const std::string& profile : {std::string("1clerk"), std::string("Clerk"), std::string(129, 'c')}) {
    EXPECT_EQ(create_ingestion_run_request(engine, "person", run_request(profile)).error(),
              profile_refused);
    EXPECT_EQ(read_ingestion_run_request(engine, "person", kRun, profile).error(), profile_refused);
    EXPECT_EQ(cancel_ingestion_run_request(engine, "person", kRun, profile).error(), profile_refused);
    EXPECT_EQ(submit_ingestion_chunk_request(engine, "person", kRun, c, profile).error(),
              profile_refused);
    EXPECT_EQ(ingestion_chunk_receipt_request(engine, "person", kRun, 0, profile).error(),
              profile_refused);
  }
  // The server saw nothing, so every refusal above happened before any request was sent.
  EXPECT_TRUE(server().requests().empty());
  // A route of 64 bytes is a route.
  server().script(script_of(healthy_answer(R"({"runs":[],"hasMore":false,"nextAfter":null})")));
  // This is the boundary: 64 bytes passes, while the 65-byte route above is refused.
  EXPECT_TRUE(list_ingestion_runs_request(engine, std::string(64, 'a'), {}));
}

TEST_F(IngestionExchangeTest, ListQueryGoesAsGiven) {
  server().script(script_of(healthy_answer(R"({"runs":[)" + run_json() +
                                           R"(],"hasMore":true,"nextAfter":")" +
                                           std::string(kOtherRun) + R"("})")));
  // An empty query adds no query string, as the first target check below shows.
  auto page = list_ingestion_runs_request(engine, "person", {});
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->value.runs.size(), 1u);
  EXPECT_EQ(page->value.next_after, std::string(kOtherRun));
  // The space is sent as %20, and the parameters go out in the field order accessProfile, limit,
  // after, status, inputDigest.
  const RunListQuery all{"Clerk Room", 5, std::string(kOtherRun), "open", kDigest};
  ASSERT_TRUE(list_ingestion_runs_request(engine, "person", all));
  const auto requests = server().requests();
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, runs);
  EXPECT_EQ(requests[1].target, runs + "?accessProfile=Clerk%20Room&limit=5&after=" +
                                    std::string(kOtherRun) + "&status=open&inputDigest=" + kDigest);
}

TEST_F(IngestionExchangeTest, ReadAndCancelHoldTheAnswerToTheRun) {
  server().script(script_of(healthy_answer(R"({"run":)" + run_json() + "}")));
  ASSERT_TRUE(read_ingestion_run_request(engine, "person", kRun, std::nullopt));
  ASSERT_TRUE(read_ingestion_run_request(engine, "person", kRun, "clerk"));
  auto requests = server().requests();
  EXPECT_EQ(requests[0].target, runs + "/" + std::string(kRunText));
  EXPECT_EQ(requests[1].target, runs + "/" + std::string(kRunText) + "?accessProfile=clerk");

  // Every malformed answer, for both read and cancel, must give the same Body failure carrying
  // status 200.
  const EngineClientError body = EngineClientError::protocol(200, K::Body, kTrace);
  struct Row {
    const char* name;
    std::string answer;
  };
  // Besides a foreign run id, the rows cover an extra member, a wrong key, a non-object,
  // unparsable text and an empty run.
  const std::vector<Row> rows = {
      {"another run", R"({"run":)" + run_json(kOtherRun) + "}"},
      {"a second member", R"({"run":)" + run_json() + R"(,"x":1})"},
      {"no run", R"({"runs":)" + run_json() + "}"},
      {"not an object", "[]"},
      {"not JSON", "{run"},
      {"a broken run", R"({"run":{}})"},
  };
  for (const Row& row : rows) {
    // The server is cleared and scripted again for each call, so each call is checked against its
    // own row's answer.
    server().clear();
    server().script(script_of(healthy_answer(row.answer)));
    EXPECT_EQ(read_ingestion_run_request(engine, "person", kRun, std::nullopt).error(), body)
        << row.name;
    server().clear();
    // Cancel is a POST, so its answer uses post_answer.
    server().script(script_of(post_answer(row.answer, 200)));
    EXPECT_EQ(cancel_ingestion_run_request(engine, "person", kRun, std::nullopt).error(), body)
        << row.name;
  }

  server().clear();
  server().script(script_of(post_answer(R"({"run":)" + run_json() + "}", 200)));
  ASSERT_TRUE(read_ingestion_run_request(engine, "person", kRun, std::nullopt));
  auto cancelled = cancel_ingestion_run_request(engine, "person", kRun, "clerk");
  ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
  requests = server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, runs + "/" + std::string(kRunText) + "/cancel?accessProfile=clerk");
  // Cancel sends no body: content-length is 0 and there is no content-type. It also uses a
  // different connection from the read before it.
  EXPECT_EQ(requests[1].body, "");
  EXPECT_EQ(requests[1].header("content-type"), std::nullopt);
  EXPECT_EQ(requests[1].header("content-length"), "0");
  EXPECT_NE(requests[1].connection, requests[0].connection);
}

TEST_F(IngestionExchangeTest, UnexpectedSuccessStatusesAndProblems) {
  server().script(script_of(post_answer(R"({"run":)" + run_json() + "}", 200)));
  // Create must answer 201, so a 200 is a Status failure even with a good body.
  EXPECT_EQ(create_ingestion_run_request(engine, "person", run_request()).error(),
            EngineClientError::protocol(200, K::Status, kTrace));
  server().clear();
  server().script(script_of(post_answer(R"({"run":)" + run_json() + R"(,"receipt":)" +
                                        receipt_json() + "}", 201)));
  // Submit must answer 200, so a 201 is refused the same way.
  EXPECT_EQ(submit_ingestion_chunk_request(engine, "person", kRun, chunk(), "clerk").error(),
            EngineClientError::protocol(201, K::Status, kTrace));
  server().clear();
  // A problem answer becomes the registered failure for its code, not a protocol failure.
  server().script(script_of(problem_answer(409, registered_problem(EngineProblemCode::IngestionRunNotOpen))));
  EXPECT_EQ(cancel_ingestion_run_request(engine, "person", kRun, std::nullopt).error(),
            registered_failure(EngineProblemCode::IngestionRunNotOpen));
  // The create body that breaks its contract says 201.
  server().clear();
  server().script(script_of(post_answer(R"({"run":null})", 201)));
  EXPECT_EQ(create_ingestion_run_request(engine, "person", run_request()).error(),
            EngineClientError::protocol(201, K::Body, kTrace));
}

TEST_F(IngestionExchangeTest, SubmitSendsTheStoredBodyAndChecksTheReceipt) {
  const IngestionChunk c = chunk();
  server().script(script_of(post_answer(R"({"run":)" + run_json() + R"(,"receipt":)" +
                                        receipt_json(12, kDigest, true) + "}", 200)));
  auto submitted = submit_ingestion_chunk_request(engine, "person", kRun, c, "clerk");
  ASSERT_TRUE(submitted.has_value()) << submitted.error();
  EXPECT_TRUE(submitted->value.receipt.replayed);
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, runs + "/" + std::string(kRunText) + "/chunks?accessProfile=clerk");
  // The sent body is exactly the bytes stored in the chunk.
  EXPECT_EQ(requests[0].body, c.body.view());
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("idempotency-key"), std::nullopt);

  const EngineClientError body = EngineClientError::protocol(200, K::Body, kTrace);
  struct Row {
    const char* name;
    std::string answer;
  };
  // A receipt must match the chunk's index and digest and the run must match kRun. Besides those,
  // the rows cover an erased flag, an extra member and a missing receipt.
  const std::vector<Row> rows = {
      {"another run", R"({"run":)" + run_json(kOtherRun) + R"(,"receipt":)" + receipt_json() + "}"},
      {"another index", R"({"run":)" + run_json() + R"(,"receipt":)" + receipt_json(11) + "}"},
      {"another digest",
       R"({"run":)" + run_json() + R"(,"receipt":)" + receipt_json(12, std::string(64, 'f')) + "}"},
      {"an erased receipt",
       R"({"run":)" + run_json() + R"(,"receipt":)" + receipt_json(12, kDigest, false, true) + "}"},
      {"a third member",
       R"({"run":)" + run_json() + R"(,"receipt":)" + receipt_json() + R"(,"x":null})"},
      {"no receipt", R"({"run":)" + run_json() + "}"},
  };
  for (const Row& row : rows) {
    server().clear();
    server().script(script_of(post_answer(row.answer, 200)));
    EXPECT_EQ(submit_ingestion_chunk_request(engine, "person", kRun, c, "clerk").error(), body)
        << row.name;
  }
}

TEST_F(IngestionExchangeTest, ReceiptReadPathsAndErasedReceipts) {
  // Index 0 is accepted as a receipt index.
  server().script(script_of(healthy_answer(R"({"receipt":)" + receipt_json(0) + "}")));
  ASSERT_TRUE(ingestion_chunk_receipt_request(engine, "person", kRun, 0, "clerk"));
  server().clear();
  server().script(script_of(healthy_answer(R"({"receipt":)" + receipt_json(12) + "}")));
  auto read = ingestion_chunk_receipt_request(engine, "person", kRun, 12, "clerk");
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->value.digest, kDigest);
  EXPECT_EQ(server().requests()[0].target,
            runs + "/" + std::string(kRunText) + "/chunks/12/receipt?accessProfile=clerk");
  // Another index, or an erased receipt with a body, break the contract.
  EXPECT_EQ(ingestion_chunk_receipt_request(engine, "person", kRun, 13, "clerk").error(),
            EngineClientError::protocol(200, K::Body, kTrace));
  server().clear();
  // A body that says erased is reported as the same Body failure as any other contract break.
  server().script(script_of(healthy_answer(R"({"receipt":)" + receipt_json(12, kDigest, false, true) + "}")));
  EXPECT_EQ(ingestion_chunk_receipt_request(engine, "person", kRun, 12, "clerk").error(),
            EngineClientError::protocol(200, K::Body, kTrace));
  // An erased receipt is a problem answer.
  server().clear();
  // Only the 410 problem answer maps to IngestionReceiptErased.
  server().script(script_of(problem_answer(410, registered_problem(EngineProblemCode::IngestionReceiptErased))));
  EXPECT_EQ(ingestion_chunk_receipt_request(engine, "person", kRun, 12, "clerk").error(),
            registered_failure(EngineProblemCode::IngestionReceiptErased));
}

}  // namespace
}  // namespace tabulon::vorn
