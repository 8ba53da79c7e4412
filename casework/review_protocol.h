// The review protocol's own checks: the bounds every review document passes before it is sent
// or after it is received, the digest text, and the canonical encoding that measures protocol
// values. Pure functions of their arguments: no state, no I/O, any thread.
//
// Sizes are UTF-8 bytes, and the sizes of JSON values the lengths of their RFC 8785 canonical
// text; every bound is inclusive. A required protocol text must not be empty or only white
// space, and holds no control character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "casework/review_documents.h"
#include "platform/json_value.h"

namespace tabulon::casework {

inline constexpr std::size_t kMaxShortTextBytes = 128;
inline constexpr std::size_t kMaxLongTextBytes = 256;
inline constexpr std::size_t kMaxContextBytes = 65536;
inline constexpr std::size_t kMaxResultBytes = 16384;
inline constexpr std::size_t kMaxCreateRequestBytes = 98304;
inline constexpr std::size_t kMaxJsonValues = 4096;
inline constexpr std::size_t kMaxJsonDepth = 32;  // the root is level 1
inline constexpr std::uint64_t kMaxExactInteger = 9007199254740991;  // 2^53 - 1

// Why a protocol check refused a value. Only the text of Digest is ever shown (as a digest
// member's reading failure); the operations report their own failures for every kind.
enum class ReviewProtocolError : std::uint8_t {
  Digest,
  RequiredText,
  ContextBound,
  ContextObject,
  CreateRequestBound,
  ResultBound,
  ResultPayloadObject,
  CanonicalEncoding,
  Complexity,
  IntegerRange,
  TerminalStatus,
  AvailabilityOrder,
  NilCorrelationId,
};
// The kind's message, e.g. "digest must be a lowercase sha256 digest".
std::string_view describe_review_protocol_error(ReviewProtocolError error) noexcept;

// Success, or the first refusal met.
using ReviewCheck = std::expected<void, ReviewProtocolError>;

// An owned copy of `text` when it is "sha256:" and 64 lowercase hexadecimal digits, else
// Digest. (The digest of bytes is sha256_digest_text, value_forms.h.)
std::expected<std::string, ReviewProtocolError> parse_sha256_digest(std::string_view text);

// RequiredText unless the text holds a character outside Unicode White_Space, is at most
// `bound` bytes, and holds no control character (U+0000..U+001F, U+007F..U+009F; tab, LF and CR
// included).
ReviewCheck check_bounded_text(std::string_view text, std::size_t bound) noexcept;
// 1 to 128 bytes and no control character; white space alone passes.
bool check_optional_bounded_text(std::string_view text) noexcept;
// No control character (U+0000..U+001F, U+007F..U+009F).
bool has_no_control_character(std::string_view text) noexcept;

// Walks the value with a work list (never recursing), the last element or member first:
// Complexity when a 4097th value is met or a value sits deeper than level 32; IntegerRange for
// an integer of magnitude 2^53 or more. The first breach met is the one reported.
ReviewCheck check_json_complexity(const JsonValue& value);

// The canonical text of `value` after the complexity check (whose failure is returned as is);
// CanonicalEncoding when the canonical writer refuses it. Only its length is used.
std::expected<std::string, ReviewProtocolError> canonical_review_json(const JsonValue& value);

// The canonical text of the whole create request (the complexity bound applying to the request
// as a whole, so a snapshot sits at level 3).
std::expected<std::string, ReviewProtocolError> review_create_request_value(
    const ReviewCreateRequest& request);

// In order: kind, requesterReference, the initiator's issuer and subject, the subject's texts;
// the context (a submitted snapshot must be an object of at most 65,536 canonical bytes, a
// source reference a bounded text); resultConstraints (an object of at most 16,384 canonical
// bytes, or absent); the whole request at most 98,304 canonical bytes. The first failure.
ReviewCheck check_create_request_bounds(const ReviewCreateRequest& request);

// The subject's texts, then the reason within 256 bytes.
ReviewCheck check_cancel_request_bounds(const ReviewCancelRequest& request) noexcept;

// In order: resultId not nil; the subject's and the policy's texts; availableUntil after
// completedAt; the outcome a bounded text; the result an object of at most 16,384 canonical
// bytes; approved, cancelled and superseded carry neither outcome nor result, and rejected,
// changes-requested and answered carry an outcome.
ReviewCheck verify_review_result(const ReviewResult& result);

// The subject's source, type, id and version, then the policy's id and version (when given),
// each a bounded text of at most 128 bytes: the first step of every check of an answer that
// carries bindings.
ReviewCheck check_binding_texts(const SubjectBinding& subject, const PolicyBinding* policy) noexcept;

}  // namespace tabulon::casework
