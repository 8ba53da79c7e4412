/*
 * Tests the EngineClientError value: the display text per variant, token texts passed through, the
 * protocol kind table, variant order and accessors, and outcome_unknown. Most tests are tables
 * pairing an error with its expected result, built through the public factory functions and
 * compared with the defaulted operator== or with strings. The problem helper fixes the trace and
 * leaves both optional problem fields empty, so only status and code vary.
 */
#include "vorn/error.h"

#include <gtest/gtest.h>

namespace tabulon::vorn {
namespace {

using http::TransportFailureKind;
using K = ProtocolFailureKind;

// A fixed trace shared by the cases; trace_id() must return it unchanged.
constexpr std::string_view kTrace = "0af7651916cd43dd8448eb211c80319c";

EngineClientError problem(std::uint16_t status, EngineProblemCode code) {
  return EngineClientError::problem({status, code, std::string(kTrace), std::nullopt, std::nullopt});
}

// The full sentence is compared, so changing a prefix, a transport sentence or a problem code name
// breaks these cases.
TEST(EngineClientErrorTest, DisplayTexts) {
  const struct {
    EngineClientError error;
    std::string_view text;
  } cases[] = {
      {EngineClientError::configuration("a route identifier cannot be encoded"),
       "the Base Tabulon Engine client cannot be used as configured: a route identifier cannot "
       "be encoded"},
      {EngineClientError::invalid_request("the Base Tabulon Engine access profile identifier is "
                                          "invalid"),
       "the Base Tabulon Engine request is invalid: the Base Tabulon Engine access profile "
       "identifier is invalid"},
      {EngineClientError::transport(TransportFailureKind::Connect),
       "the Base Tabulon Engine exchange did not complete: connection setup failed"},
      {EngineClientError::transport(TransportFailureKind::Timeout),
       "the Base Tabulon Engine exchange did not complete: the configured timeout elapsed"},
      {EngineClientError::transport(TransportFailureKind::Exchange),
       "the Base Tabulon Engine exchange did not complete: the exchange failed"},
      {EngineClientError::transport(TransportFailureKind::ResponseTooLarge),
       "the Base Tabulon Engine exchange did not complete: the response body exceeded the "
       "configured maximum"},
      {problem(404, EngineProblemCode::ResourceNotFound),
       "Base Tabulon Engine refused or failed the request: status 404, code resource.not_found"},
      // The planner source is never part of the text.
      {problem(400, EngineProblemCode::PlanRefusedCeiling),
       "Base Tabulon Engine refused or failed the request: status 400, code request.plan_refused"},
      {EngineClientError::unrecognized_problem(503, std::string(kTrace)),
       "Base Tabulon Engine refused or failed the request: status 503, unrecognized problem code"},
      {EngineClientError::protocol(200, K::Body, std::string(kTrace)),
       "the Base Tabulon Engine response did not satisfy its wire contract: status 200, response "
       "body did not match the expected shape"},
      {EngineClientError::protocol(65535, K::HeaderBounds),
       "the Base Tabulon Engine response did not satisfy its wire contract: status 65535, "
       "response headers exceeded the accepted bounds"},
  };
  // The 65535 case shows a protocol status is printed as given, with no range check.
  for (const auto& c : cases) EXPECT_EQ(client_error_message(c.error), c.text);
}

// Each token error must show exactly its own message. The final check pins that text for
// protocol(503), so an engine prefix could not slip in unnoticed.
TEST(EngineClientErrorTest, TokenFailureShowsTheTokenErrorTextAlone) {
  const TokenProviderError cases[] = {
      TokenProviderError::protocol(503),
      TokenProviderError::refused(OAuthErrorCode::Unregistered),
      TokenProviderError::transport(TransportFailureKind::Timeout),
      TokenProviderError::unavailable(),
  };
  for (const auto& token : cases) {
    EXPECT_EQ(client_error_message(EngineClientError::token(token)), token.message());
  }
  EXPECT_EQ(client_error_message(EngineClientError::token(TokenProviderError::protocol(503))),
            "the token response does not satisfy the OAuth 2.0 contract: status 503");
}

TEST(EngineClientErrorTest, ProtocolKindNamesAndSentences) {
  const struct {
    K kind;
    std::string_view name;
    std::string_view text;
  } rows[] = {
      {K::HeaderBounds, "header-bounds", "response headers exceeded the accepted bounds"},
      {K::TraceContext, "trace-context", "response trace context was not canonical"},
      {K::MediaType, "media-type", "response media type was not the requested type"},
      {K::Body, "body", "response body did not match the expected shape"},
      {K::Problem, "problem",
       "problem response did not match a registered Base Tabulon Engine problem"},
      {K::EntityTag, "entity-tag", "response entity tag was not a strong Base Tabulon Engine tag"},
      {K::ProfileLink, "profile-link",
       "response profile links did not match the Tabulon Record contract"},
      {K::Location, "location", "response location did not match the mutation result"},
      {K::CachePolicy, "cache-policy",
       "response cache policy did not match the operation contract"},
      {K::RepresentationDigest, "representation-digest",
       "response representation digest did not match the response bytes"},
      {K::Status, "status", "response status was not valid for this operation"},
  };
  // The count check ties the table to kProtocolFailureKinds, and the index check makes row i the
  // enumerator with value i. Adding a kind without a row, or reordering the enum, fails here.
  ASSERT_EQ(std::size(rows), kProtocolFailureKinds);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(rows[i].kind), i);
    EXPECT_EQ(protocol_failure_name(rows[i].kind), rows[i].name);
    EXPECT_EQ(protocol_failure_text(rows[i].kind), rows[i].text);
  }
}

// kind() is the variant index, so Protocol, the seventh alternative, is 6.
TEST(EngineClientErrorTest, VariantOrderAndAccessors) {
  EXPECT_EQ(EngineClientError::configuration("x").kind(), EngineClientError::Kind::Configuration);
  EXPECT_EQ(static_cast<int>(EngineClientError::protocol(200, K::Body).kind()), 6);

  const auto header_bounds = EngineClientError::protocol(404, K::HeaderBounds);
  EXPECT_EQ(header_bounds.status(), 404);
  // Built without a trace, a protocol error still gives its status but no trace identifier.
  EXPECT_FALSE(header_bounds.trace_id().has_value());

  const auto p = problem(409, EngineProblemCode::MutationConflict);
  EXPECT_EQ(p.status(), 409);
  EXPECT_EQ(p.trace_id(), kTrace);
  ASSERT_NE(p.as_problem(), nullptr);
  EXPECT_EQ(p.as_problem()->code, EngineProblemCode::MutationConflict);
  EXPECT_EQ(p.as_protocol(), nullptr);

  // A transport failure carries no status.
  EXPECT_FALSE(EngineClientError::transport(TransportFailureKind::Timeout).status().has_value());
}

// The cases sit on each boundary: Connect against the other transport kinds, 409 against 503, the
// two excepted 500 codes, and 429 against 502 for unrecognized problems. Protocol failures at 200
// and at 404 are both unknown.
TEST(EngineClientErrorTest, OutcomeUnknown) {
  const struct {
    EngineClientError error;
    bool unknown;
  } cases[] = {
      {EngineClientError::configuration("x"), false},
      {EngineClientError::invalid_request("x"), false},
      {EngineClientError::token(TokenProviderError::unavailable()), false},
      {EngineClientError::transport(TransportFailureKind::Connect), false},
      {EngineClientError::transport(TransportFailureKind::Timeout), true},
      {EngineClientError::transport(TransportFailureKind::Exchange), true},
      {EngineClientError::transport(TransportFailureKind::ResponseTooLarge), true},
      {problem(409, EngineProblemCode::MutationConflict), false},
      {problem(503, EngineProblemCode::ServiceUnavailable), true},
      {problem(500, EngineProblemCode::ActionHandlerFailed), false},
      {problem(500, EngineProblemCode::StatisticalDatasetDomainViolation), false},
      {EngineClientError::unrecognized_problem(429, std::string(kTrace)), false},
      {EngineClientError::unrecognized_problem(502, std::string(kTrace)), true},
      {EngineClientError::protocol(200, K::Status), true},
      {EngineClientError::protocol(404, K::Problem), true},
  };
  // Streaming c.error through operator<< labels a failing case with its message and trace.
  for (const auto& c : cases) EXPECT_EQ(outcome_unknown(c.error), c.unknown) << c.error;
}

}  // namespace
}  // namespace tabulon::vorn
