// Bearer credentials and the token provider interface.
//
// A BearerToken is checked once, when it is made (1 to 8,192 bytes, each 0x21 to 0x7E), and
// lives in zeroising storage, so every copy is wiped before its memory is released.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "platform/http_client.h"
#include "platform/secret.h"
#include "platform/token_error.h"

namespace tabulon {

inline constexpr std::size_t kMaxBearerCredentialBytes = 8192;
inline constexpr std::string_view kBearerCredentialLengthMessage =
    "a bearer credential must be non-empty and within the accepted length";
inline constexpr std::string_view kBearerCredentialCharsMessage =
    "a bearer credential must contain only visible ASCII characters";

class BearerToken {
 public:
  std::string_view view() const noexcept { return bytes_.view(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  const SecretBytes& secret() const noexcept { return bytes_; }

  friend bool operator==(const BearerToken&, const BearerToken&) = default;

 private:
  friend std::expected<BearerToken, std::string_view> check_bearer_credential(SecretBytes);
  explicit BearerToken(SecretBytes bytes) noexcept : bytes_(std::move(bytes)) {}
  SecretBytes bytes_;
};

// Takes the candidate; returns it as a token without copying, or one of the two messages
// above (the length check first). A refused candidate is wiped on release like any other.
std::expected<BearerToken, std::string_view> check_bearer_credential(SecretBytes candidate);

// "Bearer " followed by the token, in zeroising storage.
SecretBytes bearer_header_value(const BearerToken& token);

// The `authorization` request header carrying the token.
http::RequestHeader authorization_header(const BearerToken& token);

// Where bearer credentials come from. Shared (std::shared_ptr) by the client that uses it and
// every call in flight; bearer_token() may run from several threads at once, so
// implementations with state do their own locking.
class TokenProvider {
 public:
  virtual ~TokenProvider() = default;
  // A fresh token for one request; the caller releases it (wiped) when done.
  virtual std::expected<BearerToken, TokenProviderError> bearer_token() = 0;
};

// Hands out copies of one fixed credential; never fails.
class StaticTokenProvider final : public TokenProvider {
 public:
  explicit StaticTokenProvider(BearerToken token) noexcept : token_(std::move(token)) {}
  std::expected<BearerToken, TokenProviderError> bearer_token() override { return token_; }

 private:
  const BearerToken token_;
};

}  // namespace tabulon
