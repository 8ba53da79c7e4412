// The kept lifecycle document as a caller hands it back: its form, then its recovery against
// one fixed authority. A recovered action written again must recover to itself. Input: the
// document bytes.

#include <cstddef>
#include <cstdint>

#include "fuzz/support/fuzz_support.h"
#include "vorn/prepared_documents.h"
#include "vorn/prepared_lifecycle.h"

using namespace tabulon;
using namespace tabulon::vorn;

namespace {

constexpr std::string_view kSource = "http://127.0.0.1:8080/engine/";

const VornLifecycleAuthority& authority() {
  static const VornLifecycleAuthority made = [] {
    const auto route = [](std::string_view step) {
      return "/v1/records/case/{record_id}/actions/" + std::string(step);
    };
    return *resolve_lifecycle_route("records", "main", "rev-1", "case", "clerk",
                                    std::string(kSource),
                                    {{route("submit"), LifecycleOperation::SubmitRequest},
                                     {route("revise"), LifecycleOperation::ReviseRequest},
                                     {route("cancel"), LifecycleOperation::CancelRequest},
                                     {route("apply"), LifecycleOperation::ApplyRequest}});
  }();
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

  const auto recovered = recover_lifecycle_document(kSource, authority(), text);
  if (!recovered) return 0;
  fuzz::check(accepted.has_value(), "a document recovered that from_bytes refuses");
  SecretBytes written;
  fuzz::check(write_lifecycle_evidence(written, kSource, authority(), recovered->action,
                                       recovered->key),
              "a recovered action cannot be written");
  const auto again = recover_lifecycle_document(kSource, authority(), written.view());
  fuzz::check(again.has_value() && again->action == recovered->action &&
                  again->key == recovered->key,
              "a recovered action written again recovers to another");
  return 0;
}
