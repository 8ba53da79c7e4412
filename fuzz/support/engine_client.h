// An engine client for the fuzz targets that read answers: a loopback base URL (nothing is
// ever sent) and a response bound of 1 MiB. Built once per process.
#pragma once

#include <chrono>
#include <utility>

#include "fuzz/support/fuzz_support.h"
#include "platform/url.h"
#include "vorn/config.h"

namespace tabulon::fuzz {

inline constexpr std::uint64_t kEngineClientResponseBound = 1 << 20;

inline const vorn::EngineClient& engine_client() {
  static const vorn::EngineClient instance = [] {
    vorn::EngineClientConfig config;
    auto url = parse_url("http://127.0.0.1:9/");
    if (!url) fail("the fixed base URL does not parse");
    config.base_url = std::move(*url);
    config.max_response_bytes = kEngineClientResponseBound;
    config.request_timeout = std::chrono::seconds(5);
    config.connect_timeout = std::chrono::seconds(2);
    auto built = vorn::validate_client_config(std::move(config));
    if (!built) fail("the fixed client configuration is refused");
    return std::move(*built);
  }();
  return instance;
}

}  // namespace tabulon::fuzz
