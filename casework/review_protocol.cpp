/*
 * Bounds checks for review protocol documents. Texts are decoded as UTF-8 by next_code_point and
 * judged for blankness and control characters. JSON values are measured by walking them for count,
 * depth and integer range, and then by the length of their canonical encoding. The create, cancel
 * and result checks apply these pieces in a fixed order and return the first refusal. Nothing is
 * stored between calls.
 */
#include "casework/review_protocol.h"

#include <utility>
#include <vector>

#include "platform/canonical_json.h"
#include "platform/document_rules.h"
#include "platform/try.h"

namespace tabulon::casework {
namespace {

using std::unexpected;

// Malformed bytes decode to this code point, which is neither white space nor a control. A
// malformed byte therefore makes text non-blank and is never reported as a control character.
constexpr char32_t kReplacement = 0xFFFD;

// The code point at `pos` and its length in bytes; a malformed sequence reads as one byte of
// U+FFFD (neither white space nor a control).
char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept {
  // The byte is read as unsigned so that comparisons with 0x80 and above work whatever the
  // signedness of char.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length = 0;
  char32_t cp = 0;
  // ASCII: a single byte, returned as is.
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  // The lead byte gives the sequence length (110xxxxx → 2, 1110xxxx → 3, 11110xxx → 4), and its
  // low bits start the code point.
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    ++pos;
    return kReplacement;
  }
  // A sequence cut short by the end of the text advances one byte, so pos never passes
  // text.size().
  if (pos + length > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (std::size_t i = 1; i < length; ++i) {
    // On a bad continuation byte only one byte is consumed, so that byte is read again as a lead.
    // For example, "\xc3A" yields U+FFFD and then 'A'.
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return kReplacement;
    }
    // Each continuation byte adds six bits. For example, C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  // Overlong forms are not rejected here, so C0 80 decodes to U+0000.
  pos += length;
  return cp;
}

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// C0 controls, DEL and C1 controls. Tab, LF and CR fall in the first range.
bool is_control(char32_t c) noexcept { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The canonical length of `value` must be at most `bound`, else `over`.
ReviewCheck check_canonical_size(const JsonValue& value, std::size_t bound,
                                 ReviewProtocolError over) {
  // A failure of the complexity, integer or encoding step is returned unchanged, and only the
  // text's length is compared.
  TABULON_TRY_ASSIGN(const std::string text, canonical_review_json(value));
  if (text.size() > bound) return unexpected(over);
  return {};
}

// A JSON payload that must be an object: `not_object` otherwise, `over` past `bound` bytes.
ReviewCheck check_object_payload(const JsonValue& value, std::size_t bound,
                                 ReviewProtocolError over, ReviewProtocolError not_object) {
  // The object test comes first, so a non-object payload is never encoded.
  if (!value.is_object()) return unexpected(not_object);
  return check_canonical_size(value, bound, over);
}

// Steps 2 to 4 of the canonical measure, on a tree already built.
std::expected<std::string, ReviewProtocolError> canonical_text_of(const JsonValue& tree) {
  // Complexity runs first, so a value too large or too deep fails before the integer check and the
  // encoder see it.
  TABULON_TRY(check_json_complexity(tree));
  if (!canonical_check_integers(tree)) return unexpected(ReviewProtocolError::CanonicalEncoding);
  std::string out;
  if (!canonical_encode(tree, out)) return unexpected(ReviewProtocolError::CanonicalEncoding);
  return out;
}

}  // namespace

std::string_view describe_review_protocol_error(ReviewProtocolError error) noexcept {
  switch (error) {
    // The only kind whose text comes from a shared constant.
    case ReviewProtocolError::Digest: return kDigestRefused;
    case ReviewProtocolError::RequiredText:
      return "a required text value is empty, unbounded, or contains controls";
    case ReviewProtocolError::ContextBound: return "the review context exceeds the protocol bound";
    case ReviewProtocolError::ContextObject:
      return "the submitted review context must be an object";
    case ReviewProtocolError::CreateRequestBound:
      return "the create request exceeds the protocol bound";
    case ReviewProtocolError::ResultBound:
      return "the result or result constraints exceed the protocol bound";
    case ReviewProtocolError::ResultPayloadObject:
      return "the review result payload must be an object";
    case ReviewProtocolError::CanonicalEncoding: return "the value cannot be canonically encoded";
    case ReviewProtocolError::Complexity:
      return "the JSON value exceeds the protocol complexity bound";
    case ReviewProtocolError::IntegerRange:
      return "a JSON integer is outside the portable exact-integer range";
    case ReviewProtocolError::TerminalStatus:
      return "the terminal status does not permit the supplied outcome or result";
    case ReviewProtocolError::AvailabilityOrder:
      return "result availability must end after completion";
    case ReviewProtocolError::NilCorrelationId:
      return "a correlation identifier cannot be the nil UUID";
  }
  // Reached only for a value outside the enumerators, since every enumerator returns above.
  std::unreachable();
}

ReviewCheck check_binding_texts(const SubjectBinding& subject,
                                const PolicyBinding* policy) noexcept {
  // In this order: source, type, id, version. The first text that fails stops the check.
  for (const std::string* text : {&subject.source, &subject.type, &subject.id, &subject.version}) {
    TABULON_TRY(check_bounded_text(*text, kMaxShortTextBytes));
  }
  // A null policy skips the policy texts, which is how the create and cancel checks call this.
  if (policy != nullptr) {
    TABULON_TRY(check_bounded_text(policy->id, kMaxShortTextBytes));
    TABULON_TRY(check_bounded_text(policy->version, kMaxShortTextBytes));
  }
  return {};
}

std::expected<std::string, ReviewProtocolError> parse_sha256_digest(std::string_view text) {
  if (!is_sha256_digest(text)) return unexpected(ReviewProtocolError::Digest);
  return std::string(text);
}

bool has_no_control_character(std::string_view text) noexcept {
  // next_code_point always advances pos by at least one byte, so the loop ends on any input,
  // malformed or not.
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_control(next_code_point(text, pos))) return false;
  }
  return true;
}

ReviewCheck check_bounded_text(std::string_view text, std::size_t bound) noexcept {
  bool blank = true;
  // The scan stops at the first code point that is not white space. For example, " a" becomes
  // non-blank at 'a'. Empty text never enters the loop and stays blank.
  for (std::size_t pos = 0; pos < text.size() && blank;) {
    blank = is_white_space(next_code_point(text, pos));
  }
  // Blankness, then size, then controls. All three give the same error, so the order only affects
  // cost.
  if (blank || text.size() > bound || !has_no_control_character(text)) {
    return unexpected(ReviewProtocolError::RequiredText);
  }
  return {};
}

bool check_optional_bounded_text(std::string_view text) noexcept {
  // Unlike check_bounded_text, this has no blankness test and a fixed bound of 128 bytes.
  return !text.empty() && text.size() <= kMaxShortTextBytes && has_no_control_character(text);
}

ReviewCheck check_json_complexity(const JsonValue& root) {
  struct Pending {
    const JsonValue* value;
    std::size_t level;
  };
  // The root is level 1, and its children are at 2. Popping from the back makes the walk
  // depth-first, with the last child first.
  std::vector<Pending> work{{&root, 1}};
  std::size_t taken = 0;
  while (!work.empty()) {
    const Pending next = work.back();
    work.pop_back();
    // taken counts values already examined. When the 4097th is popped, taken equals 4096 and the
    // walk fails before examining it.
    if (taken == kMaxJsonValues || next.level > kMaxJsonDepth) {
      return unexpected(ReviewProtocolError::Complexity);
    }
    const JsonValue& value = *next.value;
    // Magnitude 2^53 - 1 passes on both signs, and 2^53 = 9007199254740992 is refused.
    if ((value.is_uint() && value.as_uint() > kMaxExactInteger) ||
        (value.is_neg_int() &&
         value.as_neg_int() < -static_cast<std::int64_t>(kMaxExactInteger))) {
      return unexpected(ReviewProtocolError::IntegerRange);
    }
    if (value.is_array()) {
      // Children are queued before they are examined. The count and depth bounds apply when each
      // one is popped.
      for (const JsonValue& element : value.as_array()) work.push_back({&element, next.level + 1});
    } else if (value.is_object()) {
      for (const JsonMember& member : value.as_object()) {
        work.push_back({&member.value, next.level + 1});
      }
    }
    ++taken;
  }
  return {};
}

std::expected<std::string, ReviewProtocolError> canonical_review_json(const JsonValue& value) {
  return canonical_text_of(value);
}

std::expected<std::string, ReviewProtocolError> review_create_request_value(
    const ReviewCreateRequest& request) {
  // If the request cannot be turned into a JSON tree, that is reported as CanonicalEncoding.
  auto tree = document_json_value(request, kReviewCreateRequest);
  if (!tree) return unexpected(ReviewProtocolError::CanonicalEncoding);
  return canonical_text_of(*tree);
}

ReviewCheck check_create_request_bounds(const ReviewCreateRequest& request) {
  TABULON_TRY(check_bounded_text(request.kind, kMaxShortTextBytes));
  TABULON_TRY(check_bounded_text(request.requester_reference, kMaxLongTextBytes));
  // The initiator is optional. Its issuer and subject are checked only when it is present.
  if (request.initiator) {
    TABULON_TRY(check_bounded_text(request.initiator->issuer, kMaxLongTextBytes));
    TABULON_TRY(check_bounded_text(request.initiator->subject, kMaxLongTextBytes));
  }
  TABULON_TRY(check_binding_texts(request.subject, nullptr));
  // A submitted context must be an object of bounded size. Otherwise the context is the source
  // alternative, whose reference is checked as a long text.
  if (const auto* submitted = std::get_if<SubmittedContext>(&request.context)) {
    TABULON_TRY(check_object_payload(submitted->snapshot, kMaxContextBytes,
                                     ReviewProtocolError::ContextBound,
                                     ReviewProtocolError::ContextObject));
  } else {
    TABULON_TRY(check_bounded_text(std::get<SourceContext>(request.context).binding.reference,
                                   kMaxLongTextBytes));
  }
  if (request.result_constraints) {
    TABULON_TRY(check_object_payload(*request.result_constraints, kMaxResultBytes,
                                     ReviewProtocolError::ResultBound,
                                     ReviewProtocolError::ResultPayloadObject));
  }
  // The whole request is encoded last, so the per-part bounds are reported before the overall
  // bound of 98,304 bytes.
  TABULON_TRY_ASSIGN(const std::string whole, review_create_request_value(request));
  if (whole.size() > kMaxCreateRequestBytes) {
    return unexpected(ReviewProtocolError::CreateRequestBound);
  }
  return {};
}

ReviewCheck check_cancel_request_bounds(const ReviewCancelRequest& request) noexcept {
  TABULON_TRY(check_binding_texts(request.subject, nullptr));
  // The subject's texts come first, so a bad subject is reported before a bad reason.
  return check_bounded_text(request.reason, kMaxLongTextBytes);
}

ReviewCheck verify_review_result(const ReviewResult& result) {
  // A value-initialized Uuid is the nil UUID.
  if (result.result_id == Uuid{}) return unexpected(ReviewProtocolError::NilCorrelationId);
  TABULON_TRY(check_binding_texts(result.subject, &result.policy));
  // Equal times are refused as well: availability must end strictly after completion.
  if (result.available_until <= result.completed_at) {
    return unexpected(ReviewProtocolError::AvailabilityOrder);
  }
  // The outcome text is checked whatever the status, before the status rule below.
  if (result.outcome) TABULON_TRY(check_bounded_text(*result.outcome, kMaxShortTextBytes));
  if (result.result) {
    TABULON_TRY(check_object_payload(*result.result, kMaxResultBytes,
                                     ReviewProtocolError::ResultBound,
                                     ReviewProtocolError::ResultPayloadObject));
  }
  using S = ReviewResultStatus;
  const bool carries_nothing = result.status == S::Approved || result.status == S::Cancelled ||
                               result.status == S::Superseded;
  // For example, Approved with an outcome is refused, and Rejected without one is refused too. For
  // the other statuses the result payload may be present or absent.
  const bool permitted =
      carries_nothing ? !result.outcome && !result.result : result.outcome.has_value();
  if (!permitted) return unexpected(ReviewProtocolError::TerminalStatus);
  return {};
}

}  // namespace tabulon::casework
