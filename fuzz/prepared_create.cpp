// The prepared create document as a caller hands it back: the wiping strict reader and the
// create document's form. Input: the document bytes.

#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzz_support.h"
#include "vorn/prepared_documents.h"
#include "vorn/strict_json.h"

using namespace tabulon;
using namespace tabulon::vorn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto document = read_prepared_document(text);
  // The wiping reader reads exactly what the engine's strict reader reads, to the same tree.
  const auto plain = parse_strict_json(text);
  fuzz::check(document.has_value() == plain.has_value(),
              "the prepared-document reader and the strict reader disagree");
  if (!document) return 0;
  fuzz::check(document->get() == *plain, "the prepared-document reader built another tree");

  const auto members = read_create_evidence(document->get());
  if (!members) return 0;
  fuzz::check(members->source != nullptr && members->binding != nullptr &&
                  members->body != nullptr && members->idempotency_key != nullptr,
              "a create document read with a member missing");
  return 0;
}
