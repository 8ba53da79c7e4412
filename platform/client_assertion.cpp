/*
 * Builds a signed compact JWS client assertion. It checks the request and the key in a fixed
 * order, builds header and claims objects whose members are already in name order, and
 * base64url-encodes their compact JSON. It then signs the "header.claims" text with the private
 * JWK and appends the encoded signature, holding the assertion in SecretBytes throughout. Helpers
 * trim Unicode white space by decoding UTF-8 through code_point_at, and make the ULID used as the
 * jti claim from the system clock and OpenSSL random bytes.
 */
#include "platform/client_assertion.h"

#include <openssl/rand.h>

#include <array>
#include <charconv>
#include <chrono>

#include "platform/base64url.h"
#include "platform/compact_json.h"
#include "platform/utf8.h"
#include "platform/try.h"

namespace tabulon {

namespace {

// The code point starting at `text[i]` and its length (a malformed byte counts as itself).
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t i) noexcept {
  // The length comes from the lead byte: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx or higher
  // gives 4; a lone continuation byte counts as 1. Continuation bytes are not validated, and only
  // their low 6 bits are used.
  const auto b0 = static_cast<unsigned char>(text[i]);
  std::size_t length = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 1;
  // A sequence running past the end decodes as U+FFFD with length 1.
  if (i + length > text.size()) return {0xFFFD, 1};
  // 0x7F >> length keeps the lead byte's payload: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4;
  // "\xC2\xA0" gives 0xC2 & 0x1F = 2, then (2 << 6) | 0x20 = U+00A0.
  char32_t c = length == 1 ? b0 : b0 & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return {c, length};
}

}  // namespace

std::string_view client_assertion_error_text(ClientAssertionError error) noexcept {
  static constexpr std::array<std::string_view, 7> kTexts{
      "the client identifier must not be empty",
      "the assertion audience must not be empty",
      "the client key must carry a key identifier",
      "the client key must state a supported signing algorithm",
      "the assertion lifetime must be within 1..=300 seconds",
      "the client assertion cannot be serialized",
      "the client key cannot sign a client assertion",
  };
  // The array is indexed by the enum's value, so its order must follow the enum's declaration
  // order.
  return kTexts[static_cast<std::size_t>(error)];
}

std::string_view trim_unicode_whitespace(std::string_view text) noexcept {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto [c, length] = code_point_at(text, start);
    if (!is_white_space_code_point(c)) break;
    start += length;
  }
  std::size_t end = text.size();
  // From the end, step back over continuation bytes to a lead byte and decode from there; trimming
  // stops unless the decoded length ends exactly at `end`, so a malformed tail is kept. For
  // "a\xE2\x80\xA8", begin = 1 and the length is 3, so U+2028 is trimmed.
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    const auto [c, length] = code_point_at(text, begin);
    if (!is_white_space_code_point(c) || begin + length != end) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

std::string ulid_from(std::uint64_t unix_milliseconds, const unsigned char (&random)[10]) {
  static constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  // 128 bits, most significant first: 48 bits of time, then the 80 random bits.
  unsigned char bits[16];
  // Bytes 0..5 hold the low 48 bits of the time, most significant first (shift 40 for byte 0); any
  // higher bits are dropped.
  for (int i = 0; i < 6; ++i) bits[i] = static_cast<unsigned char>(unix_milliseconds >> (40 - 8 * i));
  for (int i = 0; i < 10; ++i) bits[6 + i] = random[i];
  std::string out(26, '0');
  // Character k holds bits [128 - 5*(26-k), ...): the first character carries the top 3 bits.
  for (int k = 25; k >= 0; --k) {
    // k = 25 takes bits 0..4; k = 0 starts at bit 125, so only three bits remain before 128 and
    // its value is at most 7.
    const int low = 5 * (25 - k);  // bit offset from the least significant end
    unsigned value = 0;
    for (int b = 0; b < 5; ++b) {
      const int bit = low + b;
      if (bit >= 128) break;
      // Bit numbers count from the least significant end, which is byte 15.
      const int byte = 15 - bit / 8;
      value |= ((bits[byte] >> (bit % 8)) & 1u) << b;
    }
    out[static_cast<std::size_t>(k)] = kCrockford[value];
  }
  return out;
}

std::string new_ulid() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  unsigned char random[10];
  if (RAND_bytes(random, sizeof random) != 1) {
    // No randomness: the identifier would not be unique. Never reached with a working
    // OpenSSL; the time part alone still changes every millisecond.
    std::fill(std::begin(random), std::end(random), 0);
  }
  // A clock reading before the epoch is clamped to 0.
  return ulid_from(ms < 0 ? 0 : static_cast<std::uint64_t>(ms), random);
}

std::expected<std::string, ClientAssertionError> encode_jws_segment(const JsonValue& value) {
  SecretBytes json;
  // Only objects are encoded; the compact text uses the ECMAScript double form and fails only for
  // a non-finite double.
  if (!value.is_object() || !append_compact_json(value, json))
    return std::unexpected(ClientAssertionError::SerializationFailed);
  std::string out;
  append_base64url(json.bytes(), out);
  return out;
}

std::expected<SecretBytes, ClientAssertionError> build_client_assertion(
    const PrivateJwk& key, const ClientAssertionRequest& request) {
  // The checks run in this order (client id, audience, lifetime, key id, algorithm), and the tests
  // depend on it. Trimming serves only the emptiness test: the untrimmed value is what gets
  // written.
  if (trim_unicode_whitespace(request.client_id).empty())
    return std::unexpected(ClientAssertionError::ClientIdEmpty);
  if (trim_unicode_whitespace(request.audience).empty())
    return std::unexpected(ClientAssertionError::AudienceEmpty);
  if (request.lifetime_seconds < 1 || request.lifetime_seconds > kMaxAssertionLifetimeSeconds)
    return std::unexpected(ClientAssertionError::LifetimeOutOfRange);
  if (!key.kid || trim_unicode_whitespace(*key.kid).empty())
    return std::unexpected(ClientAssertionError::KeyIdMissing);
  const auto algorithm = jwk_signing_algorithm(key);
  if (!algorithm) return std::unexpected(ClientAssertionError::AlgorithmUnsupported);

  std::int64_t exp = 0;
  // exp saturates instead of wrapping: now = INT64_MAX - 5 with 300 seconds gives INT64_MAX. The
  // cast is in range because the lifetime is at most 300.
  if (__builtin_add_overflow(request.now, static_cast<std::int64_t>(request.lifetime_seconds), &exp))
    exp = std::numeric_limits<std::int64_t>::max();

  const auto text = [](std::string_view s) { return JsonValue::string(std::string(s)); };
  // Members are pushed in ascending byte order of their names, as object_from_sorted expects; a
  // new member must be inserted in its sorted place.
  JsonObject header;
  header.push_back({"alg", text(jws_algorithm_name(*algorithm))});
  header.push_back({"kid", text(*key.kid)});
  header.push_back({"typ", text("JWT")});
  JsonObject claims;
  claims.push_back({"aud", text(request.audience)});
  claims.push_back({"exp", JsonValue::integer(exp)});
  claims.push_back({"iat", JsonValue::integer(request.now)});
  claims.push_back({"iss", text(request.client_id)});
  claims.push_back({"jti", JsonValue::string(new_ulid())});
  claims.push_back({"sub", text(request.client_id)});
  TABULON_TRY_ASSIGN(auto header_segment,
                     encode_jws_segment(JsonValue::object_from_sorted(std::move(header))));
  TABULON_TRY_ASSIGN(auto claims_segment,
                     encode_jws_segment(JsonValue::object_from_sorted(std::move(claims))));

  SecretBytes assertion;
  assertion.reserve(header_segment.size() + claims_segment.size() + 2 + 700);
  assertion.append(header_segment);
  assertion.push_back('.');
  assertion.append(claims_segment);
  // The signing input is exactly "header.claims", before the second dot is added.
  auto signature = sign_with_private_jwk(assertion.bytes(), key);
  if (!signature) return std::unexpected(ClientAssertionError::SigningFailed);
  assertion.push_back('.');
  append_base64url(signature->bytes(), assertion);
  return assertion;
}

}  // namespace tabulon
