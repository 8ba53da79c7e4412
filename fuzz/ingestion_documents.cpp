// Ingestion answers: the run, page, receipt and chunk submission readers, and their writers.
// Input: one selector byte (0 run, 1 page, 2 receipt, 3 submission answer; others wrap), then
// the JSON text.

#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzz_support.h"
#include "vorn/ingestion.h"
#include "vorn/strict_json.h"

using namespace tabulon;
using namespace tabulon::vorn;

namespace {

// Every reader may refuse with ResponseMismatch; only the receipt and submission readers, called
// with erasable true, may also refuse with ErasedReceiptBody.
void check_refusal(IngestionError error, bool erasable) {
  fuzz::check(error == IngestionError::ResponseMismatch ||
                  (erasable && error == IngestionError::ErasedReceiptBody),
              "a reader refused with an error that is not a reader's");
}

// A written run reads back to the same run.
void round_trip(const IngestionRun& run) {
  // Relies on the run's operator==, so any member the writer drops or alters fails the check.
  auto again = parse_ingestion_run(ingestion_run_to_json(run));
  fuzz::check(again.has_value() && *again == run, "a run that does not read back to itself");
}

void round_trip(const ChunkReceipt& receipt) {
  // Receipts use the same write-then-read round trip as runs, through write_chunk_receipt.
  const JsonValue written = write_chunk_receipt(receipt);
  auto again = parse_chunk_receipt(written);
  fuzz::check(again.has_value() && *again == receipt, "a receipt that does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input has no selector byte.
  if (size == 0) return 0;
  // The body is parsed as strict JSON before the selector is used, so text the strict reader
  // refuses ends the run and only refusals of valid JSON reach the readers.
  auto value = parse_strict_json(fuzz::as_text(data + 1, size - 1));
  if (!value) return 0;
  // The selector wraps by modulo 4: byte 6 goes to case 2 and byte 7 to the submission answer.
  switch (data[0] % 4) {
    case 0: {
      auto run = parse_ingestion_run(*value);
      // The comma expression runs the refusal check and then returns 0.
      if (!run) return check_refusal(run.error(), false), 0;
      // blocked_reason is present exactly when the status is Blocked, complete matches Complete,
      // and neither the chunk index nor the committed items pass their totals.
      fuzz::check(run->blocked_reason.has_value() == (run->status == IngestionRunStatus::Blocked) &&
                      run->complete == (run->status == IngestionRunStatus::Complete) &&
                      run->next_chunk_index <= run->chunk_count &&
                      run->committed_items <= run->item_count,
                  "a run accepted against its cross-member rules");
      round_trip(*run);
      break;
    }
    case 1: {
      auto page = parse_ingestion_run_list(*value);
      if (!page) return check_refusal(page.error(), false), 0;
      // A cursor appears exactly when more pages follow.
      fuzz::check(page->next_after.has_value() == page->has_more, "a page with a stray cursor");
      for (const IngestionRun& run : page->runs) round_trip(run);
      // Only runs and cursor are compared; has_more follows from the cursor by the rule just
      // checked.
      auto again = parse_ingestion_run_list(ingestion_run_page_to_json(*page));
      fuzz::check(again.has_value() && again->runs == page->runs &&
                      again->next_after == page->next_after,
                  "a page that does not read back to itself");
      break;
    }
    case 2: {
      auto receipt = parse_chunk_receipt(*value);
      if (!receipt) return check_refusal(receipt.error(), true), 0;
      round_trip(*receipt);
      break;
    }
    default: {
      auto answer = parse_chunk_submit_response(*value);
      if (!answer) return check_refusal(answer.error(), true), 0;
      // A submission answer carries a run and a receipt, each round-tripped on its own.
      round_trip(answer->run);
      round_trip(answer->receipt);
      break;
    }
  }
  return 0;
}
