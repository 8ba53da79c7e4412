#include "platform/private_key_jwt.h"

#include <algorithm>
#include <shared_mutex>

#include "platform/client_assertion.h"
#include "platform/library_gate.h"
#include "platform/try.h"

namespace tabulon {

namespace {

std::unexpected<TokenProviderError> refuse(std::string_view text) {
  return std::unexpected(TokenProviderError::configuration(text));
}

bool is_hex(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

bool is_valid_resource(std::string_view resource) {
  if (resource.empty() || resource.size() > 4096) return false;
  static constexpr std::string_view kAllowed = "-._~:/?[]@!$&'()*+,;=";
  for (std::size_t i = 0; i < resource.size(); ++i) {
    const char c = resource[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        kAllowed.find(c) != std::string_view::npos)
      continue;
    if (c == '%' && i + 2 < resource.size() && is_hex(resource[i + 1]) &&
        is_hex(resource[i + 2])) {
      i += 2;
      continue;
    }
    return false;
  }
  const auto url = parse_url(resource);
  return url && !url->fragment() && url->password().empty() && url->username().empty();
}

std::expected<std::shared_ptr<PrivateKeyJwtProvider>, TokenProviderError>
build_private_key_jwt_provider(PrivateKeyJwtSettings settings) {
  if (trim_unicode_whitespace(settings.client_id).empty())
    return refuse("the client identifier must not be empty");
  if (settings.audience && trim_unicode_whitespace(*settings.audience).empty())
    return refuse("the assertion audience must not be empty");
  const Url& endpoint = settings.token_endpoint;
  if (!endpoint.password().empty() || !endpoint.username().empty() || endpoint.fragment())
    return refuse("the token endpoint must carry no credentials or fragment");
  if (!is_https_or_loopback_http(endpoint))
    return refuse("the token endpoint must use HTTPS, or HTTP with a loopback host");
  if (!jwk_signing_algorithm(settings.client_key))
    return refuse("the client key must state a supported signing algorithm");
  if (!settings.client_key.kid || trim_unicode_whitespace(*settings.client_key.kid).empty())
    return refuse("the client key must carry a key identifier");
  if (auto probe = probe_private_jwk(settings.client_key, kClientKeyProbeText); !probe) {
    return refuse(probe.error() == KeyProbeFailure::CannotSign
                      ? "the client key cannot sign a client assertion"
                      : "the client key's halves belong to different key pairs");
  }
  if (settings.assertion_lifetime_seconds < 1 ||
      settings.assertion_lifetime_seconds > static_cast<std::int64_t>(kMaxAssertionLifetimeSeconds))
    return refuse("the assertion lifetime must be within 1..=300 seconds");
  if (settings.refresh_margin_seconds < 0) return refuse("the refresh margin must not be negative");
  if (settings.request_timeout <= std::chrono::nanoseconds::zero() ||
      settings.connect_timeout <= std::chrono::nanoseconds::zero())
    return refuse("the timeouts must be greater than zero");
  if (settings.resource && !is_valid_resource(*settings.resource))
    return refuse("the resource must be one absolute URI without a fragment or userinfo");
  if (settings.scopes) {
    TABULON_TRY(validate_scopes(*settings.scopes));
  }
  http::HttpClientOptions options;
  options.user_agent = std::move(settings.user_agent);
  options.trusted_roots = std::move(settings.trusted_roots);
  options.request_timeout = settings.request_timeout;
  options.connect_timeout = settings.connect_timeout;
  auto http = http::build_http_client(std::move(options));
  if (!http) return refuse(http.error());

  TokenClient client{std::move(settings.token_endpoint),
                     std::move(settings.client_id),
                     std::move(settings.client_key),
                     {},
                     static_cast<std::uint64_t>(settings.assertion_lifetime_seconds),
                     {},
                     std::nullopt,
                     std::move(settings.resource),
                     std::move(*http)};
  client.audience = settings.audience ? std::move(*settings.audience) : client.token_endpoint.str();
  if (settings.scopes) {
    client.joined_scopes = join_scopes(*settings.scopes);
    client.scopes = std::move(*settings.scopes);
  }
  auto clock = settings.clock ? std::move(settings.clock) : system_credential_clock();
  return std::shared_ptr<PrivateKeyJwtProvider>(new PrivateKeyJwtProvider(
      std::move(client), std::chrono::seconds(settings.refresh_margin_seconds), std::move(clock)));
}

std::optional<BearerToken> PrivateKeyJwtProvider::read_cached_token(MonotonicInstant now) const {
  std::shared_lock lock(cache_lock_);
  if (!cache_) return std::nullopt;
  const auto remaining = cache_->expiry > now ? cache_->expiry - now : MonotonicInstant::duration::zero();
  if (remaining <= margin_) return std::nullopt;
  return cache_->token;
}

std::expected<BearerToken, TokenProviderError> PrivateKeyJwtProvider::bearer_token() {
  if (auto fresh = read_cached_token(clock_->monotonic_now())) return std::move(*fresh);
  const auto refresh = lock_as_wait(refresh_lock_);  // behind another thread's refresh
  const std::int64_t unix_now = clock_->unix_now_seconds();
  const MonotonicInstant start = clock_->monotonic_now();
  if (auto fresh = read_cached_token(start)) return std::move(*fresh);
  TABULON_TRY_ASSIGN(auto issue, request_oauth_token(client_, TokenGrant{}, start, unix_now));
  {
    std::unique_lock lock(cache_lock_);
    cache_.reset();  // the old token's bytes are wiped as it is released
    if (issue.expiry) cache_.emplace(CachedToken{issue.token, *issue.expiry});
  }
  return std::move(issue.token);
}

std::expected<BearerToken, TokenProviderError> PrivateKeyJwtProvider::exchange(
    std::string_view subject_token) const {
  TABULON_TRY_ASSIGN(auto issue, prepare_token_exchange_grant(client_, subject_token, *clock_));
  return std::move(issue.token);
}

}  // namespace tabulon
