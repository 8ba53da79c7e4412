/*
 * Performs the single exchange with an OAuth token endpoint and reads its answer.
 * `prepare_token_exchange_grant` checks the exchange's inputs and reads both clocks, then calls
 * `request_oauth_token`. That call signs a client assertion, builds the form body with
 * `token_request_form`, POSTs it through the client's HTTP client, and hands the response to
 * `read_token_answer`. Each failure becomes one kind of `TokenProviderError`: configuration,
 * transport, protocol, refused, scope narrowed or invalid credential. Scope validation, joining
 * and granted-scope parsing enforce the same scope-token character set and the same 4096-byte
 * joined limit.
 */
#include "platform/oauth_token.h"

#include <algorithm>
#include <set>

#include "platform/client_assertion.h"
#include "platform/judged_call.h"
#include "platform/secret_json.h"

namespace tabulon {

namespace {

// One text serves both the length failure and the character failure, so a 257-byte scope and "a b"
// report the same thing.
constexpr std::string_view kScopeTokenText =
    "the requested scopes must be 1..=256 byte RFC 6749 scope-tokens";

bool is_scope_token(std::string_view text) noexcept {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // This is visible ASCII (0x21..0x7E) without the double quote (0x22) and the backslash (0x5C);
    // space is excluded too, so no token can contain the separator used when joining.
    return c == 0x21 || (c >= 0x23 && c <= 0x5B) || (c >= 0x5D && c <= 0x7E);
  });
}

// Unlike `is_scope_token`, an empty text passes here, so callers must check emptiness themselves.
bool is_visible_ascii(std::string_view text) noexcept {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x21 && c <= 0x7E;
  });
}

// Only A–Z are folded; every other byte, including bytes of 0x80 and above, compares exactly.
char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The size check comes first, so `std::equal` never reads past the end of `b`.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The media type of a content type: the text before the first ";", whitespace trimmed, is
// "application/json" in any ASCII case.
bool is_json_content_type(std::optional<std::string_view> content_type) noexcept {
  if (!content_type) return false;
  // With no ";", `find` returns npos and the whole text is kept; for example, "Application/JSON;
  // charset=utf-8" leaves "Application/JSON", which matches.
  std::string_view media = content_type->substr(0, content_type->find(';'));
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!media.empty() && space(media.front())) media.remove_prefix(1);
  while (!media.empty() && space(media.back())) media.remove_suffix(1);
  return equals_ignoring_ascii_case(media, "application/json");
}

// application/x-www-form-urlencoded, byte by byte (WHATWG URL Standard).
void append_form_text(std::string_view text, SecretBytes& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    // The byte is taken unsigned, so `c >> 4` stays within 0..15 for bytes of 0x80 and above; for
    // example, 0xC3 becomes "%C3" and "/" becomes "%2F".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
        c == '-' || c == '.' || c == '_') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
      out.append(std::string_view(escaped, 3));
    }
  }
}

void append_pair(std::string_view name, std::string_view value, SecretBytes& out) {
  // A separator goes in only when `out` already holds text, so the first pair of an empty form has
  // no leading "&".
  if (!out.empty()) out.push_back('&');
  append_form_text(name, out);
  out.push_back('=');
  append_form_text(value, out);
}

class SystemCredentialClock final : public CredentialClock {
 public:
  std::int64_t unix_now_seconds() const override {
    // `duration_cast` truncates the wall clock to whole seconds.
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  MonotonicInstant monotonic_now() const override { return std::chrono::steady_clock::now(); }
};

// A string member of an answer: absent when missing or null; false when of another type.
bool read_text(const JsonValue& document, std::string_view name, const JsonValue*& out) {
  out = document.find(name);
  if (out != nullptr && out->is_null()) out = nullptr;
  return out == nullptr || out->is_string();
}

}  // namespace

std::shared_ptr<const CredentialClock> system_credential_clock() {
  // A function-local static is built once, even under concurrent first calls, and every caller
  // shares that one object.
  static const auto clock = std::make_shared<const SystemCredentialClock>();
  return clock;
}

// Rules are checked in order: empty list, count, then each scope's token form and repetition in
// list order, then joined length; the first rule broken gives the text.
std::expected<void, TokenProviderError> validate_scopes(std::span<const std::string> scopes) {
  const auto refuse = [](std::string_view text) {
    return std::unexpected(TokenProviderError::configuration(text));
  };
  if (scopes.empty()) return refuse("the requested scopes must state at least one scope");
  if (scopes.size() > kMaxRequestedScopes)
    return refuse("the requested scopes must be at most 32 values");
  // The set holds views into the caller's strings and lives only for this call; repeats are
  // byte-exact, so "Read" and "read" are distinct.
  std::set<std::string_view> seen;
  std::size_t joined = 0;
  for (const std::string& scope : scopes) {
    if (scope.size() > kMaxScopeBytes || !is_scope_token(scope)) return refuse(kScopeTokenText);
    if (!seen.insert(scope).second)
      return refuse("the requested scopes must not repeat a value");
    joined += scope.size();
  }
  // `scopes` is known non-empty here, so the subtraction cannot wrap. The total is the bytes plus
  // one space between each pair, for example 17 × 240 + 16 = 4096, which is accepted.
  joined += scopes.size() - 1;
  if (joined > kMaxJoinedScopeBytes)
    return refuse("the requested scopes must encode within 4096 bytes");
  return {};
}

std::string join_scopes(std::span<const std::string> scopes) {
  std::string joined;
  for (const std::string& scope : scopes) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(scope);
  }
  return joined;
}

// Returned views point into `text`, so the caller must keep that text alive while it uses them.
std::optional<std::vector<std::string_view>> parse_granted_scopes(std::string_view text) {
  std::vector<std::string_view> granted;
  if (text.empty()) return granted;
  // The length cap comes before splitting, so a 4097-byte text is refused without reading any
  // piece.
  if (text.size() > kMaxJoinedScopeBytes) return std::nullopt;
  for (;;) {
    const std::size_t space = text.find(' ');
    const std::string_view piece = text.substr(0, space);
    // An empty piece (leading, trailing or doubled space) fails the token check and refuses the
    // whole text.
    if (!is_scope_token(piece)) return std::nullopt;
    granted.push_back(piece);
    if (space == std::string_view::npos) return granted;
    // Exactly one space is skipped, so the next piece begins at the following byte.
    text.remove_prefix(space + 1);
  }
}

bool scopes_narrowed(std::span<const std::string> requested,
                     std::span<const std::string_view> granted) noexcept {
  // Each requested scope is searched for linearly and compared byte-exactly; an empty request list
  // is never narrowed.
  return std::any_of(requested.begin(), requested.end(), [&](const std::string& scope) {
    return std::find(granted.begin(), granted.end(), scope) == granted.end();
  });
}

bool is_bearer_token_type(std::string_view text) noexcept {
  return equals_ignoring_ascii_case(text, "bearer");
}

SecretBytes token_request_form(const TokenClient& client, const TokenGrant& grant,
                               std::string_view assertion) {
  SecretBytes form;
  // The capacity is only an estimate of the form's size; a subject token's bytes can grow to three
  // each when escaped.
  form.reserve(assertion.size() * 3 / 2 + (grant.subject_token ? grant.subject_token->size() * 3 : 0) +
               512);
  // The presence of a subject token alone chooses between token exchange and the client
  // credentials grant.
  append_pair("grant_type", grant.subject_token ? kGrantTokenExchange : kGrantClientCredentials,
              form);
  append_pair("client_id", client.client_id, form);
  append_pair("client_assertion_type", kClientAssertionType, form);
  append_pair("client_assertion", assertion, form);
  if (grant.subject_token) {
    append_pair("subject_token", *grant.subject_token, form);
    append_pair("subject_token_type", kTokenTypeJwt, form);
    append_pair("requested_token_type", kTokenTypeAccessToken, form);
  }
  // `scope` and `resource` are sent only when configured.
  if (client.joined_scopes) append_pair("scope", *client.joined_scopes, form);
  if (client.resource) append_pair("resource", *client.resource, form);
  return form;
}

std::optional<IssuedToken> deserialize_issued_token(std::string_view body) {
  auto document = parse_strict_secret_json(body);
  if (!document || !document->get().is_object()) return std::nullopt;
  const JsonValue& value = document->get();
  const JsonValue* access_token = nullptr;
  const JsonValue* token_type = nullptr;
  const JsonValue* issued_token_type = nullptr;
  const JsonValue* id_token = nullptr;
  const JsonValue* scope = nullptr;
  // Evaluation stops at the first failing test: both `access_token` and `token_type` must be
  // strings, while the other three may also be absent or null.
  if (!read_text(value, "access_token", access_token) || access_token == nullptr ||
      !read_text(value, "token_type", token_type) || token_type == nullptr ||
      !read_text(value, "issued_token_type", issued_token_type) ||
      !read_text(value, "id_token", id_token) || !read_text(value, "scope", scope))
    return std::nullopt;
  IssuedToken token;
  const JsonValue* expires_in = value.find("expires_in");
  // Null counts as present here, so "present" and "has a value" stay apart.
  token.expires_in_present = expires_in != nullptr;
  if (expires_in != nullptr && !expires_in->is_null()) {
    if (expires_in->is_neg_int()) {
      token.expires_in = expires_in->as_neg_int();
    } else if (expires_in->is_uint() &&
               expires_in->as_uint() <= static_cast<std::uint64_t>(INT64_MAX)) {
      token.expires_in = static_cast<std::int64_t>(expires_in->as_uint());
    } else {
      return std::nullopt;  // a fraction, an exponent, or outside the signed 64-bit range
    }
  }
  token.access_token = SecretBytes(access_token->as_string());
  token.token_type = token_type->as_string();
  if (issued_token_type != nullptr) token.issued_token_type = issued_token_type->as_string();
  if (scope != nullptr) token.scope = scope->as_string();
  return token;
}

TokenProviderError parse_token_error(std::uint16_t status,
                                     std::optional<std::string_view> content_type,
                                     std::string_view body) {
  const TokenProviderError protocol = TokenProviderError::protocol(status);
  // Only 400 and 401 with a JSON media type are read further; any other status, or a missing or
  // other content type, gives Protocol with the status.
  if ((status != 400 && status != 401) || !is_json_content_type(content_type)) return protocol;
  auto document = parse_strict_secret_json(body);
  if (!document || !document->get().is_object()) return protocol;
  const JsonValue* error = nullptr;
  if (!read_text(document->get(), "error", error) || error == nullptr) return protocol;
  static constexpr std::pair<std::string_view, OAuthErrorCode> kCodes[] = {
      {"invalid_request", OAuthErrorCode::InvalidRequest},
      {"invalid_client", OAuthErrorCode::InvalidClient},
      {"invalid_grant", OAuthErrorCode::InvalidGrant},
      {"unauthorized_client", OAuthErrorCode::UnauthorizedClient},
      {"unsupported_grant_type", OAuthErrorCode::UnsupportedGrantType},
      {"invalid_scope", OAuthErrorCode::InvalidScope},
  };
  for (const auto& [text, code] : kCodes) {
    // Matching is exact and case-sensitive against the six codes listed.
    if (error->as_string() == text) return TokenProviderError::refused(code);
  }
  // A string error that matches none of the codes is still Refused, as Unregistered.
  return TokenProviderError::refused(OAuthErrorCode::Unregistered);
}

std::expected<TokenIssue, TokenProviderError> request_oauth_token(const TokenClient& client,
                                                                 const TokenGrant& grant,
                                                                 MonotonicInstant start,
                                                                 std::int64_t unix_now) {
  auto assertion = build_client_assertion(
      client.key, ClientAssertionRequest{client.client_id, client.audience,
                                         client.assertion_lifetime_seconds, unix_now});
  // An assertion failure surfaces as a configuration error, before anything is sent.
  if (!assertion)
    return std::unexpected(
        TokenProviderError::configuration(client_assertion_error_text(assertion.error())));
  const SecretBytes form = token_request_form(client, grant, assertion->view());

  http::HttpRequest request;
  request.method = "POST";
  request.url = client.token_endpoint.str();
  request.headers.push_back(
      {"content-type", SecretBytes(std::string_view("application/x-www-form-urlencoded"))});
  request.headers.push_back({"accept", SecretBytes(std::string_view("application/json"))});
  // The body is a span over `form`, which stays alive until `send` returns.
  request.body = std::span<const char>(form.data(), form.size());
  request.max_body_bytes = kMaxTokenAnswerBytes;
  // It lives to the end of the function, so the send, the reading of the answer and any
  // `refuse_last_answer` call all happen while it exists.
  const http::JudgedCall call;
  const auto sent = client.http.send(request);
  if (!sent) return std::unexpected(TokenProviderError::transport(sent.error()));
  auto issue = read_token_answer(*sent, client.scopes, grant.subject_token.has_value(), start);
  // This runs only when reading failed and `refuses_answer` accepts that error.
  if (!issue && refuses_answer(issue.error())) http::refuse_last_answer();
  return issue;
}

std::expected<TokenIssue, TokenProviderError> read_token_answer(
    const http::HttpResponse& response, std::span<const std::string> requested_scopes,
    bool exchange, MonotonicInstant start) {
  const std::uint16_t status = response.status;
  if (response.header_bounds != http::HeaderBoundsCheck::WithinBounds)
    return std::unexpected(TokenProviderError::protocol(status));
  std::optional<std::string_view> content_type;
  // A content type that is not visible header text is treated as absent, which makes a JSON answer
  // unreadable.
  if (const std::string* value = http::find_header(response.headers, "content-type").first;
      value != nullptr && http::is_visible_header_text(*value))
    content_type = *value;
  const bool success_class = status >= 200 && status <= 299;
  if (response.body_failure) {
    // A body that failed in transit is reported as Protocol for a non-2xx status, and as the
    // transport failure only for a 2xx status.
    if (!success_class) return std::unexpected(TokenProviderError::protocol(status));
    return std::unexpected(TokenProviderError::transport(*response.body_failure));
  }
  const std::string_view body = response.body.view();
  if (!success_class) return std::unexpected(parse_token_error(status, content_type, body));
  // Other 2xx statuses, such as 201 or 204, are Protocol errors; only 200 carries a token.
  if (status != 200) return std::unexpected(TokenProviderError::protocol(status));

  if (!is_json_content_type(content_type))
    return std::unexpected(TokenProviderError::protocol(status));
  auto issued = deserialize_issued_token(body);
  if (!issued || !is_bearer_token_type(issued->token_type))
    return std::unexpected(TokenProviderError::protocol(status));
  // An exchange must report the access-token issued type; a client credentials grant ignores the
  // field.
  if (exchange &&
      (!issued->issued_token_type || *issued->issued_token_type != kTokenTypeAccessToken))
    return std::unexpected(TokenProviderError::protocol(status));
  // An absent scope skips the coverage check, so the request counts as granted in full.
  if (issued->scope) {
    const auto granted = parse_granted_scopes(*issued->scope);
    if (!granted) return std::unexpected(TokenProviderError::protocol(status));
    if (scopes_narrowed(requested_scopes, *granted))
      return std::unexpected(TokenProviderError::scope_narrowed());
  }
  auto token = check_bearer_credential(std::move(issued->access_token));
  if (!token) return std::unexpected(TokenProviderError::invalid_credential(token.error()));
  TokenIssue issue{std::move(*token), std::nullopt, issued->expires_in_present};
  // Only a lifetime of at least one second gives an expiry, capped at a day: 100000 becomes start
  // + 86400 s. A lifetime of -3 or 0, a null, or an absent value gives none.
  if (issued->expires_in && *issued->expires_in >= 1) {
    issue.expiry = start + std::chrono::seconds(std::min(*issued->expires_in, kMaxTokenLifetimeSeconds));
  }
  return issue;
}

std::expected<TokenIssue, TokenProviderError> prepare_token_exchange_grant(
    const TokenClient& client, std::string_view subject_token, const CredentialClock& clock) {
  // These checks come before any clock read or signing, so a misconfigured exchange sends nothing.
  if (!client.resource || !client.joined_scopes)
    return std::unexpected(TokenProviderError::configuration(
        "token exchange requires a configured resource and scopes"));
  if (subject_token.empty() || subject_token.size() > kMaxSubjectTokenBytes ||
      !is_visible_ascii(subject_token))
    return std::unexpected(TokenProviderError::invalid_credential(
        "the subject assertion must be bounded non-empty visible ASCII"));
  // Unix time is read before the monotonic start, in the order the header states.
  const std::int64_t unix_now = clock.unix_now_seconds();
  const MonotonicInstant start = clock.monotonic_now();
  // The grant holds a view of `subject_token`, which must outlive the request.
  return request_oauth_token(client, TokenGrant{subject_token}, start, unix_now);
}

}  // namespace tabulon
