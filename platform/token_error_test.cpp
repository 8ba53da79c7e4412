/*
 * Pins the display text of each TokenProviderError kind and each OAuth error code, both through
 * the text functions and through the stream operators, plus each kind's token_kind string. It also
 * checks that errors copy and compare as plain values.
 */
#include "platform/token_error.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace tabulon {
namespace {

TEST(TokenProviderError, DisplaysItsFixedSentence) {
  using http::TransportFailureKind;
  struct Case {
    TokenProviderError error;
    const char* message;
    const char* token_kind;
  };
  // Transport, Refused and Protocol each appear twice with different carried values, so the
  // sentence must come from the value and not the kind alone. Status 0 still prints as "status 0".
  const std::vector<Case> cases = {
      {TokenProviderError::unavailable(),
       "the token provider could not supply a bearer credential", "unavailable"},
      {TokenProviderError::invalid_credential("the subject token is too long"),
       "the bearer credential is not usable: the subject token is too long",
       "invalid-credential"},
      {TokenProviderError::configuration("the requested scopes must be at most 32 values"),
       "the token provider cannot be used as configured: the requested scopes must be at most "
       "32 values",
       "configuration"},
      {TokenProviderError::transport(TransportFailureKind::Timeout),
       "the token request did not complete: the configured timeout elapsed", "transport"},
      {TokenProviderError::transport(TransportFailureKind::ResponseTooLarge),
       "the token request did not complete: the response body exceeded the configured maximum",
       "transport"},
      {TokenProviderError::refused(OAuthErrorCode::Unregistered),
       "the authorization server declined to issue a token: unregistered-error-code", "refused"},
      {TokenProviderError::refused(OAuthErrorCode::InvalidClient),
       "the authorization server declined to issue a token: invalid_client", "refused"},
      {TokenProviderError::scope_narrowed(),
       "the token response does not include every requested scope", "scope-narrowed"},
      {TokenProviderError::protocol(503),
       "the token response does not satisfy the OAuth 2.0 contract: status 503", "protocol"},
      {TokenProviderError::protocol(0),
       "the token response does not satisfy the OAuth 2.0 contract: status 0", "protocol"},
  };
  // For each case, message, the stream output and token_kind_text are all derived from the one
  // error value.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.message(), c.message);
    std::ostringstream out;
    out << c.error;
    EXPECT_EQ(out.str(), c.message);
    EXPECT_EQ(token_kind_text(c.error.kind()), c.token_kind) << c.message;
  }
}

TEST(OAuthErrorCode, DisplaysItsText) {
  // Every enumerator is listed, including Unregistered, whose text uses hyphens where the
  // registered codes use underscores.
  const std::vector<std::pair<OAuthErrorCode, const char*>> cases = {
      {OAuthErrorCode::InvalidRequest, "invalid_request"},
      {OAuthErrorCode::InvalidClient, "invalid_client"},
      {OAuthErrorCode::InvalidGrant, "invalid_grant"},
      {OAuthErrorCode::UnauthorizedClient, "unauthorized_client"},
      {OAuthErrorCode::UnsupportedGrantType, "unsupported_grant_type"},
      {OAuthErrorCode::InvalidScope, "invalid_scope"},
      {OAuthErrorCode::Unregistered, "unregistered-error-code"},
  };
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(oauth_error_code_text(code), text);
    std::ostringstream out;
    out << code;
    EXPECT_EQ(out.str(), text);
  }
}

TEST(TokenProviderError, IsAPlainValue) {
  const auto a = TokenProviderError::refused(OAuthErrorCode::InvalidGrant);
  const auto b = a;
  // The defaulted equality compares every field, so the same kind with a different OAuth code is
  // unequal.
  EXPECT_EQ(a, b);
  EXPECT_EQ(b.oauth_code(), OAuthErrorCode::InvalidGrant);
  EXPECT_NE(a, TokenProviderError::refused(OAuthErrorCode::InvalidScope));
  // Each accessor returns the value its factory stored.
  EXPECT_EQ(TokenProviderError::protocol(401).status(), 401);
  EXPECT_EQ(TokenProviderError::transport(http::TransportFailureKind::Connect).transport_kind(),
            http::TransportFailureKind::Connect);
}

}  // namespace
}  // namespace tabulon
