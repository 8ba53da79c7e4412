/*
 * Builds the policy object that the digest covers and hashes the canonical JSON of that object
 * paired with the schema name. Received snapshots are verified by re-encoding the whole snapshot
 * to bound its size, then recomputing the digest and comparing it with the stated one. Display
 * documents are checked for shape, depth and size before a display schema is compiled and run
 * against them. No state is shared between calls, and the schema is compiled again on each call.
 */
#include "casework/review_kind_snapshot.h"

#include <algorithm>
#include <utility>

#include "casework/value_forms.h"
#include "jsonschema/jsonschema.h"
#include "platform/canonical_json.h"

namespace tabulon::casework {
namespace {

// Every display finding's location starts with this text, and a validator pointer is appended
// directly after it.
constexpr std::string_view kDisplay = "$.display";
// The bound covers the whole location, prefix included: the 9-byte prefix plus the pointer must be
// at most 256 bytes.
constexpr std::size_t kMaxDisplayLocationBytes = 256;

// Any other byte, such as a space or a non-ASCII byte, makes project_display report the bare
// prefix instead of the pointer.
bool is_location_byte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '$' || c == '-' || c == '.' || c == '/' || c == '_' || c == '~';
}

DisplayFinding display_finding(ValidationReason reason) {
  return {std::string(kDisplay), reason};
}

}  // namespace

JsonValue review_kind_policy_object(const ReviewKindPolicy& policy) {
  // The stated digest sits inside "identity", so dropping that member and lifting only id and
  // version keeps the digest out of the text it is computed over.
  JsonObject members = std::move(serialize_review_kind_policy(policy).as_object());
  std::erase_if(members, [](const JsonMember& m) { return m.name == "identity"; });
  members.push_back({"id", JsonValue::string(policy.identity.id)});
  members.push_back({"version", JsonValue::string(policy.identity.version)});
  JsonValue object;
  // This orders the members by name, giving the byte order that the canonical text and the
  // expected digest text rely on.
  JsonValue::object_from_unsorted(std::move(members), object);  // no name is there twice
  return object;
}

std::expected<std::string, ReviewKindCheck> snapshot_review_kind_policy(
    const ReviewKindPolicy& policy) {
  // Validation runs before any encoding, so an invalid policy reports the section of its first
  // finding; a duplicated stage, for example, gives Stage.
  if (const auto findings = validate_review_kind_policy(policy); !findings.empty()) {
    return std::unexpected(findings.front().section());
  }
  JsonObject document;
  // The two names are pushed already in byte order ("policy" before "schema"), which is what
  // object_from_sorted expects.
  document.push_back({"policy", review_kind_policy_object(policy)});
  document.push_back({"schema", JsonValue::string(std::string(kReviewKindPolicySchema))});
  const auto text = canonical_json_encode_value(JsonValue::object_from_sorted(std::move(document)));
  if (!text) return std::unexpected(ReviewKindCheck::NotEncodable);
  return sha256_digest_text(*text);
}

ReviewKindCheck verify_review_kind_snapshot(const ReviewKindPolicySnapshot& snapshot) {
  // The size is measured on the whole snapshot, identity included, and before validation, so an
  // oversized snapshot reports TooLarge even when its policy is also invalid.
  const auto text = canonical_json_encode_value(serialize_review_kind_policy(snapshot));
  if (!text) return ReviewKindCheck::NotEncodable;
  // The bound is inclusive: a canonical text of exactly 262,144 bytes passes this step.
  if (text->size() > kMaxSnapshotBytes) return ReviewKindCheck::TooLarge;
  // The snapshot is its own policy: the digest never looks at the identity's digest.
  const auto digest = snapshot_review_kind_policy(snapshot);
  if (!digest) return digest.error();
  // The comparison is of exact bytes, so the same hex digits in uppercase give DigestMismatch.
  return *digest == snapshot.identity.digest ? ReviewKindCheck::Valid
                                             : ReviewKindCheck::DigestMismatch;
}

std::optional<DisplayFinding> project_display(const JsonValue& display_schema,
                                              const JsonValue& display) {
  // Arrays and scalars are refused here before any schema is consulted.
  if (!display.is_object()) return display_finding(ValidationReason::ObjectRequired);
  // Depth is checked before encoding and validation, which walk the value recursively.
  if (!check_schema_depth(display)) {
    return display_finding(ValidationReason::MaximumDepthExceeded);
  }
  // The bound is inclusive: a display whose canonical text is exactly 16,384 bytes goes on to the
  // schema step.
  if (const auto text = canonical_json_encode_value(display);
      !text || text->size() > kMaxDisplayBytes) {
    return display_finding(ValidationReason::MaximumBytesExceeded);
  }
  const auto schema = jsonschema::compile(display_schema);
  // A display schema that does not compile is reported as a mismatch at the bare "$.display".
  if (!schema) return display_finding(ValidationReason::SchemaMismatch);
  const auto checked = jsonschema::validate(**schema, display);
  if (checked) return std::nullopt;
  DisplayFinding finding = display_finding(ValidationReason::SchemaMismatch);
  // This is an RFC 6901 pointer relative to the display: empty for the root, "/a~1b" for a member
  // named "a/b".
  const std::string& pointer = checked.error().instance_location;
  // Worked case: a 246-byte member name gives 9 + 1 + 246 = 256 bytes and is kept; a 247-byte name
  // gives 257 bytes, so only "$.display" is reported.
  if (kDisplay.size() + pointer.size() <= kMaxDisplayLocationBytes &&
      std::all_of(pointer.begin(), pointer.end(), is_location_byte)) {
    finding.location += pointer;
  }
  return finding;
}

}  // namespace tabulon::casework
