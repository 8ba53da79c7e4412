/*
 * Turns EngineClientError values into display text and into the decision whether a request may
 * have taken effect. A private switch maps each protocol failure kind to its stable name and
 * sentence, and both public lookups read from it. client_error_message joins a fixed prefix per
 * variant with a static message, a transport sentence, or a status and code. operator<< adds the
 * trace and problem details for diagnostics, and outcome_unknown decides per variant and, for
 * problems, per status and code.
 */
#include "vorn/error.h"

#include <ostream>
#include <utility>

namespace tabulon::vorn {
namespace {

struct ProtocolFailureRow {
  std::string_view name;
  std::string_view text;
};

// Returning both strings from one switch keeps a kind's name and sentence together. The kind must
// be one of the listed enumerators, since every case returns and only std::unreachable follows.
ProtocolFailureRow protocol_failure_row(ProtocolFailureKind kind) noexcept {
  using enum ProtocolFailureKind;
  switch (kind) {
    case HeaderBounds:
      return {"header-bounds", "response headers exceeded the accepted bounds"};
    case TraceContext:
      return {"trace-context", "response trace context was not canonical"};
    case MediaType:
      return {"media-type", "response media type was not the requested type"};
    case Body:
      return {"body", "response body did not match the expected shape"};
    case Problem:
      return {"problem",
              "problem response did not match a registered Base Tabulon Engine problem"};
    case EntityTag:
      return {"entity-tag", "response entity tag was not a strong Base Tabulon Engine tag"};
    case ProfileLink:
      return {"profile-link", "response profile links did not match the Tabulon Record contract"};
    case Location:
      return {"location", "response location did not match the mutation result"};
    case CachePolicy:
      return {"cache-policy", "response cache policy did not match the operation contract"};
    case RepresentationDigest:
      return {"representation-digest",
              "response representation digest did not match the response bytes"};
    case Status:
      return {"status", "response status was not valid for this operation"};
  }
  std::unreachable();
}

constexpr std::string_view kConfigurationPrefix =
    "the Base Tabulon Engine client cannot be used as configured: ";
constexpr std::string_view kInvalidRequestPrefix = "the Base Tabulon Engine request is invalid: ";
constexpr std::string_view kTransportPrefix = "the Base Tabulon Engine exchange did not complete: ";
constexpr std::string_view kProblemPrefix =
    "Base Tabulon Engine refused or failed the request: status ";
constexpr std::string_view kProtocolPrefix =
    "the Base Tabulon Engine response did not satisfy its wire contract: status ";

}  // namespace

std::string_view protocol_failure_text(ProtocolFailureKind kind) noexcept {
  return protocol_failure_row(kind).text;
}

std::string_view protocol_failure_name(ProtocolFailureKind kind) noexcept {
  return protocol_failure_row(kind).name;
}

// Only the three variants built from a response carry a status, so configuration, invalid request,
// token and transport errors give nothing.
std::optional<std::uint16_t> EngineClientError::status() const noexcept {
  if (const auto* p = as_problem()) return p->status;
  if (const auto* u = as_unrecognized_problem()) return u->status;
  if (const auto* r = as_protocol()) return r->status;
  return std::nullopt;
}

// The returned view points into this error and is valid only while the error lives. A protocol
// failure built without a trace gives nothing.
std::optional<std::string_view> EngineClientError::trace_id() const noexcept {
  if (const auto* p = as_problem()) return p->trace_id;
  if (const auto* u = as_unrecognized_problem()) return u->trace_id;
  if (const auto* r = as_protocol(); r != nullptr && r->trace_id) return *r->trace_id;
  return std::nullopt;
}

std::string client_error_message(const EngineClientError& error) {
  using E = EngineClientError;
  // Reserves the exact combined length, so the prefix and the rest are appended without regrowing.
  const auto joined = [](std::string_view prefix, std::string_view rest) {
    std::string text;
    text.reserve(prefix.size() + rest.size());
    text.append(prefix).append(rest);
    return text;
  };
  if (const auto* c = error.as_configuration()) return joined(kConfigurationPrefix, c->message);
  if (const auto* i = error.as_invalid_request()) return joined(kInvalidRequestPrefix, i->message);
  // A token failure shows the token error's own message with no engine prefix.
  if (const auto* t = error.as_token()) return t->error.message();
  if (const auto* t = error.as_transport()) {
    return joined(kTransportPrefix, http::transport_failure_text(t->kind));
  }
  std::string text;
  if (const auto* p = error.as_problem()) {
    // Example: status 404 with ResourceNotFound gives "status 404, code resource.not_found" after
    // the prefix.
    text.append(kProblemPrefix).append(std::to_string(p->status)).append(", code ");
    text.append(engine_problem_code_name(p->code));
  } else if (const auto* u = error.as_unrecognized_problem()) {
    text.append(kProblemPrefix).append(std::to_string(u->status));
    text.append(", unrecognized problem code");
  } else if (const E::ProtocolData* r = error.as_protocol()) {
    text.append(kProtocolPrefix).append(std::to_string(r->status)).append(", ");
    text.append(protocol_failure_text(r->kind));
  }
  return text;
}

// Connect is the only transport kind that counts as known. A problem is unknown from status 500
// up, except for the two listed codes: 503 ServiceUnavailable is unknown, while 500
// ActionHandlerFailed and 409 MutationConflict are not. An unrecognized problem follows its status
// alone (429 known, 502 unknown), and every protocol failure is unknown whatever its status.
bool outcome_unknown(const EngineClientError& error) noexcept {
  switch (error.kind()) {
    case EngineClientError::Kind::Configuration:
    case EngineClientError::Kind::InvalidRequest:
    case EngineClientError::Kind::Token:
      return false;
    case EngineClientError::Kind::Transport:
      return error.as_transport()->kind != http::TransportFailureKind::Connect;
    case EngineClientError::Kind::Problem: {
      const auto* p = error.as_problem();
      return p->status >= 500 && p->code != EngineProblemCode::ActionHandlerFailed &&
             p->code != EngineProblemCode::StatisticalDatasetDomainViolation;
    }
    case EngineClientError::Kind::UnrecognizedProblem:
      return error.as_unrecognized_problem()->status >= 500;
    case EngineClientError::Kind::Protocol:
      return true;
  }
  // Reached only with a Kind outside the enumeration, which is then treated as unknown.
  return true;
}

std::ostream& operator<<(std::ostream& out, const EngineClientError& error) {
  out << client_error_message(error);
  // The trace suffix follows any variant that has one. The fieldPath and code suffixes follow only
  // a registered problem, and each is left out when absent.
  if (const auto trace = error.trace_id()) out << " [trace " << *trace << ']';
  if (const auto* p = error.as_problem()) {
    if (p->field_path) out << " [fieldPath " << *p->field_path << ']';
    if (p->refusal_or_reason_code) out << " [code " << *p->refusal_or_reason_code << ']';
  }
  return out;
}

}  // namespace tabulon::vorn
