// The one exchange with an OAuth 2.0 token endpoint: a form POST authenticated by a JWT client
// assertion (client credentials grant or RFC 8693 token exchange), its strictly read answer,
// and the rules for requested and granted scopes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bearer.h"
#include "platform/http_client.h"
#include "platform/jwk.h"
#include "platform/secret.h"
#include "platform/token_error.h"
#include "platform/url.h"

namespace tabulon {

using MonotonicInstant = std::chrono::steady_clock::time_point;

// The two clocks of the credential providers; the system clock is the only one outside tests.
class CredentialClock {
 public:
  virtual ~CredentialClock() = default;
  // Whole seconds since 1970-01-01T00:00:00Z.
  virtual std::int64_t unix_now_seconds() const = 0;
  virtual MonotonicInstant monotonic_now() const = 0;
};
std::shared_ptr<const CredentialClock> system_credential_clock();

// -- scopes ---------------------------------------------------------------------------------

inline constexpr std::size_t kMaxRequestedScopes = 32;
inline constexpr std::size_t kMaxScopeBytes = 256;
inline constexpr std::size_t kMaxJoinedScopeBytes = 4096;

// Nothing, or Configuration with the failed rule's text.
std::expected<void, TokenProviderError> validate_scopes(std::span<const std::string> scopes);
// The scopes in order, separated by single spaces.
std::string join_scopes(std::span<const std::string> scopes);
// The scope-tokens of an answer's `scope` text (views into it); nothing when refused.
std::optional<std::vector<std::string_view>> parse_granted_scopes(std::string_view text);
// True when some requested scope is not among the granted ones.
bool scopes_narrowed(std::span<const std::string> requested,
                     std::span<const std::string_view> granted) noexcept;

// -- the token request ------------------------------------------------------------------------

// What a token request reads from its provider; borrowed for the duration of the request.
struct TokenClient {
  Url token_endpoint;
  std::string client_id;
  PrivateJwk key;
  std::string audience;
  std::uint64_t assertion_lifetime_seconds = 60;
  std::vector<std::string> scopes;           // empty when none are configured
  std::optional<std::string> joined_scopes;  // present when scopes are configured
  std::optional<std::string> resource;
  http::HttpClient http;
};

// The client credentials grant, or a token exchange of `subject_token`.
struct TokenGrant {
  std::optional<std::string_view> subject_token;  // present: token exchange
};

struct TokenIssue {
  BearerToken token;
  std::optional<MonotonicInstant> expiry;
  bool expires_in_present = false;  // the answer carried `expires_in` (a number or null)
};

inline constexpr std::size_t kMaxTokenAnswerBytes = 16384;
inline constexpr std::int64_t kMaxTokenLifetimeSeconds = 86400;
inline constexpr std::size_t kMaxSubjectTokenBytes = 32768;

inline constexpr std::string_view kGrantClientCredentials = "client_credentials";
inline constexpr std::string_view kGrantTokenExchange =
    "urn:ietf:params:oauth:grant-type:token-exchange";
inline constexpr std::string_view kClientAssertionType =
    "urn:ietf:params:oauth:client-assertion-type:jwt-bearer";
inline constexpr std::string_view kTokenTypeJwt = "urn:ietf:params:oauth:token-type:jwt";
inline constexpr std::string_view kTokenTypeAccessToken =
    "urn:ietf:params:oauth:token-type:access_token";

// One request: assertion, form, POST, strict reading of the answer.
std::expected<TokenIssue, TokenProviderError> request_oauth_token(const TokenClient& client,
                                                                 const TokenGrant& grant,
                                                                 MonotonicInstant start,
                                                                 std::int64_t unix_now);

// The token endpoint's answer read whole: header bounds, status (a declined answer through
// parse_token_error), the body's transport verdict, media type, the issued token, its token
// types (the access-token issued type for an exchange), granted scopes against the requested
// ones, the bearer credential, and the expiry from `start` (expires_in capped at a day).
std::expected<TokenIssue, TokenProviderError> read_token_answer(
    const http::HttpResponse& response, std::span<const std::string> requested_scopes,
    bool exchange, MonotonicInstant start);

// The exchange's own checks (resource and scopes configured, subject token bounded visible
// ASCII), then the clock (Unix time first, then the start instant), then the request.
std::expected<TokenIssue, TokenProviderError> prepare_token_exchange_grant(
    const TokenClient& client, std::string_view subject_token, const CredentialClock& clock);

// The form body of a request, as sent (exposed for tests).
SecretBytes token_request_form(const TokenClient& client, const TokenGrant& grant,
                               std::string_view assertion);

// An `IssuedToken` answer, read strictly; nothing when unreadable. Its strings are wiped.
struct IssuedToken {
  SecretBytes access_token;
  std::string token_type;
  std::optional<std::string> issued_token_type;
  std::optional<std::string> scope;
  std::optional<std::int64_t> expires_in;
  bool expires_in_present = false;
};
std::optional<IssuedToken> deserialize_issued_token(std::string_view body);

// Refused (400 or 401 with a JSON error document) or Protocol with the status.
TokenProviderError parse_token_error(std::uint16_t status,
                                     std::optional<std::string_view> content_type,
                                     std::string_view body);

// "bearer" in any ASCII case, exactly six bytes.
bool is_bearer_token_type(std::string_view text) noexcept;

}  // namespace tabulon
