/*
 * Both public readers share read_secret and differ only in whether a repeated member name keeps
 * its last value. The build runs with the secret flag and the secret depth bound, and any failure
 * becomes a StrictJsonRefused that carries no detail.
 */
#include "platform/secret_json.h"

#include "platform/json_build.h"

namespace tabulon {

namespace {

std::expected<SecretJsonValue, StrictJsonRefused> read_secret(std::string_view text,
                                                              bool last_duplicate_wins) {
  const json_internal::BuildRules rules{.max_depth = kSecretJsonMaxDepth,
                                        .secret = true,
                                        .last_duplicate_wins = last_duplicate_wins};
  auto built = json_internal::build_json_value(text, rules);
  if (!built) return std::unexpected(StrictJsonRefused{});
  // The tree is handed to SecretJsonValue before the trailing-text check, so a tree refused for
  // text after it is still released through the wiping owner.
  SecretJsonValue value(std::move(built->value));
  // built->end is where the value stopped; anything but JSON whitespace after it refuses the whole
  // text.
  if (!json_internal::only_json_whitespace(text.substr(built->end)))
    return std::unexpected(StrictJsonRefused{});
  return value;
}

}  // namespace

std::expected<SecretJsonValue, StrictJsonRefused> parse_strict_secret_json(std::string_view text) {
  return read_secret(text, false);
}

std::expected<SecretJsonValue, StrictJsonRefused> parse_last_member_wins_secret_json(
    std::string_view text) {
  return read_secret(text, true);
}

}  // namespace tabulon
