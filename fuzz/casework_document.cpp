// The casework document reader: one strict JSON read, then the table-driven reader of the shape
// the first byte selects. What a shape accepts must survive its own writer: the written JSON
// value, read again, is written to the same value.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "casework/documents.h"
#include "casework/drafts.h"
#include "casework/policy_documents.h"
#include "casework/problem.h"
#include "casework/work_items.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/json_document.h"

using namespace tabulon;
using namespace tabulon::casework;

namespace {

// Reads `value` with `read`, writes it with `write`, and checks the round trip.
template <class Read, class Write>
void round_trip(const JsonValue& value, Read read, Write write) {
  auto first = read(value);
  if (!first) return;
  std::optional<JsonValue> written = write(*first);
  if (!written) return;  // a date-time an offset moved outside the writable years
  auto second = read(*written);
  fuzz::check(second.has_value(), "a written document is not read again");
  std::optional<JsonValue> again = write(*second);
  fuzz::check(again.has_value() && fuzz::same_json(*written, *again),
              "a document read back is written differently");
}

template <class Doc, std::size_t N>
auto writer(const DocumentRules<Doc, N>& rules) {
  return [&rules](const Doc& doc) -> std::optional<JsonValue> {
    auto value = document_json_value(doc, rules);
    if (!value) return std::nullopt;
    return std::move(*value);
  };
}

template <class Doc, std::size_t N>
auto reader(const DocumentRules<Doc, N>& rules) {
  return [&rules](const JsonValue& value) { return read_document(value, rules); };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t shape = data[0];
  const auto text = fuzz::as_text(data + 1, size - 1);
  if (shape % 8 == 7) {  // the problem document reads text directly
    static_cast<void>(parse_casework_problem_document(text, kMaxProblemBodyBytes));
    return 0;
  }
  const auto value = read_json_document(text);
  if (!value) return 0;
  switch (shape % 8) {
    case 0:
      round_trip(*value, read_work_item_page, work_item_page_value);
      break;
    case 1:
      round_trip(*value, read_work_item, work_item_value);
      round_trip(*value, read_draft_response, draft_response_value);
      break;
    case 2:
      round_trip(*value, read_history_page, history_page_value);
      break;
    case 3:
      round_trip(*value, read_holdings_page, holdings_page_value);
      break;
    case 4:
      round_trip(*value, read_clock_occurrences, clock_occurrences_value);
      break;
    case 5:
      round_trip(*value, reader(kSourcePolicy), writer(kSourcePolicy));
      break;
    case 6:
      round_trip(*value, reader(kAssignmentRequest), writer(kAssignmentRequest));
      static_cast<void>(read_list_work_items_query(*value));
      static_cast<void>(read_save_draft_request(*value));
      break;
  }
  return 0;
}
