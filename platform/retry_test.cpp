/*
 * Tests the retry helpers: parsing retry-after, the arithmetic of retry_delay, and retry_mutation.
 * retry_mutation is driven by a scripted queue of attempt reports and an engine-like classifier,
 * and its sleeps are recorded instead of taken. Each failure carries the id of its attempt, so
 * tests can tell which attempt's failure the loop returned.
 */
#include "platform/retry.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace tabulon {
namespace {

using namespace std::chrono_literals;
using http::Header;
using http::TransportFailureKind;

TEST(ParseRetryAfter, ReadsOnlyASingleDeltaSeconds) {
  struct Case {
    std::vector<Header> headers;
    RetryAfterHint expected;
  };
  // Leading zeros are accepted, UINT64_MAX itself fits while one more overflows, and any character
  // other than an ASCII digit gives OtherForm.
  const std::vector<Case> cases = {
      {{}, RetryAfterHint::none()},
      {{{"content-type", "text/plain"}}, RetryAfterHint::none()},
      {{{"retry-after", "3"}}, RetryAfterHint::delta(3)},
      {{{"retry-after", "0"}}, RetryAfterHint::delta(0)},
      {{{"retry-after", "007"}}, RetryAfterHint::delta(7)},
      {{{"retry-after", "18446744073709551615"}}, RetryAfterHint::delta(UINT64_MAX)},
      {{{"retry-after", "18446744073709551616"}}, RetryAfterHint::other()},
      {{{"retry-after", "99999999999999999999"}}, RetryAfterHint::other()},
      {{{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, RetryAfterHint::other()},
      {{{"retry-after", ""}}, RetryAfterHint::other()},
      {{{"retry-after", "+3"}}, RetryAfterHint::other()},
      {{{"retry-after", "-1"}}, RetryAfterHint::other()},
      {{{"retry-after", "1.5"}}, RetryAfterHint::other()},
      {{{"retry-after", "1 2"}}, RetryAfterHint::other()},
      {{{"retry-after", "\xd9\xa3"}}, RetryAfterHint::other()},  // an Arabic-Indic digit
      {{{"retry-after", "1"}, {"retry-after", "1"}}, RetryAfterHint::other()},
  };
  for (const auto& c : cases) {
    // Only the first header's value is shown in a failure message.
    const std::string shown = c.headers.empty() ? "(none)" : c.headers[0].value;
    EXPECT_EQ(parse_retry_after(c.headers), c.expected) << shown;
  }
}

TEST(RetryDelay, BacksOffAndHonoursSmallHints) {
  EXPECT_EQ(retry_delay(0, RetryAfterHint::none()), 250ms);
  EXPECT_EQ(retry_delay(1, RetryAfterHint::none()), 500ms);
  // From exponent 16 on, the backoff stays at 250 ms * 65536.
  EXPECT_EQ(retry_delay(16, RetryAfterHint::none()), 250ms * 65536);
  EXPECT_EQ(retry_delay(40, RetryAfterHint::none()), 250ms * 65536);
  // A zero-second hint falls back to the 250 ms backoff, because the larger of the two wins.
  EXPECT_EQ(retry_delay(0, RetryAfterHint::delta(0)), 250ms);
  EXPECT_EQ(retry_delay(0, RetryAfterHint::delta(3)), 3000ms);
  EXPECT_EQ(retry_delay(1, RetryAfterHint::delta(5)), 5000ms);
  EXPECT_EQ(retry_delay(0, RetryAfterHint::delta(6)), std::nullopt);
  EXPECT_EQ(retry_delay(0, RetryAfterHint::delta(UINT64_MAX)), std::nullopt);
  EXPECT_EQ(retry_delay(0, RetryAfterHint::other()), std::nullopt);
}

// A failure shaped like the engine client's, with a classifier that follows the engine's
// attempt rules. `id` tells attempts apart.
struct TestError {
  enum class Kind { Configuration, Token, Transport, Problem, UnrecognisedProblem, Protocol };
  Kind kind;
  TransportFailureKind transport = TransportFailureKind::Exchange;
  std::uint16_t status = 0;
  std::string code;
  int id = 0;
};

// Successes, configuration and token failures, and refused connections are final with a known
// outcome. A problem below 500, or one with either named code, is also known. Everything else is
// decided by the answer status: 4xx is final but unknown and 5xx retries. Without a status,
// transport failures retry except ResponseTooLarge. For example, problem(503) retries,
// protocol(422) is final unknown, and protocol(200) ends at the last line as final unknown.
AttemptOutcome classify_like_the_engine(const std::expected<std::string, TestError>& result,
                                        std::uint16_t status, RetryAfterHint) {
  using K = TestError::Kind;
  if (result.has_value()) return AttemptOutcome::CompleteKnown;
  const TestError& e = result.error();
  switch (e.kind) {
    case K::Configuration:
    case K::Token:
      return AttemptOutcome::CompleteKnown;
    case K::Transport:
      if (e.transport == TransportFailureKind::Connect) return AttemptOutcome::CompleteKnown;
      break;
    case K::Problem:
      if (e.status < 500 || e.code == "action.handler_failed" ||
          e.code == "statistical_dataset.domain_violation") {
        return AttemptOutcome::CompleteKnown;
      }
      break;
    case K::UnrecognisedProblem:
      if (e.status < 500) return AttemptOutcome::CompleteKnown;
      break;
    case K::Protocol:
      break;
  }
  if (status >= 400 && status <= 499) return AttemptOutcome::CompleteUnknown;
  if (status >= 500 && status <= 599) return AttemptOutcome::Retry;
  if (e.kind == K::Transport) {
    return e.transport == TransportFailureKind::ResponseTooLarge ? AttemptOutcome::CompleteUnknown
                                                                 : AttemptOutcome::Retry;
  }
  return e.status >= 500 ? AttemptOutcome::Retry : AttemptOutcome::CompleteUnknown;
}

using Report = AttemptReport<std::string, TestError>;

Report ok(std::string value) { return Report{std::move(value), 200, {}}; }
// The code "x.y" matches neither special code, so only the status decides. The status is set both
// on the error and on the report.
Report problem(std::uint16_t status, int id, std::vector<Header> headers = {}) {
  return Report{std::unexpected(TestError{TestError::Kind::Problem, {}, status, "x.y", id}),
                status, std::move(headers)};
}
// The report status is 0, so the loop reads no hint from a transport failure.
Report transport(TransportFailureKind kind, int id) {
  return Report{std::unexpected(TestError{TestError::Kind::Transport, kind, 0, {}, id}), 0, {}};
}
Report protocol(std::uint16_t status, int id) {
  return Report{std::unexpected(TestError{TestError::Kind::Protocol, {}, status, {}, id}),
                status, {}};
}

// Plays the scripted attempts in order and records the sleeps.
struct ScriptedRun {
  ScriptedRun() = default;
  ScriptedRun(std::initializer_list<Report> reports) : script(reports) {}
  std::deque<Report> script;
  int attempts = 0;
  std::vector<std::chrono::milliseconds> sleeps;

  // The attempt pops the next scripted report, and the sleeper records each delay instead of
  // waiting.
  std::expected<std::string, TestError> go(std::uint8_t bound) {
    return retry_mutation(
        bound,
        [&] {
          ++attempts;
          Report next = std::move(script.front());
          script.pop_front();
          return next;
        },
        classify_like_the_engine,
        [&](std::chrono::milliseconds d) { sleeps.push_back(d); });
  }
};

// Two 503 answers, each retried, give the backoff 250 ms then 500 ms before the third attempt
// succeeds.
TEST(RetryMutation, ResendsUnknownOutcomesWithBackoff) {
  ScriptedRun run({problem(503, 1), problem(503, 2), ok("done")});
  auto result = run.go(2);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, "done");
  EXPECT_EQ(run.attempts, 3);
  EXPECT_EQ(run.sleeps, (std::vector{250ms, 500ms}));
}

TEST(RetryMutation, StopsAtTheBound) {
  struct Case {
    std::uint8_t bound;
    int attempts;
    std::vector<std::chrono::milliseconds> sleeps;
  };
  // Bounds above 2 are capped at two resends. The returned failure is the last attempt's own,
  // because running out of resends returns that report's result.
  for (const auto& c : std::vector<Case>{{0, 1, {}},
                                         {1, 2, {250ms}},
                                         {2, 3, {250ms, 500ms}},
                                         {3, 3, {250ms, 500ms}},
                                         {255, 3, {250ms, 500ms}}}) {
    ScriptedRun run({transport(TransportFailureKind::Timeout, 1),
                     transport(TransportFailureKind::Timeout, 2),
                     transport(TransportFailureKind::Timeout, 3), ok("never")});
    auto result = run.go(c.bound);
    ASSERT_FALSE(result.has_value()) << int(c.bound);
    EXPECT_EQ(result.error().id, c.attempts) << "the last attempt's own failure";
    EXPECT_EQ(run.attempts, c.attempts) << int(c.bound);
    EXPECT_EQ(run.sleeps, c.sleeps) << int(c.bound);
  }
}

TEST(RetryMutation, FollowsTheServersHint) {
  struct Case {
    const char* what;
    std::vector<Header> headers;
    int attempts;
    std::vector<std::chrono::milliseconds> sleeps;
  };
  // "007" parses as 7 seconds, which is above the 5 s limit, so there is no resend. A zero hint
  // resends after the 250 ms backoff.
  const std::vector<Case> cases = {
      {"3 seconds", {{"retry-after", "3"}}, 2, {3000ms}},
      {"5 seconds", {{"retry-after", "5"}}, 2, {5000ms}},
      {"0 seconds: the backoff", {{"retry-after", "0"}}, 2, {250ms}},
      {"6 seconds", {{"retry-after", "6"}}, 1, {}},
      {"007 is 7 seconds", {{"retry-after", "007"}}, 1, {}},
      {"a date", {{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}}, 1, {}},
      {"two values", {{"retry-after", "1"}, {"retry-after", "1"}}, 1, {}},
      {"overflow", {{"retry-after", "99999999999999999999"}}, 1, {}},
  };
  for (const auto& c : cases) {
    ScriptedRun run({problem(503, 1, c.headers), ok("done")});
    auto result = run.go(2);
    EXPECT_EQ(run.attempts, c.attempts) << c.what;
    EXPECT_EQ(run.sleeps, c.sleeps) << c.what;
    // A forbidden resend returns the 503 problem itself.
    if (c.attempts == 1) {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error().status, 503) << c.what;
    } else {
      EXPECT_TRUE(result.has_value()) << c.what;
    }
  }
}

// Each report is final on first sight, either known (connect, 409) or unknown (too large, both
// protocol failures), so there is no sleep and the second scripted report is never played.
TEST(RetryMutation, ReturnsFinalOutcomesAfterOneAttempt) {
  struct Case {
    const char* what;
    Report report;
  };
  std::vector<Case> cases;
  cases.push_back({"connection not set up", transport(TransportFailureKind::Connect, 1)});
  cases.push_back({"409 problem", problem(409, 1)});
  cases.push_back({"response too large", transport(TransportFailureKind::ResponseTooLarge, 1)});
  cases.push_back({"protocol failure on a 4xx answer", protocol(422, 1)});
  cases.push_back({"protocol failure on a 2xx answer", protocol(200, 1)});
  for (auto& c : cases) {
    ScriptedRun run;
    run.script.push_back(std::move(c.report));
    run.script.push_back(ok("never"));
    auto result = run.go(2);
    EXPECT_EQ(run.attempts, 1) << c.what;
    EXPECT_TRUE(run.sleeps.empty()) << c.what;
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(result.error().id, 1) << c.what;
  }
}

TEST(RetryMutation, AKnownFailureAfterAResendReportsTheUnknownOutcomeBeforeIt) {
  // The first attempt may have taken effect; the 409 (or refused connection) answering the
  // resend does not say it did not, so the caller sees the timeout, whose outcome is unknown.
  for (Report final : {problem(409, 2), transport(TransportFailureKind::Connect, 2)}) {
    // The timeout is retried. The known failure of the resend is then replaced by the retried
    // timeout, id 1.
    ScriptedRun run({transport(TransportFailureKind::Timeout, 1)});
    run.script.push_back(std::move(final));
    auto result = run.go(2);
    EXPECT_EQ(run.attempts, 2);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, TestError::Kind::Transport);
    EXPECT_EQ(result.error().transport, TransportFailureKind::Timeout);
    EXPECT_EQ(result.error().id, 1);
  }
  // The most recent retried failure is the one reported.
  ScriptedRun run({problem(503, 1), transport(TransportFailureKind::Exchange, 2), problem(409, 3)});
  auto result = run.go(2);
  EXPECT_EQ(run.attempts, 3);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().id, 2);
}

TEST(RetryMutation, AnUnknownFinalOutcomeAfterAResendIsReturnedAsItIs) {
  // A final unknown outcome after a resend is returned as it is, with no substitution.
  ScriptedRun run({problem(503, 1), protocol(422, 2)});
  auto result = run.go(2);
  EXPECT_EQ(run.attempts, 2);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().id, 2);
  EXPECT_EQ(result.error().kind, TestError::Kind::Protocol);
}

TEST(RetryMutation, NoAnswerMeansNoHint) {
  // A transport failure carries no headers; a stray header list must not be read as a hint.
  Report failed = transport(TransportFailureKind::Timeout, 1);
  // With status 0 the loop uses NoHint. Read as a hint, 60 seconds would exceed 5 and stop the
  // loop; instead the backoff of 250 ms applies.
  failed.headers = {{"retry-after", "60"}};
  ScriptedRun run({std::move(failed), ok("done")});
  auto result = run.go(2);
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(run.sleeps, std::vector{250ms});
}

}  // namespace
}  // namespace tabulon
