/*
 * Table test of the media type grammar, covering the 127-byte part limit, case, parameters,
 * surrounding whitespace, an extra slash and a leading symbol.
 */
#include "vorn/media_type.h"

#include <gtest/gtest.h>

#include <string>

namespace tabulon::vorn {
namespace {

TEST(MediaTypeTest, Grammar) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"application/json", true},
      {"image/svg+xml", true},
      {"application/vnd.api!#$&^_-.x", true},
      {"3d/model", true},
      {"a/b", true},
      {std::string(127, 'a') + "/" + std::string(127, 'b'), true},  // 255 bytes
      {std::string(128, 'a') + "/b", false},
      {"a/" + std::string(128, 'b'), false},
      {"", false},
      {"application", false},
      {"/json", false},
      {"application/", false},
      {"Application/json", false},
      {"application/JSON", false},
      {"application/json; charset=utf-8", false},
      {"application/json ", false},
      {" application/json", false},
      {"application/vnd/json", false},
      {"application/+json", false},
      {"-x/json", false},
      {"text/plain\t", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_media_type(c.text), c.valid) << c.text;
}

}  // namespace
}  // namespace tabulon::vorn
