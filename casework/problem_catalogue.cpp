/*
 * Holds the problem code catalogue as a constant table sorted by code text, and maps between code
 * texts, their numbers and their catalogue entries. parse_problem_code binary-searches the table,
 * so a code's number is its row position. problem_code_name, problem_status_for_code and
 * problem_catalogue_text index the same table with that number. Because of this, the table's order
 * fixes every code's number, including kRequestInvalid (16) and kWorkItemRecoveryPending (43).
 * problem_type_uri builds a type URI from a code's text, and the validation reason functions map
 * between the enum and its wire names through one switch.
 */
#include "casework/problem_catalogue.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/identifier_host.h"

namespace tabulon::casework {
namespace {

// One catalogue entry: the code text, the HTTP status a problem with this code must carry, and the
// title and detail its body must repeat exactly.
struct CatalogueRow {
  std::string_view code;
  std::uint16_t status;
  std::string_view title;
  std::string_view detail;
};

// In ascending byte order of the code texts: the index is the code's number.
constexpr std::array<CatalogueRow, kRegisteredProblemCodes> kCatalogue{{
    {"absence.cover-cycle", 422, "Absence cover cycle",
     "Choose cover assignments that do not return to an earlier person during a shared period."},
    {"absence.invalid-period", 422, "Invalid absence period",
     "Set until later than from."},
    {"absence.overlap", 422, "Absence period overlaps",
     "Adjust the period so this person has no overlapping absence."},
    {"absence.self-cover", 422, "Absence self-cover not allowed",
     "Choose a different staff member as cover."},
    {"authentication.refused", 401, "Authentication refused",
     "The bearer credential is missing, invalid, or expired. Sign in again."},
    {"clock.recompute-preview-expired", 410, "Clock recompute preview expired",
     "Create a new recompute preview and review it before applying."},
    {"cursor.expired", 410, "Cursor expired",
     "This cursor has expired. Start again without a cursor and deduplicate entries by eventId."},
    {"cursor.invalid", 400, "Cursor invalid",
     "The cursor is invalid for this request."},
    {"idempotency.expired", 410, "Idempotency window expired",
     "The stored response for this idempotency key has expired. Reconcile the original operation before choosing a new key."},
    {"idempotency.key-reused", 409, "Idempotency key reused",
     "This idempotency key was used for a different request."},
    {"operation.not-authorized", 403, "Operation not authorized",
     "Your current Duvorozi authority does not allow this operation."},
    {"precondition.failed", 412, "Precondition failed",
     "The item or directory changed since you loaded it. Reload and try again."},
    {"precondition.required", 428, "Precondition required",
     "This mutation requires the revision that you loaded."},
    {"profile.not-authorized", 403, "Profile not authorized",
     "The selected Duvorozi profile does not authorize this request."},
    {"profile.not-human", 403, "Human session required",
     "This action is reserved for a human session."},
    {"request.body-too-large", 413, "Request body too large",
     "The request body exceeds the one MiB limit."},
    {"request.invalid", 400, "Invalid request",
     "The Duvorozi request is invalid."},
    {"request.limit-out-of-range", 400, "Page size out of range",
     "The limit query parameter must be from 1 to 100, or from 1 to 1000 on the directory absence list. Omit it for the default page size."},
    {"request.method-not-allowed", 405, "Method not allowed",
     "This route does not accept that HTTP method."},
    {"request.not-found", 404, "Route not found",
     "The requested Duvorozi route does not exist."},
    {"request.reason-unsupported", 422, "Reason not supported",
     "The reason field is not supported for approve or apply on this source. Omit it and try again."},
    {"request.source-rejected", 422, "Source rejected request",
     "The source refused the request body. Fix the request before trying again."},
    {"request.unprocessable", 422, "Request could not be processed",
     "The request body does not match the Duvorozi contract."},
    {"request.unsupported-media-type", 415, "Unsupported media type",
     "Send a JSON request body with Content-Type application/json."},
    {"review.initiator-excluded", 403, "Review initiator excluded",
     "You submitted this request, and this review stage excludes the person who submitted it. Another reviewer must take it."},
    {"review.initiator-required", 422, "Review initiator required",
     "This review kind excludes the person who submitted the request, so the request must name its initiator."},
    {"review.result-expired", 410, "Review result expired",
     "The retained review result is no longer available. Reconcile through the producer's retained source correlation."},
    {"review.submission-conflict", 409, "Review submission conflict",
     "The same producer, source subject, version, and policy were already submitted with different canonical content."},
    {"review.task-not-held", 409, "Review task not held",
     "Claim the review task before deciding it, and decide only while the claim remains current."},
    {"runtime.failure", 500, "Duvorozi runtime failure",
     "Duvorozi could not complete the request."},
    {"service.unavailable", 503, "Duvorozi service unavailable",
     "Duvorozi storage is unavailable. Try again after the service recovers."},
    {"source-profile.not-applicable", 400, "Source profile not applicable",
     "Omit the Tabulon-Source-Profile header for this request."},
    {"source-profile.required", 400, "Source profile required",
     "Send the Tabulon-Source-Profile header to select the source profile for this request."},
    {"source.bad-gateway", 502, "Invalid source response",
     "The source returned a response that does not match its registered contract."},
    {"source.not-found", 404, "Source not found",
     "The requested source is not registered."},
    {"source.record-missing", 404, "Source record missing",
     "The bound source record is no longer at the registered location."},
    {"source.reviewer-not-authorized", 403, "Source reviewer not authorized",
     "The source refused the reviewer binding. Check the selected source profile and credential."},
    {"source.signature-invalid", 400, "Source signature invalid",
     "The event's signature did not verify."},
    {"work-item.already-claimed", 409, "Work item already claimed",
     "Someone else claimed this item a moment ago."},
    {"work-item.not-holder", 409, "Work item held by another person",
     "You do not hold this item. Claim it first, or ask a supervisor."},
    {"work-item.not-offered", 409, "Work item action not offered",
     "The tabulon did not offer this action to you. Refresh to check again."},
    {"work-item.not-visible", 404, "Work item not visible",
     "The tabulon did not show you this request, so Duvorozi cannot show you the item."},
    {"work-item.proposal-changed", 409, "Work item proposal changed",
     "The proposal changed since you read it. Your private draft is retained."},
    {"work-item.recovery-pending", 409, "Work item recovery pending",
     "We could not confirm the result of your last action. Recover the original attempt; do not decide again."},
    {"work-item.source-unavailable", 503, "Work item source unavailable",
     "The tabulon is not answering. We cannot confirm the current item or its actions. Your private draft is retained."},
    {"work-item.superseded", 409, "Work item superseded",
     "A revised proposal replaced this item. Open the current one."},
}};

// Placed between the identifier host and the code path in every problem type URI.
constexpr std::string_view kProblemTypePath = "/problems/tabulon-casework/";

}  // namespace

// A registered code reads its text from the table row at its index. An unregistered code returns a
// view of its own stored string, valid only while the code object lives unchanged.
std::string_view problem_code_name(const CaseworkProblemCode& code) noexcept {
  if (const auto* index = std::get_if<std::uint8_t>(&code.code_)) return kCatalogue[*index].code;
  return std::get<std::string>(code.code_);
}

// lower_bound works only because kCatalogue is in ascending byte order; string_view comparison is
// bytewise, so "source-profile" sorts before "source." ('-' is 0x2D, '.' is 0x2E). A row inserted
// out of order would make lookups miss and shift the numbers of every later code.
CaseworkProblemCode parse_problem_code(std::string_view text) {
  const auto it = std::lower_bound(kCatalogue.begin(), kCatalogue.end(), text,
                                   [](const CatalogueRow& row, std::string_view t) {
                                     return row.code < t;
                                   });
  // lower_bound gives the first row not less than text, so equality must be checked. For example,
  // "cursor.x" lands on "idempotency.expired" (row 8) and must not be taken as that code.
  if (it != kCatalogue.end() && it->code == text) {
    // The row offset fits uint8_t because the table has 46 rows.
    return CaseworkProblemCode::registered(static_cast<std::uint8_t>(it - kCatalogue.begin()));
  }
  // The text is copied into the code, so the code stays valid after the received body is gone.
  return CaseworkProblemCode::unregistered(std::string(text));
}

// No bounds check: index must be below kRegisteredProblemCodes.
std::string_view registered_problem_code_text(std::size_t index) noexcept {
  return kCatalogue[index].code;
}

// An unregistered code has no row, hence no status; the map_error_response check then skips the
// catalogue comparison.
std::optional<std::uint16_t> problem_status_for_code(const CaseworkProblemCode& code) noexcept {
  if (!code.is_registered()) return std::nullopt;
  return kCatalogue[code.index()].status;
}

std::optional<ProblemCatalogueText> problem_catalogue_text(
    const CaseworkProblemCode& code) noexcept {
  if (!code.is_registered()) return std::nullopt;
  const CatalogueRow& row = kCatalogue[code.index()];
  return ProblemCatalogueText{row.title, row.detail};
}

std::string problem_type_uri(std::string_view code_text) {
  std::string uri;
  uri.reserve(8 + kIdentifierHost.size() + kProblemTypePath.size() + code_text.size());
  uri.append("https://").append(kIdentifierHost).append(kProblemTypePath);
  // For example, "work-item.not-visible" ends the URI with "work-item/not-visible"; hyphens and
  // every other byte are kept as they are.
  for (char c : code_text) uri.push_back(c == '.' ? '/' : c);
  return uri;
}

std::string_view validation_reason_name(ValidationReason reason) noexcept {
  // Every enumerator has a case, so std::unreachable is reached only for a value outside the enum.
  switch (reason) {
    case ValidationReason::KindNotAllowed: return "kind-not-allowed";
    case ValidationReason::ReferenceInvalid: return "reference-invalid";
    case ValidationReason::ObjectRequired: return "object-required";
    case ValidationReason::MaximumBytesExceeded: return "maximum-bytes-exceeded";
    case ValidationReason::MaximumDepthExceeded: return "maximum-depth-exceeded";
    case ValidationReason::SchemaMismatch: return "schema-mismatch";
    case ValidationReason::OutcomeNotDeclared: return "outcome-not-declared";
    case ValidationReason::ReasonRequired: return "reason-required";
    case ValidationReason::TextInvalid: return "text-invalid";
    case ValidationReason::ResultNotDeclared: return "result-not-declared";
    case ValidationReason::ResultRequired: return "result-required";
    case ValidationReason::FieldNotDeclared: return "field-not-declared";
    case ValidationReason::ConstraintInvalid: return "constraint-invalid";
    case ValidationReason::ConstraintViolated: return "constraint-violated";
    // NotRegistered gets the empty name. parse_validation_reason never compares against it,
    // because its loop stops at index 13.
    case ValidationReason::NotRegistered: return {};
  }
  std::unreachable();
}

ValidationReason parse_validation_reason(std::string_view text) noexcept {
  // Tries each reason from 0 up in enum order. This relies on enumerators 0 to 13 being exactly
  // the registered ones and kValidationReasons being 14, so a new reason must go before
  // NotRegistered with the count raised. An empty or unknown text falls through to NotRegistered.
  for (std::size_t i = 0; i < kValidationReasons; ++i) {
    const auto reason = static_cast<ValidationReason>(i);
    if (validation_reason_name(reason) == text) return reason;
  }
  return ValidationReason::NotRegistered;
}

}  // namespace tabulon::casework
