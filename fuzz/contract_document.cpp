// The engine contract reader: the contract document from the server's bytes, and the read-only
// views a Python program gets of what it accepts.
//
// Properties: reading ends (no crash, hang or unbounded recursion) with a contract or one of the
// reader's codes, the same for the same bytes; an accepted contract has distinct entity ids,
// entity routes and operation ids, and every view of it builds (a view with two members of one
// name aborts).
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "fuzz/support/fuzz_support.h"
#include "python/vorn/metadata_views.h"
#include "vorn/contract.h"

using namespace tabulon;

namespace {

template <class Entries, class Text>
bool distinct(const Entries& entries, Text&& text_of) {
  std::set<std::string_view> seen;
  for (const auto& entry : entries) {
    if (!seen.insert(text_of(entry)).second) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::as_text(data, size);
  const auto contract = vorn::parse_contract_document(body);
  const auto again = vorn::parse_contract_document(body);
  fuzz::check(contract.has_value() == again.has_value(), "the same bytes read the same way");
  if (!contract) {
    fuzz::check(again.error() == contract.error(), "the same bytes fail with the same code");
    fuzz::check(static_cast<unsigned>(contract.error()) <=
                    static_cast<unsigned>(vorn::ContractReadError::Inconsistent),
                "a known code");
    return 0;
  }
  fuzz::check(distinct(contract->entities, [](const auto& e) { return std::string_view(e.id); }),
              "entity ids are distinct");
  fuzz::check(
      distinct(contract->entities, [](const auto& e) { return std::string_view(e.route); }),
      "entity routes are distinct");
  fuzz::check(
      distinct(contract->operations, [](const auto& o) { return std::string_view(o.id); }),
      "operation ids are distinct");
  (void)vorn_py::operations_view(*contract);
  (void)vorn_py::immediate_actions_view(*contract);
  for (const auto& entity : contract->entities) {
    if (entity.change_request) (void)vorn_py::change_request_view(*entity.change_request);
  }
  return 0;
}
