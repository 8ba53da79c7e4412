// A page of about 1 MB of casework documents: the strict JSON read of the text alone beside the
// same read followed by the table-driven document reader into typed values, and beside the
// document reader reading the text itself in one pass (the path of answers). Target: reading
// into typed values within 2 times the strict parse.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "casework/documents.h"
#include "casework/value_forms.h"
#include "platform/json_document.h"
#include "platform/uuid.h"

namespace {

using namespace tabulon;
using namespace tabulon::casework;

// An item shaped like a work item, made of the shared documents and value forms.
struct BenchItem {
  Uuid item_id{};
  SubjectRef subject;
  SourceBinding binding;
  PolicyBinding policy;
  Instant updated_at;
  std::int64_t revision = 0;
  std::optional<IssuerPrincipal> holder;
  std::vector<CaseworkAction> actions;
};
// Binds each BenchItem member to its JSON name and value form; holder alone is read with optional,
// the other seven with required, and every item that page_text writes carries all eight names.
constexpr auto kBenchItem = document_rules<BenchItem>(
    "struct BenchItem", required<&BenchItem::item_id, UuidText>("itemId"),
    required<&BenchItem::subject, Nested<kSubjectRef>>("subject"),
    required<&BenchItem::binding, Nested<kSourceBinding>>("binding"),
    required<&BenchItem::policy, Nested<kPolicyBinding>>("policy"),
    required<&BenchItem::updated_at, DateTime>("updatedAt"),
    required<&BenchItem::revision, Revision>("revision"),
    optional<&BenchItem::holder, Nested<kIssuerPrincipal>>("holder"),
    required<&BenchItem::actions, List<Nested<kCaseworkAction>>>("actions"));
// The page rules over BenchItem that both typed benchmarks below read with, so they decode the
// same shape.
constexpr const auto& kBenchPage = kPage<BenchItem, kBenchItem>;

// Each of the n characters is a lowercase hex digit picked by rng() % 16, so a fixed seed always
// yields the same string.
std::string hex(std::mt19937_64& rng, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(kHex[rng() % 16]);
  return s;
}

// Seed 21 makes the page the same on every run; items are appended until the text reaches 1 << 20
// bytes.
std::string page_text() {
  std::mt19937_64 rng(21);
  std::string out = R"({"items":[)";
  // The size is checked before each item, so the last item carries the text past 1048576 bytes and
  // the closing fields add a little more.
  for (int i = 0; out.size() < (1u << 20); ++i) {
    if (i > 0) out += ',';
    // A 36-character id in 8-4-4-4-12 groups, reused as itemId and inside both action hrefs.
    const std::string id = hex(rng, 8) + "-" + hex(rng, 4) + "-" + hex(rng, 4) + "-" +
                           hex(rng, 4) + "-" + hex(rng, 12);
    // Fields vary with i: generation g0 to g6 from i % 7, day 1 to 9 from 1 + i % 9, the hour and
    // minute digits from i % 10, and revision 1000 + i, which is also written as an escaped quoted
    // ifMatch such as "\"1005\"" for i = 5.
    out += R"({"itemId":")" + id + R"(","subject":{"sourceId":"permits","kind":"application",)" +
           R"("id":"APP-)" + std::to_string(i) + R"("},"binding":{"sourceRevision":"rev-)" +
           hex(rng, 10) + R"(","version":"v3","integrity":"sha256:)" + hex(rng, 64) +
           R"(","generation":"g)" + std::to_string(i % 7) + R"("},"policy":{"id":"review-policy",)" +
           R"("version":"2.1","digest":"sha256:)" + hex(rng, 64) +
           R"("},"updatedAt":"2026-03-0)" + std::to_string(1 + i % 9) + "T1" +
           std::to_string(i % 10) + R"(:2)" + std::to_string(i % 10) + R"(:07.25+02:00",)" +
           R"("revision":)" + std::to_string(1000 + i) +
           R"(,"holder":{"issuer":"https://login.example","subject":"user-)" + hex(rng, 12) +
           R"("},"actions":[{"operation":"claim","href":"/v1/work-items/)" + id +
           R"(/claim","ifMatch":"\")" + std::to_string(1000 + i) +
           R"(\""},{"operation":"release","href":"/v1/work-items/)" + id +
           R"(/release","ifMatch":"\")" + std::to_string(1000 + i) + R"(\""}]})";
  }
  // Closes the items array, then adds the page's nextCursor and status beside it.
  out += R"(],"nextCursor":"c-1","status":"complete"})";
  return out;
}

// Built once on first call and shared by the three benchmarks, so each run reads the same bytes.
const std::string& text() {
  static const std::string t = page_text();
  return t;
}

// The baseline: the text parsed to a JsonValue and nothing more.
void BM_StrictParse(benchmark::State& state) {
  for (auto _ : state) {
    auto value = read_json_document(text());
    if (!value) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(value);
  }
  // Iterations times text size, so the report shows bytes per second of input text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_StrictParse)->Unit(benchmark::kMillisecond);

// Parse then typed read; its time minus BM_StrictParse's is the cost of read_document alone.
void BM_ReadTypedPage(benchmark::State& state) {
  for (auto _ : state) {
    auto value = read_json_document(text());
    if (!value) state.SkipWithError("parse failed");
    auto page = read_document(*value, kBenchPage);
    if (!page) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_ReadTypedPage)->Unit(benchmark::kMillisecond);

// The typed reader takes the text directly; no JsonValue is produced in this loop.
void BM_ReadTypedPageFromText(benchmark::State& state) {
  for (auto _ : state) {
    auto page = read_document_text(text(), kBenchPage);
    if (!page) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(page);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_ReadTypedPageFromText)->Unit(benchmark::kMillisecond);

}  // namespace

// Google Benchmark's main runs every benchmark registered above.
BENCHMARK_MAIN();
