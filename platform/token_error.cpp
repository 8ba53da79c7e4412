/*
 * Turns error values into text. oauth_error_code_text and token_kind_text map each enumerator to a
 * fixed string. message joins a kind's fixed sentence with its one carried detail, and both stream
 * operators write those texts.
 */
#include "platform/token_error.h"

#include <ostream>
#include <utility>

namespace tabulon {

std::string_view oauth_error_code_text(OAuthErrorCode code) noexcept {
  switch (code) {
    case OAuthErrorCode::InvalidRequest:
      return "invalid_request";
    case OAuthErrorCode::InvalidClient:
      return "invalid_client";
    case OAuthErrorCode::InvalidGrant:
      return "invalid_grant";
    case OAuthErrorCode::UnauthorizedClient:
      return "unauthorized_client";
    case OAuthErrorCode::UnsupportedGrantType:
      return "unsupported_grant_type";
    case OAuthErrorCode::InvalidScope:
      return "invalid_scope";
    case OAuthErrorCode::Unregistered:
      return "unregistered-error-code";
  }
  // Each enumerator returns above; std::unreachable marks the end of the switch as never reached.
  std::unreachable();
}

// Each kind appends at most one detail: the stored text, the transport failure's text, the OAuth
// code's text, or the status in decimal. For example, protocol(503) ends "contract: status 503",
// while Unavailable and ScopeNarrowed append nothing.
std::string TokenProviderError::message() const {
  std::string out;
  switch (kind_) {
    case Kind::Unavailable:
      out = "the token provider could not supply a bearer credential";
      break;
    case Kind::InvalidCredential:
      out = "the bearer credential is not usable: ";
      out += text_;
      break;
    case Kind::Configuration:
      out = "the token provider cannot be used as configured: ";
      out += text_;
      break;
    case Kind::Transport:
      out = "the token request did not complete: ";
      out += http::transport_failure_text(transport_);
      break;
    case Kind::Refused:
      out = "the authorization server declined to issue a token: ";
      out += oauth_error_code_text(code_);
      break;
    case Kind::ScopeNarrowed:
      out = "the token response does not include every requested scope";
      break;
    case Kind::Protocol:
      out = "the token response does not satisfy the OAuth 2.0 contract: status ";
      // std::to_string prints the unsigned status in decimal, including 0.
      out += std::to_string(status_);
      break;
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const TokenProviderError& error) {
  // Streams exactly the text message builds, so logged and returned wording match.
  return out << error.message();
}

std::ostream& operator<<(std::ostream& out, OAuthErrorCode code) {
  return out << oauth_error_code_text(code);
}

// These strings are what the Python boundary exposes as token_kind; changing one changes that
// attribute.
std::string_view token_kind_text(TokenProviderError::Kind kind) noexcept {
  using Kind = TokenProviderError::Kind;
  switch (kind) {
    case Kind::Unavailable:
      return "unavailable";
    case Kind::InvalidCredential:
      return "invalid-credential";
    case Kind::Configuration:
      return "configuration";
    case Kind::Transport:
      return "transport";
    case Kind::Refused:
      return "refused";
    case Kind::ScopeNarrowed:
      return "scope-narrowed";
    case Kind::Protocol:
      return "protocol";
  }
  std::unreachable();
}

}  // namespace tabulon
