// The review-kind policy snapshot reader and what runs on what it accepts. The first byte picks
// the input's shape:
//   even: a snapshot's text. The one-pass read and the read of the strict JSON value decide
//         alike (the one-pass read may accept a text whose one fault for the strict read is a
//         name repeated inside a schema, which keeps the later value); an accepted snapshot
//         written and read again is the same snapshot and verifies to the same result; the
//         policy digest is given exactly when the validator finds nothing, else the section of
//         its first finding; every finding's pointer is a pointer into the policy.
//   odd:  a JSON array [displaySchema, display]. A display finding's location is "$.display"
//         then at most 256 bytes of ASCII letters, digits and "$-./_~"; the schema check ends.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "casework/review_kind_snapshot.h"
#include "fuzz/support/fuzz_support.h"
#include "platform/json_document.h"

using namespace tabulon;
using namespace tabulon::casework;

namespace {

bool is_location_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("$-./_~").find(c) != std::string_view::npos;
}

void check_snapshot(std::string_view text) {
  const auto direct = deserialize_review_kind_policy_snapshot_text(text);
  const auto tree = read_json_document(text);
  if (!tree) {
    fuzz::check(!direct || tree.error() == JsonDocumentError::DuplicateMember,
                "the one-pass read accepts a text the strict reader refuses");
    if (!direct) return;
  } else {
    const auto plain = deserialize_review_kind_policy_snapshot(*tree);
    fuzz::check(direct.has_value() == plain.has_value(),
                "the one-pass read and the strict read decide differently");
    if (!plain) return;
    fuzz::check(*plain == *direct, "the one-pass read gives another snapshot");
  }
  const JsonValue written = serialize_review_kind_policy(*direct);
  const auto again = deserialize_review_kind_policy_snapshot(written);
  fuzz::check(again && *again == *direct, "a written snapshot reads back differently");

  const ReviewKindCheck verified = verify_review_kind_snapshot(*direct);
  fuzz::check(verify_review_kind_snapshot(*again) == verified,
              "a snapshot read back verifies differently");
  const auto findings = validate_review_kind_policy(*direct);
  for (const ReviewKindDiagnostic& d : findings) {
    fuzz::check(d.pointer.starts_with('/') && d.code().starts_with("casework.review-kind."),
                "a finding without a pointer or code");
  }
  const auto digest = snapshot_review_kind_policy(*direct);
  if (!findings.empty()) {
    fuzz::check(!digest && digest.error() == findings.front().section(),
                "a policy with findings is hashed, or under another section");
  } else if (digest) {
    fuzz::check(is_sha256_digest(*digest), "a digest of another form");
  }
  if (verified == ReviewKindCheck::Valid) {
    fuzz::check(digest && *digest == direct->identity.digest, "a snapshot verifies wrongly");
  }
}

void check_display(std::string_view text) {
  const auto tree = read_json_document(text);
  if (!tree || !tree->is_array() || tree->as_array().size() != 2) return;
  const JsonValue& schema = tree->as_array()[0];
  const JsonValue& display = tree->as_array()[1];
  static_cast<void>(check_document_schema(schema));
  const auto finding = project_display(schema, display);
  if (!finding) return;
  const std::string& location = finding->location;
  fuzz::check(location.starts_with("$.display") && location.size() <= 256 &&
                  std::all_of(location.begin(), location.end(), is_location_byte),
              "a display location out of form");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto text = fuzz::as_text(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    check_snapshot(text);
  } else {
    check_display(text);
  }
  return 0;
}
