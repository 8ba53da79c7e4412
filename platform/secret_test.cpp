#include "platform/secret.h"

#include <gtest/gtest.h>

namespace tabulon {
namespace {

TEST(SecretBytes, CopiesAreIndependentAndCompareByContent) {
  SecretBytes a("token");
  SecretBytes b = a;
  b.push_back('!');
  EXPECT_EQ(a.view(), "token");
  EXPECT_EQ(b.view(), "token!");
  EXPECT_FALSE(a == b);
}

TEST(SecretBytes, ClearWipesBytesInUseAndKeepsCapacity) {
  SecretBytes a("secret-value");
  const char* p = a.data();
  std::size_t n = a.size();
  a.clear();
  EXPECT_TRUE(a.empty());
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(p[i], 0) << i;
}

}  // namespace
}  // namespace tabulon
