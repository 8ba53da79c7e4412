/*
 * Turns engine client failures and token provider failures into ClientErrorRecord values: a
 * message, a kind text and the attributes of the failing variant. client_error_record sends a
 * token failure to token_error_record, so a token failure gives the same record whether it comes
 * alone or wrapped in an engine failure. For the other kinds it sets the message, kind and
 * outcome_unknown, then the fields of the variant. Kind and transport texts are string literals
 * held as const char*, while codes and other texts are copied into owned strings.
 */
#include "python/vorn/error_records.h"

#include <utility>
#include <string_view>

#include "vorn/problem_catalogue.h"

namespace tabulon::vorn_py {

namespace {

// The kind attribute of each engine failure variant; a problem is "not-found" for
// resource.not_found, and a token failure takes its own record.
const char* engine_kind_name(vorn::EngineClientError::Kind kind) noexcept {
  using Kind = vorn::EngineClientError::Kind;
  switch (kind) {
    case Kind::Configuration:
      return "configuration";
    case Kind::InvalidRequest:
      return "invalid-request";
    case Kind::Token:
      return "token";
    case Kind::Transport:
      return "transport";
    case Kind::Problem:
    case Kind::UnrecognizedProblem:
      return "problem";
    case Kind::Protocol:
      return "protocol";
  }
  // Every Kind enumerator returns above, so control reaches this line only for a value outside the
  // enumeration.
  std::unreachable();
}

// The record keeps its own copy instead of a view into storage it does not own.
std::string owned(std::string_view text) { return std::string(text); }

void fill_problem(ClientErrorRecord& record, const vorn::EngineClientError::ProblemData& problem) {
  using vorn::EngineProblemCode;
  // Only resource.not_found replaces the "problem" kind that client_error_record has already set.
  if (problem.code == EngineProblemCode::ResourceNotFound) record.kind = "not-found";
  record.code = owned(vorn::engine_problem_code_name(problem.code));
  // Only codes that have a planner refusal source set plan_refusal. For example, PlanRefusedSource
  // gives "change_request.planner.source". Every other code leaves plan_refusal empty.
  if (const auto source = vorn::planner_refusal_source(problem.code)) {
    record.plan_refusal = owned(vorn::planner_refusal_source_text(*source));
  }
  // Only a withdrawn release carries a reason code; every other code a refusal code.
  if (problem.code == EngineProblemCode::StatisticalDatasetVersionWithdrawn) {
    record.reason_code = problem.refusal_or_reason_code;
  } else {
    record.refusal_code = problem.refusal_or_reason_code;
  }
  // These are copied as they stand, so an empty optional in the problem stays None on the
  // exception.
  record.field_path = problem.field_path;
  record.status = problem.status;
  record.trace_id = problem.trace_id;
}

}  // namespace

// Each enumerator returns a fixed literal. Callers keep the pointer without copying it.
const char* transport_kind_name(http::TransportFailureKind kind) noexcept {
  switch (kind) {
    case http::TransportFailureKind::Connect:
      return "connect";
    case http::TransportFailureKind::Timeout:
      return "timeout";
    case http::TransportFailureKind::Exchange:
      return "exchange";
    case http::TransportFailureKind::ResponseTooLarge:
      return "response-too-large";
  }
  std::unreachable();
}

ClientErrorRecord token_error_record(const TokenProviderError& error) {
  ClientErrorRecord record;
  record.message = error.message();
  record.kind = "token";
  // The token kind texts are string literals, so the view's data ends with a NUL.
  record.token_kind = token_kind_text(error.kind()).data();
  // Only the Transport, Refused and Protocol token kinds add an attribute. The other kinds leave
  // every optional field empty, and outcome_unknown stays false.
  switch (error.kind()) {
    case TokenProviderError::Kind::Transport:
      record.transport_kind = transport_kind_name(error.transport_kind());
      break;
    case TokenProviderError::Kind::Refused:
      record.code = owned(oauth_error_code_text(error.oauth_code()));
      break;
    case TokenProviderError::Kind::Protocol:
      record.status = error.status();
      break;
    default:
      break;
  }
  return record;
}

ClientErrorRecord client_error_record(const vorn::EngineClientError& error) {
  using Kind = vorn::EngineClientError::Kind;
  // A token failure is checked before anything else, so it never gets an engine kind or an
  // outcome_unknown value.
  if (const auto* token = error.as_token()) return token_error_record(token->error);
  ClientErrorRecord record;
  record.message = vorn::client_error_message(error);
  record.kind = engine_kind_name(error.kind());
  // This is computed for every non-token kind. For example, a transport timeout gives true and a
  // connect failure gives false.
  record.outcome_unknown = vorn::outcome_unknown(error);
  // Configuration and InvalidRequest fall to default and carry only their message and kind.
  switch (error.kind()) {
    case Kind::Transport:
      record.transport_kind = transport_kind_name(error.as_transport()->kind);
      break;
    case Kind::Problem:
      fill_problem(record, *error.as_problem());
      break;
    case Kind::UnrecognizedProblem:
      record.status = error.as_unrecognized_problem()->status;
      record.trace_id = error.as_unrecognized_problem()->trace_id;
      break;
    case Kind::Protocol: {
      const auto* protocol = error.as_protocol();
      record.code = owned(vorn::protocol_failure_name(protocol->kind));
      record.status = protocol->status;
      record.trace_id = protocol->trace_id;
      break;
    }
    default:
      break;
  }
  return record;
}

}  // namespace tabulon::vorn_py
