// Every failure value of the module as the record its BaseTabulonClientError is raised from.
#include "python/vorn/error_records.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "platform/bearer.h"

namespace tabulon::vorn_py {
namespace {

using vorn::EngineClientError;
using vorn::EngineProblemCode;
using K = vorn::ProtocolFailureKind;
using http::TransportFailureKind;

// problem() attaches this trace identifier to every problem error, so expected records name the
// same constant.
const std::string kTrace = "0af7651916cd43dd8448eb211c80319c";

// The record's fields as comparable values (null texts as "").
auto fields(const ClientErrorRecord& r) {
  // Kind, transport and token texts are compared as strings rather than pointers, and a null
  // pointer becomes "". A null kind therefore compares equal to an empty kind.
  const auto text = [](const char* t) { return std::string(t == nullptr ? "" : t); };
  // ClientErrorRecord declares no equality operator. Comparing these tuples checks every field at
  // once, in the struct's declaration order, and prints both sides when they differ.
  return std::make_tuple(r.message, text(r.kind), r.code, r.plan_refusal, r.refusal_code,
                         r.reason_code, r.field_path, r.status, r.trace_id,
                         text(r.transport_kind), text(r.token_kind), r.outcome_unknown);
}

// A record's fields after the message.
struct Expected {
  // kind has no default, so every case must name one. The cases' designated initializers must
  // follow this declaration order, as C++ requires. For example, .status comes after .field_path
  // and before .trace_id.
  const char* kind;
  std::optional<std::string> code{};
  std::optional<std::string> plan_refusal{};
  std::optional<std::string> refusal_code{};
  std::optional<std::string> reason_code{};
  std::optional<std::string> field_path{};
  std::optional<std::uint16_t> status{};
  std::optional<std::string> trace_id{};
  const char* transport_kind = nullptr;
  const char* token_kind = nullptr;
  bool outcome_unknown = false;
};

// Builds the expected record field by field. The message is kept apart from Expected because each
// case spells it out separately.
ClientErrorRecord record_of(std::string message, const Expected& e) {
  ClientErrorRecord r;
  r.message = std::move(message);
  r.kind = e.kind;
  r.code = e.code;
  r.plan_refusal = e.plan_refusal;
  r.refusal_code = e.refusal_code;
  r.reason_code = e.reason_code;
  r.field_path = e.field_path;
  r.status = e.status;
  r.trace_id = e.trace_id;
  r.transport_kind = e.transport_kind;
  r.token_kind = e.token_kind;
  r.outcome_unknown = e.outcome_unknown;
  return r;
}

// Makes a problem failure with kTrace as its trace. The optional third argument fills the one
// refusal_or_reason_code field, and fill_problem decides by code whether that value becomes
// reason_code or refusal_code.
EngineClientError problem(EngineProblemCode code, std::uint16_t status,
                          std::optional<std::string> refusal_or_reason = std::nullopt,
                          std::optional<std::string> field_path = std::nullopt) {
  return EngineClientError::problem({.status = status,
                                     .code = code,
                                     .trace_id = kTrace,
                                     .field_path = std::move(field_path),
                                     .refusal_or_reason_code = std::move(refusal_or_reason)});
}

// The fixed prefixes of the engine messages. Each case appends its own status and code or detail.
const std::string kRefused = "Base Tabulon Engine refused or failed the request: status ";
const std::string kProtocol =
    "the Base Tabulon Engine response did not satisfy its wire contract: status ";
const std::string kTransport = "the Base Tabulon Engine exchange did not complete: ";

TEST(ClientErrorRecord, EngineFailures) {
  // Cases worth tracing: timeout sets outcome_unknown but connect does not. An unrecognized 429
  // leaves it false while 502 sets it. ServiceUnavailable 503 sets it, but ActionHandlerFailed 500
  // does not. "disclosure-risk" on a withdrawn version lands in reason_code, while
  // "limit.exceeded" on action.refused lands in refusal_code, next to field_path
  // "/input/amountDue".
  const struct {
    EngineClientError error;
    std::string message;
    Expected expected;
  } cases[] = {
      {EngineClientError::configuration("the response body bound must be greater than zero"),
       "the Base Tabulon Engine client cannot be used as configured: the response body bound "
       "must be greater than zero",
       {.kind = "configuration"}},
      {EngineClientError::invalid_request("the Base Tabulon Engine entity identifier is invalid"),
       "the Base Tabulon Engine request is invalid: the Base Tabulon Engine entity identifier "
       "is invalid",
       {.kind = "invalid-request"}},
      {EngineClientError::transport(TransportFailureKind::Connect),
       kTransport + "connection setup failed",
       {.kind = "transport", .transport_kind = "connect"}},
      {EngineClientError::transport(TransportFailureKind::Timeout),
       kTransport + "the configured timeout elapsed",
       {.kind = "transport", .transport_kind = "timeout", .outcome_unknown = true}},
      {EngineClientError::transport(TransportFailureKind::Exchange),
       kTransport + "the exchange failed",
       {.kind = "transport", .transport_kind = "exchange", .outcome_unknown = true}},
      {EngineClientError::transport(TransportFailureKind::ResponseTooLarge),
       kTransport + "the response body exceeded the configured maximum",
       {.kind = "transport", .transport_kind = "response-too-large", .outcome_unknown = true}},
      {problem(EngineProblemCode::ServiceUnavailable, 503),
       kRefused + "503, code service.unavailable",
       {.kind = "problem", .code = "service.unavailable", .status = 503, .trace_id = kTrace,
        .outcome_unknown = true}},
      {problem(EngineProblemCode::ActionHandlerFailed, 500),
       kRefused + "500, code action.handler_failed",
       {.kind = "problem", .code = "action.handler_failed", .status = 500, .trace_id = kTrace}},
      {problem(EngineProblemCode::StatisticalDatasetDomainViolation, 500),
       kRefused + "500, code statistical_dataset.domain_violation",
       {.kind = "problem", .code = "statistical_dataset.domain_violation", .status = 500,
        .trace_id = kTrace}},
      {problem(EngineProblemCode::MutationConflict, 409),
       kRefused + "409, code mutation.conflict",
       {.kind = "problem", .code = "mutation.conflict", .status = 409, .trace_id = kTrace}},
      {problem(EngineProblemCode::ResourceNotFound, 404),
       kRefused + "404, code resource.not_found",
       {.kind = "not-found", .code = "resource.not_found", .status = 404, .trace_id = kTrace}},
      {problem(EngineProblemCode::PlanRefusedDisposition, 400),
       kRefused + "400, code request.plan_refused",
       {.kind = "problem", .code = "request.plan_refused",
        .plan_refusal = "change_request.planner.disposition", .status = 400,
        .trace_id = kTrace}},
      {problem(EngineProblemCode::PlanRefusedSource, 400),
       kRefused + "400, code request.plan_refused",
       {.kind = "problem", .code = "request.plan_refused",
        .plan_refusal = "change_request.planner.source", .status = 400, .trace_id = kTrace}},
      {problem(EngineProblemCode::StatisticalDatasetVersionWithdrawn, 410, "disclosure-risk"),
       kRefused + "410, code statistical_dataset.version_withdrawn",
       {.kind = "problem", .code = "statistical_dataset.version_withdrawn",
        .reason_code = "disclosure-risk", .status = 410, .trace_id = kTrace}},
      {problem(EngineProblemCode::ActionRefused, 422, "limit.exceeded", "/input/amountDue"),
       kRefused + "422, code action.refused",
       {.kind = "problem", .code = "action.refused", .refusal_code = "limit.exceeded",
        .field_path = "/input/amountDue", .status = 422, .trace_id = kTrace}},
      {EngineClientError::unrecognized_problem(429, kTrace),
       kRefused + "429, unrecognized problem code",
       {.kind = "problem", .status = 429, .trace_id = kTrace}},
      {EngineClientError::unrecognized_problem(502, kTrace),
       kRefused + "502, unrecognized problem code",
       {.kind = "problem", .status = 502, .trace_id = kTrace, .outcome_unknown = true}},
      {EngineClientError::protocol(200, K::HeaderBounds),
       kProtocol + "200, response headers exceeded the accepted bounds",
       {.kind = "protocol", .code = "header-bounds", .status = 200, .outcome_unknown = true}},
      {EngineClientError::protocol(201, K::RepresentationDigest, kTrace),
       kProtocol + "201, response representation digest did not match the response bytes",
       {.kind = "protocol", .code = "representation-digest", .status = 201, .trace_id = kTrace,
        .outcome_unknown = true}},
      {EngineClientError::protocol(202, K::Status, kTrace),
       kProtocol + "202, response status was not valid for this operation",
       {.kind = "protocol", .code = "status", .status = 202, .trace_id = kTrace,
        .outcome_unknown = true}},
      {EngineClientError::token(TokenProviderError::unavailable()),
       "the token provider could not supply a bearer credential",
       {.kind = "token", .token_kind = "unavailable"}},
  };
  // Each case is checked against its whole record, and the message is printed as the failure
  // label.
  for (const auto& c : cases) {
    EXPECT_EQ(fields(client_error_record(c.error)), fields(record_of(c.message, c.expected)))
        << c.message;
  }
}

// Protocol failures are walked by enumerator value, from 0 up to kProtocolFailureKinds minus one.
// names must therefore hold one text for each protocol kind, in enumerator order.
TEST(ClientErrorRecord, EveryProtocolKindIsNamed) {
  const char* const names[] = {"header-bounds", "trace-context", "media-type", "body",
                               "problem",       "entity-tag",    "profile-link", "location",
                               "cache-policy",  "representation-digest", "status"};
  for (std::size_t i = 0; i < vorn::kProtocolFailureKinds; ++i) {
    // The same status 200 and kTrace are used for every kind, so only the code can differ between
    // records.
    const auto record =
        client_error_record(EngineClientError::protocol(200, static_cast<K>(i), kTrace));
    EXPECT_EQ(record.code, names[i]);
    // Every protocol kind is outcome-unknown, whatever its code.
    EXPECT_TRUE(record.outcome_unknown);
  }
}

// Token failures are checked for their token_kind and for the one extra attribute their variant
// may carry: transport kind, OAuth code or status.
TEST(ClientErrorRecord, TokenFailures) {
  const struct {
    TokenProviderError error;
    std::string message;
    Expected expected;
  } cases[] = {
      {TokenProviderError::unavailable(),
       "the token provider could not supply a bearer credential",
       {.kind = "token", .token_kind = "unavailable"}},
      {TokenProviderError::invalid_credential(kBearerCredentialCharsMessage),
       "the bearer credential is not usable: a bearer credential must contain only visible "
       "ASCII characters",
       {.kind = "token", .token_kind = "invalid-credential"}},
      {TokenProviderError::configuration("the client identifier must not be empty"),
       "the token provider cannot be used as configured: the client identifier must not be "
       "empty",
       {.kind = "token", .token_kind = "configuration"}},
      {TokenProviderError::transport(TransportFailureKind::Timeout),
       "the token request did not complete: the configured timeout elapsed",
       {.kind = "token", .transport_kind = "timeout", .token_kind = "transport"}},
      {TokenProviderError::refused(OAuthErrorCode::InvalidClient),
       "the authorization server declined to issue a token: invalid_client",
       {.kind = "token", .code = "invalid_client", .token_kind = "refused"}},
      {TokenProviderError::refused(OAuthErrorCode::Unregistered),
       "the authorization server declined to issue a token: unregistered-error-code",
       {.kind = "token", .code = "unregistered-error-code", .token_kind = "refused"}},
      {TokenProviderError::scope_narrowed(),
       "the token response does not include every requested scope",
       {.kind = "token", .token_kind = "scope-narrowed"}},
      {TokenProviderError::protocol(502),
       "the token response does not satisfy the OAuth 2.0 contract: status 502",
       {.kind = "token", .status = 502, .token_kind = "protocol"}},
  };
  for (const auto& c : cases) {
    // Directly, and inside an engine failure: the same record, never outcome-unknown.
    const auto expected = fields(record_of(c.message, c.expected));
    EXPECT_EQ(fields(token_error_record(c.error)), expected) << c.message;
    // Wrapping the failure in EngineClientError::token must not add outcome_unknown or an engine
    // kind.
    EXPECT_EQ(fields(client_error_record(EngineClientError::token(c.error))), expected)
        << c.message;
  }
}

}  // namespace
}  // namespace tabulon::vorn_py
