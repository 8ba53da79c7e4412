// The value-free fields every CaseworkClientError is raised from, and the classification of
// CaseworkError values into them (no Python in it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "casework/error.h"

namespace tabulon::casework_py {

inline constexpr const char* kConfigurationMessage = "Duvorozi client configuration is invalid";
inline constexpr const char* kArgumentsMessage = "Duvorozi client arguments are invalid";

// What one raise carries: the message, then the ten attributes in the order they are set.
struct ErrorFields {
  std::string message;
  const char* kind = "protocol";
  std::optional<std::string> code;
  std::optional<std::string> detail;
  std::optional<std::uint16_t> status;
  std::optional<std::string> trace_id;
  std::optional<std::string> original_attempt_id;
  std::optional<casework::ValidationDetail> validation;
  std::optional<std::string_view> transport_kind;
  std::optional<std::string_view> protocol_failure;
  bool outcome_unknown = false;
  friend bool operator==(const ErrorFields&, const ErrorFields&) = default;
};

// The fields of a failure (no Python in it).
ErrorFields casework_error_fields(const casework::CaseworkError& error);
// An argument failure: the converter's message, kind "invalid-request".
ErrorFields argument_failure_fields(std::string_view message);
// A configuration failure with its own message (the timeout conversion).
ErrorFields configuration_failure_fields(std::string_view message);
// A successful answer whose value could not be turned into Python objects.
ErrorFields local_result_failure_fields(std::string trace_id);

}  // namespace tabulon::casework_py
