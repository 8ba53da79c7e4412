// The value-free records from which every BaseTabulonClientError is raised, and how the
// module's failure values become records. No Python here: the exception is made from a record
// in exception.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/http_client.h"
#include "platform/token_error.h"
#include "vorn/error.h"

namespace tabulon::vorn_py {

// The description from which every BaseTabulonClientError is raised. It never holds a value the
// caller passed.
struct ClientErrorRecord {
  std::string message;
  const char* kind = nullptr;  // "configuration", "invalid-request", "token", ...
  std::optional<std::string> code;
  std::optional<std::string> plan_refusal;
  std::optional<std::string> refusal_code;
  std::optional<std::string> reason_code;
  std::optional<std::string> field_path;
  std::optional<std::uint16_t> status;
  std::optional<std::string> trace_id;
  const char* transport_kind = nullptr;
  const char* token_kind = nullptr;
  bool outcome_unknown = false;
};

// The record of an engine client failure: its display text as the message, the kind and the
// attributes of its variant (a token failure as token_error_record gives it).
ClientErrorRecord client_error_record(const vorn::EngineClientError& error);
// The record of a token provider failure: its display text, kind "token", the token kind and
// the variant's own attribute (transport kind, OAuth error code or HTTP status).
ClientErrorRecord token_error_record(const TokenProviderError& error);

// "connect", "timeout", "exchange", "response-too-large".
const char* transport_kind_name(http::TransportFailureKind kind) noexcept;

}  // namespace tabulon::vorn_py
