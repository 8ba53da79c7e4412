// The strict readers and the canonical writer beside Boost.JSON's parse and serialize, on a
// deterministic document of about 1 MB of records. Targets: each reader within 1.5 times the
// time of bj::parse, the canonical writer within 1.5 times that of bj::serialize.
#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "bench/record_document.h"
#include "platform/canonical_json.h"
#include "platform/canonical_reader.h"
#include "vorn/strict_json.h"

namespace {

namespace bj = boost::json;

using tabulon::bench::make_document;

struct Fixture {
  std::string text;          // about 1 MB
  tabulon::JsonValue value;  // the text read by the engine reader
  bj::value boost_value;     // the text read by Boost.JSON
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture x;
    x.text = make_document(1 << 20);
    auto value = tabulon::vorn::parse_strict_json(x.text);
    if (!value) std::abort();
    x.value = std::move(*value);
    x.boost_value = bj::parse(x.text);
    return x;
  }();
  return f;
}

void BM_EngineStrictRead(benchmark::State& state) {
  const std::string& text = fixture().text;
  for (auto _ : state) {
    auto v = tabulon::vorn::parse_strict_json(text);
    if (!v) state.SkipWithError("refused");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CanonicalStrictRead(benchmark::State& state) {
  const std::string& text = fixture().text;
  for (auto _ : state) {
    auto v = tabulon::canonical_parse_strict(text);
    if (!v) state.SkipWithError("refused");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_BoostParse(benchmark::State& state) {
  const std::string& text = fixture().text;
  for (auto _ : state) {
    auto v = bj::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_CanonicalWrite(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto out = tabulon::canonical_json_encode_value(f.value);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

void BM_BoostSerialize(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto out = bj::serialize(f.boost_value);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

BENCHMARK(BM_EngineStrictRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanonicalStrictRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanonicalWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostSerialize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
