#include "platform/secret_json.h"

#include "platform/json_build.h"

namespace tabulon {

std::expected<SecretJsonValue, StrictJsonRefused> parse_strict_secret_json(std::string_view text) {
  const json_internal::BuildRules rules{.max_depth = text.size() + 1, .secret = true};
  auto built = json_internal::build_json_value(text, rules);
  if (!built) return std::unexpected(StrictJsonRefused{});
  SecretJsonValue value(std::move(built->value));
  if (!json_internal::only_json_whitespace(text.substr(built->end)))
    return std::unexpected(StrictJsonRefused{});
  return value;
}

}  // namespace tabulon
