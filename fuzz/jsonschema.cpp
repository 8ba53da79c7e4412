// The JSON Schema validator: compile a schema from the server's bytes, then validate a value.
// Input: one flags byte (bit 0: assert formats), the schema's JSON text, a NUL byte, the
// value's JSON text. Both texts are read with the engine's strict reader.
//
// Properties: compiling and validating end (no crash, hang or unbounded recursion); a schema
// that compiles conforms to the 2020-12 meta-schema; validation is repeatable and a failure's
// instance location points into the value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "jsonschema/jsonschema.h"
#include "vorn/strict_json.h"

namespace js = tabulon::jsonschema;
using tabulon::JsonValue;

namespace {

const js::Schema& meta_schema() {
  static const auto meta = [] {
    JsonValue ref;
    JsonValue::object_from_unsorted(
        {{"$ref", JsonValue::string("https://json-schema.org/draft/2020-12/schema")}}, ref);
    auto compiled = js::compile(ref);
    tabulon::fuzz::check(compiled.has_value(), "the meta-schema reference compiles");
    return *compiled;
  }();
  return *meta;
}

// The value at an RFC 6901 pointer, or null when the pointer leads nowhere.
const JsonValue* at_pointer(const JsonValue& root, const std::string& pointer) {
  const JsonValue* at = &root;
  std::size_t i = 0;
  while (i < pointer.size()) {
    if (pointer[i] != '/') return nullptr;
    const std::size_t end = pointer.find('/', i + 1);
    std::string token = pointer.substr(i + 1, end == std::string::npos ? end : end - i - 1);
    for (std::size_t k = 0; (k = token.find('~', k)) != std::string::npos; ++k) {
      token.replace(k, 2, token.compare(k, 2, "~1") == 0 ? "/" : "~");
    }
    if (at->is_object()) {
      at = at->find(token);
    } else if (at->is_array()) {
      const std::size_t index = std::stoul(token);
      at = index < at->as_array().size() ? &at->as_array()[index] : nullptr;
    } else {
      return nullptr;
    }
    if (at == nullptr) return nullptr;
    i = end == std::string::npos ? pointer.size() : end;
  }
  return at;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = tabulon::fuzz::as_text(data + 1, size - 1);
  const std::size_t nul = text.find('\0');
  auto schema = tabulon::vorn::parse_strict_json(text.substr(0, nul));
  if (!schema) return 0;
  js::CompileOptions options;
  options.assert_formats = (data[0] & 1) != 0;
  const auto compiled = js::compile(*schema, options);
  if (!compiled) return 0;
  tabulon::fuzz::check(js::validate(meta_schema(), *schema).has_value(),
                       "a compiled schema conforms to the meta-schema");
  if (nul == std::string_view::npos) return 0;
  const auto value = tabulon::vorn::parse_strict_json(text.substr(nul + 1));
  if (!value) return 0;
  const auto first = js::validate(**compiled, *value);
  const auto second = js::validate(**compiled, *value);
  tabulon::fuzz::check(first.has_value() == second.has_value(), "validation repeats");
  if (!first) {
    tabulon::fuzz::check(first.error().instance_location == second.error().instance_location,
                         "the failure location repeats");
    tabulon::fuzz::check(at_pointer(*value, first.error().instance_location) != nullptr,
                         "the failure location points into the value");
  }
  return 0;
}
