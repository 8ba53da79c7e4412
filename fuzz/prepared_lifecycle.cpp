// The kept lifecycle document as a caller hands it back: its form, then its recovery against
// one fixed authority. A recovered action written again must recover to itself. Input: the
// document bytes.

#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzz_support.h"
#include "vorn/prepared_documents.h"
#include "vorn/prepared_lifecycle.h"
#include "vorn/testing/lifecycle_test_support.h"

using namespace tabulon;
using namespace tabulon::vorn;

namespace {

// The authority of the lifecycle unit tables (whose documents seed the corpus).
const VornLifecycleAuthority& authority() {
  static const VornLifecycleAuthority made = lifecycle_testing::authority();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto accepted = prepared_lifecycle_from_bytes(text);
  const auto document = read_prepared_document(text);
  fuzz::check(accepted.has_value() ==
                  (document.has_value() && parse_lifecycle_evidence(document->get()).has_value()),
              "from_bytes and the document reader disagree");
  if (accepted) fuzz::check(accepted->view() == text, "from_bytes kept other bytes");

  const auto recovered = recover_lifecycle_document(lifecycle_testing::kSource, authority(), text);
  if (!recovered) return 0;
  fuzz::check(accepted.has_value(), "a document recovered that from_bytes refuses");
  SecretBytes written;
  fuzz::check(write_lifecycle_evidence(written, lifecycle_testing::kSource, authority(), recovered->action,
                                       recovered->key),
              "a recovered action cannot be written");
  const auto again = recover_lifecycle_document(lifecycle_testing::kSource, authority(), written.view());
  fuzz::check(again.has_value() && again->action == recovered->action &&
                  again->key == recovered->key,
              "a recovered action written again recovers to another");
  return 0;
}
