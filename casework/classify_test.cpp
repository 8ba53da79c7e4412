/*
 * Checks, case by case, the outcome that classify_casework_failure gives for a failure together
 * with the answer's status. Each row pairs an error kind and a status with CompleteKnown,
 * CompleteUnknown or Retry, and the last check covers classify_casework_attempt on a success.
 */
#include <gtest/gtest.h>

#include "casework/send.h"

namespace tabulon::casework {
namespace {

using O = AttemptOutcome;
using T = TransportFailureKind;
using P = CaseworkProtocolFailure;

// Builds a problem error where only the status varies; the code, trace id and the other fields are
// fixed.
CaseworkError problem_of(std::uint16_t status) {
  return CaseworkError::problem(CaseworkProblem{.code = parse_problem_code("x.y"),
                                                .detail = std::nullopt,
                                                .status = status,
                                                .trace_id = "t",
                                                .original_attempt_id = std::nullopt,
                                                .validation = std::nullopt});
}

TEST(ClassifyCaseworkAttempt, Table) {
  struct Case {
    CaseworkError failure;
    std::uint16_t status;
    O expected;
  };
  // Local errors (configuration, invalid request, connect failure) and 4xx problems are
  // CompleteKnown. A problem under 2xx or 3xx is CompleteUnknown. A problem of 500 still retries
  // when the answer's status is 0. A protocol failure at 600 also retries.
  const Case cases[] = {
      {CaseworkError::configuration("c"), 0, O::CompleteKnown},
      {CaseworkError::invalid_request("r"), 0, O::CompleteKnown},
      {CaseworkError::transport(T::Connect), 0, O::CompleteKnown},
      {problem_of(409), 409, O::CompleteKnown},
      {problem_of(499), 499, O::CompleteKnown},
      // A problem under a success or redirect status: the change may have been applied.
      {problem_of(200), 200, O::CompleteUnknown},
      {problem_of(302), 302, O::CompleteUnknown},
      {problem_of(399), 399, O::CompleteUnknown},
      {problem_of(503), 503, O::Retry},
      {problem_of(500), 0, O::Retry},
      {CaseworkError::transport(T::Timeout), 0, O::Retry},
      {CaseworkError::transport(T::Exchange), 0, O::Retry},
      {CaseworkError::transport(T::ResponseTooLarge), 0, O::CompleteUnknown},
      // A 204 body of two bytes: the answer's status is 204, so its kind decides.
      {CaseworkError::transport(T::ResponseTooLarge), 204, O::CompleteUnknown},
      {CaseworkError::transport(T::Timeout), 200, O::Retry},
      // A body read that failed under a 4xx or 5xx answer: the status decides.
      {CaseworkError::transport(T::Timeout), 404, O::CompleteUnknown},
      {CaseworkError::transport(T::ResponseTooLarge), 502, O::Retry},
      {CaseworkError::protocol(404, P::Status), 404, O::CompleteUnknown},
      {CaseworkError::protocol(502, P::Status), 502, O::Retry},
      {CaseworkError::protocol(200, P::Body, "t"), 200, O::CompleteUnknown},
      {CaseworkError::protocol(204, P::TraceContext), 204, O::CompleteUnknown},
      {CaseworkError::protocol(600, P::Status), 600, O::Retry},
  };
  // Each failing row prints its failure and status, so one bad row can be found in the table.
  for (const Case& c : cases) {
    EXPECT_EQ(classify_casework_failure(c.failure, c.status), c.expected)
        << c.failure << " status " << c.status;
  }
  // A success at 200 with no retry hint is CompleteKnown.
  const std::expected<int, CaseworkError> success = 1;
  EXPECT_EQ(classify_casework_attempt(success, 200, RetryAfterHint::none()), O::CompleteKnown);
}

}  // namespace
}  // namespace tabulon::casework
