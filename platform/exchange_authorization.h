// Token exchange (RFC 8693) as the engine client's credential: the exchange configuration, the
// verified exchange context, the first-party and remote assertion sources, the checks of a
// subject assertion against the context, and the provider that caches the exchanged token.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bearer.h"
#include "platform/http_client.h"
#include "platform/json_value.h"
#include "platform/jwk.h"
#include "platform/oauth_token.h"
#include "platform/private_key_jwt.h"
#include "platform/striped_lock.h"
#include "platform/url.h"

namespace tabulon {

inline constexpr std::string_view kExchangeMalformed =
    "the exchange authorization configuration is malformed";
inline constexpr std::size_t kMaxExchangeConfigBytes = 131072;

// -- context and assertions -------------------------------------------------------------------

struct VerifiedContext {
  std::string issuer, subject, audience, generation;
  std::optional<std::string> grant_id;
  std::int64_t deadline = 0;  // unix seconds
};

// Each text 1 to 512 bytes without a control character, the deadline after now.
std::expected<VerifiedContext, TokenProviderError> check_exchange_context(
    VerifiedContext candidate, const CredentialClock& clock);

struct SubjectAssertion {
  SecretBytes text;            // 1 to 32,768 bytes of 0x21..0x7E
  std::int64_t expires_at = 0;  // unix seconds
};
std::expected<SubjectAssertion, TokenProviderError> check_bounded_assertion(
    SecretBytes text, std::int64_t expires_at);

class AssertionSource {
 public:
  virtual ~AssertionSource() = default;
  virtual std::expected<SubjectAssertion, TokenProviderError> assertion(
      const VerifiedContext& context) const = 0;
};

// Signs its own assertions for a human actor, without a task grant.
class FirstPartyAssertionSource final : public AssertionSource {
 public:
  std::expected<SubjectAssertion, TokenProviderError> assertion(
      const VerifiedContext& context) const override;
  const std::vector<std::string>& scopes() const noexcept { return scopes_; }

 private:
  friend std::expected<std::shared_ptr<FirstPartyAssertionSource>, TokenProviderError>
  check_first_party_key(PrivateJwk, const JsonValue&, std::vector<std::string>,
                        std::shared_ptr<const CredentialClock>);
  FirstPartyAssertionSource(PrivateJwk key, JsonObject attributes, std::vector<std::string> scopes,
                            std::shared_ptr<const CredentialClock> clock)
      : key_(std::move(key)),
        attributes_(std::move(attributes)),
        scopes_(std::move(scopes)),
        clock_(std::move(clock)) {}
  PrivateJwk key_;
  JsonObject attributes_;
  std::vector<std::string> scopes_;
  std::shared_ptr<const CredentialClock> clock_;
};

inline constexpr std::string_view kFirstPartyProbeText = "first-party assertion key probe";

std::expected<std::shared_ptr<FirstPartyAssertionSource>, TokenProviderError>
check_first_party_key(PrivateJwk key, const JsonValue& attributes, std::vector<std::string> scopes,
                      std::shared_ptr<const CredentialClock> clock);

// Asks a remote authority, with a bootstrap client's bearer token, for assertions of an agent
// acting under a task grant.
class RemoteAssertionSource final : public AssertionSource {
 public:
  std::expected<SubjectAssertion, TokenProviderError> assertion(
      const VerifiedContext& context) const override;

 private:
  friend std::expected<std::shared_ptr<RemoteAssertionSource>, TokenProviderError>
  validate_remote_source(std::shared_ptr<PrivateKeyJwtProvider>, Url, std::string_view,
                         std::string_view, http::HttpClientOptions,
                         std::shared_ptr<const CredentialClock>);
  RemoteAssertionSource(Url endpoint, std::shared_ptr<PrivateKeyJwtProvider> bootstrap,
                        http::HttpClient http, std::shared_ptr<const CredentialClock> clock)
      : endpoint_(std::move(endpoint)),
        bootstrap_(std::move(bootstrap)),
        http_(std::move(http)),
        clock_(std::move(clock)) {}
  Url endpoint_;
  std::shared_ptr<PrivateKeyJwtProvider> bootstrap_;
  http::HttpClient http_;
  std::shared_ptr<const CredentialClock> clock_;
};

inline constexpr std::size_t kMaxRemoteAssertionAnswerBytes = 40960;

// The remote authority's answer: within the header bounds, 200, one `content-type` exactly
// "application/json", the body whole, then a strict JSON object of exactly "assertion" (a
// string), "expiresAt" and "grantExpiresAt" (integers), the grant deadline the context's, and
// the assertion a bounded JWT (check_bounded_assertion).
std::expected<SubjectAssertion, TokenProviderError> read_remote_assertion_answer(
    const http::HttpResponse& response, const VerifiedContext& context);

std::expected<std::shared_ptr<RemoteAssertionSource>, TokenProviderError> validate_remote_source(
    std::shared_ptr<PrivateKeyJwtProvider> bootstrap, Url endpoint,
    std::string_view bootstrap_resource, std::string_view bootstrap_scope,
    http::HttpClientOptions options, std::shared_ptr<const CredentialClock> clock);

// The header and claims of a subject assertion against the context and the exchange client's
// settings (the signature is not verified).
std::expected<void, TokenProviderError> validate_authority_assertion(
    const TokenClient& client, const VerifiedContext& context, const SubjectAssertion& assertion,
    std::int64_t now);

bool is_supported_jws_algorithm(std::string_view name) noexcept;

// -- the provider -----------------------------------------------------------------------------

class ExchangeTokenProvider final : public TokenProvider {
 public:
  std::expected<BearerToken, TokenProviderError> bearer_token() override;
  std::optional<BearerToken> read_cached_exchange_token(MonotonicInstant start) const;

 private:
  friend std::expected<std::shared_ptr<ExchangeTokenProvider>, TokenProviderError>
  new_exchange_provider(std::shared_ptr<PrivateKeyJwtProvider>, VerifiedContext,
                        std::shared_ptr<const AssertionSource>, bool,
                        std::shared_ptr<const CredentialClock>);
  struct CachedToken {
    BearerToken token;
    MonotonicInstant expiry;
  };
  ExchangeTokenProvider(std::shared_ptr<PrivateKeyJwtProvider> client, VerifiedContext context,
                        std::shared_ptr<const AssertionSource> source, bool authority,
                        std::shared_ptr<const CredentialClock> clock)
      : client_(std::move(client)),
        context_(std::move(context)),
        source_(std::move(source)),
        authority_(authority),
        clock_(std::move(clock)) {}

  const std::shared_ptr<PrivateKeyJwtProvider> client_;
  const VerifiedContext context_;
  const std::shared_ptr<const AssertionSource> source_;
  const bool authority_;
  const std::shared_ptr<const CredentialClock> clock_;
  mutable StripedSharedMutex cache_lock_;
  std::optional<CachedToken> cache_;  // guarded by cache_lock_
  std::mutex refresh_lock_;
  bool exchange_started_ = false;  // guarded by refresh_lock_
};

std::expected<std::shared_ptr<ExchangeTokenProvider>, TokenProviderError>
build_first_party_exchange(std::shared_ptr<PrivateKeyJwtProvider> client, VerifiedContext context,
                           std::shared_ptr<FirstPartyAssertionSource> source,
                           std::shared_ptr<const CredentialClock> clock);
std::expected<std::shared_ptr<ExchangeTokenProvider>, TokenProviderError>
build_authority_exchange(std::shared_ptr<PrivateKeyJwtProvider> client, VerifiedContext context,
                         std::shared_ptr<const AssertionSource> source,
                         std::shared_ptr<const CredentialClock> clock);
std::expected<std::shared_ptr<ExchangeTokenProvider>, TokenProviderError> new_exchange_provider(
    std::shared_ptr<PrivateKeyJwtProvider> client, VerifiedContext context,
    std::shared_ptr<const AssertionSource> source, bool authority,
    std::shared_ptr<const CredentialClock> clock);

// -- the configuration ------------------------------------------------------------------------

// Reads the configuration value and builds the provider. `clock`: none for the system clock.
std::expected<std::shared_ptr<ExchangeTokenProvider>, TokenProviderError> parse_exchange_config(
    const JsonValue& value, std::shared_ptr<const CredentialClock> clock = nullptr);

// A KeyClient document read and built as a private-key JWT provider.
std::expected<std::shared_ptr<PrivateKeyJwtProvider>, TokenProviderError>
build_key_client_provider(const JsonValue& key_client, std::shared_ptr<const CredentialClock> clock);

}  // namespace tabulon
