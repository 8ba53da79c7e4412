#include "platform/token_error.h"

#include <array>
#include <ostream>

namespace tabulon {

std::string_view oauth_error_code_text(OAuthErrorCode code) noexcept {
  static constexpr std::array<std::string_view, 7> kTexts = {
      "invalid_request",        "invalid_client", "invalid_grant",           "unauthorized_client",
      "unsupported_grant_type", "invalid_scope",  "unregistered-error-code",
  };
  return kTexts[static_cast<std::size_t>(code)];
}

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
      out += std::to_string(status_);
      break;
  }
  return out;
}

std::ostream& operator<<(std::ostream& out, const TokenProviderError& error) {
  return out << error.message();
}

std::ostream& operator<<(std::ostream& out, OAuthErrorCode code) {
  return out << oauth_error_code_text(code);
}

std::string_view token_kind_text(TokenProviderError::Kind kind) noexcept {
  static constexpr std::array<std::string_view, 7> kTexts = {
      "unavailable", "invalid-credential", "configuration", "transport",
      "refused",     "scope-narrowed",     "protocol",
  };
  return kTexts[static_cast<std::size_t>(kind)];
}

}  // namespace tabulon
