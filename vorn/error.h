// EngineClientError: the one failure value of every engine client operation.
//
// Closed (seven variants) and value-free: it carries fixed sentences, kinds, HTTP statuses,
// trace identifiers and the few identifiers that the engine itself puts into a registered
// problem document, never text taken from a caller's arguments or from an unchecked response.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/http_client.h"
#include "platform/token_error.h"
#include "vorn/problem_catalogue.h"

namespace tabulon::vorn {

// Why a response broke its wire contract; the order is stable (the Python mapping exposes it).
enum class ProtocolFailureKind : std::uint8_t {
  HeaderBounds,
  TraceContext,
  MediaType,
  Body,
  Problem,
  EntityTag,
  ProfileLink,
  Location,
  CachePolicy,
  RepresentationDigest,
  Status,
};
inline constexpr std::size_t kProtocolFailureKinds =
    static_cast<std::size_t>(ProtocolFailureKind::Status) + 1;

// The kind's display sentence ("response headers exceeded the accepted bounds", ...).
std::string_view protocol_failure_text(ProtocolFailureKind kind) noexcept;
// The kind's stable name ("header-bounds", "trace-context", ...).
std::string_view protocol_failure_name(ProtocolFailureKind kind) noexcept;

class EngineClientError {
 public:
  enum class Kind : std::uint8_t {
    Configuration,
    InvalidRequest,
    Token,
    Transport,
    Problem,
    UnrecognizedProblem,
    Protocol,
  };

  struct ConfigurationData {
    std::string_view message;  // a static sentence of the program
    friend bool operator==(const ConfigurationData&, const ConfigurationData&) = default;
  };
  struct InvalidRequestData {
    std::string_view message;  // a static sentence of the program
    friend bool operator==(const InvalidRequestData&, const InvalidRequestData&) = default;
  };
  struct TokenData {
    TokenProviderError error;
    friend bool operator==(const TokenData&, const TokenData&) = default;
  };
  struct TransportData {
    http::TransportFailureKind kind;
    friend bool operator==(const TransportData&, const TransportData&) = default;
  };
  struct ProblemData {
    std::uint16_t status;  // 400 to 599
    EngineProblemCode code;
    std::string trace_id;
    std::optional<std::string> field_path;  // accepted for the code, at most 256 characters
    std::optional<std::string> refusal_or_reason_code;  // 1 to 128 characters
    friend bool operator==(const ProblemData&, const ProblemData&) = default;
  };
  struct UnrecognizedProblemData {
    std::uint16_t status;  // 400 to 599
    std::string trace_id;
    friend bool operator==(const UnrecognizedProblemData&, const UnrecognizedProblemData&) = default;
  };
  struct ProtocolData {
    std::uint16_t status;
    ProtocolFailureKind kind;
    std::optional<std::string> trace_id;
    // A reader-specific detail code (the contract reader puts its failure code here); 0 when
    // the reader has none. Never part of the display text.
    std::uint8_t detail = 0;
    friend bool operator==(const ProtocolData&, const ProtocolData&) = default;
  };

  // `message` must be a static sentence: the value keeps a view of it.
  static EngineClientError configuration(std::string_view message) noexcept {
    return EngineClientError(ConfigurationData{message});
  }
  static EngineClientError invalid_request(std::string_view message) noexcept {
    return EngineClientError(InvalidRequestData{message});
  }
  static EngineClientError token(TokenProviderError error) noexcept {
    return EngineClientError(TokenData{error});
  }
  static EngineClientError transport(http::TransportFailureKind kind) noexcept {
    return EngineClientError(TransportData{kind});
  }
  static EngineClientError problem(ProblemData data) {
    return EngineClientError(std::move(data));
  }
  static EngineClientError unrecognized_problem(std::uint16_t status, std::string trace_id) {
    return EngineClientError(UnrecognizedProblemData{status, std::move(trace_id)});
  }
  static EngineClientError protocol(std::uint16_t status, ProtocolFailureKind kind,
                                    std::optional<std::string> trace_id = std::nullopt,
                                    std::uint8_t detail = 0) {
    return EngineClientError(ProtocolData{status, kind, std::move(trace_id), detail});
  }

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }

  // Variant accessors: nullptr unless the value is of that variant.
  const ConfigurationData* as_configuration() const noexcept {
    return std::get_if<ConfigurationData>(&data_);
  }
  const InvalidRequestData* as_invalid_request() const noexcept {
    return std::get_if<InvalidRequestData>(&data_);
  }
  const TokenData* as_token() const noexcept { return std::get_if<TokenData>(&data_); }
  const TransportData* as_transport() const noexcept { return std::get_if<TransportData>(&data_); }
  const ProblemData* as_problem() const noexcept { return std::get_if<ProblemData>(&data_); }
  const UnrecognizedProblemData* as_unrecognized_problem() const noexcept {
    return std::get_if<UnrecognizedProblemData>(&data_);
  }
  const ProtocolData* as_protocol() const noexcept { return std::get_if<ProtocolData>(&data_); }

  // The HTTP status the failure records (Problem, UnrecognizedProblem, Protocol); nothing for
  // the other variants.
  std::optional<std::uint16_t> status() const noexcept;
  // The trace identifier the failure carries, if any.
  std::optional<std::string_view> trace_id() const noexcept;

  friend bool operator==(const EngineClientError&, const EngineClientError&) = default;

 private:
  using Data = std::variant<ConfigurationData, InvalidRequestData, TokenData, TransportData,
                            ProblemData, UnrecognizedProblemData, ProtocolData>;
  // Only the seven data types: an unconstrained template would make every
  // is_constructible<EngineClientError, X> look into X's constructors, which for
  // X = std::expected<T, EngineClientError> refers back to itself (clang with libstdc++ 12
  // refuses such a std::expected).
  template <class T>
    requires(std::is_same_v<T, ConfigurationData> || std::is_same_v<T, InvalidRequestData> ||
             std::is_same_v<T, TokenData> || std::is_same_v<T, TransportData> ||
             std::is_same_v<T, ProblemData> || std::is_same_v<T, UnrecognizedProblemData> ||
             std::is_same_v<T, ProtocolData>)
  explicit EngineClientError(T data) noexcept(std::is_nothrow_move_constructible_v<T>)
      : data_(std::move(data)) {}
  Data data_;
};

// The one-line display text of the value (the Python exception's message).
std::string client_error_message(const EngineClientError& error);

// Whether the request may have taken effect at the engine: transport failures other than
// connect, problems of status 500 or more (except action.handler_failed and
// statistical_dataset.domain_violation), unrecognised problems of status 500 or more, and
// every protocol failure.
bool outcome_unknown(const EngineClientError& error) noexcept;

// For test diagnostics: the display text, then the trace identifier when there is one.
std::ostream& operator<<(std::ostream& out, const EngineClientError& error);

}  // namespace tabulon::vorn
