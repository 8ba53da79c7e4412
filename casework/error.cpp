#include "casework/error.h"

#include <array>
#include <ostream>

namespace tabulon::casework {

std::string_view transport_failure_name(TransportFailureKind kind) noexcept {
  static constexpr std::array<std::string_view, 4> kNames = {"connect", "timeout", "exchange",
                                                             "response-too-large"};
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view protocol_failure_name(CaseworkProtocolFailure failure) noexcept {
  static constexpr std::array<std::string_view, kCaseworkProtocolFailures> kNames = {
      "header-bounds", "trace-context", "media-type", "body", "problem", "status"};
  return kNames[static_cast<std::size_t>(failure)];
}

std::optional<std::uint16_t> CaseworkError::status() const noexcept {
  if (const auto* p = as_problem()) return p->status;
  if (const auto* p = as_protocol()) return p->status;
  return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const CaseworkError& error) {
  if (const auto* c = error.as_configuration()) return out << "configuration: " << c->message;
  if (const auto* r = error.as_invalid_request()) return out << "invalid request: " << r->message;
  if (const auto* t = error.as_transport()) return out << "transport " << transport_failure_name(t->kind);
  if (const auto* p = error.as_protocol()) {
    out << "protocol " << protocol_failure_name(p->failure) << " status " << p->status;
    if (p->trace_id) out << " trace " << *p->trace_id;
    return out;
  }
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
