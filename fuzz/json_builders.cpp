// The strict readers' two JSON value builders against each other. Whatever the direct builder
// accepts, the reference builder (Boost.JSON's SAX parser under our handler) accepts with the
// same value, the text ending after it; a complete text the reference accepts, the direct
// builder accepts too (unless an exponent is longer than it reads itself); and the combined
// builder that the readers use gives exactly the reference's value or failure (kind, message
// and offset). Under the plain rules, the bounded mode's rules and the engine reader's number
// rule.

#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzz_support.h"
#include "platform/json_build.h"
#include "vorn/strict_json.h"

using namespace tabulon;
using namespace tabulon::json_internal;

namespace {

void check_rules(std::string_view text, const BuildRules& rules) {
  const auto direct = build_json_value_direct(text, rules);
  const auto reference = build_json_value_reference(text, rules);
  if (direct) {
    fuzz::check(reference.has_value(), "the direct builder accepts what the reference refuses");
    fuzz::check(reference->end == text.size() && direct->end == text.size(),
                "the direct builder accepts a text with more after its value");
    fuzz::check(direct->value == reference->value, "the builders build different values");
  } else if (reference && reference->end == text.size()) {
    fuzz::check(has_long_exponent(text), "the direct builder refuses a complete text");
  }
  const auto combined = build_json_value(text, rules);
  fuzz::check(combined.has_value() == reference.has_value(),
              "the combined builder decides otherwise than the reference");
  if (combined) {
    fuzz::check(combined->value == reference->value && combined->end == reference->end,
                "the combined builder builds another value than the reference");
  } else {
    fuzz::check(combined.error().kind == reference.error().kind &&
                    combined.error().message == reference.error().message &&
                    combined.error().offset == reference.error().offset,
                "the combined builder fails otherwise than the reference");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  static constexpr BuildRules kPlain{};
  static constexpr BuildRules kSmallBounds{.max_depth = 4, .max_string_bytes = 8, .max_entries = 4};
  check_rules(text, kPlain);
  check_rules(text, kSmallBounds);
  check_rules(text, vorn::strict_json_rules());
  return 0;
}
