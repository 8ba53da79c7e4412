/*
 * Builds token-exchange credentials and checks each part before it is used. A verified context
 * (issuer, subject, audience, generation, an optional grant and a unix deadline) decides which
 * assertion source applies: without a grant, FirstPartyAssertionSource signs a short-lived JWT
 * with a configured key; with a grant, RemoteAssertionSource fetches one from an authority using a
 * bootstrap client's bearer token. Factory functions validate every input and are the only callers
 * of the private constructors. ExchangeTokenProvider::bearer_token ties the pieces together: it
 * reads the cache, takes the refresh lock, reads the cache again, gets and validates an assertion,
 * exchanges it and caches the result. Each assertion and each cached token is bounded by the
 * context deadline.
 */
#include "platform/exchange_authorization.h"

#include <openssl/rand.h>

#include <algorithm>
#include <limits>
#include <set>
#include <shared_mutex>

#include "platform/base64url.h"
#include "platform/client_assertion.h"
#include "platform/judged_call.h"
#include "platform/library_gate.h"
#include "platform/compact_json.h"
#include "platform/secret_json.h"
#include "platform/try.h"

namespace tabulon {

namespace {

using namespace std::chrono_literals;

// The longest life of a locally signed assertion, and the furthest past its check time that
// validate_authority_assertion accepts an assertion's expiry.
constexpr std::int64_t kMaxAssertionSeconds = 60;
constexpr std::size_t kMaxContextTextBytes = 512;

// These shorthands wrap each TokenProviderError kind in std::unexpected so that a failed check can
// return it directly.
std::unexpected<TokenProviderError> unavailable() {
  return std::unexpected(TokenProviderError::unavailable());
}
std::unexpected<TokenProviderError> configuration(std::string_view text) {
  return std::unexpected(TokenProviderError::configuration(text));
}
std::unexpected<TokenProviderError> invalid(std::string_view text) {
  return std::unexpected(TokenProviderError::invalid_credential(text));
}

// Unix seconds from the clock; nothing before the epoch.
std::optional<std::int64_t> unix_now(const CredentialClock& clock) {
  // A clock reading before the epoch yields nullopt, and every caller in this file reports that as
  // unavailable.
  const std::int64_t now = clock.unix_now_seconds();
  if (now < 0) return std::nullopt;
  return now;
}

// 1 to 512 bytes, none of them a control character (U+0000..U+001F, U+007F..U+009F).
bool is_bounded_text(std::string_view text) noexcept {
  if (text.empty() || text.size() > kMaxContextTextBytes) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // U+0080..U+009F are written C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

// This accepts printable ASCII except space, the double quote (0x22) and the backslash (0x5C),
// which is the OAuth scope-token character set; an empty token fails.
bool is_scope_token(std::string_view text) noexcept {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == 0x21 || (c >= 0x23 && c <= 0x5B) || (c >= 0x5D && c <= 0x7E);
  });
}

// These are the names the signer writes itself or that carry grant meaning; configured attributes
// are copied into the claims first, so refusing these names keeps attributes from clashing with
// them.
bool is_reserved_claim(std::string_view name) noexcept {
  static constexpr std::string_view kReserved[] = {"iss", "sub", "aud", "iat", "nbf",
                                                   "exp", "jti", "act", "scope"};
  return std::find(std::begin(kReserved), std::end(kReserved), name) != std::end(kReserved) ||
         name.starts_with("tabulon_grant");
}

// More than 128 values, or a value deeper than 8, below the attributes object.
bool within_structure_bound(const JsonValue& value, std::size_t depth, std::size_t& visited) {
  // One `visited` counter is shared across all members, so 128 caps the whole attributes object
  // rather than each branch; a member's value is at depth 1, so a scalar inside eight nested
  // arrays sits at depth 9 and fails.
  if (++visited > 128 || depth > 8) return false;
  if (value.is_array()) {
    for (const JsonValue& item : value.as_array())
      if (!within_structure_bound(item, depth + 1, visited)) return false;
  } else if (value.is_object()) {
    for (const JsonMember& member : value.as_object())
      if (!within_structure_bound(member.value, depth + 1, visited)) return false;
  }
  return true;
}

// This returns an empty string if RAND_bytes fails, and an empty jti later fails the
// is_bounded_text check in validate_authority_assertion.
std::string new_uuid_v4() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  // Sets the version nibble to 4 (random UUID).
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  // Sets the top two bits to 10, the RFC 4122 variant.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // A dash before bytes 4, 6, 8 and 10 gives the 8-4-4-4-12 hex grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

// Negative integers pass, and so do unsigned values up to INT64_MAX, so the cast in integer_of
// cannot wrap; for example 2^63 is refused.
bool is_integer_claim(const JsonValue* v) {
  return v != nullptr && (v->is_neg_int() || (v->is_uint() && v->as_uint() <= INT64_MAX));
}
std::int64_t integer_of(const JsonValue& v) {
  return v.is_neg_int() ? v.as_neg_int() : static_cast<std::int64_t>(v.as_uint());
}
bool text_equals(const JsonValue* v, std::string_view expected) {
  return v != nullptr && v->is_string() && v->as_string() == expected;
}
bool integer_equals(const JsonValue* v, std::int64_t expected) {
  return is_integer_claim(v) && integer_of(*v) == expected;
}

// A JWT segment: strict base64url, then JSON (a repeated member keeps its last value).
std::optional<SecretJsonValue> read_segment(std::string_view segment) {
  // Either a decoding failure or a JSON failure yields nullopt, which validate_authority_assertion
  // reports as a malformed header or malformed claims.
  auto bytes = decode_base64url(segment);
  if (!bytes) return std::nullopt;
  auto value = parse_last_member_wins_secret_json(bytes->view());
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

// -- context and assertions -------------------------------------------------------------------

std::expected<VerifiedContext, TokenProviderError> check_exchange_context(
    VerifiedContext candidate, const CredentialClock& clock) {
  const auto now = unix_now(clock);
  if (!now) return unavailable();
  const bool texts = is_bounded_text(candidate.issuer) && is_bounded_text(candidate.subject) &&
                     is_bounded_text(candidate.audience) &&
                     is_bounded_text(candidate.generation) &&
                     (!candidate.grant_id || is_bounded_text(*candidate.grant_id));
  // The deadline must be strictly after now, so a deadline equal to the current second counts as
  // expired.
  if (!texts || !(*now < candidate.deadline))
    return invalid("the verified exchange context is incomplete or expired");
  return candidate;
}

std::expected<SubjectAssertion, TokenProviderError> check_bounded_assertion(
    SecretBytes text, std::int64_t expires_at) {
  // This checks only the length and that every byte is printable ASCII without space; it does not
  // check the dot structure or expires_at.
  const std::string_view v = text.view();
  if (v.empty() || v.size() > kMaxSubjectTokenBytes ||
      !std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x21 && c <= 0x7E; }))
    return invalid("the exchange assertion is not a bounded JWT");
  return SubjectAssertion{std::move(text), expires_at};
}

std::expected<std::shared_ptr<FirstPartyAssertionSource>, TokenProviderError>
check_first_party_key(PrivateJwk key, const JsonValue& attributes, std::vector<std::string> scopes,
                      std::shared_ptr<const CredentialClock> clock) {
  // The kid goes into every header, so it must be present and bounded, and the algorithm must be
  // derivable from the key itself.
  if (!key.kid || !is_bounded_text(*key.kid) || !jwk_signing_algorithm(key))
    return configuration("the first-party assertion key is not usable");
  // Signing a fixed probe text exposes an unusable key at configuration time; any failure other
  // than CannotSign is reported as the key halves disagreeing.
  if (auto probe = probe_private_jwk(key, kFirstPartyProbeText); !probe) {
    return configuration(probe.error() == KeyProbeFailure::CannotSign
                             ? "the first-party assertion key cannot sign"
                             : "the first-party assertion key halves disagree");
  }
  constexpr std::string_view kNotHuman =
      "the first-party assertion attributes are not a bounded human context";
  if (!attributes.is_object() || attributes.as_object().empty()) return configuration(kNotHuman);
  SecretBytes compact;
  // Fails when serialization fails or the compact form exceeds 4096 bytes.
  if (!append_compact_json(attributes, compact) || compact.size() > 4096)
    return configuration(kNotHuman);
  for (const JsonMember& member : attributes.as_object()) {
    if (!is_bounded_text(member.name) || is_reserved_claim(member.name))
      return configuration(kNotHuman);
  }
  // Requiring "human" here matches the actor kind that validate_authority_assertion demands when
  // the context has no grant.
  const JsonValue* kind = attributes.find("tabulon_actor_kind");
  if (kind == nullptr || !kind->is_string() || kind->as_string() != "human")
    return configuration(kNotHuman);
  if (scopes.empty() || !std::all_of(scopes.begin(), scopes.end(),
                                     [](const std::string& s) { return is_scope_token(s); }))
    return configuration("the first-party assertion scopes are invalid");
  // One counter for every member, so the limit of 128 values covers the object as a whole.
  std::size_t visited = 0;
  for (const JsonMember& member : attributes.as_object()) {
    if (!within_structure_bound(member.value, 1, visited))
      return configuration("the first-party assertion attributes exceed the structure bound");
  }
  // The only path to the private constructor; the stored members later become the first claims of
  // each assertion.
  return std::shared_ptr<FirstPartyAssertionSource>(new FirstPartyAssertionSource(
      std::move(key), attributes.as_object(), std::move(scopes), std::move(clock)));
}

std::expected<SubjectAssertion, TokenProviderError> FirstPartyAssertionSource::assertion(
    const VerifiedContext& context) const {
  // Grant contexts belong to the remote source; build_first_party_exchange also refuses them.
  if (context.grant_id) return configuration("first-party assertions cannot carry task grants");
  const auto now = unix_now(*clock_);
  if (!now || *now >= context.deadline) return unavailable();
  std::int64_t later = 0;
  // Worked example: with now = 1000, a deadline of 1030 gives exp 1030, and a deadline of 5000
  // gives exp 1060; an overflowing sum saturates instead of wrapping.
  if (__builtin_add_overflow(*now, kMaxAssertionSeconds, &later))
    later = std::numeric_limits<std::int64_t>::max();
  const std::int64_t exp = std::min(later, context.deadline);

  const auto text = [](std::string_view s) { return JsonValue::string(std::string(s)); };
  // Attribute names cannot be reserved (see check_first_party_key), so the standard claims
  // appended below do not repeat a name; a failure in object_from_unsorted is reported as
  // unavailable.
  JsonObject claims = attributes_;
  claims.push_back({"iss", text(context.issuer)});
  claims.push_back({"sub", text(context.subject)});
  claims.push_back({"aud", text(context.audience)});
  claims.push_back({"iat", JsonValue::integer(*now)});
  claims.push_back({"nbf", JsonValue::integer(*now)});
  claims.push_back({"exp", JsonValue::integer(exp)});
  // A fresh jti is generated on every call.
  claims.push_back({"jti", JsonValue::string(new_uuid_v4())});
  // build_first_party_exchange requires these scopes to equal the exchange client's scopes, which
  // the scope check in validate_authority_assertion relies on.
  claims.push_back({"scope", JsonValue::string(join_scopes(scopes_))});
  JsonValue claims_value;
  const auto algorithm = jwk_signing_algorithm(key_);
  if (!algorithm || !JsonValue::object_from_unsorted(std::move(claims), claims_value))
    return unavailable();
  JsonObject header;
  // The members are pushed in alphabetical order (alg, kid, typ), as object_from_sorted expects.
  header.push_back({"alg", text(jws_algorithm_name(*algorithm))});
  header.push_back({"kid", text(*key_.kid)});
  header.push_back({"typ", text("JWT")});
  auto header_segment = encode_jws_segment(JsonValue::object_from_sorted(std::move(header)));
  auto claims_segment = encode_jws_segment(claims_value);
  if (!header_segment || !claims_segment) return unavailable();
  // The signing input is "header.claims", the JWS compact form; the signature follows a second
  // dot.
  SecretBytes assertion;
  assertion.append(*header_segment);
  assertion.push_back('.');
  assertion.append(*claims_segment);
  auto signature = sign_with_private_jwk(assertion.bytes(), key_);
  if (!signature) return unavailable();
  assertion.push_back('.');
  append_base64url(signature->bytes(), assertion);
  // exp becomes expires_at, which validate_authority_assertion requires to equal the exp claim.
  return check_bounded_assertion(std::move(assertion), exp);
}

std::expected<std::shared_ptr<RemoteAssertionSource>, TokenProviderError> validate_remote_source(
    std::shared_ptr<PrivateKeyJwtProvider> bootstrap, Url endpoint,
    std::string_view bootstrap_resource, std::string_view bootstrap_scope,
    http::HttpClientOptions options, std::shared_ptr<const CredentialClock> clock) {
  auto checked = validate_base_url(std::move(endpoint));
  if (!checked)
    return configuration("the remote assertion endpoint is not a protected fixed destination");
  // The bootstrap client must be configured for exactly the approved resource and that single
  // scope, so its bearer tokens request nothing more.
  const TokenClient& client = bootstrap->client();
  if (!is_valid_resource(bootstrap_resource) || !is_scope_token(bootstrap_scope) ||
      client.resource != bootstrap_resource || client.scopes.size() != 1 ||
      client.scopes.front() != bootstrap_scope)
    return configuration(
        "the remote assertion bootstrap does not match its approved resource and scope");
  auto http = http::build_http_client(std::move(options));
  if (!http) return configuration("the remote assertion HTTP options are unusable");
  return std::shared_ptr<RemoteAssertionSource>(new RemoteAssertionSource(
      std::move(*checked), std::move(bootstrap), std::move(*http), std::move(clock)));
}

std::expected<SubjectAssertion, TokenProviderError> RemoteAssertionSource::assertion(
    const VerifiedContext& context) const {
  // A context without a grant gets unavailable here, not a configuration error.
  if (!context.grant_id) return unavailable();
  const auto now = unix_now(*clock_);
  if (!now || *now >= context.deadline) return unavailable();
  // A failure to get the bootstrap bearer token is returned unchanged.
  TABULON_TRY_ASSIGN(auto token, bootstrap_->bearer_token());

  http::HttpRequest request;
  request.method = "POST";
  request.url = endpoint_.str();
  request.headers.push_back(authorization_header(token));
  request.headers.push_back({"accept", SecretBytes(std::string_view("application/json"))});
  request.max_body_bytes = kMaxRemoteAssertionAnswerBytes;
  const http::JudgedCall call;
  const auto sent = http_.send(request);
  // A failed send is reported as a transport error.
  if (!sent) return std::unexpected(TokenProviderError::transport(sent.error()));
  auto assertion = read_remote_assertion_answer(*sent, context);
  // When refuses_answer classifies the error, refuse_last_answer is called; the error is still
  // returned to the caller.
  if (!assertion && refuses_answer(assertion.error())) http::refuse_last_answer();
  return assertion;
}

std::expected<SubjectAssertion, TokenProviderError> read_remote_assertion_answer(
    const http::HttpResponse& response, const VerifiedContext& context) {
  // Built once and returned for every shape failure; it carries the response status.
  const auto protocol = std::unexpected(TokenProviderError::protocol(response.status));
  const std::string* content_type = http::find_header(response.headers, "content-type").single();
  // The comparison is exact, so a value with parameters such as "application/json; charset=utf-8"
  // is refused.
  if (response.header_bounds != http::HeaderBoundsCheck::WithinBounds || response.status != 200 ||
      content_type == nullptr || *content_type != "application/json")
    return protocol;
  // A body failure is checked after the status, so a non-200 response is reported as a protocol
  // error even if its body also failed.
  if (response.body_failure)
    return std::unexpected(TokenProviderError::transport(*response.body_failure));

  auto document = parse_strict_secret_json(response.body.view());
  // Exactly three members, together with finding all three names below, leaves no room for any
  // other member.
  if (!document || !document->get().is_object() || document->get().as_object().size() != 3)
    return protocol;
  const JsonValue& answer = document->get();
  const JsonValue* text = answer.find("assertion");
  const JsonValue* expires_at = answer.find("expiresAt");
  const JsonValue* grant_expires_at = answer.find("grantExpiresAt");
  if (text == nullptr || !text->is_string() || !is_integer_claim(expires_at) ||
      !is_integer_claim(grant_expires_at))
    return protocol;
  // The grant deadline must equal the context deadline exactly; expiresAt is checked against the
  // clock later, in validate_authority_assertion.
  if (integer_of(*grant_expires_at) != context.deadline)
    return invalid("the remote authority changed the grant deadline");
  return check_bounded_assertion(SecretBytes(text->as_string()), integer_of(*expires_at));
}

bool is_supported_jws_algorithm(std::string_view name) noexcept {
  return name == "EdDSA" || name == "ES256" || name == "RS256" || name == "ES384" ||
         name == "RS384";
}

std::expected<void, TokenProviderError> validate_authority_assertion(
    const TokenClient& client, const VerifiedContext& context, const SubjectAssertion& assertion,
    std::int64_t now) {
  const std::string_view text = assertion.text.view();
  // Exactly two dots are required: "a.b.c" gives first 1 and second 3, with no third dot.
  const std::size_t first = text.find('.');
  const std::size_t second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos || text.find('.', second + 1) != std::string_view::npos)
    return invalid("the authority assertion is not a compact JWT");
  const std::int64_t expires_at = assertion.expires_at;
  // With now = 1000, an expiry from 1001 to 1060 is accepted, but never past the context deadline;
  // an empty signature segment is refused.
  if (second + 1 == text.size() || !(now < expires_at) ||
      expires_at > now + kMaxAssertionSeconds || expires_at > context.deadline)
    return invalid("the authority assertion is expired or extends its context");

  auto header = read_segment(text.substr(0, first));
  if (!header) return invalid("the authority assertion header is malformed");
  const JsonValue* alg = header->get().find("alg");
  const JsonValue* kid = header->get().find("kid");
  const JsonValue* typ = header->get().find("typ");
  // The header must name a supported algorithm, a bounded kid and typ exactly "JWT".
  if (alg == nullptr || !alg->is_string() || !is_supported_jws_algorithm(alg->as_string()) ||
      kid == nullptr || !kid->is_string() || !is_bounded_text(kid->as_string()) ||
      !text_equals(typ, "JWT"))
    return invalid("the authority assertion header is not supported");

  auto claims_value = read_segment(text.substr(first + 1, second - first - 1));
  if (!claims_value) return invalid("the authority assertion claims are malformed");
  if (!client.resource || !client.joined_scopes)
    return configuration("token exchange requires a configured resource and scopes");
  const JsonValue& claims = claims_value->get();
  const JsonValue* scope = claims.find("scope");
  if (scope == nullptr || !scope->is_string())
    return invalid("the authority assertion does not state the requested scopes");

  const auto mismatch = invalid("the authority assertion does not match the verified exchange context");
  if (!text_equals(claims.find("iss"), context.issuer) ||
      !text_equals(claims.find("sub"), context.subject) ||
      !text_equals(claims.find("aud"), context.audience) ||
      !integer_equals(claims.find("exp"), expires_at))
    return mismatch;
  const JsonValue* iat = claims.find("iat");
  // iat must lie within the last 60 seconds and not in the future: with now = 1000, values from
  // 940 to 1000 pass.
  if (!is_integer_claim(iat) || integer_of(*iat) < now - 60 || integer_of(*iat) > now)
    return mismatch;
  const JsonValue* nbf = claims.find("nbf");
  // nbf is optional, but when present it must be an integer that is not in the future.
  if (nbf != nullptr && (!is_integer_claim(nbf) || integer_of(*nbf) > now)) return mismatch;
  const JsonValue* jti = claims.find("jti");
  if (jti == nullptr || !jti->is_string() || !is_bounded_text(jti->as_string())) return mismatch;
  // A context with a grant requires actor kind "agent"; one without a grant requires "human".
  if (!text_equals(claims.find("tabulon_actor_kind"), context.grant_id ? "agent" : "human"))
    return mismatch;
  // The scope pieces: as many as requested, each requested one among them.
  std::vector<std::string_view> pieces;
  // The string is split on single spaces, so "a  b" gives the three pieces "a", "" and "b", and
  // the count check below then fails.
  for (std::string_view rest = scope->as_string();;) {
    const std::size_t space = rest.find(' ');
    pieces.push_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  if (pieces.size() != client.scopes.size() || scopes_narrowed(client.scopes, pieces))
    return mismatch;
  const JsonValue* grant = claims.find("tabulon_grant_id");
  // A grant context needs the grant id, the exchange client's id, its resource and the context
  // deadline, each stated in its own claim.
  if (context.grant_id) {
    if (!text_equals(grant, *context.grant_id) ||
        !text_equals(claims.find("tabulon_grant_client"), client.client_id) ||
        !text_equals(claims.find("tabulon_grant_resource"), *client.resource) ||
        !integer_equals(claims.find("tabulon_grant_exp"), context.deadline))
      return mismatch;
  } else if (grant != nullptr && grant->is_string()) {
    return mismatch;
  }
  return {};
}

// -- the provider -----------------------------------------------------------------------------

std::expected<std::shared_ptr<ExchangeTokenProvider>, TokenProviderError> new_exchange_provider(
    std::shared_ptr<PrivateKeyJwtProvider> client, VerifiedContext context,
    std::shared_ptr<const AssertionSource> source, bool authority,
    std::shared_ptr<const CredentialClock> clock) {
  if (!client->client().resource || !client->client().joined_scopes)
    return configuration("token exchange requires a configured resource and scopes");
  const auto now = unix_now(*clock);
  // A provider is refused if its context deadline has already passed at creation.
  if (!now || *now >= context.deadline) return unavailable();
  return std::shared_ptr<ExchangeTokenProvider>(new ExchangeTokenProvider(
      std::move(client), std::move(context), std::move(source), authority, std::move(clock)));
}

std::expected<std::shared_ptr<ExchangeTokenProvider>, TokenProviderError>
build_first_party_exchange(std::shared_ptr<PrivateKeyJwtProvider> client, VerifiedContext context,
                           std::shared_ptr<FirstPartyAssertionSource> source,
                           std::shared_ptr<const CredentialClock> clock) {
  if (context.grant_id) return configuration("a first-party context cannot contain a grant");
  if (!client->client().resource || !client->client().joined_scopes)
    return configuration("token exchange requires a configured resource and scopes");
  // The vector comparison is order-sensitive, so the same scopes in a different order are refused.
  if (source->scopes() != client->client().scopes)
    return configuration("the first-party assertion scopes must match the exchange scopes");
  return new_exchange_provider(std::move(client), std::move(context), std::move(source), false,
                               std::move(clock));
}

std::expected<std::shared_ptr<ExchangeTokenProvider>, TokenProviderError>
build_authority_exchange(std::shared_ptr<PrivateKeyJwtProvider> client, VerifiedContext context,
                         std::shared_ptr<const AssertionSource> source,
                         std::shared_ptr<const CredentialClock> clock) {
  if (!context.grant_id) return configuration("an authority source requires a grant context");
  return new_exchange_provider(std::move(client), std::move(context), std::move(source), true,
                               std::move(clock));
}

std::optional<BearerToken> ExchangeTokenProvider::read_cached_exchange_token(
    MonotonicInstant start) const {
  // A shared lock lets concurrent callers read the cache in parallel.
  std::shared_lock lock(cache_lock_);
  if (!cache_) return std::nullopt;
  // An authority token is treated as stale 5 seconds before its expiry; a first-party token stays
  // usable until its expiry. With 4 seconds left, the authority read misses and the first-party
  // read hits.
  const auto margin = authority_ ? std::chrono::nanoseconds(5s) : std::chrono::nanoseconds(0);
  const auto remaining =
      cache_->expiry > start ? cache_->expiry - start : MonotonicInstant::duration::zero();
  if (remaining <= margin) return std::nullopt;
  return cache_->token;
}

std::expected<BearerToken, TokenProviderError> ExchangeTokenProvider::bearer_token() {
  const auto alive = [this]() -> std::optional<std::int64_t> {
    const auto now = unix_now(*clock_);
    if (!now || context_.deadline <= *now) return std::nullopt;
    return now;
  };
  if (!alive()) return unavailable();
  // This fast path avoids the refresh lock when a usable token is cached.
  if (auto fresh = read_cached_exchange_token(clock_->monotonic_now())) return std::move(*fresh);
  const auto refresh = lock_as_wait(refresh_lock_);  // behind another thread's exchange
  const MonotonicInstant start = clock_->monotonic_now();
  // A second read: another thread may have filled the cache while this one waited for the lock.
  if (auto fresh = read_cached_exchange_token(start)) return std::move(*fresh);
  // A first-party provider exchanges at most once in its life; after that, an empty or stale cache
  // yields unavailable. Authority providers exchange again.
  if (!authority_ && exchange_started_) return unavailable();
  // The flag is set before the attempt, so a failed first-party exchange is not retried.
  exchange_started_ = true;

  const auto now = alive();
  if (!now) return unavailable();
  // The seconds left to the deadline are capped at kMaxTokenLifetimeSeconds and then measured on
  // the monotonic clock from `start`.
  const std::int64_t remaining = std::min<std::int64_t>(context_.deadline - *now, kMaxTokenLifetimeSeconds);
  const MonotonicInstant cap = start + std::chrono::seconds(remaining);

  TABULON_TRY_ASSIGN(auto assertion, source_->assertion(context_));
  // The time is read again after fetching the assertion, because a remote fetch can take a while.
  const auto checked_at = unix_now(*clock_);
  if (!checked_at) return unavailable();
  // Locally signed assertions go through the same checks as remote ones.
  TABULON_TRY(validate_authority_assertion(client_->client(), context_, assertion, *checked_at));
  auto issue = prepare_token_exchange_grant(client_->client(), assertion.text.view(), *clock_);
  assertion.text.clear();  // the subject assertion is spent
  if (!issue) return std::unexpected(issue.error());
  // A deadline that passed during the exchange drops the new token instead of returning it.
  if (!alive()) return unavailable();  // the issued token is wiped as it is released

  std::optional<MonotonicInstant> expiry;
  // A reported expiry is capped at `cap`. If there is no expiry and no expires_in, a first-party
  // token is cached until `cap`; in every other case nothing is cached.
  if (issue->expiry) {
    expiry = std::min(*issue->expiry, cap);
  } else if (!issue->expires_in_present && !authority_) {
    expiry = cap;
  }
  if (expiry) {
    // The exclusive lock replaces any earlier cached entry.
    std::unique_lock lock(cache_lock_);
    cache_.reset();
    cache_.emplace(CachedToken{issue->token, *expiry});
  }
  return std::move(issue->token);
}

}  // namespace tabulon
