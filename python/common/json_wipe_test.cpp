#include "python/common/json_wipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tabulon {
namespace {

bool all_zero(const char* p, std::size_t n) {
  return std::all_of(p, p + n, [](char c) { return c == '\0'; });
}

TEST(JsonWipe, OverwritesEveryStringAndNameOverItsCapacity) {
  const std::string long_secret(100, 'k');
  JsonObject inner;
  inner.push_back({"d", JsonValue::string(long_secret)});
  inner.push_back({"kty", JsonValue::string("EC")});
  JsonObject outer;
  outer.push_back({"key", JsonValue::object_from_sorted(std::move(inner))});
  outer.push_back({"list", JsonValue::array({JsonValue::string("short"), JsonValue::uint(7)})});
  JsonValue value = JsonValue::object_from_sorted(std::move(outer));

  // Keep the buffers' addresses and capacities to look at them after wiping in place.
  std::string& d = value.as_object()[0].value.as_object()[0].value.as_string();
  std::string& name = value.as_object()[0].value.as_object()[1].name;
  std::string& item = value.as_object()[1].value.as_array()[0].as_string();
  const char* d_data = d.data();
  const std::size_t d_capacity = d.capacity();
  const char* item_data = item.data();
  const std::size_t item_capacity = item.capacity();

  wipe_json_strings(value);

  EXPECT_TRUE(d.empty());
  EXPECT_TRUE(name.empty());
  EXPECT_TRUE(item.empty());
  EXPECT_EQ(d.data(), d_data);
  EXPECT_TRUE(all_zero(d_data, d_capacity));
  EXPECT_TRUE(all_zero(item_data, item_capacity));
  EXPECT_EQ(value.as_object()[1].value.as_array()[1], JsonValue::uint(7));
}

}  // namespace
}  // namespace tabulon
