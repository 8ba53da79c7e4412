/*
 * Maps each CaseworkError kind onto the flat ErrorFields record that the Python exception is built
 * from, and builds the same record for three failures that arise without a CaseworkError.
 * Configuration and invalid-request errors get fixed messages, while transport, problem and
 * protocol errors also copy their kind-specific details. outcome_unknown stays false for
 * configuration, invalid-request and connect failures, is always true for protocol and local
 * result failures, and follows the status for problems.
 */
#include "python/casework/error_fields.h"

#include <utility>

namespace tabulon::casework_py {

using casework::CaseworkError;

ErrorFields casework_error_fields(const CaseworkError& error) {
  ErrorFields fields;
  switch (error.kind()) {
    // The text the error was built with is not carried over; the test passes "x" and still gets
    // the fixed message.
    case CaseworkError::Kind::Configuration:
      fields.message = kConfigurationMessage;
      fields.kind = "configuration";
      return fields;
    case CaseworkError::Kind::InvalidRequest:
      fields.message = kArgumentsMessage;
      fields.kind = "invalid-request";
      return fields;
    case CaseworkError::Kind::Transport: {
      const auto kind = error.as_transport()->kind;
      fields.message = "Tabulon Duvorozi exchange did not complete";
      fields.kind = "transport";
      fields.transport_kind = casework::transport_failure_name(kind);
      // Only a connect failure leaves the outcome known; every other transport kind, a timeout for
      // example, sets outcome_unknown.
      fields.outcome_unknown = kind != casework::TransportFailureKind::Connect;
      return fields;
    }
    case CaseworkError::Kind::Problem: {
      const casework::CaseworkProblem& problem = *error.as_problem();
      // A present detail doubles as the message; without one, as for an unregistered code, the
      // generic refusal text is used and detail stays empty.
      fields.message = problem.detail.value_or("Tabulon Duvorozi refused the request");
      fields.kind = "problem";
      fields.code = std::string(casework::problem_code_name(problem.code));
      fields.detail = problem.detail;
      fields.status = problem.status;
      fields.trace_id = problem.trace_id;
      // Formatted only when present; otherwise the field stays empty.
      if (problem.original_attempt_id) {
        fields.original_attempt_id = format_uuid(*problem.original_attempt_id);
      }
      fields.validation = problem.validation;
      fields.outcome_unknown = casework::problem_leaves_outcome_unknown(problem.status);
      return fields;
    }
    case CaseworkError::Kind::Protocol: {
      const auto& protocol = *error.as_protocol();
      fields.message = "Tabulon Duvorozi returned an invalid response";
      fields.kind = "protocol";
      fields.status = protocol.status;
      fields.trace_id = protocol.trace_id;
      fields.protocol_failure = casework::protocol_failure_name(protocol.failure);
      fields.outcome_unknown = true;
      return fields;
    }
  }
  // Every enumerator returns above, so this is reached only if kind() holds a value outside the
  // enum.
  std::unreachable();
}

ErrorFields argument_failure_fields(std::string_view message) {
  ErrorFields fields;
  fields.message = std::string(message);
  fields.kind = "invalid-request";
  return fields;
}

ErrorFields configuration_failure_fields(std::string_view message) {
  ErrorFields fields;
  fields.message = std::string(message);
  fields.kind = "configuration";
  return fields;
}

// The answer itself succeeded, so the outcome is marked unknown; kind "protocol" also makes
// client_error_to_py call refuse_last_answer.
ErrorFields local_result_failure_fields(std::string trace_id) {
  ErrorFields fields;
  fields.message = "Tabulon Duvorozi client failed";
  fields.kind = "protocol";
  fields.trace_id = std::move(trace_id);
  fields.outcome_unknown = true;
  return fields;
}

}  // namespace tabulon::casework_py
