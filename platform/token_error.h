// TokenProviderError: the one failure value of every token provider and of everything they
// use. It carries no caller value and no secret: a tag, one byte of detail, a status and a
// static sentence, so it is copied freely and displays as one fixed English sentence.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/http_client.h"

namespace tabulon {

// The error code of a declined token request; anything outside the registered six is
// Unregistered.
enum class OAuthErrorCode : std::uint8_t {
  InvalidRequest,
  InvalidClient,
  InvalidGrant,
  UnauthorizedClient,
  UnsupportedGrantType,
  InvalidScope,
  Unregistered,
};
// "invalid_request", ..., "unregistered-error-code".
std::string_view oauth_error_code_text(OAuthErrorCode code) noexcept;

class TokenProviderError {
 public:
  enum class Kind : std::uint8_t {
    Unavailable,
    InvalidCredential,
    Configuration,
    Transport,
    Refused,
    ScopeNarrowed,
    Protocol,
  };

  static constexpr TokenProviderError unavailable() noexcept { return {Kind::Unavailable}; }
  // `reason` must be a static sentence of the system, never caller or server text.
  static constexpr TokenProviderError invalid_credential(std::string_view reason) noexcept {
    TokenProviderError e{Kind::InvalidCredential};
    e.text_ = reason;
    return e;
  }
  static constexpr TokenProviderError configuration(std::string_view reason) noexcept {
    TokenProviderError e{Kind::Configuration};
    e.text_ = reason;
    return e;
  }
  static constexpr TokenProviderError transport(http::TransportFailureKind kind) noexcept {
    TokenProviderError e{Kind::Transport};
    e.transport_ = kind;
    return e;
  }
  static constexpr TokenProviderError refused(OAuthErrorCode code) noexcept {
    TokenProviderError e{Kind::Refused};
    e.code_ = code;
    return e;
  }
  static constexpr TokenProviderError scope_narrowed() noexcept { return {Kind::ScopeNarrowed}; }
  static constexpr TokenProviderError protocol(std::uint16_t status) noexcept {
    TokenProviderError e{Kind::Protocol};
    e.status_ = status;
    return e;
  }

  constexpr Kind kind() const noexcept { return kind_; }
  // Meaningful for InvalidCredential and Configuration; empty otherwise.
  constexpr std::string_view text() const noexcept { return text_; }
  // Meaningful for Transport.
  constexpr http::TransportFailureKind transport_kind() const noexcept { return transport_; }
  // Meaningful for Refused.
  constexpr OAuthErrorCode oauth_code() const noexcept { return code_; }
  // Meaningful for Protocol.
  constexpr std::uint16_t status() const noexcept { return status_; }

  // The display text: the variant's sentence with the carried value in place of "{}".
  std::string message() const;

  friend constexpr bool operator==(const TokenProviderError&, const TokenProviderError&) = default;

 private:
  constexpr TokenProviderError(Kind kind) noexcept : kind_(kind) {}
  Kind kind_;
  http::TransportFailureKind transport_ = http::TransportFailureKind::Connect;
  OAuthErrorCode code_ = OAuthErrorCode::InvalidRequest;
  std::uint16_t status_ = 0;
  std::string_view text_;
};

// Whether a provider that failed this way when it read an answer refused that answer: every
// failure but a declined request (an error document read as one), so the connection that
// carried it carries no other request.
constexpr bool refuses_answer(const TokenProviderError& error) noexcept {
  return error.kind() != TokenProviderError::Kind::Refused;
}

std::ostream& operator<<(std::ostream& out, const TokenProviderError& error);
std::ostream& operator<<(std::ostream& out, OAuthErrorCode code);

// The `token_kind` attribute the Python boundary gives each variant: "unavailable",
// "invalid-credential", "configuration", "transport", "refused", "scope-narrowed", "protocol".
std::string_view token_kind_text(TokenProviderError::Kind kind) noexcept;

}  // namespace tabulon
