// base64url (RFC 4648 section 5) without padding, read strictly: no "=", nothing outside the
// alphabet, no length that leaves a remainder of 1 when divided by 4, and no set bits in the
// unused low bits of the last character.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/secret.h"

namespace tabulon {

// The decoded octets in wiped storage; nothing when the text breaks a rule above.
std::optional<SecretBytes> decode_base64url(std::string_view text);

// Appends the unpadded base64url text of `bytes`.
void append_base64url(std::span<const unsigned char> bytes, std::string& out);
void append_base64url(std::span<const unsigned char> bytes, SecretBytes& out);

}  // namespace tabulon
