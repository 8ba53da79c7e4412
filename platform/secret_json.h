// Strict readers for documents that carry secrets (private keys, token answers): the same
// rules as their ordinary counterparts, but every string of the tree lives in a block of its
// own that is wiped when the value is released, the reader's scratch is wiped, and so is
// whatever a failed read had built. The text itself is the caller's to wipe (SecretBytes).
//
// Not covered: the few bytes of an escaped string that the underlying SAX parser unescapes in
// a buffer on the stack.
#pragma once

#include <cstddef>
#include <expected>
#include <string_view>

#include "platform/canonical_reader.h"
#include "platform/json_wipe.h"

namespace tabulon {

// canonical_parse_strict with wiped strings.
std::expected<SecretJsonValue, CanonicalParseError> canonical_parse_strict_secret(
    std::string_view text);

// RFC 8259 JSON with a member name at most once per object and nothing but whitespace after
// the value; any number a double can hold (integer literals that fit 64 bits stay integers).
// At most kSecretJsonMaxDepth arrays and objects may be open at once. The failure carries no
// detail.
struct StrictJsonRefused {};
// Far deeper than any answer a peer sends, and shallow enough that the parser and the value's
// release, which recurse once per level, stay within a small thread stack: an unbounded depth
// let a hostile answer of a few hundred kilobytes of "[" overflow the caller's stack.
inline constexpr std::size_t kSecretJsonMaxDepth = 1024;
std::expected<SecretJsonValue, StrictJsonRefused> parse_strict_secret_json(std::string_view text);

// The same, except that a member name repeated within an object keeps its last value (the
// reading of JWT headers and claims that peers rely on).
std::expected<SecretJsonValue, StrictJsonRefused> parse_last_member_wins_secret_json(
    std::string_view text);

}  // namespace tabulon
