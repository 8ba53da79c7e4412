/*
 * Checks RunningSha256 against sha256_hex in two ways. First come fixed expected digests for the
 * empty input, a short input and a two-block input. Then a 5000-byte input is fed in random
 * pieces, and the running digest, read at random points, must equal the one-shot digest of the
 * bytes fed so far.
 */
#include "platform/running_sha256.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tabulon {
namespace {

constexpr std::string_view kAbcHex =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr std::string_view kTwoBlockInput =
    "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
constexpr std::string_view kTwoBlockHex =
    "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";

TEST(RunningSha256, KnownDigests) {
  EXPECT_EQ(sha256_hex(""), kEmptySha256Hex);
  EXPECT_EQ(sha256_hex("abc"), kAbcHex);
  EXPECT_EQ(sha256_hex(kTwoBlockInput), kTwoBlockHex);

  RunningSha256 running;
  EXPECT_EQ(running.hex_digest(), kEmptySha256Hex);
  // An empty update must leave the digest of no input unchanged.
  running.update(std::string_view());
  EXPECT_EQ(running.hex_digest(), kEmptySha256Hex);
  running.update("a");
  running.update("bc");
  EXPECT_EQ(running.hex_digest(), kAbcHex);
  EXPECT_EQ(running.hex_digest(), kAbcHex);  // reading does not finish the state
}

TEST(RunningSha256, PiecesAndReadsBetweenThemGiveTheWholeDigest) {
  // A fixed seed gives the same split points and bytes on every run.
  std::mt19937 random(7);
  std::string input(5000, '\0');
  for (char& c : input) c = static_cast<char>(random());
  const std::string whole = sha256_hex(input);
  for (int trial = 0; trial < 50; ++trial) {
    RunningSha256 running;
    std::size_t at = 0;
    while (at < input.size()) {
      // A piece may be zero bytes long and is capped at what remains, so pieces of 0 to 199 bytes
      // cover the input exactly.
      const std::size_t piece = std::min<std::size_t>(random() % 200, input.size() - at);
      running.update(std::string_view(input).substr(at, piece));
      at += piece;
      // About one piece in three is followed by a read, which checks that hex_digest mid-stream
      // neither finishes nor disturbs the state.
      if (random() % 3 == 0) {
        EXPECT_EQ(running.hex_digest(), sha256_hex(std::string_view(input).substr(0, at)));
      }
    }
    EXPECT_EQ(running.hex_digest(), whole);
  }
}

}  // namespace
}  // namespace tabulon
