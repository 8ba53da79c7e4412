/*
 * Checks that integer() stores zero and positives as unsigned and negatives as NegInt, that an
 * unsigned 1 and a double 1.0 compare unequal, and that object_from_unsorted orders names by byte,
 * finds members, and leaves its output alone on a duplicate name.
 */
#include "platform/json_value.h"

#include <gtest/gtest.h>

namespace tabulon {
namespace {

TEST(JsonValue, IntegersKeepSignClass) {
  EXPECT_TRUE(JsonValue::integer(0).is_uint());
  EXPECT_TRUE(JsonValue::integer(5).is_uint());
  EXPECT_TRUE(JsonValue::integer(-1).is_neg_int());
  EXPECT_EQ(JsonValue::integer(-1).as_neg_int(), -1);
  EXPECT_NE(JsonValue::uint(1), JsonValue::number(1.0));
}

TEST(JsonValue, ObjectsAreSortedAndUnique) {
  JsonValue v;
  ASSERT_TRUE(JsonValue::object_from_unsorted(
      {{"b", JsonValue::array()}, {"a", JsonValue::boolean(true)}, {"B", JsonValue::null()}}, v));
  const auto& members = v.as_object();
  ASSERT_EQ(members.size(), 3u);
  // Uppercase letters come before lowercase in byte order, so "B" sorts first.
  EXPECT_EQ(members[0].name, "B");
  EXPECT_EQ(members[1].name, "a");
  EXPECT_EQ(members[2].name, "b");
  ASSERT_NE(v.find("a"), nullptr);
  EXPECT_TRUE(v.find("a")->as_bool());
  EXPECT_EQ(v.find("c"), nullptr);
  EXPECT_EQ(JsonValue::string("x").find("a"), nullptr);

  JsonValue untouched = JsonValue::string("kept");
  EXPECT_FALSE(JsonValue::object_from_unsorted(
      {{"a", JsonValue::null()}, {"a", JsonValue::null()}}, untouched));
  EXPECT_EQ(untouched, JsonValue::string("kept"));
}

}  // namespace
}  // namespace tabulon
