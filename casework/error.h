// CaseworkError: the one failure value of every casework operation. Closed (five variants),
// and it holds nothing the caller supplied: fixed sentences, kinds, statuses, trace ids, and
// the few texts a checked problem answer carries.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "casework/problem_catalogue.h"
#include "platform/http_client.h"
#include "platform/uuid.h"

namespace tabulon::casework {

using http::TransportFailureKind;
// "connect", "timeout", "exchange", "response-too-large".
std::string_view transport_failure_name(TransportFailureKind kind) noexcept;

// Why an answer broke the wire contract; the order is stable (Python shows the names).
enum class CaseworkProtocolFailure : std::uint8_t {
  HeaderBounds,
  TraceContext,
  MediaType,
  Body,
  Problem,
  Status,
};
// "header-bounds", "trace-context", "media-type", "body", "problem", "status".
std::string_view protocol_failure_name(CaseworkProtocolFailure failure) noexcept;

struct ValidationDetail {
  std::string path;  // 1 to 256 bytes of tab or 0x20 to 0x7E
  ValidationReason reason;
  friend bool operator==(const ValidationDetail&, const ValidationDetail&) = default;
};

// Whether an accepted problem leaves its request's outcome unknown: under a status of 500 or
// more the service failed midway, and under one below 400 (a success or a redirect the
// operation did not expect) it may have applied the change it then described as a problem.
// Only a refusal of 400 to 499 says the request was not applied.
constexpr bool problem_leaves_outcome_unknown(std::uint16_t status) noexcept {
  return status < 400 || status >= 500;
}

// An accepted problem answer.
struct CaseworkProblem {
  CaseworkProblemCode code;
  std::optional<std::string> detail;  // the catalogue's, for a registered code only
  std::uint16_t status = 0;
  std::string trace_id;
  std::optional<Uuid> original_attempt_id;  // work-item.recovery-pending only
  std::optional<ValidationDetail> validation;  // request.invalid only
  friend bool operator==(const CaseworkProblem&, const CaseworkProblem&) = default;
};

class CaseworkError {
 public:
  enum class Kind : std::uint8_t { Configuration, InvalidRequest, Transport, Problem, Protocol };

  struct ConfigurationData {
    std::string_view message;  // a static sentence
    friend bool operator==(const ConfigurationData&, const ConfigurationData&) = default;
  };
  struct InvalidRequestData {
    std::string_view message;  // a static sentence
    friend bool operator==(const InvalidRequestData&, const InvalidRequestData&) = default;
  };
  struct TransportData {
    TransportFailureKind kind;
    friend bool operator==(const TransportData&, const TransportData&) = default;
  };
  struct ProtocolData {
    std::uint16_t status;
    CaseworkProtocolFailure failure;
    std::optional<std::string> trace_id;
    friend bool operator==(const ProtocolData&, const ProtocolData&) = default;
  };

  // `message` must be a static sentence: the value keeps a view of it.
  static CaseworkError configuration(std::string_view message) noexcept {
    return CaseworkError(ConfigurationData{message});
  }
  static CaseworkError invalid_request(std::string_view message) noexcept {
    return CaseworkError(InvalidRequestData{message});
  }
  static CaseworkError transport(TransportFailureKind kind) noexcept {
    return CaseworkError(TransportData{kind});
  }
  static CaseworkError problem(CaseworkProblem problem) {
    return CaseworkError(std::move(problem));
  }
  static CaseworkError protocol(std::uint16_t status, CaseworkProtocolFailure failure,
                                std::optional<std::string> trace_id = std::nullopt) {
    return CaseworkError(ProtocolData{status, failure, std::move(trace_id)});
  }

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
  const ConfigurationData* as_configuration() const noexcept {
    return std::get_if<ConfigurationData>(&data_);
  }
  const InvalidRequestData* as_invalid_request() const noexcept {
    return std::get_if<InvalidRequestData>(&data_);
  }
  const TransportData* as_transport() const noexcept { return std::get_if<TransportData>(&data_); }
  const CaseworkProblem* as_problem() const noexcept {
    return std::get_if<CaseworkProblem>(&data_);
  }
  const ProtocolData* as_protocol() const noexcept { return std::get_if<ProtocolData>(&data_); }

  // The HTTP status a Problem or Protocol failure records.
  std::optional<std::uint16_t> status() const noexcept;

  friend bool operator==(const CaseworkError&, const CaseworkError&) = default;

 private:
  using Data = std::variant<ConfigurationData, InvalidRequestData, TransportData,
                            CaseworkProblem, ProtocolData>;
  // Only from the variants' own payloads (an unconstrained template would make every type look
  // constructible into an error, which std::expected's constraints then trip over).
  template <class T>
    requires(std::is_same_v<T, ConfigurationData> || std::is_same_v<T, InvalidRequestData> ||
             std::is_same_v<T, TransportData> || std::is_same_v<T, CaseworkProblem> ||
             std::is_same_v<T, ProtocolData>)
  explicit CaseworkError(T data) : data_(std::move(data)) {}
  Data data_;
};

// For test diagnostics: the variant and what it carries.
std::ostream& operator<<(std::ostream& out, const CaseworkError& error);

}  // namespace tabulon::casework
