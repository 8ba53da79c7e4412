// Single-record reads over loopback: the exact requests (targets, query strings, lookup bodies),
// the refusals that send nothing, and the answer checks of each read.
#include "vorn/record_reads.h"

#include <gtest/gtest.h>

#include <functional>

#include "vorn/testing/loopback_fixture.h"
#include "vorn/testing/test_answers.h"

namespace tabulon::vorn {
namespace {

using namespace testing;
using K = ProtocolFailureKind;

// The canonical lowercase identifier that every read asks for.
constexpr std::string_view kId = "0190c0de-7d4e-7abc-8def-0123456789ab";

// Builds a minimal single-record envelope. `context` is inserted before "data" so that a JSON-LD
// body can open with "@context", and it must therefore end with a comma.
std::string record_body(std::string_view id = kId, std::string_view revision = "7",
                        std::string_view context = "") {
  return "{" + std::string(context) + R"("data":{"recordIdentifier":")" + std::string(id) +
         R"(","revisionIdentifier":")" + std::string(revision) +
         R"(","domainData":{"name":"Ada"}},"meta":{"tabulonIdentifier":"records","datasetIdentifier":"people","entityTypeIdentifier":"person"}})";
}

// The expected profile link for entity type "person" under a base path. The tests pass an empty or
// absolute base to produce links the reader refuses.
std::string profile_link(std::string_view base_path = "/engine") {
  return expected_profile_link("person", base_path);
}

// A valid answer with its profile link. Pass with_etag false for revision and lookup reads, which
// refuse an entity tag.
Answer record_answer(std::string body = record_body(), bool with_etag = true) {
  Answer a = healthy_answer(body);
  if (with_etag) a.header("etag", kEtag);
  a.header("link", profile_link());
  return a;
}

EngineClientError invalid(std::string_view message) {
  return EngineClientError::invalid_request(message);
}

class RecordReadTest : public LoopbackEngineTest {
 protected:
  // The static token means every authorized request should carry "Bearer tok-1".
  EngineClient client_ = make_client(base(), {.token_provider = static_provider("tok-1")});
};

TEST_F(RecordReadTest, GetRecordSendsItsQueryAndReadsTheRecord) {
  server().script(script_of(record_answer()));
  RecordReadOptions options;
  // Default options add no query string, as the first recorded target shows.
  auto plain = get_record_request(client_, "person", kId, options);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->entity_tag, kEtag);
  EXPECT_EQ(plain->trace_id, kTraceId);
  EXPECT_EQ(plain->location, std::nullopt);
  EXPECT_EQ(plain->envelope.records[0].domain_data[0].name, "name");

  options.select = {"name", "birthDate"};
  options.access_profile = "ops.read";
  // 2^32 - 1; checks that the cursor is written back as the same decimal.
  options.request_history_cursor = 4294967295u;
  ASSERT_TRUE(get_record_request(client_, "person", kId, options).has_value());

  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/engine/v1/records/person/" + std::string(kId));
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
  // The query order is fixed: accessProfile, then $select, then the cursor. The select list is
  // joined with a comma that is sent percent-encoded as %2C.
  EXPECT_EQ(requests[1].target,
            "/engine/v1/records/person/" + std::string(kId) +
                "?accessProfile=ops.read&$select=name%2CbirthDate"
                "&requestHistoryAfterProposalVersion=4294967295");
}

TEST_F(RecordReadTest, JsonLdAsksForItsMediaTypeAndNeedsTheContext) {
  const std::string context = "\"@context\":\"" + std::string(kRecordContextUri) + "\",";
  Answer answer = record_answer(record_body(kId, "7", context));
  // The answer's media type must match the JSON-LD Accept, and the body must carry the record
  // context.
  answer.replace("content-type", "application/ld+json");
  server().script(script_of(answer));
  RecordReadOptions options;
  options.format = RecordFormat::JsonLd;
  auto record = get_record_request(client_, "person", kId, options);
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_TRUE(record->envelope.has_context);
  EXPECT_EQ(server().requests()[0].header("accept"), "application/ld+json");
}

TEST_F(RecordReadTest, RefusedArgumentsSendNothing) {
  // One answer is scripted. Only the accepted call at the end of the test may use it.
  server().script(script_of(record_answer()));
  RecordReadOptions cursor;
  cursor.request_history_cursor = 1;
  RecordReadOptions huge;
  // A single 16,384-byte name pushes the query past its bound.
  huge.select = {std::string(16384, 'a')};
  // 64 bytes is the longest route accepted; the first case appends one more byte to get 65.
  const std::string route64 = "p" + std::string(63, 'x');
  struct Case {
    std::string what;
    std::function<std::optional<EngineClientError>()> call;
    std::optional<EngineClientError> expected;
  };
  const RecordReadOptions none;
  const Case cases[] = {
      {"route of 65", [&] { return get_record_request(client_, route64 + "x", kId, none).error(); },
       invalid(kEntityRouteInvalid)},
      {"digit route", [&] { return get_record_request(client_, "1person", kId, none).error(); },
       invalid(kEntityRouteInvalid)},
      {"upper route", [&] { return get_record_request(client_, "Person", kId, none).error(); },
       invalid(kEntityRouteInvalid)},
      {"upper id",
       [&] {
         // The same identifier in uppercase is refused.
         return get_record_request(client_, "person", "0190C0DE-7D4E-7ABC-8DEF-0123456789AB", none)
             .error();
       },
       invalid(kRecordIdentifierInvalid)},
      {"simple id",
       [&] {
         // Without hyphens it is refused as well.
         return get_record_request(client_, "person", "0190c0de7d4e7abc8def0123456789ab", none)
             .error();
       },
       invalid(kRecordIdentifierInvalid)},
      {"query bound", [&] { return get_record_request(client_, "person", kId, huge).error(); },
       invalid(kQueryTooLong)},
      {"revision 0",
       [&] { return get_record_revision_request(client_, "person", kId, 0, none).error(); },
       invalid(kRevisionInvalid)},
      {"revision 2^63",
       [&] {
         // 2^63, one past kMaxRevision.
         return get_record_revision_request(client_, "person", kId, 9223372036854775808ULL, none)
             .error();
       },
       invalid(kRevisionInvalid)},
      {"revision cursor",
       [&] { return get_record_revision_request(client_, "person", kId, 1, cursor).error(); },
       invalid(kHistoryCursorOnlyForRecordGet)},
      {"revision bad id first",
       [&] { return get_record_revision_request(client_, "person", "x", 0, cursor).error(); },
       invalid(kRecordIdentifierInvalid)},
      {"revisions profile",
       [&] {
         // The profile is refused before the revision list is requested.
         return record_revisions_request(client_, "person", kId, std::string_view("Bad")).error();
       },
       invalid(kAccessProfileInvalid)},
      {"revisions route",
       [&] { return record_revisions_request(client_, "", kId, std::nullopt).error(); },
       invalid(kEntityRouteInvalid)},
      {"lookup cursor",
       [&] {
         // A LookupRequest is written as selector, values, options. A history cursor is refused
         // for lookups just as it is for revision reads.
         return lookup_record_request(client_, "person", {"by_code", std::nullopt, cursor}).error();
       },
       invalid(kHistoryCursorOnlyForRecordGet)},
      {"lookup route",
       [&] {
         return lookup_record_request(client_, "Person", {"by_code", std::nullopt, none}).error();
       },
       invalid(kEntityRouteInvalid)},
  };
  // Each refusal must equal its expected InvalidRequest message exactly.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  // No refused call reached the server.
  EXPECT_TRUE(server().requests().empty());
  // The 64-byte route is accepted and uses the one scripted answer.
  EXPECT_TRUE(get_record_request(client_, route64, kId, none).has_value());
}

// Each answer breaks one rule and must produce its own failure kind, carrying the answer's trace
// id.
TEST_F(RecordReadTest, EnvelopeRulesBrokenOnce) {
  const auto body = EngineClientError::protocol(200, K::Body, std::string(kTraceId));
  const auto link = EngineClientError::protocol(200, K::ProfileLink, std::string(kTraceId));
  const auto tag = EngineClientError::protocol(200, K::EntityTag, std::string(kTraceId));
  const struct {
    std::string what;
    Answer answer;
    EngineClientError expected;
  } cases[] = {
      {"no etag", record_answer(record_body(), false), tag},
      {"not json", record_answer("{\"data\":"), body},
      {"a page", record_answer(R"({"items":[],"pageInfo":{"nextCursor":null},"meta":{"tabulonIdentifier":"r","datasetIdentifier":"d","entityTypeIdentifier":"person"}})"),
       body},
      {"revision 0", record_answer(record_body(kId, "0")), body},
      {"upper id", record_answer(record_body("0190C0DE-7D4E-7ABC-8DEF-0123456789AB")), body},
      {"no link", record_answer().drop("link"), link},
      {"root link", record_answer().replace("link", profile_link("")), link},
      {"absolute link",
       record_answer().replace("link", profile_link(server().base_url() + "/engine")), link},
      {"both broken",
       record_answer(record_body(kId, "007")).replace("link", profile_link("")), body},
  };
  // In "both broken", the body error wins over the link error, so the body is judged before the
  // profile link.
  for (const auto& c : cases) {
    server().script(script_of(c.answer));
    // Default options, so every failure comes from the answer alone.
    EXPECT_EQ(get_record_request(client_, "person", kId, {}).error(), c.expected) << c.what;
  }
}

TEST_F(RecordReadTest, TheIdentifiersOfAGetAreNotComparedButThoseOfARevisionAre) {
  constexpr std::string_view other = "0190c0de-7d4e-7abc-8def-0123456789ac";
  // This identifier differs from kId only in its last character, and the plain GET still accepts
  // it.
  server().script(script_of(record_answer(record_body(other, "9"))));
  EXPECT_TRUE(get_record_request(client_, "person", kId, {}).has_value());

  const auto body = EngineClientError::protocol(200, K::Body, std::string(kTraceId));
  // No entity tag is sent, because a revision read refuses one.
  server().script(script_of(record_answer(record_body(kId, "7"), false)));
  auto revision = get_record_revision_request(client_, "person", kId, 7, {});
  ASSERT_TRUE(revision.has_value()) << revision.error();
  // The document holds the body byte for byte, with its media type and no entity tag.
  EXPECT_EQ(revision->document.body.view(), record_body(kId, "7"));
  EXPECT_EQ(revision->document.media_type, "application/json");
  EXPECT_EQ(revision->document.entity_tag, std::nullopt);
  EXPECT_EQ(server().requests().back().target,
            "/engine/v1/records/person/" + std::string(kId) + "/revisions/7");
  // Asking for revision 8 while the answer says 7 is a Body failure.
  EXPECT_EQ(get_record_revision_request(client_, "person", kId, 8, {}).error(), body);
  server().script(script_of(record_answer(record_body(other, "7"), false)));
  EXPECT_EQ(get_record_revision_request(client_, "person", kId, 7, {}).error(), body);
  // "07" is not the text "7" that the client sends.
  server().script(script_of(record_answer(record_body(kId, "07"), false)));
  EXPECT_EQ(get_record_revision_request(client_, "person", kId, 7, {}).error(), body);
  // An otherwise valid revision answer with an entity tag fails as EntityTag.
  server().script(script_of(record_answer(record_body(kId, "7"), true)));
  EXPECT_EQ(get_record_revision_request(client_, "person", kId, 7, {}).error(),
            EngineClientError::protocol(200, K::EntityTag, std::string(kTraceId)));
}

TEST_F(RecordReadTest, RevisionListIsHandedOverAsReceived) {
  // The number 1.50 is kept as written, showing the document is not re-serialized.
  const std::string document = R"({"revisions":[{"revision":"7"}],"x":1.50})";
  server().script(script_of(healthy_answer(document)));
  auto revisions = record_revisions_request(client_, "person", kId, std::string_view("ops"));
  ASSERT_TRUE(revisions.has_value()) << revisions.error();
  EXPECT_EQ(revisions->body.view(), document);
  EXPECT_EQ(server().requests()[0].target,
            "/engine/v1/records/person/" + std::string(kId) + "/revisions?accessProfile=ops");
}

TEST_F(RecordReadTest, LookupBodiesAsSent) {
  server().script(script_of(record_answer(record_body(), false)));
  JsonObject values;
  // The values appear in the body in insertion order, and the quotes inside the string are
  // escaped.
  values.push_back({"aB", JsonValue::integer(-7)});
  values.push_back({"active", JsonValue::boolean(true)});
  values.push_back({"code", JsonValue::string("A-\"1\"")});
  RecordReadOptions options;
  options.select = {"name"};
  options.access_profile = "p";
  auto record = lookup_record_request(client_, "person", {"by_code", values, options});
  ASSERT_TRUE(record.has_value()) << record.error();
  EXPECT_EQ(record->entity_tag, std::nullopt);
  // Without values, the body carries only the selector.
  ASSERT_TRUE(lookup_record_request(client_, "person", {"by-code", std::nullopt, {}}).has_value());

  const auto requests = server().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  // The lookup query holds accessProfile and $select, with no cursor.
  EXPECT_EQ(requests[0].target, "/engine/v1/records/person:lookup?accessProfile=p&$select=name");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].body,
            R"({"selector":"by_code","values":{"aB":-7,"active":true,"code":"A-\"1\""}})");
  EXPECT_EQ(requests[1].body, R"({"selector":"by-code"})");

  // A lookup answer with an entity tag, or of the list shape, is refused.
  server().script(script_of(record_answer(record_body(), true)));
  EXPECT_EQ(lookup_record_request(client_, "person", {"by_code", std::nullopt, {}}).error(),
            EngineClientError::protocol(200, K::EntityTag, std::string(kTraceId)));
  server().script(script_of(record_answer(
      R"({"items":[],"pageInfo":{"nextCursor":null},"meta":{"tabulonIdentifier":"r","datasetIdentifier":"d","entityTypeIdentifier":"person"}})",
      false)));
  EXPECT_EQ(lookup_record_request(client_, "person", {"by_code", std::nullopt, {}}).error(),
            EngineClientError::protocol(200, K::Body, std::string(kTraceId)));

  // Too large a body sends nothing.
  server().clear();
  JsonObject big;
  // A 16,384-byte value pushes the lookup body over its limit.
  big.push_back({"a", JsonValue::string(std::string(16384, 'x'))});
  EXPECT_EQ(lookup_record_request(client_, "person", {"by_code", big, {}}).error(),
            invalid(kLookupBodyTooLarge));
  EXPECT_TRUE(server().requests().empty());
}

}  // namespace
}  // namespace tabulon::vorn
