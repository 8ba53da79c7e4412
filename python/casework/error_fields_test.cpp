/*
 * Checks casework_error_fields against constructed CaseworkError values: the fixed message and
 * kind of each non-problem kind, the connect versus timeout split, the copied protocol fields, and
 * for problems the status-driven outcome_unknown, the fallback message and the formatting of
 * original_attempt_id. The problem helper takes its detail from the catalogue text of its code, so
 * a registered code carries a detail and an unregistered one does not.
 */
#include <gtest/gtest.h>

#include "python/casework/error_fields.h"

namespace tabulon::casework_py {
namespace {

using casework::CaseworkError;
using casework::CaseworkProblem;
using casework::TransportFailureKind;

CaseworkProblem problem(std::string_view code, std::uint16_t status) {
  const auto parsed = casework::parse_problem_code(code);
  const auto text = casework::problem_catalogue_text(parsed);
  return CaseworkProblem{.code = parsed,
                         .detail = text ? std::optional<std::string>(text->detail) : std::nullopt,
                         .status = status,
                         .trace_id = "0af7651916cd43dd8448eb211c80319c",
                         .original_attempt_id = std::nullopt,
                         .validation = std::nullopt};
}

TEST(ErrorFields, Classification) {
  const auto configuration = casework_error_fields(CaseworkError::configuration("x"));
  EXPECT_EQ(configuration.message, "Duvorozi client configuration is invalid");
  EXPECT_STREQ(configuration.kind, "configuration");
  EXPECT_FALSE(configuration.outcome_unknown);

  const auto invalid = casework_error_fields(CaseworkError::invalid_request("x"));
  EXPECT_EQ(invalid.message, "Duvorozi client arguments are invalid");
  EXPECT_STREQ(invalid.kind, "invalid-request");

  const auto connect = casework_error_fields(CaseworkError::transport(TransportFailureKind::Connect));
  EXPECT_EQ(connect.transport_kind, "connect");
  EXPECT_FALSE(connect.outcome_unknown);
  const auto timeout = casework_error_fields(CaseworkError::transport(TransportFailureKind::Timeout));
  EXPECT_EQ(timeout.message, "Tabulon Duvorozi exchange did not complete");
  EXPECT_TRUE(timeout.outcome_unknown);

  const auto protocol = casework_error_fields(
      CaseworkError::protocol(200, casework::CaseworkProtocolFailure::MediaType, "t"));
  EXPECT_EQ(protocol.message, "Tabulon Duvorozi returned an invalid response");
  EXPECT_EQ(protocol.status, 200);
  EXPECT_EQ(protocol.protocol_failure, "media-type");
  EXPECT_EQ(protocol.trace_id, "t");
  EXPECT_TRUE(protocol.outcome_unknown);
}

TEST(ErrorFields, Problems) {
  struct Case {
    std::string_view code;
    std::uint16_t status;
    bool outcome_unknown;
  };
  // The statuses pin 400, 418 and 499 as leaving the outcome known, and 200, 201, 302, 399, 500
  // and 503 as leaving it unknown, whatever the code.
  for (const Case& c : {Case{"work-item.not-holder", 499, false}, Case{"runtime.failure", 500, true},
                        Case{"service.unavailable", 503, true}, Case{"x.unknown", 418, false},
                        Case{"x.unknown", 400, false}, Case{"x.unknown", 399, true},
                        Case{"x.unknown", 302, true}, Case{"x.unknown", 201, true},
                        Case{"x.unknown", 200, true}}) {
    const auto fields = casework_error_fields(CaseworkError::problem(problem(c.code, c.status)));
    // Comparing with the input text means even the unregistered x.unknown must come back unchanged
    // through parse_problem_code and problem_code_name.
    EXPECT_EQ(fields.code, c.code);
    EXPECT_EQ(fields.outcome_unknown, c.outcome_unknown) << c.code;
    EXPECT_EQ(fields.status, c.status);
  }
  // An unregistered code has no catalogue detail, so the message falls back and detail stays
  // empty.
  const auto unregistered = casework_error_fields(CaseworkError::problem(problem("x.unknown", 418)));
  EXPECT_EQ(unregistered.message, "Tabulon Duvorozi refused the request");
  EXPECT_EQ(unregistered.detail, std::nullopt);

  auto pending = problem("work-item.recovery-pending", 409);
  // Upper-case input; the expectation below shows format_uuid writes lower case.
  pending.original_attempt_id = parse_uuid("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
  const auto fields = casework_error_fields(CaseworkError::problem(pending));
  EXPECT_EQ(fields.original_attempt_id, "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(fields.message,
            "We could not confirm the result of your last action. Recover the original attempt; "
            "do not decide again.");
  // For a registered code the catalogue detail becomes both message and detail.
  EXPECT_EQ(fields.detail, fields.message);
}

}  // namespace
}  // namespace tabulon::casework_py
