// The prepared action document as a caller hands it back: the wiping strict reader, the action
// document's form, and recovery against a fixed action with the inputs and key the document
// itself names (so that recovery gets past its first checks). Input: the document bytes.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/support/engine_client.h"
#include "fuzz/support/fuzz_support.h"
#include "vorn/prepared_action.h"
#include "vorn/prepared_documents.h"
#include "vorn/strict_json.h"
#include "vorn/testing/prepared_action_test_support.h"

using namespace tabulon;
using namespace tabulon::vorn;

namespace {

const VornImmediateActionBinding& approve() {
  static const VornImmediateActionBinding binding =
      testing_actions::approve_action(fuzz::engine_client().source());
  return binding;
}

const EngineClientError& mismatch() {
  static const EngineClientError error =
      EngineClientError::invalid_request(kPreparedActionMismatch);
  return error;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto kept = prepared_action_from_bytes(text);
  const auto document = read_prepared_document(text);
  const auto members = document ? read_action_recovery_evidence(document->get()) : std::nullopt;
  fuzz::check(kept.has_value() == members.has_value(),
              "from_bytes and the action document's form disagree");
  if (!members) {
    fuzz::check(kept.error() == mismatch(), "a refused document with another message");
    return 0;
  }
  fuzz::check(kept->view() == text, "from_bytes kept other bytes than it was given");

  const auto key = make_idempotency_key(*members->idempotency_key);
  if (!key) return 0;
  // Written again, the members read back to themselves.
  SecretBytes again;
  write_action_recovery_evidence(again, ActionRequest{*members->body, members->binding}, *key);
  const auto reread = read_prepared_document(again.view());
  const auto reread_members = reread ? read_action_recovery_evidence(reread->get()) : std::nullopt;
  fuzz::check(reread_members && reread_members->binding == members->binding &&
                  *reread_members->body == *members->body &&
                  *reread_members->idempotency_key == *members->idempotency_key,
              "a document that does not read back from its writing");

  // Recovery with the inputs the body names: only the Part's two refusals, and a recovered
  // request is exactly the kept one.
  const auto body = parse_strict_json(*members->body);
  const JsonValue* input = body ? body->find("input") : nullptr;
  if (input == nullptr || !input->is_object()) return 0;
  const auto recovered =
      recover_action_document(fuzz::engine_client(), approve(), text, *input, *key);
  if (!recovered) {
    fuzz::check(recovered.error() == mismatch() ||
                    recovered.error() ==
                        EngineClientError::invalid_request(kActionRequestForeign),
                "a recovery refused with another failure");
    return 0;
  }
  fuzz::check(recovered->body == *members->body && recovered->binding == members->binding &&
                  members->binding == action_request_binding_of(approve()),
              "a recovered request other than the kept one");
  return 0;
}
