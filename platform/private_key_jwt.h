// The private-key JWT token provider: bearer tokens from an OAuth 2.0 token endpoint through
// the client credentials grant, the client authenticated by a JWT assertion signed with a
// private JSON Web Key. The last token is cached and refreshed shortly before it expires, one
// refresh at a time; fresh-cache reads from many threads do not wait for each other.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bearer.h"
#include "platform/jwk.h"
#include "platform/oauth_token.h"
#include "platform/striped_lock.h"
#include "platform/url.h"

namespace tabulon {

// The input of the build. Defaults are those of the settings readers.
struct PrivateKeyJwtSettings {
  Url token_endpoint;
  std::string client_id;
  PrivateJwk client_key;
  std::optional<std::string> audience;
  std::optional<std::string> resource;
  std::optional<std::vector<std::string>> scopes;
  std::int64_t assertion_lifetime_seconds = 60;
  std::int64_t refresh_margin_seconds = 30;
  std::chrono::nanoseconds request_timeout{std::chrono::seconds(30)};
  std::chrono::nanoseconds connect_timeout{std::chrono::seconds(10)};
  std::optional<std::string> user_agent;
  std::optional<SecretBytes> trusted_roots;
  // None: the system clock. Tests inject their own.
  std::shared_ptr<const CredentialClock> clock;
};

inline constexpr std::string_view kClientKeyProbeText =
    "tabulon-platform-httputil client key usability probe";

class PrivateKeyJwtProvider final : public TokenProvider {
 public:
  std::expected<BearerToken, TokenProviderError> bearer_token() override;
  // A copy of the cached token when it is fresh at `now`.
  std::optional<BearerToken> read_cached_token(MonotonicInstant now) const;
  // A token exchange of `subject_token` with this provider's settings; the cache is neither
  // read nor filled.
  std::expected<BearerToken, TokenProviderError> exchange(std::string_view subject_token) const;

  const TokenClient& client() const noexcept { return client_; }

 private:
  friend std::expected<std::shared_ptr<PrivateKeyJwtProvider>, TokenProviderError>
  build_private_key_jwt_provider(PrivateKeyJwtSettings settings);
  struct CachedToken {
    BearerToken token;
    MonotonicInstant expiry;
  };
  PrivateKeyJwtProvider(TokenClient client, std::chrono::seconds margin,
                        std::shared_ptr<const CredentialClock> clock)
      : client_(std::move(client)), margin_(margin), clock_(std::move(clock)) {}

  const TokenClient client_;
  const std::chrono::seconds margin_;
  const std::shared_ptr<const CredentialClock> clock_;
  mutable StripedSharedMutex cache_lock_;
  std::optional<CachedToken> cache_;  // guarded by cache_lock_
  std::mutex refresh_lock_;           // one refresh at a time; taken before cache_lock_
};

// Checks the settings in their fixed order (the first failure is Configuration with its text),
// proves that the key can sign, builds the HTTP client.
std::expected<std::shared_ptr<PrivateKeyJwtProvider>, TokenProviderError>
build_private_key_jwt_provider(PrivateKeyJwtSettings settings);

// 1 to 4,096 bytes of URI characters (or percent escapes), an absolute URL without fragment,
// password or user name.
bool is_valid_resource(std::string_view resource);

}  // namespace tabulon
