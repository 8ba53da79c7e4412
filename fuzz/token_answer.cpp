// The token endpoint's answers: the issued-token reader and the declined-token reader, and the
// wiping JSON readers under them. The first byte picks the status of the declined reading (400,
// 401 or another); the rest is the body. The wiping reader agrees with the canonical reader on
// every text the canonical one accepts, and the last-member-wins reader with the strict one;
// an accepted issued token carries the body's access_token member.

#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzz_support.h"
#include "platform/canonical_reader.h"
#include "platform/oauth_token.h"
#include "platform/secret_json.h"

using namespace tabulon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint16_t status = data[0] % 3 == 0 ? 400 : data[0] % 3 == 1 ? 401 : 500;
  const auto body = fuzz::as_text(data + 1, size - 1);

  const auto strict = parse_strict_secret_json(body);
  if (strict) {
    const auto lenient = parse_last_member_wins_secret_json(body);
    fuzz::check(lenient.has_value() && fuzz::same_json(strict->get(), lenient->get()),
                "the last-member-wins reader refuses or changes a strict text");
  }
  if (const auto canonical = canonical_parse_strict(body)) {
    fuzz::check(strict.has_value() && fuzz::same_json(*canonical, strict->get()),
                "the wiping strict reader refuses or changes a canonical text");
  }
  const auto issued = deserialize_issued_token(body);
  if (issued) {
    fuzz::check(strict.has_value(), "an issued token read from a text the strict reader refuses");
    const JsonValue* token = strict->get().find("access_token");
    fuzz::check(token != nullptr && token->is_string() &&
                    token->as_string() == issued->access_token.view(),
                "the issued token differs from the body's access_token");
  }
  const TokenProviderError declined = parse_token_error(status, "application/json", body);
  fuzz::check(declined.kind() == TokenProviderError::Kind::Refused ||
                  declined == TokenProviderError::protocol(status),
              "a declined answer that is neither refused nor a protocol failure");
  if (status == 500) {
    fuzz::check(declined == TokenProviderError::protocol(500), "a 500 answer read as refused");
  }
  return 0;
}
