// URI references as schema identifiers use them: resolution against a base (RFC 3986 section
// 5.2), fragments, JSON Pointer escaping and percent-decoding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tabulon::jsonschema {

// The target of `reference` resolved against the absolute URI `base` (no fragment in `base`
// is used). The result keeps the reference's fragment, if any.
std::string resolve_uri(std::string_view base, std::string_view reference);

// Splits "uri#fragment" into the URI without fragment and the fragment (empty when absent).
struct UriParts {
  std::string_view uri;
  std::string_view fragment;
  bool has_fragment = false;
};
UriParts split_fragment(std::string_view uri) noexcept;

// Percent-decoding of a URI fragment; false when an escape is malformed.
bool percent_decode(std::string_view text, std::string& out);

// Appends "/" and `token` with "~" written "~0" and "/" written "~1".
void append_pointer_token(std::string& pointer, std::string_view token);

// Splits an RFC 6901 pointer ("" or "/a/b") into unescaped tokens; false when malformed.
bool parse_pointer(std::string_view pointer, std::vector<std::string>& tokens);

}  // namespace tabulon::jsonschema
