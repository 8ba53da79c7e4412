// The JSON Schema validator on the benchmarks' 1 MB record document, side by side with the
// engine's strict reader on the same text (target: validating within 2 times the read), and
// compiling schemas of contract size, the 2020-12 meta-schema among them (target: under a
// millisecond each; every compile includes the check against the meta-schema).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "bench/record_document.h"
#include "jsonschema/jsonschema.h"
#include "jsonschema/metaschemas.h"
#include "vorn/strict_json.h"

namespace {

namespace js = tabulon::jsonschema;
using tabulon::JsonValue;

// A closed schema for the records of make_document, as a contract would declare it.
constexpr std::string_view kRecordSchema = R"({
  "$schema": "https://json-schema.org/draft/2020-12/schema",
  "type": "array",
  "items": {
    "type": "object",
    "additionalProperties": false,
    "required": ["id", "uuid", "name", "email", "active", "balance", "delta", "visits",
                 "createdAt", "note", "tags", "readings", "address", "parent"],
    "properties": {
      "id": {"type": "integer", "minimum": 1},
      "uuid": {"type": "string", "pattern": "^[a-z]{32}$"},
      "name": {"type": "string", "minLength": 1, "maxLength": 64},
      "email": {"type": "string", "format": "email", "maxLength": 254},
      "active": {"type": "boolean"},
      "balance": {"type": "number", "minimum": 0, "multipleOf": 0.01},
      "delta": {"type": "integer", "minimum": -1000000, "maximum": 1000000},
      "visits": {"type": "integer", "minimum": 0},
      "createdAt": {"type": "string", "format": "date-time"},
      "note": {"type": "string", "maxLength": 1000},
      "tags": {"type": "array", "maxItems": 16, "items": {"type": "string", "minLength": 1}},
      "readings": {"type": "array", "maxItems": 16, "items": {"type": "number"}},
      "address": {"$ref": "#/$defs/address"},
      "parent": {"type": ["integer", "null"], "minimum": 1}
    }
  },
  "$defs": {
    "address": {
      "type": "object",
      "additionalProperties": false,
      "required": ["street", "city", "zip", "geo"],
      "properties": {
        "street": {"type": "string", "maxLength": 200},
        "city": {"type": "string", "maxLength": 100},
        "zip": {"type": "string", "pattern": "^[0-9]{5}$"},
        "geo": {
          "type": "object",
          "additionalProperties": false,
          "required": ["lat", "lon"],
          "properties": {
            "lat": {"type": "number", "minimum": -90, "maximum": 90},
            "lon": {"type": "number", "minimum": -180, "maximum": 180}
          }
        }
      }
    }
  }
})";

JsonValue read(std::string_view text) {
  auto v = tabulon::vorn::parse_strict_json(text);
  if (!v) std::abort();
  return std::move(*v);
}

// A schema near the contract bound of 65,536 canonical bytes: many closed object properties.
std::string large_schema() {
  std::string s = R"({"type": "object", "additionalProperties": false, "properties": {)";
  for (int i = 0; s.size() < 60000; ++i) {
    if (i > 0) s += ',';
    s += "\"field" + std::to_string(i) + R"(": {"type": "object", "additionalProperties": false,
      "required": ["code"], "properties": {"code": {"type": "string", "pattern": "^[A-Z]{3}$"},
      "amount": {"type": "number", "minimum": 0}, "note": {"type": ["string", "null"]}}})";
  }
  return s + "}}";
}

struct Fixture {
  std::string text;
  JsonValue value;
  std::shared_ptr<const js::Schema> schema;
  std::shared_ptr<const js::Schema> asserting;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture x;
    x.text = tabulon::bench::make_document(1 << 20);
    x.value = read(x.text);
    x.schema = *js::compile(read(kRecordSchema));
    js::CompileOptions options;
    options.assert_formats = true;
    x.asserting = *js::compile(read(kRecordSchema), options);
    for (const auto* s : {&x.schema, &x.asserting}) {
      if (auto r = js::validate(**s, x.value); !r) {
        std::cerr << "the document does not validate: " << r.error().message << " at "
                  << r.error().instance_location << "\n";
        std::abort();
      }
    }
    return x;
  }();
  return f;
}

void BM_StrictRead(benchmark::State& state) {
  const std::string& text = fixture().text;
  for (auto _ : state) {
    auto v = tabulon::vorn::parse_strict_json(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void validate_bench(benchmark::State& state, const js::Schema& schema) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    auto r = js::validate(schema, f.value);
    if (!r) state.SkipWithError("refused");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}

void BM_Validate(benchmark::State& state) { validate_bench(state, *fixture().schema); }
void BM_ValidateAssertingFormats(benchmark::State& state) {
  validate_bench(state, *fixture().asserting);
}

void compile_bench(benchmark::State& state, const JsonValue& schema) {
  for (auto _ : state) {
    auto s = js::compile(schema);
    if (!s) state.SkipWithError(s.error().message.c_str());
    benchmark::DoNotOptimize(s);
  }
}

void BM_CompileRecordSchema(benchmark::State& state) { compile_bench(state, read(kRecordSchema)); }
void BM_CompileMetaSchema(benchmark::State& state) {
  compile_bench(state, read(js::detail::kMetaSchemaTexts[0]));
}
void BM_CompileLargeSchema(benchmark::State& state) {
  const std::string text = large_schema();
  state.counters["bytes"] = static_cast<double>(text.size());
  compile_bench(state, read(text));
}

BENCHMARK(BM_StrictRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateAssertingFormats)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileRecordSchema)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileMetaSchema)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompileLargeSchema)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
