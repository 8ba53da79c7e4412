// The JWT client assertion (RFC 7523, private_key_jwt) that authenticates every token request,
// and the ULIDs that identify assertions.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/json_value.h"
#include "platform/jwk.h"
#include "platform/secret.h"

namespace tabulon {

struct ClientAssertionRequest {
  std::string_view client_id;
  std::string_view audience;
  std::uint64_t lifetime_seconds = 0;
  std::int64_t now = 0;  // Unix seconds
};

enum class ClientAssertionError : std::uint8_t {
  ClientIdEmpty,
  AudienceEmpty,
  KeyIdMissing,
  AlgorithmUnsupported,
  LifetimeOutOfRange,
  SerializationFailed,
  SigningFailed,
};
// The fixed message of each kind ("the client identifier must not be empty", ...).
std::string_view client_assertion_error_text(ClientAssertionError error) noexcept;

inline constexpr std::uint64_t kMaxAssertionLifetimeSeconds = 300;

// The signed compact JWS: header {alg, kid, typ "JWT"}, claims {aud, exp, iat, iss, jti, sub}.
std::expected<SecretBytes, ClientAssertionError> build_client_assertion(
    const PrivateJwk& key, const ClientAssertionRequest& request);

// The compact JSON text of an object (platform/compact_json.h), base64url encoded without
// padding. For objects of strings and integers the text is the object's canonical JSON.
std::expected<std::string, ClientAssertionError> encode_jws_segment(const JsonValue& value);

// `text` without leading and trailing characters of the Unicode White_Space property.
std::string_view trim_unicode_whitespace(std::string_view text) noexcept;

// A new ULID: 48 bits of Unix milliseconds from the system clock, 80 random bits, 26
// characters of Crockford's base32.
std::string new_ulid();
// The same from given parts (the clock reading and the random bits), for tests.
std::string ulid_from(std::uint64_t unix_milliseconds, const unsigned char (&random)[10]);

}  // namespace tabulon
