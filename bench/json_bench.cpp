// The strict readers and the canonical writer beside Boost.JSON's parse and serialize and
// simdjson's own parse (DOM, and On-Demand walking every value), on a deterministic document of
// about 1 MB of records. Targets: each strict reader at 600 MB/s or more, the canonical writer
// within 1.5 times the time of bj::serialize, the tree at most twice the text in heap bytes.
// The readers' two builders are measured alone as well: the direct builder (every accepted
// text) and the reference builder (which reads every refused text again for its report).
//
// Heap bytes are the allocator's bytes in use (mallinfo2, its per-block overhead included)
// held by one read outside the timed loop.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <random>
#include <string>

#include "bench/arena_tree.h"
#include "bench/record_document.h"
#include "platform/canonical_json.h"
#include "platform/canonical_reader.h"
#include "platform/json_build.h"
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

// Heap bytes held by what `read` returns, per byte of text.
template <class Read>
double heap_per_text_byte(Read&& read) {
  const std::string& text = fixture().text;
  const auto before = static_cast<double>(mallinfo2().uordblks);
  auto held = read(text);
  const auto after = static_cast<double>(mallinfo2().uordblks);
  benchmark::DoNotOptimize(held);
  return (after - before) / static_cast<double>(text.size());
}

void BM_EngineStrictRead(benchmark::State& state) {
  const std::string& text = fixture().text;
  for (auto _ : state) {
    auto v = tabulon::vorn::parse_strict_json(text);
    if (!v) state.SkipWithError("refused");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["heap_per_text_byte"] =
      heap_per_text_byte([](const std::string& t) { return tabulon::vorn::parse_strict_json(t); });
}

void BM_CanonicalStrictRead(benchmark::State& state) {
  const std::string& text = fixture().text;
  for (auto _ : state) {
    auto v = tabulon::canonical_parse_strict(text);
    if (!v) state.SkipWithError("refused");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["heap_per_text_byte"] =
      heap_per_text_byte([](const std::string& t) { return tabulon::canonical_parse_strict(t); });
}

void BM_BoostParse(benchmark::State& state) {
  const std::string& text = fixture().text;
  for (auto _ : state) {
    auto v = bj::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["heap_per_text_byte"] =
      heap_per_text_byte([](const std::string& t) { return bj::parse(t); });
}

constexpr tabulon::json_internal::BuildRules kPlainRules{};

void BM_DirectBuilder(benchmark::State& state) {
  const std::string& text = fixture().text;
  for (auto _ : state) {
    auto v = tabulon::json_internal::build_json_value_direct(text, kPlainRules);
    if (!v) state.SkipWithError("refused");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["heap_per_text_byte"] = heap_per_text_byte([](const std::string& t) {
    return tabulon::json_internal::build_json_value_direct(t, kPlainRules);
  });
}

void BM_ReferenceBuilder(benchmark::State& state) {
  const std::string& text = fixture().text;
  for (auto _ : state) {
    auto v = tabulon::json_internal::build_json_value_reference(text, kPlainRules);
    if (!v) state.SkipWithError("refused");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["heap_per_text_byte"] = heap_per_text_byte([](const std::string& t) {
    return tabulon::json_internal::build_json_value_reference(t, kPlainRules);
  });
}

// The floor of the tree type itself: copying a read tree makes the same allocations and writes
// the same values without reading any text.
// Counters: heap blocks of the tree (containers with entries, strings past the inline buffer
// of 15 bytes) and object members, per kilobyte of text.
void count_tree(const tabulon::JsonValue& v, double& blocks, double& members) {
  if (v.is_string()) {
    blocks += v.as_string().size() > 15 ? 1 : 0;
  } else if (v.is_array()) {
    blocks += v.as_array().empty() ? 0 : 1;
    for (const auto& e : v.as_array()) count_tree(e, blocks, members);
  } else if (v.is_object()) {
    blocks += v.as_object().empty() ? 0 : 1;
    members += static_cast<double>(v.as_object().size());
    for (const auto& m : v.as_object()) {
      blocks += m.name.size() > 15 ? 1 : 0;
      count_tree(m.value, blocks, members);
    }
  }
}

void BM_TreeCopy(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    tabulon::JsonValue copy = f.value;
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
  double blocks = 0;
  double members = 0;
  count_tree(f.value, blocks, members);
  const double kilobytes = static_cast<double>(f.text.size()) / 1024;
  state.counters["heap_blocks_per_kb"] = blocks / kilobytes;
  state.counters["members_per_kb"] = members / kilobytes;
  state.counters["member_bytes"] = sizeof(tabulon::JsonMember);
  state.counters["value_bytes"] = sizeof(tabulon::JsonValue);
}

// simdjson's DOM parse: the parser (and its tape) reused between documents, as simdjson
// intends; the document is the parser's own.
void BM_SimdjsonDom(benchmark::State& state) {
  const std::string& text = fixture().text;
  simdjson::padded_string padded(text);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) state.SkipWithError("refused");
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// simdjson On-Demand, touching every value once (strings unescaped, numbers converted), so
// that the whole text is validated as it is read.
std::size_t walk(simdjson::ondemand::value v) {
  using T = simdjson::ondemand::json_type;
  switch (v.type()) {
    case T::array: {
      std::size_t n = 0;
      for (auto e : v.get_array()) n += walk(e.value());
      return n + 1;
    }
    case T::object: {
      std::size_t n = 0;
      for (auto field : v.get_object()) {
        std::string_view key = field.unescaped_key();
        n += key.size() + walk(field.value());
      }
      return n + 1;
    }
    case T::string:
      return std::string_view(v.get_string()).size();
    case T::number:
      return static_cast<std::size_t>(double(v.get_double()) != 0);
    case T::boolean:
      return static_cast<std::size_t>(bool(v.get_bool()));
    case T::null:
      return static_cast<std::size_t>(v.is_null());
  }
  return 0;
}

void BM_SimdjsonOnDemand(benchmark::State& state) {
  const std::string& text = fixture().text;
  simdjson::padded_string padded(text);
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    auto doc = parser.iterate(padded);
    benchmark::DoNotOptimize(walk(doc.get_value()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The readers' scanner under the engine's rules (argument 1; 2 also stores each repeated member
// name once) or plain rules (0), building the arena tree of bench/arena_tree.h: what the same
// reading costs without JsonValue's per-string and per-container heap blocks, and the heap
// such a tree holds.
void BM_ArenaTree(benchmark::State& state) {
  const Fixture& f = fixture();
  const tabulon::json_internal::BuildRules& rules =
      state.range(0) != 0 ? tabulon::vorn::strict_json_rules() : kPlainRules;
  const bool intern = state.range(0) == 2;
  {
    auto doc = tabulon::bench::read_arena_tree(f.text, rules, intern);
    if (!doc || !tabulon::bench::same_tree(doc->root, f.value)) {
      state.SkipWithError("the arena tree differs from the engine reader's");
      return;
    }
    state.counters["tree_bytes_per_text_byte"] =
        static_cast<double>(doc->arena.used()) / static_cast<double>(f.text.size());
  }
  for (auto _ : state) {
    auto doc = tabulon::bench::read_arena_tree(f.text, rules, intern);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
  state.counters["heap_per_text_byte"] = heap_per_text_byte(
      [&rules, intern](const std::string& t) {
        return tabulon::bench::read_arena_tree(t, rules, intern);
      });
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
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SimdjsonOnDemand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectBuilder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceBuilder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArenaTree)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanonicalWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoostSerialize)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
