/*
 * Gives the fixed names of the transport and protocol failure kinds, the status that an error
 * records, and a one-line text form of any CaseworkError for test output. The text form tests the
 * variants in turn: configuration, invalid request, transport and protocol each return early. What
 * remains can only be a problem, so that variant is printed last with its code, status and trace,
 * and with the attempt id and validation detail when present.
 */
#include "casework/error.h"

#include <utility>
#include <ostream>

namespace tabulon::casework {

std::string_view transport_failure_name(TransportFailureKind kind) noexcept {
  switch (kind) {
    case TransportFailureKind::Connect: return "connect";
    case TransportFailureKind::Timeout: return "timeout";
    case TransportFailureKind::Exchange: return "exchange";
    case TransportFailureKind::ResponseTooLarge: return "response-too-large";
  }
  // Each switch covers every enumerator, so this is reached only by a value outside the enum.
  std::unreachable();
}

std::string_view protocol_failure_name(CaseworkProtocolFailure failure) noexcept {
  switch (failure) {
    case CaseworkProtocolFailure::HeaderBounds: return "header-bounds";
    case CaseworkProtocolFailure::TraceContext: return "trace-context";
    case CaseworkProtocolFailure::MediaType: return "media-type";
    case CaseworkProtocolFailure::Body: return "body";
    case CaseworkProtocolFailure::Problem: return "problem";
    case CaseworkProtocolFailure::Status: return "status";
  }
  std::unreachable();
}

std::optional<std::uint16_t> CaseworkError::status() const noexcept {
  if (const auto* p = as_problem()) return p->status;
  if (const auto* p = as_protocol()) return p->status;
  // Configuration, invalid-request and transport failures carry no HTTP status.
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const CaseworkError& error) {
  if (const auto* c = error.as_configuration()) return out << "configuration: " << c->message;
  if (const auto* r = error.as_invalid_request()) return out << "invalid request: " << r->message;
  if (const auto* t = error.as_transport()) return out << "transport " << transport_failure_name(t->kind);
  if (const auto* p = error.as_protocol()) {
    out << "protocol " << protocol_failure_name(p->failure) << " status " << p->status;
    // A protocol failure may lack a trace id, so it is printed only when present.
    if (p->trace_id) out << " trace " << *p->trace_id;
    return out;
  }
  // The four checks above have ruled out every other variant of the closed five, so this pointer
  // is not null.
  const CaseworkProblem& p = *error.as_problem();
  out << "problem " << problem_code_name(p.code) << " status " << p.status << " trace "
      << p.trace_id;
  if (p.original_attempt_id) out << " attempt " << format_uuid(*p.original_attempt_id);
  if (p.validation) {
    out << " validation " << p.validation->path << " "
        << validation_reason_name(p.validation->reason);
  }
  return out;
}

}  // namespace tabulon::casework
