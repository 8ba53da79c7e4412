// The engine's strict JSON reader, both modes. What the general mode accepts must write back
// canonically (unless it holds an integer no double represents), read again to an equal value
// (numbers as doubles) through both strict readers, and write the same bytes a second time.
// The bounded mode must build what the plain builder builds, or refuse with the same reason or
// its resource bound; its number-checking variant must agree with it and the number check. Where the canonical reader accepts the same text too, both must read the
// same value. The walk that builds no value (strict_json_accepts_sorted) accepts nothing the
// reader refuses.

#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzz_support.h"
#include "platform/canonical_json.h"
#include "platform/canonical_reader.h"
#include "vorn/strict_json.h"

using namespace tabulon;
using vorn::StrictJsonError;

namespace {

void check_bounded_mode(std::string_view text) {
  const auto plain = vorn::build_strict_json_value(text);
  const auto bounded = vorn::build_bounded_json_value(text);
  if (bounded) {
    fuzz::check(plain.has_value(), "the bounded mode builds a value the builder refuses");
    fuzz::check(plain->end == bounded->end && plain->value == bounded->value,
                "the bounded mode builds another value than the builder");
  } else if (bounded.error() != StrictJsonError::ResourceBound) {
    fuzz::check(!plain.has_value() && plain.error() == bounded.error(),
                "the bounded mode refuses for another reason than the builder");
  }

  // The bounded mode that checks numbers as it reads them: what it reads is what the bounded
  // mode reads, and its numbers pass the round-trip check; what the bounded mode reads with
  // numbers that pass, it reads too.
  const auto checked = vorn::build_bounded_checked_json_value(text);
  if (checked) {
    fuzz::check(bounded && bounded->end == checked->end && bounded->value == checked->value,
                "the checked bounded mode reads another value than the bounded mode");
    fuzz::check(vorn::check_json_numbers(text.substr(0, checked->end)).has_value(),
                "the checked bounded mode accepts a number that fails the round-trip check");
  } else if (bounded && vorn::check_json_numbers(text.substr(0, bounded->end))) {
    fuzz::fail("the checked bounded mode refuses a value whose numbers pass the check");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  check_bounded_mode(text);
  const auto value = vorn::parse_strict_json(text);
  // The walk without a value accepts only what the reader accepts.
  fuzz::check(value.has_value() || !vorn::strict_json_accepts_sorted(text),
              "the sorted walk accepted a text the reader refuses");
  if (!value) return 0;
  fuzz::check(vorn::check_json_numbers(text).has_value(),
              "an accepted text whose numbers fail the round-trip check");

  const auto canonical = canonical_parse_strict(text);
  if (canonical) {
    fuzz::check(fuzz::same_json(*value, *canonical),
                "the engine and canonical readers read one text as different values");
  }

  const auto written = canonical_json_encode_value(*value);
  if (!written) {
    fuzz::check(written.error() == CanonicalEncodeError::InexactInteger,
                "an accepted value the canonical writer refuses for a non-finite number");
    return 0;
  }
  // The canonical writing holds every number as a double: an integer of 2^53 or more comes
  // back as the integer its shortest double digits spell (2^63 is written 9223372036854776000),
  // so numbers are compared as doubles from here on.
  const auto reread = vorn::parse_strict_json(*written);
  fuzz::check(reread.has_value(), "canonical output that the engine reader refuses");
  fuzz::check(fuzz::same_json_as_doubles(*value, *reread),
              "canonical output reads as another value");
  // The canonical reader refuses those zero-padded digits (see the canonical reader's
  // target); whatever it reads must be the same value.
  const auto reread_canonical = canonical_parse_strict(*written);
  fuzz::check(reread_canonical.has_value()
                  ? fuzz::same_json_as_doubles(*value, *reread_canonical)
                  : !canonical_integer_literals_exact(*written),
              "canonical output of an engine value that the canonical reader reads otherwise");
  // The integers read back may have no exact double; when they have, the writing is stable.
  const auto rewritten = canonical_json_encode_value(*reread);
  fuzz::check(rewritten ? *rewritten == *written
                        : rewritten.error() == CanonicalEncodeError::InexactInteger,
              "the canonical writer is not stable over its own output");
  return 0;
}
