// The contract document reader. Its body checks (size, strict JSON, bounds walk, numbers) must
// give exactly the code that the plain steps give in their order, although the reader checks
// numbers while it reads; an accepted contract must also be strict JSON, and reading the same
// bytes twice must give the same answer.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "fuzz/support/fuzz_support.h"
#include "vorn/contract.h"
#include "vorn/strict_json.h"

using namespace tabulon;
using vorn::ContractReadError;
using vorn::StrictJsonError;

namespace {

// The code of the first body check that fails, step by step; none when the body passes them.
std::optional<ContractReadError> body_code(std::string_view text) {
  if (text.size() > vorn::kMaxContractBytes) return ContractReadError::BodyTooLarge;
  const auto built = vorn::build_bounded_json_value(text);
  if (!built) {
    if (built.error() == StrictJsonError::DuplicateMember) return ContractReadError::DuplicateMember;
    if (built.error() == StrictJsonError::ResourceBound) return ContractReadError::ResourceBound;
    return ContractReadError::InvalidJson;
  }
  if (!vorn::only_json_whitespace(text.substr(built->end))) return ContractReadError::InvalidJson;
  std::size_t values = 0;
  if (!vorn::check_json_bounds(built->value, 0, values)) return ContractReadError::ResourceBound;
  if (!vorn::check_json_numbers(text)) return ContractReadError::InvalidJson;
  return std::nullopt;
}

bool is_body_code(ContractReadError code) {
  return code == ContractReadError::BodyTooLarge || code == ContractReadError::InvalidJson ||
         code == ContractReadError::DuplicateMember || code == ContractReadError::ResourceBound;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::as_text(data, size);
  const auto read = vorn::parse_contract_document(text);
  const auto expected = body_code(text);
  const std::optional<ContractReadError> got =
      read ? std::nullopt : std::optional(read.error());
  if (expected) {
    fuzz::check(got == expected, "the reader's body code differs from the plain steps'");
    return 0;
  }
  fuzz::check(!got || !is_body_code(*got), "a body that passes its checks refused as a body");
  const auto again = vorn::parse_contract_document(text);
  fuzz::check(again.has_value() == read.has_value() &&
                  (read.has_value() || again.error() == read.error()),
              "two reads of one text disagree");
  if (read) {
    fuzz::check(vorn::parse_strict_json(text).has_value(),
                "an accepted contract the strict reader refuses");
  }
  return 0;
}
