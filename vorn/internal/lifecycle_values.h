// The value kinds every lifecycle document is read with (the record's lifecycle section, its
// offered actions and history, and the answers of executed actions). Each reader takes one
// JSON value and gives the value, or nothing when the value breaks its kind's rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json_value.h"
#include "vorn/request_history.h"

namespace tabulon::vorn::lifecycle_kinds {

// 1 to 512 bytes without control (U+0000-U+001F, U+007F-U+009F) or white-space characters.
bool is_opaque_reference(std::string_view text);
std::optional<std::string> opaque_reference(const JsonValue& value);
// Exactly the canonical 36-character lower-case text of the UUID it reads as.
std::optional<Uuid> uuid_value(const JsonValue& value);
// "sha256:" and 64 lower-case hexadecimal digits.
std::optional<std::string> digest(const JsonValue& value);
// 1 to 128 ASCII bytes, no control character, an RFC 3339 date-time; with `utc` its offset
// must be zero.
std::optional<std::string> timestamp(const JsonValue& value, bool utc);
// An integer written without fraction or exponent, 1 to 4294967295.
std::optional<std::uint32_t> proposal_version(const JsonValue& value);
std::optional<bool> boolean(const JsonValue& value);
std::optional<LifecycleState> lifecycle_state(const JsonValue& value);
// A proposal: exactly {"review": {"type": "none"}} or {"review": {"type": "required",
// "authority", "policyId"}} (both opaque references).
std::optional<ProposalReview> parse_proposal(const JsonValue& value);
// A strong action tag: a double quote, "vorn-action-", bytes "!" or "#" to "~", a double quote;
// at most 256 bytes.
bool is_action_tag(const JsonValue& value);
// "submit-request", "revise-request", "cancel-request" or "apply-request".
std::optional<LifecycleOperation> lifecycle_operation(const JsonValue& value);
// An application reason: no NUL and at most 4096 code points.
bool is_bounded_reason(std::string_view reason);
// Whether any character is U+0000-U+001F or U+007F-U+009F.
bool contains_control_character(std::string_view text);

}  // namespace tabulon::vorn::lifecycle_kinds
