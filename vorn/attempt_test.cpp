/*
 * Tests the attempt classifier with a table of failures and answer statuses. Each row must give
 * the same outcome from classify_engine_failure and from classify_attempt_failure. The classifier
 * is then run inside retry_mutation over scripted attempts, to check which attempts are resent,
 * which error is reported and how long the loop sleeps.
 */
#include "vorn/internal/attempt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace tabulon::vorn {
namespace {

using http::TransportFailureKind;
using O = AttemptOutcome;

// Builds a problem failure with the given status and code and the two optional fields left empty.
EngineClientError problem(std::uint16_t status, EngineProblemCode code) {
  return EngineClientError::problem(
      {status, code, "0af7651916cd43dd8448eb211c80319c", std::nullopt, std::nullopt});
}
EngineClientError transport(TransportFailureKind kind) { return EngineClientError::transport(kind); }
// Protocol failures built here are all of the Problem kind; the one Status-kind case is written
// out in the table.
EngineClientError protocol(std::uint16_t status) {
  return EngineClientError::protocol(status, ProtocolFailureKind::Problem);
}
EngineClientError unrecognized(std::uint16_t status) {
  return EngineClientError::unrecognized_problem(status, "0af7651916cd43dd8448eb211c80319c");
}

TEST(ClassifyAttemptFailureTest, Table) {
  // Each row gives a failure, the status of the attempt's answer and the outcome both classifiers
  // must report for it.
  const struct {
    EngineClientError failure;
    std::uint16_t status;  // of the attempt's answer, 0 for none
    O outcome;
  } cases[] = {
      // Failures raised before anything was sent, or that the engine answered as refused.
      {EngineClientError::configuration("x"), 0, O::CompleteKnown},
      {EngineClientError::invalid_request("x"), 503, O::CompleteKnown},
      {EngineClientError::token(TokenProviderError::unavailable()), 0, O::CompleteKnown},
      {transport(TransportFailureKind::Connect), 0, O::CompleteKnown},
      {problem(409, EngineProblemCode::IdempotencyConflict), 409, O::CompleteKnown},
      {problem(500, EngineProblemCode::ActionHandlerFailed), 500, O::CompleteKnown},
      {problem(500, EngineProblemCode::StatisticalDatasetDomainViolation), 500, O::CompleteKnown},
      {unrecognized(429), 429, O::CompleteKnown},
      // Unknown outcome: the attempt's status decides first.
      {problem(503, EngineProblemCode::ServiceUnavailable), 503, O::Retry},
      {unrecognized(502), 502, O::Retry},
      {protocol(404), 404, O::CompleteUnknown},
      {protocol(503), 503, O::Retry},
      {transport(TransportFailureKind::Timeout), 404, O::CompleteUnknown},
      {transport(TransportFailureKind::ResponseTooLarge), 503, O::Retry},
      // A 200 answer to a create that expects 201: not resent.
      {EngineClientError::protocol(200, ProtocolFailureKind::Status), 200, O::CompleteUnknown},
      // Without a 4xx/5xx status the failure decides.
      {transport(TransportFailureKind::Timeout), 0, O::Retry},
      {transport(TransportFailureKind::Exchange), 0, O::Retry},
      {transport(TransportFailureKind::ResponseTooLarge), 0, O::CompleteUnknown},
      {transport(TransportFailureKind::Exchange), 200, O::Retry},
      {problem(503, EngineProblemCode::ServiceUnavailable), 0, O::Retry},
      {unrecognized(502), 0, O::Retry},
      {protocol(503), 0, O::Retry},
      {protocol(200), 0, O::CompleteUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_engine_failure(c.failure, c.status), c.outcome)
        << c.failure << " on status " << c.status;
    // The same failure wrapped as an error result, with no Retry-After hint, must classify exactly
    // as classify_engine_failure did.
    const std::expected<int, EngineClientError> result = std::unexpected(c.failure);
    EXPECT_EQ(classify_attempt_failure(result, c.status, RetryAfterHint::none()), c.outcome);
  }
  // A successful result is CompleteKnown whatever the status of its answer.
  EXPECT_EQ(classify_attempt_failure(std::expected<int, EngineClientError>(7), 200,
                                     RetryAfterHint::none()),
            O::CompleteKnown);
}

// The classifier in the retry loop: a timeout followed on the resend by an idempotency
// conflict reports the timeout, and a 503 answer asking for six seconds is not resent.
TEST(ClassifyAttemptFailureTest, DrivesTheRetryLoop) {
  using Report = AttemptReport<int, EngineClientError>;
  std::vector<Report> script;
  // The first attempt times out with no answer, which classifies as Retry, so retry_mutation
  // sleeps once and resends.
  script.push_back({std::unexpected(transport(TransportFailureKind::Timeout)), 0, {}});
  // The resend meets an idempotency conflict, a known outcome, so the loop ends after two
  // attempts.
  script.push_back(
      {std::unexpected(problem(409, EngineProblemCode::IdempotencyConflict)), 409, {}});
  std::size_t next = 0;
  std::vector<std::chrono::milliseconds> sleeps;
  auto result = retry_mutation(
      2, [&] { return script.at(next++); },
      [](const auto& r, std::uint16_t s, RetryAfterHint h) {
        return classify_attempt_failure(r, s, h);
      },
      [&](std::chrono::milliseconds d) { sleeps.push_back(d); });
  ASSERT_FALSE(result.has_value());
  // The reported error is the earlier timeout, not the conflict from the resend.
  EXPECT_EQ(result.error(), transport(TransportFailureKind::Timeout));
  EXPECT_EQ(next, 2u);
  // Exactly one wait, of 250 ms, is recorded between the two attempts.
  EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(250)});

  next = 0;
  script.clear();
  // Without a hint the table classifies this 503 failure as Retry. Here the six-second Retry-After
  // alone keeps the loop from resending.
  script.push_back({std::unexpected(problem(503, EngineProblemCode::ServiceUnavailable)), 503,
                    {{"retry-after", "6"}}});
  auto refused = retry_mutation(
      2, [&] { return script.at(next++); },
      [](const auto& r, std::uint16_t s, RetryAfterHint h) {
        return classify_attempt_failure(r, s, h);
      },
      [&](std::chrono::milliseconds d) { sleeps.push_back(d); });
  // Only one attempt was made, and its error is returned unchanged.
  EXPECT_EQ(next, 1u);
  EXPECT_EQ(refused.error(), problem(503, EngineProblemCode::ServiceUnavailable));
}

}  // namespace
}  // namespace tabulon::vorn
