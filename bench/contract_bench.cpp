// The contract reader beside the engine's strict reader alone, on a realistic contract of about
// 1 MB: the fake engine's contract with its entities and operations repeated under new names.
// Target: reading the contract within 2 times the time of parsing the same text.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/canonical_json.h"
#include "vorn/contract.h"
#include "vorn/strict_json.h"

namespace {

// Each search resumes after the inserted text, so a replacement that contains `from` (person to
// person2) is not rewritten again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Aborts when the canonical writer refuses, so the contract is never built from partial text.
std::string encode(const tabulon::JsonValue& value) {
  auto text = tabulon::canonical_json_encode_value(value);
  if (!text) std::abort();
  return *text;
}

// The fake engine's contract, its entities and operations repeated (as "person2", "team2", ...)
// until the text reaches `target_bytes`.
std::string make_contract(std::size_t target_bytes) {
  // A missing file leaves source empty; the strict read below then fails and aborts.
  std::ifstream file(std::string(TABULON_SOURCE_DIR) + "/tests/support/records_contract.json");
  const std::string source((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  auto value = tabulon::vorn::parse_strict_json(source);
  if (!value) std::abort();
  std::string entities;
  std::string operations;
  // Each entity and operation is re-encoded and prefixed with a comma; the erase below drops the
  // first comma.
  for (const auto& e : value->find("entities")->as_array()) entities += "," + encode(e);
  for (const auto& o : value->find("operations")->as_array()) operations += "," + encode(o);
  entities.erase(0, 1);
  operations.erase(0, 1);
  std::string all_entities = entities;
  std::string all_operations = operations;
  // Copies are numbered from 2; only entities and operations count toward the target, so the
  // finished text is slightly larger.
  for (int copy = 2; all_entities.size() + all_operations.size() < target_bytes; ++copy) {
    const std::string suffix = std::to_string(copy);
    const auto renamed = [&](const std::string& text) {
      return replace_all(replace_all(text, "person", "person" + suffix), "team", "team" + suffix);
    };
    all_entities += "," + renamed(entities);
    all_operations += "," + renamed(operations);
  }
  // The metadata fields are fixed, while revision, actions and statisticalDatasets come from the
  // source contract unchanged.
  return R"({"metadataVersion":"1","id":"records","version":"2025.3","revision":)" +
         encode(*value->find("revision")) + R"(,"entities":[)" + all_entities +
         R"(],"operations":[)" + all_operations + R"(],"actions":)" +
         encode(*value->find("actions")) + R"(,"statisticalDatasets":)" +
         encode(*value->find("statisticalDatasets")) + "}";
}

// Built once and checked to be accepted by the contract reader before any timing, aborting
// otherwise.
const std::string& contract_text() {
  static const std::string text = [] {
    std::string t = make_contract(1 << 20);
    if (!tabulon::vorn::parse_contract_document(t)) std::abort();
    return t;
  }();
  return text;
}

// The parse alone, the baseline the contract reader is compared with.
void BM_StrictParse(benchmark::State& state) {
  const std::string& text = contract_text();
  for (auto _ : state) {
    auto v = tabulon::vorn::parse_strict_json(text);
    if (!v) state.SkipWithError("refused");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The full contract read of the same text.
void BM_ContractRead(benchmark::State& state) {
  const std::string& text = contract_text();
  for (auto _ : state) {
    auto v = tabulon::vorn::parse_contract_document(text);
    if (!v) state.SkipWithError("refused");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_StrictParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContractRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
