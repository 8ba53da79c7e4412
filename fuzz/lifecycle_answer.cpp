// Answers of executed lifecycle actions: the execution reader, then the outcome check against
// an action of each operation. Input: one byte choosing the operation (its low two bits),
// then the body.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "vorn/lifecycle.h"
#include "vorn/read_query.h"
#include "vorn/strict_json.h"

using namespace tabulon;
using namespace tabulon::vorn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto value = parse_strict_json(fuzz::as_text(data + 1, size - 1));
  if (!value) return 0;
  const auto answer = parse_lifecycle_execution_response(*value);
  if (!answer) return 0;
  fuzz::check(parse_canonical_uuid(answer->id), "an answer whose id is not a canonical UUID");
  fuzz::check(answer->revision >= 1, "an answer of revision 0");
  fuzz::check(!answer->snapshot.empty() && answer->snapshot.size() <= 4096,
              "a snapshot outside its bounds");

  // The action the answer would confirm: its own record, revision and proposal.
  VornLifecycleAction action;
  action.operation = static_cast<LifecycleOperation>(data[0] & 3);
  action.record_identifier = answer->id;
  action.expected_revision = answer->revision;
  action.proposal_version = answer->request.proposal_version.value_or(1);
  if (action.operation == LifecycleOperation::ReviseRequest && action.proposal_version > 1)
    --action.proposal_version;
  action.effect_digest = answer->request.effect_digest;
  if (!check_lifecycle_outcome(action, *answer)) return 0;
  fuzz::check(answer->snapshot.size() == 42 && answer->snapshot.starts_with("vorn1_"),
              "an outcome accepted with a snapshot that is not vorn1_ and a UUID");
  constexpr LifecycleState kStates[] = {LifecycleState::Submitted, LifecycleState::Draft,
                                        LifecycleState::Cancelled, LifecycleState::Applied};
  fuzz::check(answer->request.vorn_state == kStates[data[0] & 3],
              "an outcome accepted in a state its operation does not produce");
  fuzz::check(answer->request.application.has_value() ==
                  (action.operation == LifecycleOperation::ApplyRequest),
              "an outcome accepted with an application its operation does not make");
  // Another record or revision is never the outcome.
  VornLifecycleAction later = action;
  ++later.expected_revision;
  fuzz::check(!check_lifecycle_outcome(later, *answer), "an outcome accepted for another revision");
  return 0;
}
