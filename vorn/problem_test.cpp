/*
 * Tests for parse_problem_response, which turns an HTTP error answer into an EngineClientError.
 * The outcomes are a registered problem, an unrecognized problem, a protocol refusal of a given
 * kind, and a transport error when the body is too large. Each case builds a response from a
 * Members document and the shared test headers, parses it with the fixture's client and compares
 * the whole error value. The tests show the order of checks: header checks give their own failure
 * kinds before the body is read, the size bound gives a transport error, and any body or catalogue
 * breach gives the single Problem kind. parse_problem_details is then tested on raw JSON.
 */
#include "vorn/problem.h"

#include <gtest/gtest.h>

#include "vorn/testing/test_answers.h"

namespace tabulon::vorn {
namespace {

using namespace testing;
using C = EngineProblemCode;
using K = ProtocolFailureKind;

// The expected errors are built from this string copy of the test trace id, which the problem
// headers carry.
const std::string kTrace(kTraceId);

// Builds the expected result of a registered problem. The trace id is always kTrace, and
// refusalCode and reasonCode share one optional slot, as the release and withdrawal cases show.
EngineClientError problem(std::uint16_t status, C code,
                          std::optional<std::string> field_path = std::nullopt,
                          std::optional<std::string> refusal_or_reason = std::nullopt) {
  return EngineClientError::problem(
      {status, code, kTrace, std::move(field_path), std::move(refusal_or_reason)});
}
// Every document that breaks the catalogue or the JSON rules gives this same error: protocol kind
// Problem with the answer's status and trace id.
EngineClientError refused(std::uint16_t status) {
  return EngineClientError::protocol(status, K::Problem, kTrace);
}

class ProblemResponseTest : public ::testing::Test {
 protected:
  // The client is passed through so the parser can apply the client's response-size bound, which
  // BodyBound tests with a small client.
  EngineClientError parse(http::HttpResponse response) {
    return parse_problem_response(response, client_);
  }
  EngineClientError parse(std::uint16_t status, const Members& members) {
    return parse(problem_response(status, members));
  }
  EngineClient client_ = make_client("http://127.0.0.1:9/");
};

// The ceiling case starts from the PlanRefusedSource entry, but the ceiling source text in its
// detail turns the result into PlanRefusedCeiling. The mutation-conflict case expects neither
// entityId nor fieldId in the result, only that they are accepted. An empty fieldPath is kept as
// the path "" rather than treated as absent.
TEST_F(ProblemResponseTest, RegisteredProblems) {
  const struct {
    std::string_view label;
    std::uint16_t status;
    Members members;
    EngineClientError expected;
  } cases[] = {
      {"not found", 404, registered_problem(C::ResourceNotFound), problem(404, C::ResourceNotFound)},
      {"plan refused, ceiling", 400,
       registered_problem(C::PlanRefusedSource)
           .set_text("detail", "The change-request planner refused the submission: "
                               "change_request.planner.ceiling."),
       problem(400, C::PlanRefusedCeiling)},
      {"action refused with its own detail", 422,
       registered_problem(C::ActionRefused)
           .set_text("detail", "Credit limit reached.")
           .set_text("refusalCode", "credit.limit"),
       problem(422, C::ActionRefused, std::nullopt, "credit.limit")},
      {"action refused with an input member", 422,
       registered_problem(C::ActionRefused)
           .set_text("refusalCode", "r")
           .set_text("fieldPath", "/input/amountDue"),
       problem(422, C::ActionRefused, "/input/amountDue", "r")},
      {"release refused", 422,
       registered_problem(C::StatisticalDatasetReleaseRefused)
           .set_text("refusalCode", "period-not-ended"),
       problem(422, C::StatisticalDatasetReleaseRefused, std::nullopt, "period-not-ended")},
      {"version withdrawn", 410,
       registered_problem(C::StatisticalDatasetVersionWithdrawn)
           .set_text("reasonCode", "disclosure-risk"),
       problem(410, C::StatisticalDatasetVersionWithdrawn, std::nullopt, "disclosure-risk")},
      {"mutation conflict naming the field", 409,
       registered_problem(C::MutationConflict)
           .set_text("detail", "The field does not conform to its declared storage pattern.")
           .set_text("entityId", "case")
           .set_text("fieldId", "reference"),
       problem(409, C::MutationConflict)},
      {"patch value pointer", 400,
       registered_problem(C::RequestInvalid).set_text("fieldPath", "/items/0/patch/3/value"),
       problem(400, C::RequestInvalid, "/items/0/patch/3/value")},
      {"precondition pointer", 400,
       registered_problem(C::RequestInvalid).set_text("fieldPath", "/preconditions/order/ifMatch"),
       problem(400, C::RequestInvalid, "/preconditions/order/ifMatch")},
      {"empty pointer", 400, registered_problem(C::RequestInvalid).set_text("fieldPath", ""),
       problem(400, C::RequestInvalid, "")},
      {"query parameter", 400, registered_problem(C::QueryInvalid).set_text("fieldPath", "$top"),
       problem(400, C::QueryInvalid, "$top")},
      {"members in another order", 404,
       [] {
         // Reversing the members shows they are matched by name, not position.
         Members m = registered_problem(C::ResourceNotFound);
         std::reverse(m.items.begin(), m.items.end());
         return m;
       }(),
       problem(404, C::ResourceNotFound)},
  };
  // The label is printed on failure because the cases do not otherwise say which one broke.
  for (const auto& c : cases) EXPECT_EQ(parse(c.status, c.members), c.expected) << c.label;
}

// Each case is a well-formed JSON problem with one rule broken, and each gives the same Problem
// refusal. Cases include a status in the document that differs from the HTTP status, a traceId
// that differs from the traceparent header, a status given as text or as a fraction, and extension
// members in the wrong place. An unregistered code still needs problem text, a type equal to the
// URI its code maps to (so a changed host case is refused) and a status of at least 400.
TEST_F(ProblemResponseTest, DocumentsThatBreakTheCatalogue) {
  const struct {
    std::string_view label;
    std::uint16_t status;
    Members members;
  } cases[] = {
      {"title case differs", 404,
       registered_problem(C::ResourceNotFound).set_text("title", "Not found")},
      {"instance member beside a registered code", 404,
       registered_problem(C::ResourceNotFound).set_text("instance", "/v1/records/x")},
      {"plan refusal without its full stop", 400,
       registered_problem(C::PlanRefusedSource)
           .set_text("detail", "The change-request planner refused the submission: "
                               "change_request.planner.ceiling")},
      {"action refused without refusalCode", 422, registered_problem(C::ActionRefused)},
      {"refusalCode beside another code", 404,
       registered_problem(C::ResourceNotFound).set_text("refusalCode", "x")},
      {"release refusal outside its set", 422,
       registered_problem(C::StatisticalDatasetReleaseRefused).set_text("refusalCode", "later")},
      {"withdrawn without reasonCode", 410, registered_problem(C::StatisticalDatasetVersionWithdrawn)},
      {"withdrawn with a refusalCode too", 410,
       registered_problem(C::StatisticalDatasetVersionWithdrawn)
           .set_text("reasonCode", "disclosure-risk")
           .set_text("refusalCode", "disclosure-risk")},
      {"withdrawn with an unknown reason", 410,
       registered_problem(C::StatisticalDatasetVersionWithdrawn).set_text("reasonCode", "other")},
      {"reasonCode beside another code", 409,
       registered_problem(C::MutationConflict).set_text("reasonCode", "disclosure-risk")},
      {"leading zero index", 400,
       registered_problem(C::RequestInvalid).set_text("fieldPath", "/items/01/patch/3/value")},
      {"six-digit index", 400,
       registered_problem(C::RequestInvalid).set_text("fieldPath", "/items/123456/patch/3/value")},
      {"input pointer on query.invalid", 400,
       registered_problem(C::QueryInvalid).set_text("fieldPath", "/input/amount")},
      {"precondition pointer with a further segment", 400,
       registered_problem(C::RequestInvalid)
           .set_text("fieldPath", "/preconditions/order/ifMatch/x")},
      {"null fieldPath", 400, registered_problem(C::RequestInvalid).set("fieldPath", "null")},
      {"fieldPath of 257 characters", 400,
       registered_problem(C::RequestInvalid).set_text("fieldPath", "/" + std::string(256, 'a'))},
      {"entityId without fieldId", 409,
       registered_problem(C::MutationConflict).set_text("entityId", "case")},
      {"entity pair beside another code", 412,
       registered_problem(C::PreconditionFailed)
           .set_text("entityId", "case")
           .set_text("fieldId", "reference")},
      {"entityId that is not a problem text", 409,
       registered_problem(C::MutationConflict).set_text("entityId", "").set_text("fieldId", "f")},
      {"document status differs from the answer", 409,
       registered_problem(C::RequestInvalid)},
      {"trace id differs from traceparent", 404,
       registered_problem(C::ResourceNotFound).set_text("traceId", kOtherTraceId)},
      {"invalid trace id", 404,
       registered_problem(C::ResourceNotFound).set_text("traceId", std::string(32, '0'))},
      {"status as text", 404, registered_problem(C::ResourceNotFound).set_text("status", "404")},
      {"status as a fraction", 404, registered_problem(C::ResourceNotFound).set("status", "404.0")},
      {"missing detail", 404, registered_problem(C::ResourceNotFound).erase("detail")},
      {"unregistered code with a type outside the engine's", 429,
       unregistered_problem("rate.limited", 429)
           .set_text("type", "https://other.example/problems/tabulon-vorn/rate/limited")},
      {"unregistered code, type not serialised", 429,
       unregistered_problem("rate.limited", 429)
           .set_text("type", "https://ID.tabulon.example/problems/tabulon-vorn/rate/limited")},
      {"unregistered code that is not a problem text", 429,
       unregistered_problem(std::string(129, 'x'), 429)},
      {"unregistered code with a space, encoded by the URL parser", 429,
       unregistered_problem("rate.limited now", 429)},
      {"unregistered code with a title too long", 429,
       unregistered_problem("rate.limited", 429).set_text("title", std::string(129, 't'))},
      {"problem status below 400", 399, unregistered_problem("rate.limited", 399)},
  };
  // refused(c.status) carries the answer's status, so a parser that reports the document's status
  // instead fails the status-mismatch case.
  for (const auto& c : cases) EXPECT_EQ(parse(c.status, c.members), refused(c.status)) << c.label;
}

// An unregistered code gives unrecognized_problem with the answer's status and trace id. Extension
// members beside it are ignored, so an array fieldPath or a lone entityId does not matter. Its
// detail only has to be bounded visible text, so the empty detail passes where a registered code
// would need its exact sentence.
TEST_F(ProblemResponseTest, UnregisteredProblems) {
  EXPECT_EQ(parse(429, unregistered_problem("rate.limited", 429)),
            EngineClientError::unrecognized_problem(429, kTrace));
  // Extension members beside an unregistered code are ignored, whatever they hold.
  EXPECT_EQ(parse(502, unregistered_problem("gateway.down", 502)
                           .set_text("instance", "/x")
                           .set("fieldPath", "[1,2]")
                           .set_text("entityId", "only-one")),
            EngineClientError::unrecognized_problem(502, kTrace));
  // An empty detail is bounded visible text.
  EXPECT_EQ(parse(503, unregistered_problem("a.b.c", 503).set_text("detail", "")),
            EngineClientError::unrecognized_problem(503, kTrace));
}

// Bodies that are not one JSON object are refused with the Problem kind. The duplicate case
// inserts a second "code" member right after the opening brace. The truncated case keeps only the
// first 40 bytes.
TEST_F(ProblemResponseTest, MalformedBodies) {
  const struct {
    std::string_view label;
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"not JSON", "<html>Not Found</html>"},
      {"array", "[]"},
      {"duplicate member",
       registered_problem(C::ResourceNotFound).json().insert(1, "\"code\":\"resource.not_found\",")},
      {"trailing text", registered_problem(C::ResourceNotFound).json() + " x"},
      {"truncated", registered_problem(C::ResourceNotFound).json().substr(0, 40)},
  };
  for (const auto& c : cases) {
    // The headers are the valid problem headers, so each failure comes from the body alone.
    EXPECT_EQ(parse(response_of(404, problem_headers(), c.body)), refused(404)) << c.label;
  }
}

// The body is a valid registered problem, so each failure comes from the headers alone. Without
// traceparent the error carries no trace id; the other failures carry kTrace. cache-control must
// be a single line holding only no-store. content-type must be application/problem+json with no
// parameters.
TEST_F(ProblemResponseTest, HeaderChecksComeFirst) {
  const std::string body = registered_problem(C::ResourceNotFound).json();
  const struct {
    std::string_view label;
    http::HeaderList headers;
    EngineClientError expected;
  } cases[] = {
      {"no traceparent", without(problem_headers(), "traceparent"),
       EngineClientError::protocol(404, K::TraceContext)},
      {"no cache-control", without(problem_headers(), "cache-control"),
       EngineClientError::protocol(404, K::CachePolicy, kTrace)},
      {"cache-control with more directives",
       replaced(problem_headers(), "cache-control", "no-store, private"),
       EngineClientError::protocol(404, K::CachePolicy, kTrace)},
      {"two cache-control lines", with(problem_headers(), "cache-control", "no-store"),
       EngineClientError::protocol(404, K::CachePolicy, kTrace)},
      {"plain JSON", replaced(problem_headers(), "content-type", "application/json"),
       EngineClientError::protocol(404, K::MediaType, kTrace)},
      {"with a charset",
       replaced(problem_headers(), "content-type", "application/problem+json; charset=utf-8"),
       EngineClientError::protocol(404, K::MediaType, kTrace)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(response_of(404, c.headers, body)), c.expected) << c.label;
  }
}

// Spaces after the JSON value keep it valid while padding it to exactly kMaxProblemBodyBytes,
// which still parses. One more byte gives a transport ResponseTooLarge error rather than a
// protocol refusal.
TEST_F(ProblemResponseTest, BodyBound) {
  // Whitespace after the value pads a valid document to the bound exactly.
  std::string body = registered_problem(C::ResourceNotFound).json();
  body.resize(kMaxProblemBodyBytes, ' ');
  EXPECT_EQ(parse(response_of(404, problem_headers(), body)), problem(404, C::ResourceNotFound));
  body.push_back(' ');
  EXPECT_EQ(parse(response_of(404, problem_headers(), body)),
            EngineClientError::transport(http::TransportFailureKind::ResponseTooLarge));

  // A client bound below 4096 bytes bounds problem bodies too.
  const auto small = make_client("http://127.0.0.1:9/", {.max_response_bytes = 100});
  auto response = problem_response(404, registered_problem(C::ResourceNotFound));
  EXPECT_EQ(parse_problem_response(response, small),
            EngineClientError::transport(http::TransportFailureKind::ResponseTooLarge));
}

// parse_problem_details reads the JSON alone, with no headers or status to check against.
// "If-Match" is classified as a request header. Without the entity and field pair,
// has_entity_field is false.
TEST(ProblemDetailsTest, ReadsTheDocument) {
  const auto details = parse_problem_details(registered_problem(C::RequestInvalid)
                                                 .set_text("fieldPath", "If-Match")
                                                 .json());
  ASSERT_TRUE(details.has_value());
  EXPECT_EQ(details->code, "request.invalid");
  EXPECT_EQ(details->status, 400);
  EXPECT_EQ(details->trace_id, kTraceId);
  EXPECT_EQ(details->field_path, (ProblemFieldPath{"If-Match", FieldPathKind::RequestHeader}));
  EXPECT_FALSE(details->has_entity_field);
  // 4097 spaces is over the body bound, and holds no JSON value either.
  EXPECT_FALSE(parse_problem_details(std::string(4097, ' ')).has_value());
}

}  // namespace
}  // namespace tabulon::vorn
