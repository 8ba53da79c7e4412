#include "platform/bearer.h"

#include <cstdio>
#include <cstdlib>

namespace tabulon {

std::expected<BearerToken, std::string_view> check_bearer_credential(SecretBytes candidate) {
  if (candidate.empty() || candidate.size() > kMaxBearerCredentialBytes) {
    return std::unexpected(kBearerCredentialLengthMessage);
  }
  for (unsigned char c : candidate.bytes()) {
    if (c < 0x21 || c > 0x7E) return std::unexpected(kBearerCredentialCharsMessage);
  }
  return BearerToken(std::move(candidate));
}

SecretBytes bearer_header_value(const BearerToken& token) {
  SecretBytes value;
  value.reserve(token.size() + 7);
  value.append("Bearer ");
  value.append(token.view());
  for (unsigned char c : value.bytes()) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      std::fputs("BearerToken construction guarantees a valid header value\n", stderr);
      std::abort();
    }
  }
  return value;
}

http::RequestHeader authorization_header(const BearerToken& token) {
  return http::RequestHeader{"authorization", bearer_header_value(token)};
}

}  // namespace tabulon
