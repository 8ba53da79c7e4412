// Record writes over loopback: the exact requests of creates, patches and tombstones, the
// binding checks that send nothing, and the checks of the written record.
#include "vorn/record_writes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

#include "vorn/strict_json.h"
#include "vorn/testing/loopback_fixture.h"
#include "vorn/testing/record_writes_test_support.h"
#include "vorn/testing/test_answers.h"

namespace tabulon::vorn {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using K = ProtocolFailureKind;

constexpr std::string_view kId = "0190c0de-7d4e-7abc-8def-0123456789ab";
// The snapshot value every healthy record carries; CreateAnswerChecks refuses the body when it is
// upper-cased, cut short or joined by another member.
constexpr std::string_view kSnapshot = "vorn1_5f0c6a0e-1d1b-4c8e-9a51-6d0f3e2b7c14";

// Sleeper handed to the executors so every wait the retry loop asks for returns at once; stalled
// attempts still end through the client's request timeout.
struct NoSleep {
  void operator()(std::chrono::milliseconds) const {}
};

// The written record as a healthy engine answers it; `edit` changes the document first.
std::string record_body(std::function<void(JsonObject& record, JsonObject& meta)> edit = {},
                        std::string_view id = kId, bool json_ld = false) {
  // The record members are listed with "snapshot" last, so drop_snapshot's pop_back and snapshot's
  // back() in CreateAnswerChecks reach exactly that member.
  JsonObject record{{"domainData", JsonValue::object_from_sorted({{"name", JsonValue::string("Ada")}})},
                    {"recordIdentifier", JsonValue::string(std::string(id))},
                    {"revisionIdentifier", JsonValue::string("1")},
                    {"snapshot", JsonValue::string(std::string(kSnapshot))}};
  // These three names must match the binding's tabulon, dataset and entity type for
  // check_write_result_binding to accept the record; the "another tabulon" and "another dataset"
  // rows change one of them.
  JsonObject meta{{"datasetIdentifier", JsonValue::string("people")},
                  {"entityTypeIdentifier", JsonValue::string("person")},
                  {"tabulonIdentifier", JsonValue::string("records")}};
  // The edit runs on the plain member lists, before they become objects through
  // object_from_unsorted, so it may append members such as "zeta" or "extra" without keeping any
  // order.
  if (edit) edit(record, meta);
  JsonValue r, m;
  // EXPECT rather than ASSERT because the helper returns a string; a failed build is reported and
  // the body is still produced.
  EXPECT_TRUE(JsonValue::object_from_unsorted(std::move(record), r));
  EXPECT_TRUE(JsonValue::object_from_unsorted(std::move(meta), m));
  JsonObject document{{"data", std::move(r)}, {"meta", std::move(m)}};
  // Only the JSON-LD case adds "@context", and it sits beside "data" and "meta" at the top of the
  // document.
  if (json_ld) document.push_back({"@context", JsonValue::string(std::string(kRecordContextUri))});
  JsonValue d;
  EXPECT_TRUE(JsonValue::object_from_unsorted(std::move(document), d));
  // The body is written by the same serializer the mutations use, then copied out of SecretBytes
  // for the scripted answer.
  SecretBytes out;
  EXPECT_TRUE(append_mutation_json(d, out));
  return std::string(out.view());
}

// The 200 answer of a patch or tombstone: a healthy answer plus vary, the entity tag and a profile
// link for "person" under `base_path`, which must match the client's own base path.
Answer written_answer(std::string body = record_body(), std::string_view base_path = "/engine",
                      std::string_view media_type = "application/json") {
  Answer a = healthy_answer(body, media_type);
  a.header("vary", "authorization, accept").header("etag", kEtag);
  a.header("link", expected_profile_link("person", base_path));
  return a;
}

// The 201 answer of a create; an empty `location` stands for the Location of kId in the person
// collection under `base_path`, e.g. "/engine/v1/records/person/0190c0de-…".
Answer created_answer(std::string body = record_body(), std::string_view base_path = "/engine",
                      std::string_view location = {}) {
  Answer a = written_answer(std::move(body), base_path);
  a.status = 201;
  a.header("location", location.empty() ? std::string(base_path) + "/v1/records/person/" +
                                              std::string(kId)
                                        : std::string(location));
  return a;
}

// The core takes the client's source, so bindings built on client_ belong to client_ and are
// refused when passed with `other`.
BindingCore core(const EngineClient& client) {
  return testing_writes::person_binding_core(client.source());
}

// Writable {age, name, note} and required {name}: {"name":"Ada","age":36} passes, a "rank" member
// fails the writable rule, and {"age":1} misses the required "name".
VornCreateBinding create_binding(const EngineClient& client) {
  return {core(client), {"age", "name", "note"}, {"name"}};
}
// Readable {age, name}, writable {name, note}, removable {note}: replacing "name" passes, testing
// "note" fails the readable rule and removing "name" fails the removable rule.
VornPatchBinding patch_binding(const EngineClient& client) {
  return {core(client), {"age", "name"}, {"name", "note"}, {"note"}};
}
// A tombstone binding holds only its core, so the source check is the only binding check it can
// fail.
VornTombstoneBinding tombstone_binding(const EngineClient& client) { return {core(client)}; }

RecordCreateRequest create_body(std::string_view data = R"({"name":"Ada","age":36})") {
  auto body = build_create_body(*parse_strict_json(data));
  EXPECT_TRUE(body.has_value());
  return std::move(*body);
}

// One operation on /data/<field> with the value "Ada L"; a Test operation is followed by a replace
// of "name", so the tested field alone decides whether the readable rule passes.
RecordPatchRequest patch_body(PatchOp op = PatchOp::Replace, std::string_view field = "name") {
  JsonPatchBuilder builder;
  EXPECT_TRUE(push_patch_operation(builder, op, field, JsonValue::string("Ada L")));
  if (op == PatchOp::Test) {
    EXPECT_TRUE(push_patch_operation(builder, PatchOp::Replace, "name", JsonValue::string("x")));
  }
  auto patch = build_json_patch(std::move(builder));
  EXPECT_TRUE(patch.has_value());
  return std::move(*patch);
}

IdempotencyKey key(std::string_view text = "k-1") { return *make_idempotency_key(text); }

const Uuid kUuid = *parse_uuid(kId);

// Binding refusals compare equal to InvalidRequest carrying exactly one of the header's message
// constants.
EngineClientError invalid(std::string_view message) {
  return EngineClientError::invalid_request(message);
}

// The header names of a request in order, without the transport's own.
std::vector<std::string> header_names(const testkit::RecordedRequest& request) {
  // Names are lower-cased, and host and content-length are dropped; the rest keep their order, so
  // the tests check the executors' header order as well as the set.
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "host" && lower != "content-length") names.push_back(lower);
  }
  return names;
}

// Each attempt takes a token from the counting provider; the 300 ms timeout is well under the 1500
// ms stall, so a stalled answer ends that attempt as a timeout.
class RecordWriteTest : public LoopbackEngineTest {
 protected:
  EngineClient client_ = make_client(
      base(), {.token_provider = std::make_shared<CountingTokenProvider>(), .request_timeout = 300ms});
};

// A healthy create: one POST to the collection with access profile clerk, and a result carrying
// the answer's entity tag, Location, trace id and record.
TEST_F(RecordWriteTest, CreateSendsTheBodyUnderItsKeyAndReadsTheCreatedRecord) {
  server().script(script_of(created_answer()));
  auto created = create_record_request(client_, create_binding(client_), create_body(), key(),
                                       RecordFormat::Json, NoSleep{});
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(created->entity_tag, kEtag);
  EXPECT_EQ(created->location, "/engine/v1/records/person/" + std::string(kId));
  EXPECT_EQ(created->trace_id, kTraceId);
  EXPECT_EQ(created->envelope.records[0].record_identifier, kId);

  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/engine/v1/records/person?accessProfile=clerk");
  EXPECT_EQ(requests[0].body, R"({"data":{"age":36,"name":"Ada"}})");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("idempotency-key"), "k-1");
  // A create carries no If-Match; the following header list also shows authorization last, after
  // the body headers and the key.
  EXPECT_EQ(requests[0].header("if-match"), std::nullopt);
  EXPECT_EQ(header_names(requests[0]),
            (std::vector<std::string>{"accept", "content-type", "idempotency-key", "authorization"}));

  // JSON-LD asks for and reads the JSON-LD representation.
  server().clear();
  // The JSON-LD answer needs both "@context" in the body and the JSON-LD content type, or the
  // media type check would refuse it.
  Answer ld = created_answer(record_body({}, kId, true));
  ld.replace("content-type", "application/ld+json");
  server().script(script_of(ld));
  auto linked = create_record_request(client_, create_binding(client_), create_body(), key(),
                                      RecordFormat::JsonLd, NoSleep{});
  ASSERT_TRUE(linked.has_value()) << linked.error();
  EXPECT_TRUE(linked->envelope.has_context);
  EXPECT_EQ(server().requests()[0].header("accept"), "application/ld+json");
}

// Two stalled answers and then a created one give three attempts; each resends the same body under
// the same key, but the authorization grows from tok-1 to tok-3, so credentials are fetched again
// for each attempt.
TEST_F(RecordWriteTest, TimeoutsThenSuccessResendTheSameCreateWithFreshCredentials) {
  Answer stalled;
  stalled.option(R"("stall":true)").option(R"("stall_ms":1500)");
  // Each scripted entry pairs an answer with how many times it is given: two stalls, then one 201.
  server().script(testkit::script_of({{stalled, 2}, {created_answer(), 1}}));
  ASSERT_TRUE(create_record_request(client_, create_binding(client_), create_body(), key("k-9"),
                                    RecordFormat::Json, NoSleep{}));
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].body, requests[0].body);
    EXPECT_EQ(requests[i].header("idempotency-key"), "k-9");
    EXPECT_EQ(requests[i].header("authorization"), "Bearer tok-" + std::to_string(i + 1));
  }
}

// A base URL whose path lies outside the operation-path grammar: the created record's Location
// begins with it and is still accepted.
TEST_F(RecordWriteTest, CreateUnderABasePathOutsideTheRouteGrammar) {
  // The base URL "/Engine/" has a capital letter and a trailing slash; the target drops the slash,
  // and the Location under "/Engine" is still matched.
  const EngineClient engine = make_client(server().base_url() + "/Engine/");
  server().script(script_of(created_answer(record_body(), "/Engine")));
  auto created = create_record_request(engine, create_binding(engine), create_body(), key(),
                                       RecordFormat::Json, NoSleep{});
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(created->location, "/Engine/v1/records/person/" + std::string(kId));
  EXPECT_EQ(server().requests()[0].target, "/Engine/v1/records/person?accessProfile=clerk");
}

// Every row is refused before anything is built or sent: InvalidRequest, outcome known, and the
// server records no request at all.
TEST_F(RecordWriteTest, BindingChecksSendNothing) {
  const EngineClient other = make_client(server().base_url() + "/other/");
  // `recovered` matches the plain create binding, key "k-1" and JSON; `foreign_recovery` differs
  // only in its required set, and that alone makes the binding mismatch.
  RecordCreateRequest recovered = create_body();
  recovered.recovery = CreateRecovery{create_binding(client_), key("k-1"), RecordFormat::Json};
  RecordCreateRequest foreign_recovery = create_body();
  VornCreateBinding changed = create_binding(client_);
  changed.required_fields = {"age", "name"};
  foreign_recovery.recovery = CreateRecovery{changed, key("k-1"), RecordFormat::Json};

  const struct {
    const char* name;
    std::function<std::expected<RecordResult, EngineClientError>()> call;
    std::string_view message;
  } rows[] = {
      {"create under another client",
       [&] { return create_record_request(other, create_binding(client_), create_body(), key(),
                                          RecordFormat::Json, NoSleep{}); },
       kCreateBindingMismatch},
      {"recovered under another binding",
       [&] { return create_record_request(client_, create_binding(client_), foreign_recovery,
                                          key(), RecordFormat::Json, NoSleep{}); },
       kCreateBindingMismatch},
      {"a member that is not writable",
       [&] { return create_record_request(client_, create_binding(client_),
                                          create_body(R"({"name":"Ada","rank":1})"), key(),
                                          RecordFormat::Json, NoSleep{}); },
       kCreateRequestMismatch},
      {"a required member missing",
       [&] { return create_record_request(client_, create_binding(client_),
                                          create_body(R"({"age":1})"), key(), RecordFormat::Json,
                                          NoSleep{}); },
       kCreateRequestMismatch},
      {"recovered, another key",
       [&] { return create_record_request(client_, create_binding(client_), recovered, key("k-2"),
                                          RecordFormat::Json, NoSleep{}); },
       kRecoveredCreateMismatch},
      {"recovered, another format",
       [&] { return create_record_request(client_, create_binding(client_), recovered, key("k-1"),
                                          RecordFormat::JsonLd, NoSleep{}); },
       kRecoveredCreateMismatch},
      {"patch under another client",
       [&] { return patch_record_request(other, patch_binding(client_), kUuid, patch_body(), kEtag,
                                         key(), RecordFormat::Json, NoSleep{}); },
       kPatchSourceMismatch},
      // "note" is writable but not readable: the test fails the readable rule.
      {"patch testing an unreadable field",
       [&] { return patch_record_request(client_, patch_binding(client_), kUuid,
                                         patch_body(PatchOp::Test, "note"), kEtag, key(),
                                         RecordFormat::Json, NoSleep{}); },
       kPatchRequestMismatch},
      {"patch removing a field that is not removable",
       [&] { return patch_record_request(client_, patch_binding(client_), kUuid,
                                         patch_body(PatchOp::Remove, "name"), kEtag, key(),
                                         RecordFormat::Json, NoSleep{}); },
       kPatchRequestMismatch},
      {"tombstone under another client",
       [&] { return tombstone_record_request(other, tombstone_binding(client_), kUuid, kEtag, key(),
                                             RecordFormat::Json, NoSleep{}); },
       kTombstoneSourceMismatch},
  };
  for (const auto& row : rows) {
    auto result = row.call();
    ASSERT_FALSE(result.has_value()) << row.name;
    EXPECT_EQ(result.error(), invalid(row.message)) << row.name;
    EXPECT_FALSE(outcome_unknown(result.error())) << row.name;
  }
  EXPECT_TRUE(server().requests().empty());
  // The recovered create itself, with its own key and format, goes out.
  server().script(script_of(created_answer()));
  // The recovered create with the key and format it was prepared under passes every check and is
  // sent.
  EXPECT_TRUE(create_record_request(client_, create_binding(client_), recovered, key("k-1"),
                                    RecordFormat::Json, NoSleep{}));
}

// Each row scripts one 201 answer; a refused answer to a sent create leaves its outcome unknown
// and is never resent.
TEST_F(RecordWriteTest, CreateAnswerChecks) {
  using Edit = std::function<void(JsonObject&, JsonObject&)>;
  // `set` appends a member to the record; `drop_snapshot` and `snapshot` rely on "snapshot" being
  // the record's last member.
  const auto set = [](std::string name, JsonValue value) -> Edit {
    return [=](JsonObject& record, JsonObject&) { record.push_back({name, value}); };
  };
  const auto drop_snapshot = [](JsonObject& record, JsonObject&) { record.pop_back(); };
  const auto snapshot = [](std::string text) -> Edit {
    return [=](JsonObject& record, JsonObject&) { record.back().value = JsonValue::string(text); };
  };
  // `meta` rewrites the value of a member with that name, and the name "extra" is appended as a
  // new meta member instead.
  const auto meta = [](std::string name, std::string value) -> Edit {
    return [=](JsonObject&, JsonObject& m) {
      for (JsonMember& member : m)
        if (member.name == name) member.value = JsonValue::string(value);
      if (name == "extra") m.push_back({name, JsonValue::string(value)});
    };
  };
  constexpr std::string_view kOtherId = "0190c0de-7d4e-7abc-8def-0123456789ac";
  // Refusals after the trace context check carry the trace id; the missing-traceparent row carries
  // none.
  const EngineClientError body = EngineClientError::protocol(201, K::Body, kTrace);
  const EngineClientError location = EngineClientError::protocol(201, K::Location, kTrace);
  const struct {
    const char* name;
    Answer answer;
    std::optional<EngineClientError> expected;
  } rows[] = {
      {"healthy", created_answer(), std::nullopt},
      // The answer checks run in order; the first failure is the result.
      {"no traceparent and no Location", created_answer().drop("traceparent").drop("location"),
       EngineClientError::protocol(201, K::TraceContext)},
      {"cache-control and no entity tag",
       created_answer().replace("cache-control", "no-cache").drop("etag"),
       EngineClientError::protocol(201, K::CachePolicy, kTrace)},
      {"a charset and no Location",
       created_answer().replace("content-type", "application/json; charset=utf-8").drop("location"),
       EngineClientError::protocol(201, K::MediaType, kTrace)},
      {"no entity tag and no Location", created_answer().drop("etag").drop("location"),
       EngineClientError::protocol(201, K::EntityTag, kTrace)},
      {"no Location and not a record", [] { Answer a = created_answer("{}"); a.drop("location"); return a; }(),
       location},
      {"not a record", created_answer("{}"), body},
      {"no profile link", created_answer().drop("link"),
       EngineClientError::protocol(201, K::ProfileLink, kTrace)},
      {"no Location", created_answer().drop("location"), location},
      {"a Location naming another record",
       created_answer(record_body(), "/engine", "/engine/v1/records/person/" + std::string(kOtherId)),
       location},
      {"a Location under another collection",
       created_answer(record_body(), "/engine", "/engine/v1/records/place/" + std::string(kId)),
       location},
      {"no snapshot", created_answer(record_body(drop_snapshot)), body},
      {"a snapshot in upper case",
       created_answer(record_body(snapshot("vorn1_5F0C6A0E-1D1B-4C8E-9A51-6D0F3E2B7C14"))), body},
      {"a snapshot without its prefix",
       created_answer(record_body(snapshot("5f0c6a0e-1d1b-4c8e-9a51-6d0f3e2b7c14"))), body},
      {"a snapshot and one more member", created_answer(record_body(set("zeta", JsonValue::uint(1)))),
       body},
      {"another tabulon", created_answer(record_body(meta("tabulonIdentifier", "other"))), body},
      {"another dataset", created_answer(record_body(meta("datasetIdentifier", "other"))), body},
      {"a meta member of its own", created_answer(record_body(meta("extra", "x"))), body},
      {"no entity tag", created_answer().drop("etag"),
       EngineClientError::protocol(201, K::EntityTag, kTrace)},
      {"200 instead of 201", written_answer(), EngineClientError::protocol(200, K::Status, kTrace)},
  };
  for (const auto& row : rows) {
    server().clear();
    server().script(script_of(row.answer));
    auto result = create_record_request(client_, create_binding(client_), create_body(), key(),
                                        RecordFormat::Json, NoSleep{});
    // The healthy row must succeed; every other row must fail with its exact error.
    if (!row.expected) {
      EXPECT_TRUE(result.has_value()) << row.name << ": " << result.error();
      continue;
    }
    ASSERT_FALSE(result.has_value()) << row.name;
    EXPECT_EQ(result.error(), *row.expected) << row.name;
    EXPECT_TRUE(outcome_unknown(result.error())) << row.name;
    // Exactly one request per row, since a create whose answer is refused may already have taken
    // effect.
    EXPECT_EQ(server().requests().size(), 1u) << row.name;  // never resent
  }
}

// The patch goes to the record's own path with its If-Match and JSON Patch media type, and its
// answer carries no Location.
TEST_F(RecordWriteTest, PatchSendsTheDocumentUnderItsPreconditionAndChecksTheRecord) {
  server().script(script_of(written_answer()));
  const Uuid upper = *parse_uuid("0190C0DE7D4E7ABC8DEF0123456789AB");
  auto patched = patch_record_request(client_, patch_binding(client_), upper, patch_body(), kEtag,
                                      key("k-2"), RecordFormat::Json, NoSleep{});
  ASSERT_TRUE(patched.has_value()) << patched.error();
  EXPECT_EQ(patched->entity_tag, kEtag);
  EXPECT_EQ(patched->location, std::nullopt);
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "PATCH");
  EXPECT_EQ(requests[0].target, "/engine/v1/records/person/" + std::string(kId) + "?accessProfile=clerk");
  EXPECT_EQ(requests[0].body, R"([{"op":"replace","path":"/data/name","value":"Ada L"}])");
  EXPECT_EQ(requests[0].header("content-type"), "application/json-patch+json");
  EXPECT_EQ(requests[0].header("if-match"), kEtag);
  EXPECT_EQ(header_names(requests[0]),
            (std::vector<std::string>{"accept", "content-type", "idempotency-key", "if-match",
                                      "authorization"}));

  // Each row is a 200-style answer that read_written_record must refuse: another record, a
  // non-canonical identifier, any Location, or status 201.
  const std::string upper_id = "0190C0DE-7D4E-7ABC-8DEF-0123456789AB";
  const struct {
    const char* name;
    Answer answer;
    EngineClientError expected;
  } rows[] = {
      {"another record", written_answer(record_body({}, "0190c0de-7d4e-7abc-8def-0123456789ac")),
       EngineClientError::protocol(200, K::Body, kTrace)},
      // The envelope reader refuses a non-canonical identifier before the identity check.
      {"the same record in upper case", written_answer(record_body({}, upper_id)),
       EngineClientError::protocol(200, K::Body, kTrace)},
      {"a Location", [] { Answer a = written_answer(); a.header("location", "/engine/v1/records/person/x"); return a; }(),
       EngineClientError::protocol(200, K::Location, kTrace)},
      {"201", [] { Answer a = written_answer(); a.status = 201; return a; }(),
       EngineClientError::protocol(201, K::Status, kTrace)},
  };
  for (const auto& row : rows) {
    server().clear();
    server().script(script_of(row.answer));
    auto result = patch_record_request(client_, patch_binding(client_), kUuid, patch_body(), kEtag,
                                       key(), RecordFormat::Json, NoSleep{});
    ASSERT_FALSE(result.has_value()) << row.name;
    EXPECT_EQ(result.error(), row.expected) << row.name;
  }
}

// A tombstone sends no body and so no content-type header; the record answer is read as a patch
// answer is.
TEST_F(RecordWriteTest, TombstoneSendsNoBody) {
  server().script(script_of(written_answer()));
  auto tombstoned = tombstone_record_request(client_, tombstone_binding(client_), kUuid, kEtag,
                                             key("k-3"), RecordFormat::Json, NoSleep{});
  ASSERT_TRUE(tombstoned.has_value()) << tombstoned.error();
  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_EQ(requests[0].target, "/engine/v1/records/person/" + std::string(kId) + "?accessProfile=clerk");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(header_names(requests[0]),
            (std::vector<std::string>{"accept", "idempotency-key", "if-match", "authorization"}));

  // A precondition failure is refused, not resent.
  server().clear();
  // A 412 problem answer becomes the registered PreconditionFailed failure; its outcome is known,
  // and only one request goes out.
  server().script(script_of(problem_answer(412, registered_problem(EngineProblemCode::PreconditionFailed))));
  auto refused = tombstone_record_request(client_, tombstone_binding(client_), kUuid, kEtag, key(),
                                          RecordFormat::Json, NoSleep{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), registered_failure(EngineProblemCode::PreconditionFailed));
  EXPECT_FALSE(outcome_unknown(refused.error()));
  EXPECT_EQ(server().requests().size(), 1u);
}

}  // namespace
}  // namespace tabulon::vorn
