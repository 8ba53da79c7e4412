#include "platform/bearer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tabulon {
namespace {

TEST(BearerCredential, ChecksLengthFirstThenCharacters) {
  struct Case {
    const char* what;
    std::string candidate;
    std::optional<std::string_view> refusal;
  };
  const std::vector<Case> cases = {
      {"one byte", "a", std::nullopt},
      {"8,192 visible bytes", std::string(8192, '~'), std::nullopt},
      {"every visible byte", [] {
         std::string s;
         for (int c = 0x21; c <= 0x7E; ++c) s += static_cast<char>(c);
         return s;
       }(), std::nullopt},
      {"empty", "", kBearerCredentialLengthMessage},
      {"8,193 bytes", std::string(8193, 'a'), kBearerCredentialLengthMessage},
      {"too long and with a space", std::string(8192, 'a') + " ", kBearerCredentialLengthMessage},
      {"space", "ab cd", kBearerCredentialCharsMessage},
      {"tab", "ab\tcd", kBearerCredentialCharsMessage},
      {"DEL", "ab\x7f", kBearerCredentialCharsMessage},
      {"NUL", std::string("ab\0cd", 5), kBearerCredentialCharsMessage},
      {"non-ASCII", "t\xc3\xa9", kBearerCredentialCharsMessage},
  };
  for (const auto& c : cases) {
    auto token = check_bearer_credential(SecretBytes(c.candidate));
    if (c.refusal) {
      ASSERT_FALSE(token.has_value()) << c.what;
      EXPECT_EQ(token.error(), *c.refusal) << c.what;
    } else {
      ASSERT_TRUE(token.has_value()) << c.what;
      EXPECT_EQ(token->view(), c.candidate) << c.what;
    }
  }
}

TEST(BearerCredential, TakesTheCandidateWithoutCopying) {
  SecretBytes candidate("abc.def");
  const char* bytes = candidate.data();
  auto token = check_bearer_credential(std::move(candidate));
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->secret().data(), bytes);
}

TEST(BearerHeaderValue, IsSchemeSpaceToken) {
  auto token = check_bearer_credential(SecretBytes(std::string(8192, 'Z')));
  ASSERT_TRUE(token.has_value());
  const SecretBytes value = bearer_header_value(*token);
  EXPECT_EQ(value.size(), 8192u + 7);
  EXPECT_EQ(value.view(), "Bearer " + std::string(8192, 'Z'));

  const auto header = authorization_header(*check_bearer_credential(SecretBytes("t0k")));
  EXPECT_EQ(header.name, "authorization");
  EXPECT_EQ(header.value.view(), "Bearer t0k");
}

TEST(StaticTokenProvider, HandsOutIndependentEqualCopies) {
  auto provider = std::make_shared<StaticTokenProvider>(
      *check_bearer_credential(SecretBytes("static-credential")));
  std::shared_ptr<TokenProvider> shared = provider;
  auto first = shared->bearer_token();
  auto second = shared->bearer_token();
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*first, *second);
  EXPECT_NE(first->secret().data(), second->secret().data());
  first = std::unexpected(TokenProviderError::unavailable());  // releases one copy
  EXPECT_EQ(second->view(), "static-credential");
}

}  // namespace
}  // namespace tabulon
