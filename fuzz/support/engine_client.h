// The engine client the answer-reading targets check against: a fixed loopback base URL and a
// 1 MiB response bound, built once.
#pragma once

#include <chrono>
#include <utility>

#include "fuzz/support/fuzz_support.h"
#include "platform/url.h"
#include "vorn/config.h"

namespace tabulon::fuzz {

inline const vorn::EngineClient& engine_client() {
  static const vorn::EngineClient instance = [] {
    vorn::EngineClientConfig config;
    auto url = parse_url("http://127.0.0.1:9/");
    if (!url) fail("the fixed base URL does not parse");
    config.base_url = std::move(*url);
    config.max_response_bytes = 1 << 20;
    config.request_timeout = std::chrono::seconds(5);
    config.connect_timeout = std::chrono::seconds(2);
    auto built = vorn::validate_client_config(std::move(config));
    if (!built) fail("the fixed client configuration is refused");
    return std::move(*built);
  }();
  return instance;
}

}  // namespace tabulon::fuzz
