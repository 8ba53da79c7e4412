// The private JSON Web Key reader, and the wiping strict reader under it. A key the reader
// accepts passes the shape rules again and has a public half with the same public members; the
// wiping canonical reader accepts exactly what the ordinary one does, with an equal value.

#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzz_support.h"
#include "platform/canonical_reader.h"
#include "platform/jwk.h"
#include "platform/secret_json.h"

using namespace tabulon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  const auto plain = canonical_parse_strict(text);
  const auto secret = canonical_parse_strict_secret(text);
  fuzz::check(plain.has_value() == secret.has_value(),
              "the wiping reader and the ordinary reader disagree on acceptance");
  if (plain) {
    fuzz::check(fuzz::same_json(*plain, secret->get()), "the wiping reader reads another value");
  } else {
    fuzz::check(plain.error().kind == secret.error().kind &&
                    plain.error().message == secret.error().message,
                "the wiping reader refuses for another reason");
  }
  const auto key = parse_private_jwk(text);
  if (!key) return 0;
  fuzz::check(plain.has_value(), "a key read from a text the strict reader refuses");
  fuzz::check(check_jwk_key_type(*key).has_value(), "an accepted key fails its shape rules");
  const PublicJwk pub = public_jwk_from_private(*key);
  fuzz::check(pub.kty == key->kty && pub.x == key->x && pub.n == key->n,
              "the public half does not copy the public members");
  return 0;
}
