/*
 * Exercises SecretBytes: copies are independent and compare by content, and clear zeroes the bytes
 * in use. Growth over a thousand appends keeps every byte, and appending views of the string's own
 * bytes survives the block being replaced.
 */
#include "platform/secret.h"

#include <gtest/gtest.h>

#include <string>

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
  // Reading through the saved pointer works only because clear keeps the block; it confirms the
  // bytes were zeroed in place.
  for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(p[i], 0) << i;
}

TEST(SecretBytes, GrowthMovesAndAssignmentKeepTheBytes) {
  SecretBytes a;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    const std::string piece = std::to_string(i);
    a.append(piece);
    expected += piece;
  }
  EXPECT_EQ(a.view(), expected);
  EXPECT_GE(a.capacity(), a.size());

  SecretBytes moved = std::move(a);
  EXPECT_EQ(moved.view(), expected);
  // The move constructor exchanges the source's pointer, size and capacity for null and zeros,
  // which is what makes it empty.
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): a moved-from value is empty

  SecretBytes assigned("old");
  assigned = moved;
  EXPECT_EQ(assigned.view(), expected);
  assigned = SecretBytes("new");
  EXPECT_EQ(assigned.view(), "new");
}

TEST(SecretBytes, AppendsViewsOfItsOwnBytes) {
  // Each append outgrows the block, so the text read lies in the block being replaced.
  struct Case {
    std::size_t offset, length;
    const char* expected;
  };
  for (const Case& c : {Case{0, 16, "0123456789abcdef0123456789abcdef"},
                        Case{10, 6, "0123456789abcdefabcdef"},
                        Case{15, 1, "0123456789abcdeff"}}) {
    SecretBytes s("0123456789abcdef");
    // A 16-byte first append gets exactly 16 bytes of capacity, so the next append of any length
    // must grow.
    ASSERT_EQ(s.capacity(), s.size());
    s.append(s.view().substr(c.offset, c.length));
    EXPECT_EQ(s.view(), c.expected) << c.offset;
  }
  SecretBytes doubled("ab");
  std::string expected = "ab";
  // Six self-appends double "ab" to 128 bytes. The first three fit in the 16-byte block; the last
  // three grow while reading from the block being replaced.
  for (int i = 0; i < 6; ++i) {
    doubled.append(doubled.view());
    expected += expected;
  }
  EXPECT_EQ(doubled.view(), expected);
}

}  // namespace
}  // namespace tabulon
