// Document reads over loopback: the OpenAPI description, entity schemas and the raw contract.
#include "vorn/documents.h"

#include <gtest/gtest.h>

#include "vorn/testing/loopback_fixture.h"
#include "vorn/testing/test_answers.h"

namespace tabulon::vorn {
namespace {

using namespace testing;
using K = ProtocolFailureKind;

// Expected values for the refusal cases; operator== compares the variant and the message text.
const EngineClientError kBadEntity = EngineClientError::invalid_request(kEntityIdentifierInvalid);
const EngineClientError kBadProfile = EngineClientError::invalid_request(kAccessProfileInvalid);

class DocumentTest : public LoopbackEngineTest {};

// One scripted healthy answer serves all six reads below. Each read must arrive as a GET with the
// JSON accept header and the bearer token from the static provider, at the path its function
// builds under the client's base.
TEST_F(DocumentTest, EachDocumentAtItsPathWithTheBodyAsItCame) {
  // Not JSON at all: the document reads hand it over untouched.
  const std::string body = "openapi: 3.1.0\n\x01 \xc3\xa9 {";
  server().script(script_of(healthy_answer(body)));
  const auto client = make_client(base(), {.token_provider = static_provider("tok-9")});

  const auto openapi = openapi_request(client, std::nullopt);
  ASSERT_TRUE(openapi.has_value()) << openapi.error();
  EXPECT_EQ(openapi->body.view(), body);
  EXPECT_EQ(openapi->media_type, "application/json");
  EXPECT_EQ(openapi->trace_id, kTraceId);
  // A document read never fills the digest or the entity tag, even when the body came back whole.
  EXPECT_EQ(openapi->repr_digest, std::nullopt);
  EXPECT_EQ(openapi->entity_tag, std::nullopt);

  ASSERT_TRUE(openapi_request(client, "ops.read-1").has_value());
  ASSERT_TRUE(entity_schema_request(client, "person", std::nullopt).has_value());
  ASSERT_TRUE(entity_schema_request(client, "case_file-2", "_ops").has_value());
  ASSERT_TRUE(contract_document_request(client, std::nullopt).has_value());
  ASSERT_TRUE(get_json_request(client, {"v1", "ingestion-runs"}, {{"top", "5"}}).has_value());

  const auto requests = server().requests();
  // The first read plus five more. A nullopt profile adds no query, while a given profile adds
  // accessProfile after the path.
  ASSERT_EQ(requests.size(), 6u);
  const char* const targets[] = {
      "/engine/openapi.json",
      "/engine/openapi.json?accessProfile=ops.read-1",
      "/engine/v1/schemas/person",
      "/engine/v1/schemas/case_file-2?accessProfile=_ops",
      "/engine/v1/tabulon",
      "/engine/v1/ingestion-runs?top=5",
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "GET");
    EXPECT_EQ(requests[i].target, targets[i]);
    EXPECT_EQ(requests[i].header("accept"), "application/json");
    EXPECT_EQ(requests[i].header("authorization"), "Bearer tok-9");
  }
}

// Limits traced: longest_entity is 1 + 63 = 64 characters and is sent, while 65 is refused.
// longest_profile is 1 + 127 = 128 characters and is sent, while 129 is refused. A leading
// underscore, a leading digit, an uppercase letter or a slash refuses an entity, and uppercase or
// empty refuses a profile.
TEST_F(DocumentTest, IdentifierChecksComeFirstAndSendNothing) {
  const auto client = make_client(base());
  const std::string longest_entity = "p" + std::string(63, 'x');
  const std::string longest_profile = "p" + std::string(127, '.');
  const struct {
    std::string entity;
    std::optional<std::string> profile;
    std::optional<EngineClientError> expected;  // nothing: sent
  } cases[] = {
      {longest_entity, std::nullopt, std::nullopt},
      {"person", longest_profile, std::nullopt},
      {longest_entity + "x", std::nullopt, kBadEntity},
      {"", std::nullopt, kBadEntity},
      {"_person", std::nullopt, kBadEntity},
      {"1person", std::nullopt, kBadEntity},
      {"Person", std::nullopt, kBadEntity},
      {"per/son", std::nullopt, kBadEntity},
      {"person", longest_profile + ".", kBadProfile},
      {"person", "", kBadProfile},
      {"person", "Ops", kBadProfile},
      {"", "", kBadEntity},  // the entity identifier is checked first
  };
  server().script(script_of(healthy_answer()));
  std::size_t sent = 0;
  for (const auto& c : cases) {
    const std::optional<std::string_view> profile =
        c.profile ? std::optional<std::string_view>(*c.profile) : std::nullopt;
    const auto result = entity_schema_request(client, c.entity, profile);
    if (c.expected) {
      ASSERT_FALSE(result.has_value()) << c.entity;
      EXPECT_EQ(result.error(), *c.expected) << c.entity;
    } else {
      EXPECT_TRUE(result.has_value()) << c.entity;
      ++sent;
    }
    // Counting after every case shows that a refused identifier or profile sends no request, while
    // each accepted case adds exactly one.
    EXPECT_EQ(server().requests().size(), sent) << c.entity;
  }
  // The OpenAPI and contract reads run the same profile check, so an empty profile and one with a
  // space are both refused without sending.
  EXPECT_EQ(openapi_request(client, "").error(), kBadProfile);
  EXPECT_EQ(contract_document_request(client, "x y").error(), kBadProfile);
  EXPECT_EQ(server().requests().size(), sent);
}

// Each case scripts a fresh answer that differs from a healthy one in one header or the status,
// and the schema read must turn it into the listed error. The media type must match exactly, so
// even an added charset parameter fails.
TEST_F(DocumentTest, AnswerChecks) {
  const struct {
    std::string_view label;
    Answer answer;
    EngineClientError expected;
  } cases[] = {
      {"entity tag on a document", healthy_answer().header("etag", kEtag),
       EngineClientError::protocol(200, K::EntityTag, kTrace)},
      {"media type with parameters", healthy_answer("{}", "application/json;charset=utf-8"),
       EngineClientError::protocol(200, K::MediaType, kTrace)},
      {"a location", healthy_answer().header("location", "/v1/tabulon"),
       EngineClientError::protocol(200, K::Location, kTrace)},
      {"not found", problem_answer(404, registered_problem(EngineProblemCode::ResourceNotFound)),
       registered_failure(EngineProblemCode::ResourceNotFound)},
  };
  const auto client = make_client(base());
  for (const auto& c : cases) {
    server().script(script_of(c.answer));
    const auto result = entity_schema_request(client, "person", std::nullopt);
    ASSERT_FALSE(result.has_value()) << c.label;
    EXPECT_EQ(result.error(), c.expected) << c.label;
  }
}

TEST_F(DocumentTest, BodyBound) {
  // With max_response_bytes = 16 the bound is inclusive: a 16-byte body passes, and 17 bytes fail
  // as a transport ResponseTooLarge rather than a protocol error.
  const auto client = make_client(base(), {.max_response_bytes = 16});
  server().script(script_of(healthy_answer(std::string(16, 'x'))));
  EXPECT_TRUE(openapi_request(client, std::nullopt).has_value());
  server().script(script_of(healthy_answer(std::string(17, 'x'))));
  EXPECT_EQ(openapi_request(client, std::nullopt).error(),
            EngineClientError::transport(http::TransportFailureKind::ResponseTooLarge));
}

}  // namespace
}  // namespace tabulon::vorn
