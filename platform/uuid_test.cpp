/*
 * Checks that every accepted UUID shape reads to the same value, that near misses are refused, and
 * that parse_canonical_uuid takes only the lowercase hyphenated text.
 */
#include "platform/uuid.h"

#include <gtest/gtest.h>

namespace tabulon {
namespace {

constexpr std::string_view kCanonical = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

TEST(Uuid, AcceptedForms) {
  for (std::string_view text : {
           "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
           "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
           "6ba7b8109dad11d180b400c04fd430c8",
           "6BA7B8109DAD11D180B400C04FD430C8",
           "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
           "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
           "URN:UUID:6BA7B810-9dad-11d1-80b4-00c04fd430c8",
       }) {
    const auto uuid = parse_uuid(text);
    ASSERT_TRUE(uuid.has_value()) << text;
    // Every accepted form must format back to kCanonical, whatever its letter case or wrapping.
    EXPECT_EQ(format_uuid(*uuid), kCanonical) << text;
  }
}

TEST(Uuid, RefusedForms) {
  // Each refused text is one step off an accepted shape: a digit short or extra, a hyphen moved,
  // underscores, braces around the plain form, parentheses, a non-hex "g", a bare "uuid:" prefix,
  // a missing brace, a leading space.
  for (std::string_view text : {
           "", "6ba7b810-9dad-11d1-80b4-00c04fd430c", "6ba7b810-9dad-11d1-80b4-00c04fd430c8a",
           "6ba7b8109-dad-11d1-80b4-00c04fd430c8", "6ba7b810_9dad_11d1_80b4_00c04fd430c8",
           "{6ba7b8109dad11d180b400c04fd430c8}", "(6ba7b810-9dad-11d1-80b4-00c04fd430c8)",
           "6ba7b810-9dad-11d1-80b4-00c04fd430cg", "uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
           "{6ba7b810-9dad-11d1-80b4-00c04fd430c8", " 6ba7b810-9dad-11d1-80b4-00c04fd430c8",
       }) {
    EXPECT_FALSE(parse_uuid(text).has_value()) << text;
  }
}

TEST(Uuid, CanonicalFormOnly) {
  EXPECT_TRUE(parse_canonical_uuid(kCanonical).has_value());
  EXPECT_FALSE(parse_canonical_uuid("6BA7B810-9DAD-11D1-80B4-00C04FD430C8").has_value());
  EXPECT_FALSE(parse_canonical_uuid("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}").has_value());
  EXPECT_FALSE(parse_canonical_uuid("6ba7b8109dad11d180b400c04fd430c8").has_value());
}

}  // namespace
}  // namespace tabulon
