// Reading the exchange authorization configuration and its KeyClient documents.
#include <algorithm>
#include <array>
#include <limits>

#include "platform/compact_json.h"
#include "platform/duration.h"
#include "platform/exchange_authorization.h"
#include "platform/try.h"

namespace tabulon {

namespace {

using namespace std::chrono_literals;

// Every reading failure maps to this one configuration error, so the caller is never told which
// member was wrong.
std::unexpected<TokenProviderError> malformed() {
  return std::unexpected(TokenProviderError::configuration(kExchangeMalformed));
}

// One member of a record: its name, an alias accepted in its place, its type and presence.
enum class Type : std::uint8_t { Text, Any, Object, TextList, Signed, Unsigned, Number };
// An empty alias means a field can only be matched by its name; a required field must be present
// and not null.
struct Field {
  std::string_view name;
  std::string_view alias;  // empty: none
  Type type;
  bool required;
};

// Signed accepts negative integers, and unsigned ones only up to INT64_MAX, so 9223372036854775808
// is refused. A TextList needs every element to be a string, so an empty array passes. None of the
// integer kinds accepts a value such as 60.0 from the cases.
bool has_type(const JsonValue& v, Type type) {
  switch (type) {
    case Type::Text:
      return v.is_string();
    case Type::Any:
      return true;
    case Type::Object:
      return v.is_object();
    case Type::TextList:
      return v.is_array() && std::all_of(v.as_array().begin(), v.as_array().end(),
                                         [](const JsonValue& i) { return i.is_string(); });
    case Type::Signed:
      return v.is_neg_int() ||
             (v.is_uint() && v.as_uint() <= static_cast<std::uint64_t>(INT64_MAX));
    case Type::Unsigned:
      return v.is_uint();
    case Type::Number:
      return v.is_number();
  }
  // Reached only for a value outside the enumeration.
  return false;
}

// The members of `record` by field (nullptr: not given); false for a value that is not an
// object, an unknown member, a member given under its name and its alias, a value of the wrong
// type, or a required member missing (null counts as missing).
template <std::size_t N>
bool read_record(const JsonValue& record, const std::array<Field, N>& fields,
                 std::array<const JsonValue*, N>& out) {
  // Cleared first so that an absent member reads as nullptr, whatever happens below.
  out.fill(nullptr);
  if (!record.is_object()) return false;
  std::array<bool, N> seen{};
  for (const JsonMember& member : record.as_object()) {
    // A linear search over the fields. The empty-alias test keeps a member named "" from matching
    // every field that has no alias.
    std::size_t i = 0;
    while (i < N && member.name != fields[i].name &&
           (fields[i].alias.empty() || member.name != fields[i].alias))
      ++i;
    // `seen` is indexed by field, so a member given under both its name and its alias counts as a
    // repeat and fails.
    if (i == N || seen[i]) return false;
    seen[i] = true;
    // A null is marked as seen but left as nullptr: a required member given as null fails below,
    // and null plus the alias still counts as a repeat.
    if (member.value.is_null()) continue;
    if (!has_type(member.value, fields[i].type)) return false;
    out[i] = &member.value;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].required && out[i] == nullptr) return false;
  }
  return true;
}

// Assumes the value passed the Signed check, so the unsigned cast cannot go past INT64_MAX.
std::int64_t signed_of(const JsonValue& v) {
  return v.is_neg_int() ? v.as_neg_int() : static_cast<std::int64_t>(v.as_uint());
}

std::chrono::nanoseconds from_milliseconds(std::uint64_t ms) {
  // Leaves one second of room below the largest nanosecond count, so adding the sub-second
  // milliseconds cannot overflow. Larger inputs saturate to the maximum.
  constexpr auto kMaxSeconds =
      static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000'000 - 1);
  if (ms / 1000 > kMaxSeconds) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(ms / 1000) + std::chrono::milliseconds(ms % 1000);
}

// One timeout from its milliseconds or seconds member; both given, or seconds that are not a
// usable duration, fail.
std::optional<std::chrono::nanoseconds> timeout_of(const JsonValue* milliseconds,
                                                   const JsonValue* seconds,
                                                   std::chrono::nanoseconds fallback) {
  // Both members given is refused. Milliseconds are used as they are, and the cases show 0
  // accepted.
  if (milliseconds != nullptr && seconds != nullptr) return std::nullopt;
  if (milliseconds != nullptr) return from_milliseconds(milliseconds->as_uint());
  if (seconds == nullptr) return fallback;
  // Any numeric kind is widened to double, and seconds_to_nanoseconds decides whether it is
  // usable; the cases show -1 refused.
  const double s = seconds->is_double()  ? seconds->as_double()
                   : seconds->is_uint()  ? static_cast<double>(seconds->as_uint())
                                         : static_cast<double>(seconds->as_neg_int());
  return seconds_to_nanoseconds(s);
}

// A JSON value written as compact JSON and read as a private JSON Web Key.
std::optional<PrivateJwk> key_of(const JsonValue& value) {
  SecretBytes text;
  if (!append_compact_json(value, text)) return std::nullopt;
  auto key = parse_private_jwk(text.view());
  if (!key) return std::nullopt;
  return std::move(*key);
}

// The values must follow the order of kKeyClientFields, because read_record fills `out` by
// position.
enum KeyClientField : std::size_t {
  kTokenEndpoint, kClientId, kClientKey, kAudience, kResource, kScopes, kLifetime, kMargin,
  kRequestMs, kRequestSeconds, kConnectMs, kConnectSeconds, kUserAgent, kTrustedRoots,
};
// Required members are the endpoint, client id, client key, resource and scopes. Audience has no
// alias.
constexpr std::array<Field, 14> kKeyClientFields{{
    {"tokenEndpoint", "token_endpoint", Type::Text, true},
    {"clientId", "client_id", Type::Text, true},
    {"clientKey", "client_key", Type::Any, true},
    {"audience", "", Type::Text, false},
    {"resource", "", Type::Text, true},
    {"scopes", "", Type::TextList, true},
    {"assertionLifetimeSeconds", "assertion_lifetime_seconds", Type::Signed, false},
    {"refreshMarginSeconds", "refresh_margin_seconds", Type::Signed, false},
    {"requestTimeoutMilliseconds", "request_timeout_milliseconds", Type::Unsigned, false},
    {"requestTimeoutSeconds", "request_timeout_seconds", Type::Number, false},
    {"connectTimeoutMilliseconds", "connect_timeout_milliseconds", Type::Unsigned, false},
    {"connectTimeoutSeconds", "connect_timeout_seconds", Type::Number, false},
    {"userAgent", "user_agent", Type::Text, false},
    {"trustedRootCertificates", "trusted_root_certificates", Type::Text, false},
}};

// The order must match kConfigFields. A config needs client and context, and at most one of
// firstParty or remote is allowed (checked below).
enum ConfigField : std::size_t { kClient, kContext, kFirstParty, kRemote };
constexpr std::array<Field, 4> kConfigFields{{
    {"client", "", Type::Object, true},
    {"context", "", Type::Object, true},
    {"firstParty", "first_party", Type::Object, false},
    {"remote", "", Type::Object, false},
}};

// Named apart from kAudience, since both unscoped enumerations share this namespace. The order
// must match kContextFields.
enum ContextField : std::size_t { kIssuer, kSubject, kAudienceOfContext, kGeneration, kDeadline,
                                  kGrantId };
constexpr std::array<Field, 6> kContextFields{{
    {"issuer", "", Type::Text, true},
    {"subject", "", Type::Text, true},
    {"audience", "", Type::Text, true},
    {"generation", "", Type::Text, true},
    {"deadlineSeconds", "deadline_seconds", Type::Signed, true},
    {"grantId", "grant_id", Type::Text, false},
}};

enum FirstPartyField : std::size_t { kKey, kAttributes };
constexpr std::array<Field, 2> kFirstPartyFields{{
    {"key", "", Type::Any, true},
    {"attributes", "", Type::Object, true},
}};

// The order must match kRemoteFields. This section carries its own HTTP options, separate from
// those of the KeyClient documents.
enum RemoteField : std::size_t { kEndpoint, kBootstrap, kBootstrapResource, kBootstrapScope,
                                 kRemoteRequestMs, kRemoteRequestSeconds, kRemoteConnectMs,
                                 kRemoteConnectSeconds, kRemoteUserAgent, kRemoteTrustedRoots };
constexpr std::array<Field, 10> kRemoteFields{{
    {"endpoint", "", Type::Text, true},
    {"bootstrap", "", Type::Object, true},
    {"bootstrapResource", "bootstrap_resource", Type::Text, true},
    {"bootstrapScope", "bootstrap_scope", Type::Text, true},
    {"requestTimeoutMilliseconds", "request_timeout_milliseconds", Type::Unsigned, false},
    {"requestTimeoutSeconds", "request_timeout_seconds", Type::Number, false},
    {"connectTimeoutMilliseconds", "connect_timeout_milliseconds", Type::Unsigned, false},
    {"connectTimeoutSeconds", "connect_timeout_seconds", Type::Number, false},
    {"userAgent", "user_agent", Type::Text, false},
    {"trustedRootCertificates", "trusted_root_certificates", Type::Text, false},
}};

// An absent member becomes nullopt; otherwise the member is known to be text.
std::optional<std::string> optional_text(const JsonValue* v) {
  if (v == nullptr) return std::nullopt;
  return v->as_string();
}

}  // namespace

// Reads a KeyClient document into provider settings, using a 30 s request timeout and a 10 s
// connect timeout by default. Any reading failure is malformed. Errors from
// build_private_key_jwt_provider, such as the negative refresh margin in the tests, pass through
// unchanged.
std::expected<std::shared_ptr<PrivateKeyJwtProvider>, TokenProviderError>
build_key_client_provider(const JsonValue& key_client,
                          std::shared_ptr<const CredentialClock> clock) {
  std::array<const JsonValue*, kKeyClientFields.size()> m;
  if (!read_record(key_client, kKeyClientFields, m)) return malformed();
  PrivateKeyJwtSettings settings;
  // All the conversions run before one combined check, so the settings are filled only from values
  // that are all usable.
  const auto request = timeout_of(m[kRequestMs], m[kRequestSeconds], 30s);
  const auto connect = timeout_of(m[kConnectMs], m[kConnectSeconds], 10s);
  // Required members are non-null once read_record succeeds, which makes these dereferences sound.
  auto endpoint = parse_url(m[kTokenEndpoint]->as_string());
  auto key = key_of(*m[kClientKey]);
  if (!request || !connect || !endpoint || !key) return malformed();
  settings.token_endpoint = std::move(*endpoint);
  settings.client_id = m[kClientId]->as_string();
  settings.client_key = std::move(*key);
  settings.audience = optional_text(m[kAudience]);
  settings.resource = m[kResource]->as_string();
  std::vector<std::string> scopes;
  // Every element was checked to be a string, and the order is kept.
  for (const JsonValue& scope : m[kScopes]->as_array()) scopes.push_back(scope.as_string());
  settings.scopes = std::move(scopes);
  // Absent members leave the settings' own defaults in place.
  if (m[kLifetime] != nullptr) settings.assertion_lifetime_seconds = signed_of(*m[kLifetime]);
  if (m[kMargin] != nullptr) settings.refresh_margin_seconds = signed_of(*m[kMargin]);
  settings.request_timeout = *request;
  settings.connect_timeout = *connect;
  settings.user_agent = optional_text(m[kUserAgent]);
  if (m[kTrustedRoots] != nullptr) settings.trusted_roots = SecretBytes(m[kTrustedRoots]->as_string());
  settings.clock = std::move(clock);
  return build_private_key_jwt_provider(std::move(settings));
}

// Reads the whole configuration in a fixed order. First the size bound and every record's shape,
// then the context check, then the client provider, and then either the first-party source or the
// remote source. As a result, reading failures are reported before any check failure.
std::expected<std::shared_ptr<ExchangeTokenProvider>, TokenProviderError> parse_exchange_config(
    const JsonValue& value, std::shared_ptr<const CredentialClock> clock) {
  // A null clock falls back to the system clock.
  if (!clock) clock = system_credential_clock();
  {
    // The size is measured on compact JSON, so whitespace in the source text does not count
    // against kMaxExchangeConfigBytes. The scope releases the buffer.
    SecretBytes measured;
    if (!append_compact_json(value, measured) || measured.size() > kMaxExchangeConfigBytes)
      return malformed();
  }
  std::array<const JsonValue*, kConfigFields.size()> config;
  std::array<const JsonValue*, kContextFields.size()> context;
  // The context is required, so config[kContext] is non-null by the time it is read.
  if (!read_record(value, kConfigFields, config) ||
      !read_record(*config[kContext], kContextFields, context))
    return malformed();
  std::array<const JsonValue*, kFirstPartyFields.size()> first_party{};
  std::array<const JsonValue*, kRemoteFields.size()> remote{};
  if ((config[kFirstParty] != nullptr &&
       !read_record(*config[kFirstParty], kFirstPartyFields, first_party)) ||
      (config[kRemote] != nullptr && !read_record(*config[kRemote], kRemoteFields, remote)))
    return malformed();
  // The nested KeyClient documents are read here too, so that every reading failure comes
  // before the checks.
  std::array<const JsonValue*, kKeyClientFields.size()> unused;
  // Only the shape is checked here, and the results are discarded. The bootstrap is required
  // within remote, so it is non-null when remote is given.
  if (!read_record(*config[kClient], kKeyClientFields, unused) ||
      (config[kRemote] != nullptr && !read_record(*remote[kBootstrap], kKeyClientFields, unused)))
    return malformed();

  // Runs before any provider is built, so an expired or incomplete context is reported ahead of
  // client and key errors.
  TABULON_TRY_ASSIGN(
      auto verified,
      check_exchange_context(
          VerifiedContext{context[kIssuer]->as_string(), context[kSubject]->as_string(),
                          context[kAudienceOfContext]->as_string(),
                          context[kGeneration]->as_string(), optional_text(context[kGrantId]),
                          signed_of(*context[kDeadline])},
          *clock));
  TABULON_TRY_ASSIGN(auto client, build_key_client_provider(*config[kClient], clock));

  if (config[kFirstParty] != nullptr) {
    // Giving both sections is refused, but only after the context and client have passed.
    if (config[kRemote] != nullptr) return malformed();
    auto key = key_of(*first_party[kKey]);
    if (!key) return malformed();
    // Passes the client's scopes, so the first-party assertion states exactly the scopes the
    // exchange will request.
    TABULON_TRY_ASSIGN(auto source,
                       check_first_party_key(std::move(*key), *first_party[kAttributes],
                                             client->client().scopes, clock));
    return build_first_party_exchange(std::move(client), std::move(verified), std::move(source),
                                      clock);
  }
  // A config with neither source is malformed.
  if (config[kRemote] == nullptr) return malformed();
  // This repeats the both-timeouts check that timeout_of would make later, so that the failure is
  // reported as malformed before the bootstrap provider is built and can fail on its own.
  if ((remote[kRemoteRequestMs] != nullptr && remote[kRemoteRequestSeconds] != nullptr) ||
      (remote[kRemoteConnectMs] != nullptr && remote[kRemoteConnectSeconds] != nullptr))
    return malformed();
  auto endpoint = parse_url(remote[kEndpoint]->as_string());
  if (!endpoint) return malformed();
  // The bootstrap is read with the same rules as the client.
  TABULON_TRY_ASSIGN(auto bootstrap, build_key_client_provider(*remote[kBootstrap], clock));
  const auto request = timeout_of(remote[kRemoteRequestMs], remote[kRemoteRequestSeconds], 30s);
  const auto connect = timeout_of(remote[kRemoteConnectMs], remote[kRemoteConnectSeconds], 10s);
  if (!request || !connect) return malformed();
  http::HttpClientOptions options;
  options.user_agent = optional_text(remote[kRemoteUserAgent]);
  if (remote[kRemoteTrustedRoots] != nullptr)
    options.trusted_roots = SecretBytes(remote[kRemoteTrustedRoots]->as_string());
  options.request_timeout = *request;
  options.connect_timeout = *connect;
  // The remaining remote rules are checked by validate_remote_source, and its errors pass through.
  TABULON_TRY_ASSIGN(
      auto source,
      validate_remote_source(std::move(bootstrap), std::move(*endpoint),
                             remote[kBootstrapResource]->as_string(),
                             remote[kBootstrapScope]->as_string(), std::move(options),
                             clock));
  return build_authority_exchange(std::move(client), std::move(verified), std::move(source), clock);
}

}  // namespace tabulon
