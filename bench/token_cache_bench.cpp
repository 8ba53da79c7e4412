// bearer_token() of the private-key JWT provider from a warm cache: one thread against eight
// calling at once on one provider. Readers take their own stripe of the cache lock, so the
// calls per second should grow with the threads (on a machine with cores to spare).
//
//   cmake -DTABULON_BUILD_BENCH=ON ... && build/bench/token_cache_bench
#include <benchmark/benchmark.h>

#include <memory>
#include <shared_mutex>

#include "platform/private_key_jwt.h"
#include "tests/support/cpp/test_server.h"

namespace {

struct Warm {
  std::unique_ptr<tabulon::testkit::TestServer> server;
  std::shared_ptr<tabulon::PrivateKeyJwtProvider> provider;
};

Warm& warm() {
  static Warm w = [] {
    Warm made;
    made.server = tabulon::testkit::TestServer::start();
    made.server->script(
        R"({"rules": [{"respond": {"status": 200, "headers": [["Content-Type", "application/json"]],)"
        R"( "body": "{\"access_token\":\"bench-token-0123456789abcdef0123456789abcdef\",)"
        R"(\"token_type\":\"Bearer\",\"expires_in\":86400}"}}]})");
    tabulon::PrivateKeyJwtSettings settings;
    settings.token_endpoint = *tabulon::parse_url(made.server->base_url() + "/token");
    settings.client_id = "bench";
    settings.client_key = *tabulon::parse_private_jwk(
        R"({"kty":"OKP","crv":"Ed25519","kid":"k","d":"nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A",)"
        R"("x":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"})");
    made.provider = *tabulon::build_private_key_jwt_provider(std::move(settings));
    (void)made.provider->bearer_token();  // fills the cache
    return made;
  }();
  return w;
}

void BM_WarmBearerToken(benchmark::State& state) {
  auto& provider = *warm().provider;
  for (auto _ : state) {
    auto token = provider.bearer_token();
    benchmark::DoNotOptimize(token);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WarmBearerToken)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);

// Baseline: the same copy of a cached token under one shared mutex, which every reader's
// lock and unlock write to.
void BM_OneSharedMutexBaseline(benchmark::State& state) {
  static std::shared_mutex lock;
  static const tabulon::BearerToken cached = *warm().provider->bearer_token();
  for (auto _ : state) {
    std::shared_lock hold(lock);
    tabulon::BearerToken token = cached;
    benchmark::DoNotOptimize(token);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OneSharedMutexBaseline)->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
