// The checks of a subject assertion before a token exchange (the remote authority's answer).
// The input is the assertion text; the provider's settings and context are fixed. Whatever the
// checks accept is a compact JWT whose claims name the context's issuer, subject and audience.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "platform/base64url.h"
#include "platform/exchange_authorization.h"
#include "platform/secret_json.h"

using namespace tabulon;

namespace {

constexpr std::int64_t kNow = 1'700'000'000;

const TokenClient& client() {
  static const std::shared_ptr<PrivateKeyJwtProvider> provider = [] {
    PrivateKeyJwtSettings settings;
    settings.token_endpoint = *parse_url("https://as.example/token");
    settings.client_id = "client-7";
    settings.client_key = *parse_private_jwk(
        R"({"kty":"OKP","crv":"Ed25519","kid":"k","d":"nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A",)"
        R"("x":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"})");
    settings.resource = "urn:tabulon:engine";
    settings.scopes = std::vector<std::string>{"a", "b"};
    return *build_private_key_jwt_provider(std::move(settings));
  }();
  return provider->client();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  const VerifiedContext context{"https://issuer", "user-1", "https://as", "g1", "grant-9",
                                kNow + 3600};
  const auto result = validate_authority_assertion(
      client(), context, SubjectAssertion{SecretBytes(text), kNow + 60}, kNow);
  if (!result) return 0;
  const std::size_t first = text.find('.');
  const std::size_t second = text.find('.', first + 1);
  const auto claims = decode_base64url(text.substr(first + 1, second - first - 1));
  fuzz::check(claims.has_value(), "accepted claims that are not base64url");
  const auto value = parse_last_member_wins_secret_json(claims->view());
  fuzz::check(value.has_value(), "accepted claims that are not JSON");
  const JsonValue* iss = value->get().find("iss");
  const JsonValue* aud = value->get().find("aud");
  fuzz::check(iss != nullptr && iss->is_string() && iss->as_string() == context.issuer &&
                  aud != nullptr && aud->is_string() && aud->as_string() == context.audience,
              "accepted claims that name another issuer or audience");
  return 0;
}
