// The review-kind policy digest, the verification of a received snapshot, and the check of a
// review task's display document against its review kind's `displaySchema`. Pure functions of
// their arguments; each answers with a value.
//
// The policy digest is the SHA-256 of the canonical JSON text (RFC 8785) of
//   {"policy": <the policy object>, "schema": "tabulon-casework-review-kind-policy/v1"}
// where the policy object is the snapshot as `serialize_review_kind_policy` writes it with its
// `identity` replaced by the identity's `id` and `version`: `clocks` and `outcomes` only when not
// empty, `resultSchema` only when there is one, an outcome's `resultRequired` only when true.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "casework/problem_catalogue.h"
#include "casework/review_kind_policy.h"
#include "casework/review_kind_validation.h"
#include "platform/json_value.h"

namespace tabulon::casework {

inline constexpr std::string_view kReviewKindPolicySchema = "tabulon-casework-review-kind-policy/v1";
inline constexpr std::size_t kMaxSnapshotBytes = 262144;  // canonical text, identity included
inline constexpr std::size_t kMaxDisplayBytes = 16384;    // canonical text of a display

// The policy object the digest covers (members in byte order of their names).
JsonValue review_kind_policy_object(const ReviewKindPolicy& policy);

// The policy digest ("sha256:" and 64 lowercase hexadecimal digits), or the section of the
// first finding of validate_review_kind_policy, or NotEncodable when a schema holds a number
// that has no canonical form (a non-finite double, an integer no double represents exactly).
std::expected<std::string, ReviewKindCheck> snapshot_review_kind_policy(
    const ReviewKindPolicy& policy);

// Valid when the snapshot is acceptable; otherwise the first step that fails, in order:
// NotEncodable (the snapshot has no canonical form), TooLarge (its canonical text, re-encoded
// from the snapshot and identity included, is over 262,144 bytes), the section of the policy's
// first finding, DigestMismatch (the recomputed digest differs, byte for byte, from the
// identity's `digest`).
ReviewKindCheck verify_review_kind_snapshot(const ReviewKindPolicySnapshot& snapshot);

// Why a display does not conform, and where: "$.display" and, for a schema mismatch, the
// validator's instance location as a JSON Pointer ("$.display/a~1b"); "$.display" alone when
// that text would be over 256 bytes or hold a byte other than an ASCII letter or digit or one
// of "$-./_~".
struct DisplayFinding {
  std::string location;
  ValidationReason reason;
  friend bool operator==(const DisplayFinding&, const DisplayFinding&) = default;
};

// Nothing when `display` conforms to `display_schema`; otherwise the first failing step, in
// order: not an object (object-required), over 16 levels deep (maximum-depth-exceeded), no
// canonical form or over 16,384 canonical bytes (maximum-bytes-exceeded), a schema that does not
// compile as 2020-12, or the first error of the validation (schema-mismatch). The schema is
// compiled anew for every check.
std::optional<DisplayFinding> project_display(const JsonValue& display_schema,
                                              const JsonValue& display);

}  // namespace tabulon::casework
