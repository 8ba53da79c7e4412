// The canonical strict reader. What it accepts must write back canonically, read again to an
// equal value (unless the writer pads a large double with zeros, see below), and the second
// writing must give the same bytes (the writer's output is stable).

#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzz_support.h"
#include "platform/canonical_json.h"
#include "platform/canonical_reader.h"

using namespace tabulon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  const auto value = canonical_parse_strict(text);
  if (!value) {
    fuzz::check(value.error().kind != CanonicalParseError::Kind::InexactInteger ||
                    !canonical_integer_literals_exact(text),
                "an inexact integer refusal for a text whose integers are all exact");
    return 0;
  }
  fuzz::check(canonical_integer_literals_exact(text),
              "an accepted text with an integer literal not exact as a double");

  const auto written = canonical_json_encode_value(*value);
  fuzz::check(written.has_value(), "an accepted value that the canonical writer refuses");
  const auto reread = canonical_parse_strict(*written);
  if (!reread) {
    // The writer spells a double of 2^53 or more below 10^21 as its shortest digits padded with
    // zeros ("9223372036854776000" for 2^63), an integer literal that no double holds exactly,
    // which this reader refuses. Every other refusal of the writer's output is a fault.
    fuzz::check(reread.error().kind == CanonicalParseError::Kind::InexactInteger &&
                    !canonical_integer_literals_exact(*written),
                "canonical output that the canonical reader refuses");
    return 0;
  }
  fuzz::check(fuzz::same_json(*value, *reread), "canonical output reads as another value");
  const auto rewritten = canonical_json_encode_value(*reread);
  fuzz::check(rewritten.has_value() && *rewritten == *written,
              "the canonical writer is not stable over its own output");
  return 0;
}
