// The chunk encoder beside its parts timed alone, on 100 items of about 1 KB and of about
// 20 KB: the canonical writer of {"items": items}, SHA-256 of that text, and the compact
// writer of the items. Target: the encoder within 1.25 times the sum of its parts.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/running_sha256.h"
#include "vorn/ingestion.h"
#include "vorn/internal/ingestion_internal.h"
#include "vorn/mutation_values.h"
#include "vorn/strict_json.h"

namespace {

using tabulon::JsonValue;

// 100 create items whose data is about `item_bytes` of text, numbers and nesting.
const std::vector<JsonValue>& items(std::size_t item_bytes) {
  // Two caches chosen by item_bytes > 5000: the argument 1000 fills slot 0 and 20000 slot 1.
  static std::vector<JsonValue> cache[2];
  std::vector<JsonValue>& out = cache[item_bytes > 5000 ? 1 : 0];
  if (!out.empty()) return out;
  for (int i = 0; i < 100; ++i) {
    // The data object is left open here; the "}}" below closes both it and the item.
    std::string data = R"({"givenName":"Given)" + std::to_string(i) +
                       R"(","familyName":"Family","visits":)" + std::to_string(1000 + i) +
                       R"(,"heightCm":165.5,"active":true,"address":{"street":"1 Row","city":"London",)"
                       R"("geo":{"lat":51.5,"lon":-0.12}},"tags":["a","b","c"])";
    // Note members are added until data reaches item_bytes; k * 7919 + i varies their text per
    // item.
    for (int k = 0; data.size() < item_bytes; ++k)
      data += ",\"note" + std::to_string(k) + "\":\"lorem ipsum dolor sit amet lorem ipsum dolor " +
              std::to_string(k * 7919 + i) + "\"";
    auto item = tabulon::vorn::parse_strict_json(R"({"operation":"create","data":)" + data + "}}");
    if (!item) std::abort();
    out.push_back(std::move(*item));
  }
  return out;
}

// A fixed 64-character prefix passed to every encoder call.
const std::string kPrefix(64, 'c');

// The whole encoder; the three benchmarks below time its parts one by one.
void BM_Encode(benchmark::State& state) {
  const auto& list = items(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto chunk = tabulon::vorn::encode_ingestion_chunk(0, list, kPrefix);
    if (!chunk) state.SkipWithError("refused");
    benchmark::DoNotOptimize(chunk);
  }
}

void BM_CanonicalWriter(benchmark::State& state) {
  const auto& list = items(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string text;
    if (!tabulon::vorn::append_chunk_canonical_text(list, text)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(text);
  }
}

// The canonical text is built outside the loop, so only hashing is timed and reported per byte.
void BM_Sha256(benchmark::State& state) {
  std::string text;
  if (!tabulon::vorn::append_chunk_canonical_text(items(static_cast<std::size_t>(state.range(0))),
                                                  text))
    std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(tabulon::sha256_hex(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Every item appended to one body per iteration, as the compact writer would write them.
void BM_CompactWriter(benchmark::State& state) {
  const auto& list = items(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    tabulon::SecretBytes body;
    for (const JsonValue& item : list)
      if (!tabulon::vorn::append_mutation_json(item, body)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(body);
  }
}

// Each benchmark runs at both item sizes, 1000 and 20000.
BENCHMARK(BM_Encode)->Arg(1000)->Arg(20000);
BENCHMARK(BM_CanonicalWriter)->Arg(1000)->Arg(20000);
BENCHMARK(BM_Sha256)->Arg(1000)->Arg(20000);
BENCHMARK(BM_CompactWriter)->Arg(1000)->Arg(20000);

}  // namespace

BENCHMARK_MAIN();
