/*
 * Compares the secret readers with the ordinary canonical reader on accepted and refused texts,
 * and checks that every accepted string sits in its own heap block. It also checks that both
 * strict secret readers cap nesting at kSecretJsonMaxDepth, and that wipe_json_strings empties
 * member names as well as values.
 */
#include "platform/secret_json.h"

#include <gtest/gtest.h>

namespace tabulon {
namespace {

// Every string value of the tree sits in a heap block of its own (no inline short-string
// copy that a move could leave behind).
void expect_heap_strings(const JsonValue& value) {
  if (value.is_string()) {
    // A capacity of at least 16 is the sign used here that a string sits on the heap, so even
    // "short" must pass.
    EXPECT_GE(value.as_string().capacity(), 16u) << value.as_string();
  } else if (value.is_array()) {
    for (const JsonValue& item : value.as_array()) expect_heap_strings(item);
  } else if (value.is_object()) {
    for (const JsonMember& member : value.as_object()) expect_heap_strings(member.value);
  }
}

TEST(SecretJson, ReadsLikeTheOrdinaryReaderWithHeapStrings) {
  for (const char* text : {
           R"({"d":"x","k":["a","b\"c","\u00e9",{"z":"short"}],"n":1,"m":-2.5})",
           R"("t")",
           R"(["a\nb", "", null, true])",
       }) {
    // Each text goes through the canonical secret reader, the plain canonical reader and
    // parse_strict_secret_json, and all three trees must be equal.
    auto secret = canonical_parse_strict_secret(text);
    auto plain = canonical_parse_strict(text);
    ASSERT_TRUE(secret && plain) << text;
    EXPECT_EQ(secret->get(), *plain);
    expect_heap_strings(secret->get());
    auto strict = parse_strict_secret_json(text);
    ASSERT_TRUE(strict);
    EXPECT_EQ(strict->get(), *plain);
  }
}

TEST(SecretJson, RefusalsMatchTheOrdinaryReader) {
  // Duplicate member, trailing token, truncated array, an integer the canonical reader refuses and
  // an unpaired surrogate escape. Both canonical readers must fail each of these with the same
  // kind and message.
  for (const char* text : {R"({"a":"x","a":"y"})", R"({"a":"x"} z)", R"({"a":["x",)",
                           R"([9007199254740993])", R"({"a":"\ud800"})"}) {
    auto secret = canonical_parse_strict_secret(text);
    auto plain = canonical_parse_strict(text);
    ASSERT_FALSE(secret) << text;
    ASSERT_FALSE(plain);
    EXPECT_EQ(secret.error().kind, plain.error().kind);
    EXPECT_EQ(secret.error().message, plain.error().message);
  }
  // The plain strict reader takes any number a double holds, and deep nesting.
  EXPECT_TRUE(parse_strict_secret_json("[9007199254740993]"));
  EXPECT_TRUE(parse_strict_secret_json(std::string(500, '[') + std::string(500, ']')));
  EXPECT_FALSE(parse_strict_secret_json(R"({"a":1,"a":2})"));
  EXPECT_FALSE(parse_strict_secret_json("{} {}"));
}

TEST(SecretJson, NestingIsBoundedBeforeTheStackIs) {
  const auto nested = [](std::size_t depth) {
    // An outer object plus depth - 1 arrays leaves depth containers open at once. nested(1024)
    // opens one object and 1023 arrays and must be accepted; nested(1025) must be refused.
    return R"({"ignored":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
  };
  // Both readers share one signature, so one function pointer type runs the same checks on each.
  for (auto* read : {&parse_strict_secret_json, &parse_last_member_wins_secret_json}) {
    EXPECT_TRUE(read(nested(kSecretJsonMaxDepth)));
    EXPECT_FALSE(read(nested(kSecretJsonMaxDepth + 1)));
    EXPECT_FALSE(read(nested(200'000)));  // overflowed the stack when only the length bounded it
  }
}

TEST(SecretJson, WipeEmptiesEveryString) {
  auto value = canonical_parse_strict(R"({"key":["secret-one",{"inner":"secret-two"}]})");
  ASSERT_TRUE(value);
  wipe_json_strings(*value);
  const JsonValue& items = value->as_object().front().value;
  // The member name is wiped too, not only the string values.
  EXPECT_TRUE(value->as_object().front().name.empty());
  EXPECT_TRUE(items.as_array()[0].as_string().empty());
  EXPECT_TRUE(items.as_array()[1].as_object().front().value.as_string().empty());
}

}  // namespace
}  // namespace tabulon
